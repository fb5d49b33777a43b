// kvst.Loop: the battery tester (the tool as the loop's master) over
// LoopSession, the programs' own headless loop.
#include "bindings.h"
#include "runtime.h"
#include "tick.h"

#include "bus/serial_text.h"
#include "common/numbers.h"
#include "link/simulation_control.h"
#include "sim/options.h"
#include "station/loop_session.h"
#include "tester/text_format.h"

#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <memory>
#include <optional>

namespace py = pybind11;

namespace kvst_py {
namespace {

// Both defaults are in seconds and are what a caller gets by leaving timeout out; passing None
// instead means waiting without a limit.
constexpr double defaultOpenTimeout = 5.0;
constexpr double defaultPollTimeout = 5.0;

// Seconds as the caller gave them (None: no limit).
double seconds(const std::optional<double>& s) { return s ? std::max(0.0, *s) : -1.0; }

// Gives the shortest form of the number, for the timeout messages.
std::string secondsText(double s) { return common::shortestNumber(s) + " s"; }

// Commands go to the session through runOnQt(), while waits run on the calling Python thread and
// watch the session's status, ticks, update and plan through waitFor(). A null session_ means
// closed, and live() turns it into an Error before a method uses the session. Failures travel as
// exceptions that module.cpp translates.
class PyLoop {
public:
    // Returns only once the session polls. A port that fails to open, a timeout or a Ctrl-C in the
    // wait leaves as an exception, with the session already taken down.
    PyLoop(const linkargs::LoopArgs& args, std::string label, double pollInterval, std::optional<double> timeout)
        : label_(std::move(label))
    {
        if (pollInterval <= 0 || pollInterval > 3600)
            throw py::value_error("poll_interval must be more than 0 s and at most 3600 s");
        // The session takes whole milliseconds, so 0.25 s becomes 250.
        const int intervalMs = static_cast<int>(std::lround(pollInterval * 1000));
        runOnQt([&] {
            // The callback wakes the threads in waitFor() so they test their condition at once.
            // Without it they would notice a change only at their next signal check, up to 50 ms
            // later.
            session_ = std::make_unique<LoopSession>(args, intervalMs, [] { notify(); });
            session_->open();
        });
        // Covers an interpreter that exits with the loop still open: the closer then runs on the
        // Qt thread, where it can drop the session directly. The handle is kept so that close()
        // can withdraw it.
        closer_ = addCloser([this] { closeOnQt(); });
        const double limit = seconds(timeout);
        try {
            const bool up = waitFor(
                [this] {
                    // Leaving the Opening state also ends the wait, so a port that cannot be
                    // opened is reported by checkPort() at once and not as a timeout after the
                    // full limit.
                    const auto s = session_->status();
                    return s.polling || s.port != LoopSession::Port::Opening;
                },
                limit);
            if (!up)
                throw Timeout("the loop on " + label_ + " did not start polling within " + secondsText(limit));
            checkPort();
        } catch (...) {
            // A constructor that throws gets no destructor call. The closer registered above holds
            // this, so it has to be withdrawn here, and the session has to be destroyed on the Qt
            // thread.
            close();
            throw;
        }
    }
    ~PyLoop()
    {
        // A destructor must not let an exception out, and runOnQt() throws once the runtime has
        // ended.
        try {
            close();
        } catch (...) {
        }
    }
    // The registered closer points at this one object, so a copy would share its handle without
    // being known to the runtime.
    PyLoop(const PyLoop&) = delete;
    PyLoop& operator=(const PyLoop&) = delete;

    void close()
    {
        if (!session_)
            return;
        // Withdrawn first, so the exit run does not call into an object that may be gone by then.
        // If the exit run has already taken the closers, this erases nothing.
        removeCloser(closer_);
        // runOnQt() is to be called with the GIL held and releases it while it waits, so a thread
        // that arrives without it takes it for the call.
        if (PyGILState_Check()) {
            runOnQt([this] { closeOnQt(); });
        } else {
            py::gil_scoped_acquire gil;
            runOnQt([this] { closeOnQt(); });
        }
    }

    bool closed() const { return !session_; }
    const std::string& port() const { return label_; }

