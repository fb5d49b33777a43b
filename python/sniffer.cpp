// kvst.Sniffer: the chains of a running loop, decoded as they finish, while
// the loop passes through the tool as the "Data Sniffer" tab lets it.
#include "bindings.h"
#include "runtime.h"
#include "tick.h"

#include "common/numbers.h"
#include "link/simulation_control.h"
#include "sim/options.h"
#include "station/sniffer_session.h"

#include <pybind11/stl.h>

#include <memory>
#include <optional>

namespace py = pybind11;

namespace kvst_py {
namespace {

// Lets Python read the chains of a loop from a SnifferSession. PySniffer creates the session on
// the Qt thread, waits until its port has left the opening state, and then hands out finished
// chains one at a time: recv() takes a chain and chainObject() copies it into the PyChain that
// Python sees. Port trouble reaches Python as an exception through checkPort(), which the
// constructor and recv() call after waiting. A null session_ means closed, whether close() or the
// registered closer reset it. bindTickTypes() must also have run, because the batteries of a chain
// are kvst.Battery objects.
struct PyChain {
    uint64_t number = 0;
    double time = 0;
    BalancerArrays arrays;
    py::object bmsSerial = py::none();
    py::object bmsProductId = py::none();
    py::object status = py::none();
    py::object setpoint = py::none();
    py::object systemVoltage = py::none();
    py::object current = py::none();
};

std::string secondsText(double s) { return common::shortestNumber(s) + " s"; }

// Owns the session but creates and resets it through runOnQt(), since it belongs to the Qt thread.
// The closer and the waits capture `this`, so the object has to stay at one address; the
// unique_ptr already rules out copying.
class PySniffer {
public:
    PySniffer(const linkargs::LoopArgs& args, std::string label, std::optional<double> timeout) : label_(std::move(label))
    {
        runOnQt([&] {
            session_ = std::make_unique<SnifferSession>(args, [] { notify(); });
            session_->open();
        });
        // The closer captures `this`, so it has to be removed before the object dies. If it runs
        // first, session_ is null afterwards and close() has nothing left to do.
        closer_ = addCloser([this] { session_.reset(); });
        // No timeout becomes -1, the value for a wait without limit. A negative timeout is raised
        // to 0 so that it cannot be mistaken for that: -3 gives 0.
        const double limit = timeout ? std::max(0.0, *timeout) : -1;
        try {
            if (!waitFor([this] { return session_->status().port != SnifferSession::Port::Opening; }, limit))
                throw Timeout(label_ + " did not open within " + secondsText(limit));
            checkPort();
        } catch (...) {
            // The destructor does not run when a constructor throws. Without this call the closer
            // would keep a pointer to a dead object, and session_ would be destroyed on the
            // calling thread.
            close();
            throw;
        }
    }
    ~PySniffer()
    {
        // An exception leaving a destructor would end the process, so a failure while closing is
        // dropped here. Calling close() directly lets it through.
        try {
            close();
        } catch (...) {
        }
    }

    // Can be called repeatedly: once session_ is null it returns at once.
    void close()
    {
        if (!session_)
            return;
        removeCloser(closer_);
        runOnQt([this] { session_.reset(); });
    }
    bool closed() const { return !session_; }
    const std::string& port() const { return label_; }

    // The next finished chain; None after `timeout` seconds without one.
    py::object recv(std::optional<double> timeout)
    {
        SnifferSession& s = live();
        std::optional<SnifferSession::Chain> c;
        const double limit = timeout ? std::max(0.0, *timeout) : -1;
        waitFor(
            [&] {
                // Taking comes before the port test, so a chain that finished before the port was
                // lost is still delivered. The error follows on a later call, when no chain is
                // left to take.
                c = s.take();
                return c.has_value() || s.status().port != SnifferSession::Port::Open;
            },
            limit);
        if (!c) {
            // Without a chain, either time ran out or the port is no longer open. checkPort()
            // raises in the second case, so None tells the caller that the port is still usable.
            checkPort();
            return py::none();
        }
        return chainObject(*c);
    }

    // Waits without limit and raises no StopIteration, so a Python for loop over the sniffer ends
    // by a break or by an exception, such as the one for a lost port.
    py::object next()
    {
        py::object c = recv(std::nullopt);
        return c;
    }

private:
    // Turns use after closing into a Python exception instead of a null dereference.
    SnifferSession& live()
    {
        if (!session_)
            throw Error("the sniffer on " + label_ + " is closed");
        return *session_;
    }

    void checkPort()
    {
        const auto st = live().status();
        switch (st.port) {
        case SnifferSession::Port::Open:
        case SnifferSession::Port::Opening: return;
        case SnifferSession::Port::Failed:
            throw PortError(label_, "cannot open " + label_ + (st.text.empty() ? "" : ": " + st.text));
        case SnifferSession::Port::Lost: throw PortError(label_, label_ + " went away");
        case SnifferSession::Port::Closed: throw Error("the sniffer on " + label_ + " is closed");
        }
    }

    // Builds Python objects, so the caller must hold the GIL. The info and cells parts are tested
    // separately: a chain can carry one without the other, and the fields of an absent part stay
    // None.
    static py::object chainObject(const SnifferSession::Chain& c)
    {
        PyChain p;
        p.number = c.number;
        p.time = c.atUs / 1e6;
        p.arrays = arraysOf(c.view);
        if (c.info) {
            p.bmsSerial = py::str(c.info->serial);
            p.bmsProductId = py::str(c.info->pid);
        }
        if (c.cells) {
            // The status arrives as hexadecimal text: "001F" becomes 31.
            p.status = py::int_(std::stoi(c.cells->status, nullptr, 16));
            // Millivolts to volts: 3450 becomes 3.45.
            p.setpoint = py::float_(c.cells->setpointMv / 1000.0);
            p.systemVoltage = py::float_(c.cells->systemVbat);
            p.current = py::float_(c.cells->bmsCurrent);
        }
        return py::cast(std::move(p));
    }

