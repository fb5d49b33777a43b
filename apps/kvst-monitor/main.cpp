// kvst-monitor: the battery tester's poll without a window, next to the pack,
// publishing every tick to an MQTT broker and/or an InfluxDB line file. It
// runs the window's own port, receive path and poll (LoopMaster), so it
// behaves on the wire exactly as the "Battery tester" tab does.
#include "monitor_options.h"

#include "bus/trace.h"
#include "station/headless_loop.h"
#include "station/stop_signals.h"
#include "records/discovery.h"
#include "records/sink.h"
#include "records/writer.h"
#include "telemetry/influx.h"
#include "telemetry/line_file.h"
#include "telemetry/station.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSysInfo>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {


constexpr int reopenAfterMs = 5000;

// Flushed per line, since standard output into a pipe or a file is block buffered and the status
// lines would otherwise show up late.
void say(const std::string& text)
{
    std::printf("%s %s\n", QDateTime::currentDateTime().toString("HH:mm:ss").toStdString().c_str(), text.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    cli::CommandLine line = monitor::commandLine();
    if (line.parse(argc, argv) != cli::CommandLine::Outcome::Run)
        return line.answer();
    std::string error;
    const auto options = monitor::options(line, error);
    if (!options)
        return line.fail(error);
    const monitor::Options& o = *options;
    QCoreApplication app(argc, argv);
    // Without --trace an empty sink takes the frames, so the trace does not mix with the lines
    // from say(). It is set before the loop is built, so the first frames go there too.
    if (!o.trace)
        bus::Trace::setSink([](std::string_view, bus::TraceColour) {});

    const std::string station = o.station.empty() ? QSysInfo::machineHostName().toStdString() : o.station;
    std::unique_ptr<telemetry::Station> mqtt;
    if (!o.mqtt.empty()) {
        telemetry::StationConfig cfg;
        cfg.station = station;
        cfg.discovery = o.discovery;
        cfg.scope = o.scope;
        // The dereference relies on monitor::options(), which has already parsed the same URL and
        // refused one that does not parse.
        cfg.publisher.broker = *telemetry::parseBrokerUrl(o.mqtt, error);
        cfg.publisher.protocolVersion = o.protocolVersion;
        cfg.publisher.caFile = o.caFile;
        if (!o.credentials.empty()) {
            cfg.publisher.credentials = telemetry::loadCredentials(o.credentials, error);
            if (!cfg.publisher.credentials) {
                std::fprintf(stderr, "kvst-monitor: %s\n", error.c_str());
                return 2;
            }
        }
        mqtt = std::make_unique<telemetry::Station>(std::move(cfg));
    }
    std::unique_ptr<telemetry::LineFile> influx;
    if (!o.influx.empty()) {
        influx = std::make_unique<telemetry::LineFile>(o.influx, error);
        if (!influx->ok()) {
            std::fprintf(stderr, "kvst-monitor: %s\n", error.c_str());
            return 2;
        }
    }

    station::installStopSignals();

    linkargs::LoopArgs loopArgs;
    loopArgs.port = o.port;
    loopArgs.simulated = o.simulated;
    loopArgs.sim = o.sim;
    HeadlessLoop headless(loopArgs);
    AppContext& ctx = headless.ctx;
    tester::PollCycle& poll = headless.poll;
    LoopMaster& loop = headless.loop;
    const QString portName = headless.portName();

    // Pack records: each balancer discovery finds, once per connection, on
    // a writer thread of its own (the poll never waits for the store).
    std::unique_ptr<records::RecordWriter> recordWriter;
    records::SightingLog sightings;
    if (!o.records.empty()) {
        const records::Target target = records::parseTarget(o.records);
        // The target is captured by value: the writer may call this opener after the block, and
        // with it the local target, has ended.
        recordWriter = std::make_unique<records::RecordWriter>([target] { return records::openSink(target); });
    }
    const std::string recordStation = o.station.empty() ? records::hostStation() : o.station;

    uint64_t ticks = 0;
    telemetry::TickViewer viewer;
    // Runs on each refresh of the poll. The viewer, the tick count and the outputs are captured by
    // reference, so they must stay alive as long as the loop can emit refreshed.
    QObject::connect(&loop, &LoopMaster::refreshed, &loop, [&] {
        // One view with one time stamp feeds both outputs, so a tick published to the broker and
        // the same tick in the line file agree.
        const auto view = viewer.view(poll.snapshot(), poll.params(), &loop.health(),
                                      QDateTime::currentMSecsSinceEpoch());
        if (mqtt)
            mqtt->publishTick(view);
        if (influx)
            influx->append(telemetry::influxLines(station, view));
        // Waits for balancersInfo and a cell count above zero, so an empty table is not offered to
        // the log. take() hands back the balancers to store, and each is moved on to the writer.
        if (recordWriter && ctx.state.balancersInfo && poll.snapshot().numCells > 0)
            for (auto& s : sightings.take(poll.snapshot().tables.balInfo, poll.snapshot().numCells, recordStation,
                                          records::nowMicros()))
                recordWriter->submit(std::move(s));
        ++ticks;
    });

    // One timer serves both openFailed and lost. Starting a running QTimer restarts it, so the two
    // signals close together still lead to one attempt. An attempt that ends in openFailed starts
    // the timer again, 5 s each time, until the port opens.
    QTimer reopen;
    reopen.setSingleShot(true);
    reopen.setInterval(reopenAfterMs);
    QObject::connect(&reopen, &QTimer::timeout, &ctx.link, [&] { ctx.link.open(portName); });
    QObject::connect(&ctx.link, &SerialLink::portStatus, &loop, [](const QString& name, const QString& text) {
        // The simulated loop's text names itself already.
        if (!text.isEmpty())
            say(text.startsWith(name) ? text.toStdString() : name.toStdString() + ": " + text.toStdString());
    });
    QObject::connect(&ctx.link, &SerialLink::opened, &loop, [&](const QString& name) {
        // Another pack may be on the cable after a reconnect, so the log forgets what it has seen
        // and the balancers go on record again.
        sightings.reset();
        say("opened " + name.toStdString());
    });
    QObject::connect(&ctx.link, &SerialLink::openFailed, &loop, [&](const QString& name) {
        say("cannot open " + name.toStdString() + "; trying again in " + std::to_string(reopenAfterMs / 1000) + " s");
        reopen.start();
    });
    QObject::connect(&ctx.link, &SerialLink::lost, &loop, [&](const QString& name) {
        say(name.toStdString() + " went away; trying again in " + std::to_string(reopenAfterMs / 1000) + " s");
        reopen.start();
    });

    auto summary = [&] {
        const auto& p = poll.params();
        const auto h = loop.health().loop();
        // snprintf cuts at 255 characters; the parts of free length, such as error texts, are
        // therefore appended to the string below and not formatted here.
        char line[256];
        std::snprintf(line, sizeof line, "%d cells in %d batteries, %.2f V, %.2f A; %llu chains, %llu CRC errors, %llu time-outs; %llu ticks",
                      poll.snapshot().numCells, p.batteries, p.batVoltageVolts(), p.batCurrentAmps(),
                      static_cast<unsigned long long>(h.chainsComplete), static_cast<unsigned long long>(h.crcErrors),
                      static_cast<unsigned long long>(h.chainsTimedOut), static_cast<unsigned long long>(ticks));
        std::string text = line;
        if (mqtt)
            text += "; MQTT: " + telemetry::statusLine(mqtt->status());
        if (recordWriter) {
            const auto st = recordWriter->status();
            text += "; records: " + std::to_string(st.written) + " stored" + (st.healthy() ? "" : ", " + st.text());
        }
        if (influx) {
            text += "; lines: " + std::to_string(influx->written()) + " ticks written, " + std::to_string(influx->dropped()) + " dropped";
            if (const auto e = influx->lastError(); !e.empty())
                text += " (" + e + ")";
        }
        say(text);
    };
    QTimer summaryTimer;
    // With 5 the timer fires every 5000 ms. With 0 it is not started, and the summary after the
    // event loop is the one that remains.
    if (o.summaryEveryS > 0) {
        summaryTimer.setInterval(o.summaryEveryS * 1000);
        QObject::connect(&summaryTimer, &QTimer::timeout, &loop, summary);
        summaryTimer.start();
    }
    // One line when the broker link drops and one when it is back, between
    // the summaries.
    QTimer linkWatch;
    // Starts false, so a broker that was never reached causes no "connection lost" line. It is
    // updated at each look, so a lasting state prints once: false, true, true, false gives one
    // connected and one lost line.
    bool wasConnected = false;
    if (mqtt) {
        linkWatch.setInterval(250);
        QObject::connect(&linkWatch, &QTimer::timeout, &loop, [&] {
            const auto s = mqtt->status();
            const bool connected = s.state == telemetry::LinkState::Connected;
            if (connected && !wasConnected)
                say("MQTT: connected to " + o.mqtt);
            else if (!connected && wasConnected)
                say("MQTT: connection lost" + (s.lastError.empty() ? std::string() : ": " + s.lastError));
            wasConnected = connected;
        });
        linkWatch.start();
    }
    // Any of the programs' stop signals ends the watch in order.
    station::StopNotifier stop;
    QObject::connect(&stop, &station::StopNotifier::requested, &app, [&] { app.quit(); });

    // The publisher starts ahead of the port, so the first tick finds it already started.
    if (mqtt)
        mqtt->start();
    say("station " + station + (mqtt ? ", MQTT " + o.mqtt : std::string()) + (influx ? ", lines to " + o.influx : std::string()));
    headless.open();
    app.exec();

    // Polling halts first, the last summary then reads its figures while the loop and the outputs
    // still exist, and the loop is shut down before the outputs it feeds are closed.
    headless.modes.halt();
    summary();
    headless.shutdown();
    if (mqtt)
        mqtt->stop();
    influx.reset();
    say("stopped");
    return 0;
}