    py::object poll(std::optional<double> timeout)
    {
        LoopSession& s = live();
        // Read before the wait, as the mark a tick has to pass. With lastQuery at 41, a tick whose
        // answers count is 41 does not end the wait, but one with 42 does, so a measurement from
        // before the call is not returned as new.
        const uint64_t after = s.status().lastQuery;
        const double limit = seconds(timeout);
        guardedWait(
            [&] {
                const auto t = s.lastTick();
                // A port that is no longer open ends the wait too; guardedWait() then raises the
                // port's error in place of a timeout.
                return (t && t->view.answers > after) || s.status().port != LoopSession::Port::Open;
            },
            limit, "no poll answered within " + secondsText(limit));
        // The tick is read again here, so it may be a later one than the tick that ended the wait.
        return remember(tickObject(*s.lastTick()));
    }

    py::list discover(std::optional<double> timeout)
    {
        LoopSession& s = live();
        uint64_t after = 0;
        // rediscover() hands back the mark to wait past, in the role lastQuery has in poll().
        runOnQt([&] { after = s.rediscover(); });
        const double limit = seconds(timeout);
        guardedWait(
            [&] {
                const auto t = s.lastTick();
                // A newer tick with an empty balancer list does not count, so the wait goes on
                // until at least one balancer is in the view.
                return (t && t->view.answers > after && !t->view.balancers.empty()) ||
                       s.status().port != LoopSession::Port::Open;
            },
            limit, "no balancer answered within " + secondsText(limit));
        // One copy serves both results, so last_tick and the returned list describe the same
        // refresh even if another tick arrives meanwhile.
        const auto t = *s.lastTick();
        remember(tickObject(t));
        return balancerList(t.view);
    }

    void testControl(bus::TestAction action)
    {
        LoopSession& s = live();
        bool sent = false;
        runOnQt([&] { sent = s.testControl(action); });
        if (!sent) {
            // A port that failed or went away also keeps a frame from going out, so that cause is
            // ruled out before the update is named as the reason.
            checkPort();
            throw Error("a firmware update owns the loop; nothing sent");
        }
    }

    // Sends the value as an unsigned 16-bit number of 1/scale units. With scale 1000, 53.12 V goes
    // out as 53120; with scale 10, 12.34 A is rounded to 123.
    void calibrate(int id, double value, bus::CalibrationStep step, double scale, const char* what)
    {
        LoopSession& s = live();
        const double scaled = std::round(value * scale);
        // Checked before the cast, because converting a double that does not fit uint16_t is
        // undefined. NaN needs the isfinite() test, as it passes both comparisons. At scale 1000
        // the largest voltage is 65.535 V; 65.536 V is refused.
        if (!std::isfinite(value) || scaled < 0 || scaled > 65535)
            throw py::value_error(std::string(what) + " out of range for the calibration frame");
        std::string error;
        bool ok = false;
        // Capturing locals by reference works because runOnQt() returns only after the lambda has
        // run. The session fills error when it refuses.
        runOnQt([&] { ok = s.calibrate(id, static_cast<uint16_t>(scaled), step, error); });
        if (!ok)
            fail(error);
    }

    void saveCalibration(int id)
    {
        LoopSession& s = live();
        std::string error;
        bool ok = false;
        // The id is not checked on this side; a refusal comes back as the session's own text and
        // is raised by fail().
        runOnQt([&] { ok = s.saveCalibration(id, error); });
        if (!ok)
            fail(error);
    }

    void reloadCalibration()
    {
        LoopSession& s = live();
        std::string error;
        bool ok = false;
        runOnQt([&] { ok = s.reloadCalibration(error); });
        if (!ok)
            fail(error);
    }

    // Starts the update on the Qt thread, then loops on the calling thread: report progress, look
    // for the end, check the port, wait for a change. Leaving early by timeout, Ctrl-C or an
    // exception from progress sends the session no stop.
    void update(const std::string& path, const py::object& progress, bool force, std::optional<double> timeout)
    {
        LoopSession& s = live();
        std::string error;
        bool ok = false;
        runOnQt([&] { ok = s.startUpdate(path, force, error); });
        if (!ok)
            fail(error);
        const double limit = seconds(timeout);
        // No real percentage equals -1, so the first pass reports even 0 percent.
        int shown = -1;
        // Taken after startUpdate() has returned, so the limit covers only the running update.
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            const auto u = s.update();
            if (!progress.is_none() && u.percent != shown) {
                shown = u.percent;
                // Called here and not in the wait's condition, which runs without the GIL and
                // under the runtime's wake-up lock.
                progress(shown);
            }
            // Looked at before the port, so an update that has ended is reported by its own result
            // even if the port has gone since.
            if (u.finished) {
                if (!u.ok)
                    throw Error("firmware update failed: " + u.lastLine);
                return;
            }
            checkPort();
            double left = -1;
            if (limit >= 0) {
                // Each pass waits only for what remains of the whole limit: with 60 s allowed and
                // 45 s gone, 15 s are left.
                left = limit - std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                // Has to raise before the wait below, since waitFor() takes a negative time as no
                // limit at all.
                if (left <= 0)
                    throw Timeout("the firmware update did not end within " + secondsText(limit) +
                                  "; it goes on by its own limits");
            }
            // An interrupted update goes on to its own end: halted mid-image it
            // would leave the balancers in their bootloader.
            waitFor(
                [&] {
                    const auto now = s.update();
                    return now.finished || now.percent != shown || s.status().port != LoopSession::Port::Open;
                },
                left);
        }
    }