    std::string label_;
    std::unique_ptr<SnifferSession> session_;  // lives on the Qt thread
    int closer_ = 0;
};

} // namespace

void bindSniffer(py::module_& m)
{
    // The arrays sit one level down in `arrays`, where def_readonly cannot reach, so lambdas
    // return them. That copies the handle and not the data: Python gets the same NumPy array on
    // every access.
    py::class_<PyChain>(m, "Chain", R"doc(
One finished chain of the loop as the sniffer decoded it: the balancers'
records as the "Data Sniffer" list shows them (arrays by balancer, NaN where
not measured) and the BMS's newest header values (None until seen).
)doc")
        .def_readonly("number", &PyChain::number, "Chains since the port opened, from 1.")
        .def_readonly("time", &PyChain::time, "Seconds since the sniffer was opened.")
        .def_property_readonly("ids", [](const PyChain& c) { return c.arrays.ids; })
        .def_property_readonly("voltages", [](const PyChain& c) { return c.arrays.voltages; }, "Cell voltages in V.")
        .def_property_readonly("temperatures", [](const PyChain& c) { return c.arrays.temperatures; },
                               "Temperatures in degC.")
        .def_property_readonly("currents", [](const PyChain& c) { return c.arrays.currents; }, "Currents in A.")
        .def_property_readonly("batteries", [](const PyChain& c) { return c.arrays.batteries; })
        .def_readonly("bms_serial", &PyChain::bmsSerial, "The BMS's serial from its info query.")
        .def_readonly("bms_product_id", &PyChain::bmsProductId, "Its product id, 4 hex digits.")
        .def_readonly("status", &PyChain::status, "The BMS's status word (int).")
        .def_readonly("setpoint", &PyChain::setpoint, "Balancing setpoint in V.")
        .def_readonly("system_voltage", &PyChain::systemVoltage, "System voltage in V.")
        .def_readonly("current", &PyChain::current, "BMS current in A.")
        .def("__len__", [](const PyChain& c) { return c.arrays.ids.size(); })
        .def("__repr__", [](const PyChain& c) {
            return "Chain(number=" + std::to_string(c.number) + ", balancers=" + std::to_string(c.arrays.ids.size()) +
                   ", voltages=" + numbersText(c.arrays.voltages) + ", status=" + std::string(py::repr(c.status)) +
                   ", system_voltage=" + std::string(py::repr(c.systemVoltage)) + ")";
        });

    // __iter__ and __enter__ give back the sniffer itself by reference, as it cannot be copied.
    // __exit__ returns None, so an exception raised in the with block goes on to the caller.
    py::class_<PySniffer>(m, "Sniffer", R"doc(
The data sniffer: the tool sits inside a running loop (BMS and balancers),
passes every byte on at once as the "Data Sniffer" tab does, and decodes the
traffic. Iterating yields each finished chain as a Chain; recv(timeout)
returns the next one or None. A port that goes away raises PortError. Use it
as a context manager.
)doc")
        .def_static(
            "open",
            [](const std::string& port, std::optional<double> timeout) {
                linkargs::LoopArgs args;
                args.port = port;
                return std::make_unique<PySniffer>(args, port, timeout);
            },
            py::arg("port"), py::kw_only(), py::arg("timeout") = 5.0,
            "Opens the sniffer on a serial adapter. Raises PortError when it cannot be opened.")
        .def_static(
            "simulated",
            [](const std::string& batteries, const std::string& faults, uint64_t seed, std::optional<double> timeout) {
                refuseSecondSimulation();
                linkargs::LoopArgs args;
                args.simulated = true;
                args.sim.seed = seed;
                // Both parsers return an empty text for success. Their errors become ValueError
                // before a PySniffer exists, so no session has been opened by then.
                if (std::string e = sim::applyBatteries(batteries, args.sim, false); !e.empty())
                    throw py::value_error(e);
                if (!faults.empty())
                    if (std::string e = sim::applyFaults(faults, args.sim.faults); !e.empty())
                        throw py::value_error(e);
                return std::make_unique<PySniffer>(args, "Simulated loop", timeout);
            },
            py::arg("batteries") = "2x16", py::arg("faults") = "", py::arg("seed") = 1, py::kw_only(),
            py::arg("timeout") = 5.0, "The simulated loop with its BMS polling the balancers through the tool.")
        .def_property_readonly("port", &PySniffer::port)
        .def_property_readonly("closed", &PySniffer::closed)
        .def("recv", &PySniffer::recv, py::arg("timeout") = py::none(),
             "The next finished chain, or None when none finished within `timeout` seconds\n"
             "(None: wait for one).")
        .def("__iter__", [](PySniffer& s) -> PySniffer& { return s; }, py::return_value_policy::reference)
        .def("__next__", &PySniffer::next)
        .def("close", &PySniffer::close, "Closes the port; the loop no longer passes through the tool.")
        .def("__enter__", [](PySniffer& s) -> PySniffer& { return s; }, py::return_value_policy::reference)
        .def("__exit__", [](PySniffer& s, const py::args&) { s.close(); })
        .def("__repr__", [](const PySniffer& s) { return "<kvst.Sniffer " + s.port() + (s.closed() ? " closed>" : ">"); });
}

} // namespace kvst_py
