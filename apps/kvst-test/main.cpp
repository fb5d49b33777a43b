// kvst-test: a test plan on a pack from the command line, over the window's
// own port, receive path, poll, service actions and updater (HeadlessLoop,
// PlanDriver). One line per step with its verdict, reports at the end.
#include "bus/serial_text.h"
#include "test_options.h"

#include "bus/trace.h"
#include "station/headless_loop.h"
#include "station/plan_driver.h"
#include "station/stop_signals.h"
#include "plans/plan.h"
#include "plans/records_run.h"
#include "plans/report.h"
#include "records/record.h"
#include "records/sink.h"
#include "records/run_store.h"
#include "records/target.h"
#include "station/report_pdf.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QSysInfo>
#include <QTimer>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {


enum Exit { ExitPass = 0, ExitFail = 1, ExitError = 2 };

void out(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void err(const std::string& line)
{
    std::fputs(("kvst-test: " + line + "\n").c_str(), stderr);
    std::fflush(stderr);
}

int exitFor(plans::Outcome o)
{
    switch (o) {
    case plans::Outcome::Pass:
    case plans::Outcome::Marginal: return ExitPass;
    case plans::Outcome::Fail:
    case plans::Outcome::Aborted: return ExitFail;
    case plans::Outcome::Error: return ExitError;
    }
    return ExitError;
}

std::string padded(std::string s, size_t width)
{
    if (s.size() < width)
        s += std::string(width - s.size(), ' ');
    return s;
}

// A serial on the terminal: its bytes that are not printable escaped, so a
// serial can never carry terminal escapes. The one place the terminal's
// form is chosen.
std::string terminalSerial(std::string_view serial) { return bus::terminalSerial(serial); }

std::string stdString(const QString& s) { return s.toStdString(); }

// Steps that run longer than this get progress lines, about every other poll.
constexpr int64_t progressAfterUs = 2'000'000;
constexpr int64_t progressEveryUs = 1'500'000;

} // namespace