    // Blocks until the session reports the plan finished and returns its JSON report as Python
    // objects. A timeout or a Ctrl-C first lets the aborted plan go through its end steps.
    py::object runPlan(const std::string& path, bool yes, std::optional<double> timeout)
    {
        LoopSession& s = live();
        std::string error;
        bool ok = false;
        runOnQt([&] { ok = s.startPlan(path, yes, error); });
        if (!ok)
            fail(error);
        const double limit = seconds(timeout);
        try {
            if (!waitFor([&] { return s.plan().finished; }, limit)) {
                abortPlanAndWait();
                // Timeout is not an error_already_set, so the handler below does not catch it and
                // the plan is aborted only once.
                throw Timeout("the test plan did not end within " + secondsText(limit) + "; it was aborted");
            }
        } catch (py::error_already_set&) {
            // Ctrl-C: the run ends through its end steps, as kvst-test's does.
            abortPlanAndWait();
            throw;
        }
        return py::module_::import("json").attr("loads")(s.plan().json);
    }

    bool loadOn() { return live().loadOn(); }
    bool testModeOn() { return live().testModeOn(); }
    // Does not wait or touch the session, so it also works after close(); it is None until poll()
    // or discover() has returned.
    py::object lastTick() const { return last_; }

    // The last refresh as a Python tick again (for measuring what the
    // conversion costs).
    py::object convertLast()
    {
        const auto t = live().lastTick();
        if (!t)
            return py::none();
        return tickObject(*t);
    }

    py::dict health()
    {
        const auto t = live().lastTick();
        // An empty dict means that no refresh has arrived yet.
        return t ? linkDict(t->view.link) : py::dict();
    }

private:
    LoopSession& live()
    {
        if (!session_)
            throw Error("the loop on " + label_ + " is closed");
        return *session_;
    }

    // Must run on the Qt thread, where the session lives. Both close() and the exit closer end
    // here, and whichever comes second finds nothing left to do.
    void closeOnQt()
    {
        if (session_)
            session_.reset();
    }

    // Asks for the port's state first, so that a command refused because the port went away raises
    // PortError and not the session's text.
    [[noreturn]] void fail(const std::string& error)
    {
        checkPort();
        throw Error(error);
    }

    void checkPort()
    {
        const auto st = live().status();
        switch (st.port) {
        case LoopSession::Port::Open:
        // Opening passes like Open, so a start still under way is not an error here; the
        // constructor's own limit deals with one that takes too long.
        case LoopSession::Port::Opening: return;
        case LoopSession::Port::Failed:
            throw PortError(label_, "cannot open " + label_ + (st.text.empty() ? "" : ": " + st.text));
        case LoopSession::Port::Lost: throw PortError(label_, label_ + " went away");
        case LoopSession::Port::Closed: throw Error("the loop on " + label_ + " is closed");
        }
    }

    // A wait the user may interrupt: on Ctrl-C the load and test mode are
    // switched off (the frames handed to the device) before
    // KeyboardInterrupt goes on up.
    void guardedWait(const std::function<bool()>& pred, double limit, const std::string& timeoutText)
    {
        bool met = false;
        try {
            met = waitFor(pred, limit);
        } catch (py::error_already_set&) {
            // Only an exception from a signal handler gets here. A plain timeout leaves the load
            // and test mode as they were.
            switchOff();
            throw;
        }
        // The conditions also hold when the port is no longer open, so met alone does not mean
        // success. Checking the port first also lets its error win over a timeout.
        checkPort();
        if (!met)
            throw Timeout(timeoutText);
    }

    void switchOff()
    {
        if (session_)
            runOnQt([this] { session_->switchOff(); });
    }

    void abortPlanAndWait()
    {
        LoopSession& s = *session_;
        runOnQt([&] { s.abortPlan(); });
        // The end steps are sent within a poll or two, or the port is gone;
        // a second Ctrl-C is not taken until then.
        waitFor([&] { return s.plan().finished || s.status().port != LoopSession::Port::Open; }, -1, false);
    }

    // Keeps the very object the caller receives, so last_tick costs no second conversion. It
    // changes Python reference counts and so needs the GIL.
    py::object remember(py::object tick)
    {
        last_ = tick;
        return tick;
    }

    // Used in the messages and as Loop.port: the port as given, or "Simulated loop".
    std::string label_;
    std::unique_ptr<LoopSession> session_;  // lives on the Qt thread
    // Handles start at 1, so 0 stands for nothing registered.
    int closer_ = 0;
    py::object last_ = py::none();
};

// Turns the Python arguments into loop arguments. Each sim::apply function reports a problem as
// text and success as an empty string; the first problem is raised as ValueError, before any
// session exists.
linkargs::LoopArgs simulatedArgs(const std::string& batteries, const std::optional<std::string>& model,
                                 const std::string& faults, uint64_t seed)
{
    linkargs::LoopArgs args;
    args.simulated = true;
    args.sim.role = sim::Role::Balancers;
    args.sim.seed = seed;
    if (model)
        if (std::string e = sim::applyModel(*model, args.sim); !e.empty())
            throw py::value_error(e);
    // Applied after the model and told whether one was given.
    if (std::string e = sim::applyBatteries(batteries, args.sim, model.has_value()); !e.empty())
        throw py::value_error(e);
    if (!faults.empty())
        if (std::string e = sim::applyFaults(faults, args.sim.faults); !e.empty())
            throw py::value_error(e);
    return args;
}

} // namespace