int main(int argc, char** argv)
{
    cli::CommandLine line = plantest::commandLine();
    if (line.parse(argc, argv) != cli::CommandLine::Outcome::Run)
        return line.answer();
    std::string error;
    const auto options = plantest::options(line, error);
    if (!options)
        return line.fail(error);
    const plantest::Options& o = *options;

    // Nothing is sent before the whole plan was read and found sound.
    plans::PlanOrError loaded = plans::loadPlan(o.plan);
    if (const auto* e = std::get_if<plans::PlanError>(&loaded)) {
        err(e->text());
        return ExitError;
    }
    plans::Plan plan = std::get<plans::Plan>(std::move(loaded));
    if (o.command == plantest::Options::Command::Check) {
        out(o.plan + ": " + plan.name + " " + plan.version + ", " + std::to_string(plan.steps.size()) +
            " steps, sound");
        return ExitPass;
    }

    // A report that could not be written would only be found after the
    // run, with the pack tested and nothing on record.
    if (const std::string why = plans::checkReportDir(o.reportDir); !why.empty()) {
        err("reports cannot be written: " + why);
        return ExitError;
    }

    // The store is opened and checked before anything is sent: a store that
    // cannot take the run is found now, not after the whole plan.
    std::unique_ptr<records::RunStore> runStore;
    if (!o.records.empty()) {
        try {
            runStore = records::RunStore::open(records::parseTarget(o.records));
        } catch (const std::exception& e) {
            err("record store " + records::redacted(o.records) + ": " + e.what());
            return ExitError;
        }
        if (!runStore->warning().empty())
            err(runStore->warning());
    }

    // The PDF is laid out with fonts, which only a GUI application has; no
    // window is ever shown, so no display is needed.
    std::unique_ptr<QCoreApplication> app;
    if (o.pdf) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    if (!o.trace)
        bus::Trace::setSink([](std::string_view, bus::TraceColour) {});

    station::installStopSignals();

    HeadlessLoop headless(o.loop);
    PlanDriver driver(headless.ctx.state, headless.ctx.tables, headless.ctx.sender, headless.ctx.link, headless.loop,
                      headless.updater);

    plans::RunInfo info;
    info.toolVersion = "KVST " KVST_VERSION;
    info.port = o.loop.simulated ? "simulated" : o.loop.port;
    info.station = o.station.empty() ? QSysInfo::machineHostName().toStdString() : o.station;
    info.operatorName = o.operatorName;

    const size_t stepCount = plan.steps.size();
    int exitCode = ExitError;
    int64_t stepStartUs = 0, lastProgressUs = 0;

    QObject::connect(&driver, &PlanDriver::stepBegan, &driver, [&](int, const QString&) {
        stepStartUs = lastProgressUs = driver.nowUs();
    });
    QObject::connect(&driver, &PlanDriver::progressChanged, &driver, [&](double fraction, const QString& text) {
        const int64_t now = driver.nowUs();
        if (now - stepStartUs < progressAfterUs || now - lastProgressUs < progressEveryUs)
            return;
        lastProgressUs = now;
        char pct[16];
        std::snprintf(pct, sizeof pct, "%3.0f %%", fraction * 100);
        out("      " + std::string(pct) + "  " + stdString(text));
    });
    QObject::connect(&driver, &PlanDriver::stepEnded, &driver, [&](const plans::StepResult& r) {
        const std::string head = "[" + std::to_string(r.index + 1) + "/" + std::to_string(stepCount) + "] ";
        out(head + padded(r.name, 28) + " " + std::string(plans::verdictName(r.verdict)) +
            (r.message.empty() ? "" : "  (" + r.message + ")"));
        plans::forEachMeasurement(r, [](const plans::Measurement& m) {
            if (m.verdict == plans::Verdict::Fail || m.verdict == plans::Verdict::Marginal)
                out("      " + std::string(plans::verdictName(m.verdict)) + ": " + plans::failureText(m, terminalSerial));
            return true;
        });
    });

    // Prompts: answered at once with --yes, otherwise by a line on standard
    // input (Enter continues, "a" aborts; the end of input aborts).
    std::unique_ptr<QSocketNotifier> stdinNotifier;
    std::string typed;
    QObject::connect(&driver, &PlanDriver::promptAsked, &driver, [&](const QString& text) {
        if (o.yes) {
            out("      " + stdString(text) + "  -> Continue (--yes)");
            QTimer::singleShot(0, &driver, [&] { driver.answer(true); });
            return;
        }
        out("      " + stdString(text));
        std::fputs("      [Enter] Continue, [a Enter] Abort: ", stdout);
        std::fflush(stdout);
        typed.clear();
        if (!stdinNotifier) {
            stdinNotifier = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
            QObject::connect(stdinNotifier.get(), &QSocketNotifier::activated, &driver, [&] {
                char buf[256];
                const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
                if (n <= 0) {
                    stdinNotifier->setEnabled(false);
                    out("");
                    out("      no answer (end of input): Abort");
                    driver.answer(false);
                    return;
                }
                typed.append(buf, static_cast<size_t>(n));
                const size_t nl = typed.find('\n');
                if (nl == std::string::npos)
                    return;
                const std::string line = typed.substr(0, nl);
                typed.clear();
                const bool abortIt = !line.empty() && (line[0] == 'a' || line[0] == 'A');
                driver.answer(!abortIt);
            });
        }
        stdinNotifier->setEnabled(true);
    });

    QObject::connect(&driver, &PlanDriver::runFinished, &driver, [&](const plans::RunResult& r) {
        if (stdinNotifier)
            stdinNotifier->setEnabled(false);
        exitCode = exitFor(r.outcome);
        out("Verdict: " + std::string(plans::outcomeName(r.outcome)) + (r.message.empty() ? "" : " (" + r.message + ")"));
        if (driver.lostWithLoadOn())
            err("WARNING: the port was lost while the load was on; " + std::string(PlanDriver::loadMayBeOnText));
        const plans::ReportsOrError written = plans::writeReports(r, o.reportDir);
        std::vector<std::string> files;
        if (const auto* e = std::get_if<plans::ReportError>(&written)) {
            err("report not written: " + e->text());
            exitCode = ExitError;
        } else {
            const auto& f = std::get<plans::ReportFiles>(written);
            files = f.all();
            if (o.pdf) {
                std::string pdf = f.html;
                if (pdf.ends_with(".html"))
                    pdf.resize(pdf.size() - 5);
                pdf += ".pdf";
                if (const std::string e = testplan::writePdfReport(r, pdf); !e.empty()) {
                    err("report not written: " + e);
                    exitCode = ExitError;
                } else {
                    files.push_back(pdf);
                }
            }
            for (const auto& file : files)
                out("Report: " + file);
        }
        if (runStore) {
            // The text and the exit code follow what became of the run: a
            // run kept locally for the server is safe, one not stored is not.
            const auto stored = runStore->store({plans::toRecordsRun(r, files)});
            if (stored.outcome == records::RunStore::Outcome::failed) {
                err(stored.text);
                exitCode = ExitError;
            } else {
                out(stored.text);
            }
        }
        // Back to the event loop first: the end steps' frames are on their
        // way to the port thread, which closes only after sending them.
        QTimer::singleShot(0, app.get(), [&] { app->exit(exitCode); });
    });

    bool started = false;
    QObject::connect(&headless, &HeadlessLoop::polling, &driver, [&] {
        if (started)
            return;
        started = true;
        out(plan.name + " " + plan.version + " on " + stdString(headless.portName()) + ": " +
            std::to_string(stepCount) + " steps");
        QString why;
        if (!driver.start(plan, info, why)) {
            err(stdString(why));
            app->exit(ExitError);
        }
    });
    QObject::connect(&headless.ctx.link, &SerialLink::openFailed, &driver, [&](const QString& name) {
        err("cannot open " + stdString(name));
        app->exit(ExitError);
    });
    QObject::connect(&headless.ctx.link, &SerialLink::portStatus, &driver, [&](const QString& name, const QString& text) {
        if (!text.isEmpty() && !headless.ctx.link.isOpen())
            err(stdString(name) + ": " + stdString(text));
    });
    QObject::connect(&headless.ctx.link, &SerialLink::lost, &driver, [&](const QString& name) {
        err(stdString(name) + " went away");
        if (!driver.running())
            app->exit(ExitError);
    });

    // The run ends through its end steps; before it started there is
    // nothing to end.
    station::StopNotifier stop;
    bool stopping = false;
    QObject::connect(&driver, &PlanDriver::waitingForUpdate, &driver, [&] {
        out("Waiting for the firmware update to finish or fail by its own limits; the end steps follow");
    });
    QObject::connect(&stop, &station::StopNotifier::requested, &driver, [&](int sig) {
        if (stopping) {
            if (driver.abortWaitsForUpdate())
                out("Still waiting for the firmware update: stopped halfway it would leave the balancers in their "
                    "bootloader");
            return;
        }
        stopping = true;
        out("");
        out(std::string("Interrupted (") + station::signalName(sig) + "): ending the run");
        if (driver.running())
            driver.abort();
        else {
            exitCode = ExitFail;
            app->exit(exitCode);
        }
    });

    headless.open();
    const int code = app->exec();
    headless.shutdown();
    return code;
}