void bindLoop(py::module_& m)
{
    bindTickTypes(m);

    // No constructor is bound, so Python gets a Loop only from open() or simulated(). __exit__
    // returns None, so an exception raised inside a with block goes on after the close.
    py::class_<PyLoop>(m, "Loop", R"doc(
The battery tester: the tool as the loop's master, polling the balancers.

Open it with Loop.open(port) on a serial adapter or Loop.simulated(...) on
the simulated loop; both return once the poll runs. Use it as a context
manager: leaving the block (also by an exception or Ctrl-C) switches the load
and test mode off when they were switched on, and closes the port.
)doc")
        .def_static(
            "open",
            [](const std::string& port, double pollInterval, std::optional<double> timeout) {
                linkargs::LoopArgs args;
                args.port = port;
                return std::make_unique<PyLoop>(args, port, pollInterval, timeout);
            },
            py::arg("port"), py::kw_only(), py::arg("poll_interval") = 1.0, py::arg("timeout") = defaultOpenTimeout,
            "Opens the loop on a serial adapter (such as /dev/ttyUSB0) and starts the poll.\n"
            "Raises PortError (naming the port) when it cannot be opened, Timeout when the\n"
            "poll has not started within `timeout` seconds.")
        .def_static(
            "simulated",
            [](const std::string& batteries, const std::string& faults, uint64_t seed,
               std::optional<std::string> model, double pollInterval, std::optional<double> timeout) {
                // Comes before the session is made, so a refused call leaves the running
                // simulation untouched.
                refuseSecondSimulation();
                return std::make_unique<PyLoop>(simulatedArgs(batteries, model, faults, seed), "Simulated loop",
                                                pollInterval, timeout);
            },
            py::arg("batteries") = "2x16", py::arg("faults") = "", py::arg("seed") = 1, py::kw_only(),
            py::arg("model") = py::none(), py::arg("poll_interval") = 1.0, py::arg("timeout") = defaultOpenTimeout,
            "The simulated loop, as kvst-sim and the window's \"Simulated loop\" run it.\n"
            "batteries: \"NxC\" (batteries x cells); faults: as kvst-sim --faults, such as\n"
            "\"crc=0.01\" or \"silent=3,cell=5:4300\"; model: product id (A60D) or row 0-12.")
        .def_property_readonly("port", &PyLoop::port, "The port as it was opened (\"Simulated loop\").")
        .def_property_readonly("closed", &PyLoop::closed)
        .def("discover", &PyLoop::discover, py::arg("timeout") = defaultPollTimeout,
             "Asks the balancers for their info afresh and returns them as a list of Balancer\n"
             "(id, serial, battery, product id, versions as the lists write them).\n"
             "Raises Timeout when no balancer answered within `timeout` seconds.")
        .def("poll", &PyLoop::poll, py::arg("timeout") = defaultPollTimeout,
             "Waits for the next poll whose measurements were taken after the call and\n"
             "returns it as a Tick: voltages (V), temperatures (degC) and currents (A) as\n"
             "NumPy arrays by balancer (NaN where not measured), link health and chain time.")
        .def("recv", &PyLoop::poll, py::arg("timeout") = defaultPollTimeout, "The same as poll().")
        .def(
            "test_mode", [](PyLoop& l, bool on) { l.testControl(on ? bus::TestAction::Enable : bus::TestAction::End); },
            py::arg("on"), "Switches the balancers' test mode on or off (every balancer at once).")
        .def(
            "load", [](PyLoop& l, bool on) { l.testControl(on ? bus::TestAction::LoadOn : bus::TestAction::LoadOff); },
            py::arg("on"), "Switches the balancers' load on or off (every balancer at once).")
        .def_property_readonly("load_on", &PyLoop::loadOn, "Whether the last load frame sent switched it on.")
        .def_property_readonly("test_mode_on", &PyLoop::testModeOn,
                               "Whether the last test-mode frame sent switched it on.")
        .def(
            "calibrate_voltage",
            [](PyLoop& l, int id, double volts) {
                // Volts go out in thousandths: 51.234 becomes 51234.
                l.calibrate(id, volts, bus::CalibrationStep::Voltage, 1000.0, "voltage");
            },
            py::arg("id"), py::arg("volts"),
            "Calibrates balancer `id`'s voltage to the measured `volts` (test mode on).")
        .def(
            "calibrate_current_gain",
            [](PyLoop& l, int id, double amps) {
                // Amps go out in tenths, so at most 6553.5 A fits the frame.
                l.calibrate(id, amps, bus::CalibrationStep::CurrentGain, 10.0, "current");
            },
            py::arg("id"), py::arg("amps"),
            "Calibrates balancer `id`'s current gain to the measured `amps` (test mode on).")
        .def(
            "calibrate_current_offset",
            [](PyLoop& l, int id) { l.calibrate(id, 0, bus::CalibrationStep::CurrentOffset, 1.0, "offset"); },
            py::arg("id"), "Zeroes balancer `id`'s current offset (no current flowing, test mode on).")
        .def("save_calibration", &PyLoop::saveCalibration, py::arg("id"),
             "Has balancer `id` keep its calibration.")
        .def("reload_calibration", &PyLoop::reloadCalibration,
             "Has the balancers load their stored calibration again.")
        .def("update", &PyLoop::update, py::arg("hex"), py::kw_only(), py::arg("progress") = py::none(),
             py::arg("force") = false, py::arg("timeout") = py::none(),
             "Updates the balancers' firmware from an Intel HEX file and returns when they\n"
             "acknowledged its end. progress(percent) is called as it goes. Raises Error when\n"
             "the file is refused or the update fails. An interrupted wait leaves the update\n"
             "running to its own end (stopped halfway it would leave the balancers in their\n"
             "bootloader).")
        .def("run_plan", &PyLoop::runPlan, py::arg("path"), py::kw_only(), py::arg("yes") = false,
             py::arg("timeout") = py::none(),
             "Runs a test plan (TOML) and returns the run as the JSON report's dict. A prompt\n"
             "of the plan continues with yes=True and aborts the run otherwise. Ctrl-C or a\n"
             "timeout aborts the run through its end steps (load and test mode off).")
        .def_property_readonly("last_tick", &PyLoop::lastTick, "The last Tick poll() or discover() returned, or None.")
        .def("_convert_last", &PyLoop::convertLast)
        .def("close", &PyLoop::close,
             "Switches the load and test mode off when they were switched on, stops the poll\n"
             "and closes the port. Closing twice does nothing.")
        .def("__enter__", [](PyLoop& l) -> PyLoop& { return l; }, py::return_value_policy::reference)
        .def("__exit__", [](PyLoop& l, const py::args&) { l.close(); })
        .def("__repr__", [](const PyLoop& l) {
            // Gives, for example, <kvst.Loop /dev/ttyUSB0 closed>.
            return "<kvst.Loop " + l.port() + (l.closed() ? " closed>" : ">");
        });
}

} // namespace kvst_py
