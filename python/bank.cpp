// kvst.Bank: the BMS tester's battery bank towards a BMS, over
// station::BankSession (the tool's port, receive path and responder).
#include "bank.h"

#include "runtime.h"

#include "common/numbers.h"
#include "station/bank_session.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <QString>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace kvst_py {
namespace {

using station::BankSession;
using station::BmsQuery;

constexpr double defaultOpenTimeoutS = 5.0;

// Rounds up, so a short positive wait never becomes zero: 0.0015 s gives 2 ms. A negative time
// counts as 0.
std::chrono::milliseconds toMs(double seconds)
{
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(std::max(seconds, 0.0) * 1000)));
}

// Takes the id as a number or as hex text, with or without the prefix: 42498, "0xA602" and "A602"
// give the same id. A bad value raises ValueError and another Python type TypeError.
uint16_t productIdOf(const py::object& model)
{
    if (py::isinstance<py::int_>(model)) {
        const long long v = model.cast<long long>();
        // Checked before the narrowing cast, which would silently wrap: 0x1A602 would come out as
        // 0xA602.
        if (v < 0 || v > 0xFFFF)
            throw py::value_error("a model is a product id from 0 to 0xFFFF, not " + std::to_string(v));
        return static_cast<uint16_t>(v);
    }
    if (py::isinstance<py::str>(model)) {
        std::string text = model.cast<std::string>();
        if (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0)
            text = text.substr(2);
        // stoul stops at the first character that is no hex digit and reports how many it read.
        // "A6G2" gives used = 2 for a length of 4, so the comparison below refuses it.
        size_t used = 0;
        unsigned long v = 0;
        try {
            v = std::stoul(text, &used, 16);
        } catch (const std::exception&) {
            // Text without a leading number, or one too large for unsigned long, makes stoul
            // throw; used = 0 sends both cases to the same ValueError as other bad text.
            used = 0;
        }
        if (used == 0 || used != text.size() || v > 0xFFFF)
            throw py::value_error("a model is a product id such as 0xA602 or \"A602\", not \"" +
                                  model.cast<std::string>() + "\"");
        return static_cast<uint16_t>(v);
    }
    // Floats and None, among others, end up here.
    throw py::type_error("a model is a product id (int or hex text)");
}

// One bank and its session; the session's Qt objects live on the runtime's
// Qt thread, where they are made and destroyed.
class Bank {
public:
    Bank(uint16_t productId, int batteries)
    {
        // The lambda refers to the constructor's arguments, so it must have run before runOnQt
        // returns. If the session's constructor throws, the closer below is not registered and no
        // destructor runs.
        runOnQt([&] {
            session_ = std::make_unique<BankSession>(BankSession::Options{productId, batteries});
            session_->setOnChange([] { notify(); });
        });
        // Registered only once the session exists. The closer keeps a bare `this`, so it must be
        // removed before the bank goes away.
        closer_ = addCloser([this] {
            if (session_)
                session_->close();
        });
    }
    ~Bank()
    {
        // First of all, so that no closer can reach a bank that is half destroyed.
        removeCloser(closer_);
        try {
            // The session is reset here and not left to the member's own destructor, which would
            // run on whichever thread drops the last reference. In the failure branch release()
            // gives the pointer up for the same reason: the session is then not destroyed on the
            // wrong thread.
            runOnQt([this] { session_.reset(); });
        } catch (const Error&) {
            // The runtime has ended with the interpreter; the closers closed
            // the port, and the process is going: leave the rest to it.
            (void)session_.release();
        }
    }

    void openPort(const std::string& port, double timeoutS)
    {
        translate([&] {
            // Opening may take up to the timeout, and other Python threads run meanwhile. The
            // guard lives inside the lambda, so the GIL is held again by the time translate's
            // handler runs.
            py::gil_scoped_release release;
            session_->open(QString::fromStdString(port), toMs(timeoutS));
        });
    }
    // Same path as openPort, including the GIL and the error translation, with a simulation's
    // settings in place of a port name.
    void openSimulated(const sim::Config& cfg, double timeoutS)
    {
        translate([&] {
            py::gil_scoped_release release;
            session_->openSimulated(cfg, toMs(timeoutS));
        });
    }
    void close()
    {
        // Lets other Python threads run while the port closes.
        py::gil_scoped_release release;
        session_->close();
    }

    // Direct access for the views and property bindings; the reference is valid only as long as
    // the bank lives.
    BankSession& s() { return *session_; }
    std::string port() const { return session_->portName().toStdString(); }

    // Waits first and takes the query in a second step with a zero wait. Nothing reserves the
    // query between the two, so with several waiting threads one may find it gone; that one gets
    // Timeout, even if its own time had not run out.
    BmsQuery waitQuery(std::optional<double> timeoutS)
    {
        // A negative time stands for no limit, which is what None means to the Python caller.
        const double t = timeoutS ? *timeoutS : -1.0;
        const std::string text = "no query from the BMS within " + common::shortestNumber(t) + " s";
        if (!waitFor([this] { return session_->queryOrEnd(); }, t))
            throw Timeout(text);
        std::optional<BmsQuery> q;
        // The zero wait only collects what is already there. A port error raised at this point
        // leaves as the module's own PortError.
        translate([&] { q = session_->waitQuery(std::chrono::milliseconds(0)); });
        if (!q)  // taken by another thread in between
            throw Timeout(text);
        return *q;
    }

    // Runs f and turns a station::PortError into the module's PortError, adding the port's name.
    // Other exceptions pass through unchanged. Calls that can fail on the port belong in here,
    // since Python code catches the module's type.
    template <typename F> void translate(F&& f)
    {
        try {
            f();
        } catch (const station::PortError& e) {
            throw PortError(session_->portName().toStdString(), e.what());
        }
    }

private:
    // Set by the constructor and kept until the destructor, also after close(), so the methods use
    // it without a null check.
    std::unique_ptr<BankSession> session_;
    // The handle from addCloser, needed again for removeCloser.
    int closer_ = -1;
};

// Tells a CellView which pair of session calls to use; the indexing code is shared by both
// quantities.
enum class Quantity { Voltage, Temperature };

// bank.voltages / bank.temperatures: a writable view by (battery, cell).
class CellView {
public:
    CellView(std::shared_ptr<Bank> bank, Quantity q) : bank_(std::move(bank)), q_(q) {}

    py::ssize_t batteries() const { return bank_->s().batteries(); }
    py::ssize_t cells() const { return bank_->s().cellsPerBattery(); }

    // Indices are 0-based and already resolved by axis(); a negative index must not get this far.
    double get(int b, int c) const
    {
        return q_ == Quantity::Voltage ? bank_->s().voltage(b, c) : bank_->s().temperature(b, c);
    }
    // May throw when the session refuses the value; setItem counts on that to undo a partial
    // write.
    void set(int b, int c, double v)
    {
        if (q_ == Quantity::Voltage)
            bank_->s().setVoltage(b, c, v);
        else
            bank_->s().setTemperature(b, c, v);
    }

    // Builds a new array of shape (batteries, cells) on each call. Writing to it does not change
    // the bank; only setItem does.
    py::array_t<double> array() const
    {
        py::array_t<double> a({batteries(), cells()});
        auto m = a.mutable_unchecked<2>();
        for (py::ssize_t b = 0; b < batteries(); ++b)
            for (py::ssize_t c = 0; c < cells(); ++c)
                m(b, c) = get(static_cast<int>(b), static_cast<int>(c));
        return a;
    }

    // An index of one axis: an int (negative counts from the end) or a slice.
    static std::vector<int> axis(const py::handle& index, py::ssize_t size, const char* what)
    {
        // The result holds plain indices from 0 to size - 1 in the order selected, and is empty
        // for a slice that selects nothing.
        std::vector<int> out;
        if (py::isinstance<py::slice>(index)) {
            py::ssize_t start = 0, stop = 0, step = 0, length = 0;
            // compute() clips the bounds as Python does, so 0:99 over 2 batteries gives 0 and 1.
            // It fails with a Python error already set, for example on a step of zero, and that
            // error is passed on.
            if (!index.cast<py::slice>().compute(size, &start, &stop, &step, &length))
                throw py::error_already_set();
            // Counting by length works for negative steps too: [::-1] over 3 batteries has start 2
            // and step -1, and gives 2, 1, 0.
            for (py::ssize_t i = 0; i < length; ++i)
                out.push_back(static_cast<int>(start + i * step));
            return out;
        }
        py::ssize_t i = index.cast<py::ssize_t>();
        // With 16 cells, -1 becomes 15. -17 becomes -1 and is refused below, where the message
        // casts the index again to show it as the caller wrote it.
        if (i < 0)
            i += size;
        if (i < 0 || i >= size)
            throw py::index_error(std::string(what) + " index " + std::to_string(index.cast<py::ssize_t>()) +
                                  " is out of range (" + std::to_string(size) + ")");
        out.push_back(static_cast<int>(i));
        return out;
    }

    // The cells picked are every listed battery combined with every listed cell. scalar is set
    // when both parts of the key are single indices; each list then has exactly one entry.
    struct Selection {
        std::vector<int> batteries, cells;
        bool scalar = false;
    };
    // Shared by reading and writing, so both understand a key in the same way. A tuple is a
    // [battery, cell] pair; any other key picks batteries and takes all of their cells.
    Selection select(const py::object& key) const
    {
        Selection s;
        if (py::isinstance<py::tuple>(key)) {
            const auto t = key.cast<py::tuple>();
            if (t.size() != 2)
                throw py::index_error("index as [battery, cell]");
            s.batteries = axis(t[0], batteries(), "battery");
            s.cells = axis(t[1], cells(), "cell");
            // Decided by the kind of index, not by the count: view[0:1, 0:1] picks one cell but is
            // still read as an array.
            s.scalar = !py::isinstance<py::slice>(t[0]) && !py::isinstance<py::slice>(t[1]);
        } else {
            s.batteries = axis(key, batteries(), "battery");
            for (int c = 0; c < cells(); ++c)
                s.cells.push_back(c);
        }
        return s;
    }

    // The result follows the key: view[1, 5] is a float, view[1, 2:4] a row of 2 values, and
    // view[0:2, 2:4] an array of shape (2, 2).
    py::object getItem(const py::object& key) const
    {
        const Selection s = select(key);
        // scalar guarantees one entry in each list, so both [0] are valid.
        if (s.scalar)
            return py::float_(get(s.batteries[0], s.cells[0]));
        py::array_t<double> a({static_cast<py::ssize_t>(s.batteries.size()), static_cast<py::ssize_t>(s.cells.size())});
        auto m = a.mutable_unchecked<2>();
        for (size_t i = 0; i < s.batteries.size(); ++i)
            for (size_t j = 0; j < s.cells.size(); ++j)
                m(static_cast<py::ssize_t>(i), static_cast<py::ssize_t>(j)) = get(s.batteries[i], s.cells[j]);
        // One battery's cells come as a row, as NumPy gives them.
        if (!py::isinstance<py::tuple>(key) || !py::isinstance<py::slice>(key.cast<py::tuple>()[0]))
            if (s.batteries.size() == 1)
                return a.attr("reshape")(py::make_tuple(static_cast<py::ssize_t>(s.cells.size())));
        return a;
    }

    void setItem(const py::object& key, const py::object& value)
    {
        // Raises for a bad key before any cell is touched.
        const Selection s = select(key);
        const size_t n = s.batteries.size() * s.cells.size();
        // A number goes to every selected cell; an array-like must match the
        // selection in size, read battery by battery. All values are checked
        // before any is set, so a refused value changes nothing.
        std::vector<double> values;
        if (py::isinstance<py::float_>(value) || py::isinstance<py::int_>(value)) {
            // An empty selection gives n = 0, and then nothing is written.
            values.assign(n, value.cast<double>());
        } else {
            // forcecast converts other number types and lists, and c_style makes the data
            // contiguous row by row, which the plain pointer copy below depends on. On failure
            // ensure() returns an empty handle, turned into a TypeError here.
            auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(value);
            if (!a)
                throw py::type_error("cell values are numbers or an array of numbers");
            // Only the number of values counts, not the shape: a selection of 2 batteries by 3
            // cells takes a flat list of 6, the first 3 for the first battery.
            if (static_cast<size_t>(a.size()) != n)
                throw py::value_error(std::to_string(a.size()) + " values for " + std::to_string(n) + " cells");
            values.assign(a.data(), a.data() + a.size());
        }
        // set() may throw in the middle of the selection, so the old values are kept to take back
        // what was already written.
        std::vector<double> before;
        for (int b : s.batteries)
            for (int c : s.cells)
                before.push_back(get(b, c));
        size_t done = 0;
        try {
            for (int b : s.batteries)
                for (int c : s.cells) {
                    set(b, c, values[done]);
                    // Counts a cell only after its set() returned. If the third of four values is
                    // refused, done is 2 and the handler restores the first two cells.
                    ++done;
                }
        } catch (...) {
            // Walks the selection in the same order as the write, so that r matches the positions
            // in before.
            size_t r = 0;
            for (int b : s.batteries)
                for (int c : s.cells)
                    if (r < done) {
                        set(b, c, before[r]);
                        ++r;
                    }
            // The caller sees the original error, after the cells are back at their old values.
            throw;
        }
    }

    std::string repr() const
    {
        // Reads all cells from the bank, so the text shows the values at the time of the call.
        return std::string(q_ == Quantity::Voltage ? "voltages (V)" : "temperatures (degC)") + " of " +
               std::to_string(batteries()) + " x " + std::to_string(cells()) + ":\n" +
               py::str(array()).cast<std::string>();
    }

private:
    // Shared ownership: a view kept in Python keeps its bank alive after the bank's own variable
    // is gone. The view stores no values, so it shows later changes as well.
    std::shared_ptr<Bank> bank_;
    Quantity q_;
};

// Numbers as Python writes them, whatever the process locale says.
std::string queryRepr(const BmsQuery& q)
{
    char status[8];
    // A status of 0x10 is written as 0x0010; four digits with the prefix and the closing zero take
    // 7 of the 8 bytes.
    std::snprintf(status, sizeof status, "0x%04X", q.status);
    return "Query(setpoint=" + common::shortestNumber(q.setpoint) + ", current=" + common::shortestNumber(q.current) +
           ", system_voltage=" + common::shortestNumber(q.systemVoltage) + ", status=" + status +
           ", serial=" + py::repr(py::str(q.serial)).cast<std::string>() + ", time=" + common::fixedNumber(q.time, 6) + ")";
}

} // namespace

void bindBank(py::module_& m)
{
    // Has no Python constructor and only read-only fields; queries come from wait_query, queries
    // and last_query.
    py::class_<BmsQuery>(m, "Query", R"(One measurement query of the BMS, decoded.

setpoint: balancing setpoint (V); current: the BMS's current (A);
system_voltage: the system voltage (V); status: the BMS's status word;
serial: the BMS's serial; time: when its last byte was read (seconds since
1970, as time.time()).)")
        .def_readonly("setpoint", &BmsQuery::setpoint, "Balancing setpoint, V.")
        .def_readonly("current", &BmsQuery::current, "The BMS's current, A.")
        .def_readonly("system_voltage", &BmsQuery::systemVoltage, "System voltage, V.")
        .def_readonly("status", &BmsQuery::status, "The BMS's status word.")
        .def_readonly("serial", &BmsQuery::serial, "The BMS's serial.")
        .def_readonly("time", &BmsQuery::time, "When its last byte was read, seconds since 1970.")
        .def("__repr__", &queryRepr);

    // Also without a constructor: Python gets a view from bank.voltages or bank.temperatures.
    py::class_<CellView>(m, "CellView", R"(Cell values of the bank by [battery, cell], 0-based.

view[1, 5] reads or sets one cell; view[1] one battery's cells; slices work
on both axes (view[:, 0] = 3.4). numpy.asarray(view) copies all of them.)")
        .def("__getitem__", &CellView::getItem)
        .def("__setitem__", &CellView::setItem)
        .def("__array__", [](const CellView& v, const py::args&, const py::kwargs&) { return v.array(); })
        .def("__len__", &CellView::batteries)
        .def_property_readonly("shape", [](const CellView& v) { return py::make_tuple(v.batteries(), v.cells()); })
        .def("__repr__", &CellView::repr);

    // The shared_ptr holder is required, because the views and the query iterator take a share of
    // the bank. Python makes a bank through open or simulated, which return it already opened.
    py::class_<Bank, std::shared_ptr<Bank>>(m, "Bank", R"(The battery bank towards a BMS: the BMS tester without a window.

Open it on a port with a real BMS (Bank.open) or against the simulated BMS
(Bank.simulated). Set cells per battery and cell (bank.voltages[1, 5] = 4.25),
temperatures and the current; break it (silent_balancer, crc_errors,
answer_delay); read what the BMS asks next with wait_query() or queries().
A context manager: leaving the block closes the port.)")
        .def_static(
            "open",
            [](const std::string& port, const py::object& model, int batteries, double timeout) {
                // The model is checked before a session is made. When openPort throws, b is the
                // only owner, so the bank and its session are destroyed on the way out.
                auto b = std::make_shared<Bank>(productIdOf(model), batteries);
                b->openPort(port, timeout);
                return b;
            },
            py::arg("port"), py::arg("model") = 0xA602, py::arg("batteries") = 1,
            py::arg("timeout") = defaultOpenTimeoutS,
            R"(Opens the bank on a serial port (a path such as /dev/ttyUSB0 or a
pseudo-terminal). model: the battery model's product id (0xA602 or "A60D");
batteries: 1 to 10 in parallel. Raises kvst.PortError when the port cannot
be opened, ValueError for a model or count the bank cannot play.)")
        .def_static(
            "simulated",
            [](const py::object& model, int batteries, double period, uint64_t seed, double timeout) {
                // Written as a negated range so that NaN is refused too.
                if (!(period >= 0.001 && period <= 60))
                    throw py::value_error("the BMS polls every 0.001 to 60 s");
                // The simulation is one per process: a simulated loop or
                // sniffer open beside it would rewire it under the bank.
                refuseSecondSimulation();
                auto b = std::make_shared<Bank>(productIdOf(model), batteries);
                sim::Config cfg;
                cfg.seed = seed;
                // Rounded rather than cut off, because the product can fall just below a whole
                // number of microseconds. A period of 0.5 s gives 500000.
                cfg.bmsPeriodUs = static_cast<sim::Micros>(std::llround(period * 1e6));
                b->openSimulated(cfg, timeout);
                return b;
            },
            py::arg("model") = 0xA602, py::arg("batteries") = 1, py::arg("period") = 1.0, py::arg("seed") = 1,
            py::arg("timeout") = defaultOpenTimeoutS,
            R"(Opens the bank against the simulated BMS, which polls every
`period` seconds and acts by its rules (see README: the setpoint follows the
lowest cell, status bits for a cell out of its limits and a silent balancer,
the system voltage is the sum of the cells).)")
        .def_property_readonly("voltages", [](std::shared_ptr<Bank> b) { return CellView(b, Quantity::Voltage); },
                               "Cell voltages (V) by [battery, cell]; 1.000 to 5.095 V in mV steps.")
        .def_property_readonly("temperatures",
                               [](std::shared_ptr<Bank> b) { return CellView(b, Quantity::Temperature); },
                               "Cell temperatures (degC) by [battery, cell]; -102.4 to 102.3 in 0.1 steps.")
        .def_property(
            "current", [](Bank& b) { return b.s().current(); }, [](Bank& b, double a) { b.s().setCurrent(a); },
            "The bank's current (A, whole amperes from -500 to 500), sent by every balancer that measures it.")
        .def_property(
            "silent_balancer",
            [](Bank& b) -> py::object {
                // The session uses 0 for no silent balancer, which is free because ids start at 1.
                // Python sees None instead, and the setter maps None back to 0.
                const int id = b.s().silentBalancer();
                return id ? py::object(py::int_(id)) : py::none();
            },
            [](Bank& b, const py::object& id) { b.s().setSilentBalancer(id.is_none() ? 0 : id.cast<int>()); },
            "The balancer (1-based id over the bank) that stops answering, or None.")
        .def_property(
            "crc_errors", [](Bank& b) { return b.s().crcShare(); }, [](Bank& b, double v) { b.s().setCrcShare(v); },
            "The share (0 to 1) of measurement records sent with a wrong CRC.")
        .def_property(
            "answer_delay", [](Bank& b) { return b.s().answerDelay().count() / 1000.0; },
            [](Bank& b, double s) {
                // Refuses NaN as well, before it reaches llround.
                if (!(s >= 0 && s <= 1))
                    throw py::value_error("an answer delay is 0 to 1 s");
                // Rounds to the nearest millisecond: 0.0126 s becomes 13 ms.
                b.s().setAnswerDelay(std::chrono::milliseconds(std::llround(s * 1000)));
            },
            "Seconds each answer is held back (0 to 1, in ms steps).")
        .def_property_readonly("batteries", [](Bank& b) { return b.s().batteries(); })
        .def_property_readonly("cells", [](Bank& b) { return b.s().cellsPerBattery(); }, "Cells per battery.")
        .def_property_readonly("port", &Bank::port, "The port's name.")
        .def_property_readonly("is_open", [](Bank& b) { return b.s().isOpen(); })
        .def_property_readonly("last_query", [](Bank& b) { return b.s().lastQuery(); },
                               "The newest query seen (handed out or not), or None.")
        .def("wait_query", &Bank::waitQuery, py::arg("timeout") = py::none(),
             R"(The BMS's next measurement query not handed out yet. Waits up to
`timeout` seconds (None: without limit); raises kvst.Timeout when none came,
kvst.PortError when the port went away or is closed.)")
        .def(
            "queries",
            [](std::shared_ptr<Bank> b, std::optional<double> timeout) {
                // A generator: ends quietly when the port closes or a wait runs out.
                py::object next = py::cpp_function([b, timeout]() -> py::object {
                    // The callable holds its own share of the bank, so the iterator works even if
                    // the caller drops the bank. Both handlers return None as the end mark; other
                    // errors leave the loop as exceptions.
                    try {
                        return py::cast(b->waitQuery(timeout));
                    } catch (const Timeout&) {
                        return py::none();
                    } catch (const PortError&) {
                        return py::none();
                    }
                });
                // Python's two-argument iter() calls next until it returns the second argument,
                // here None. A query is never None, so only a timeout or a port error ends the
                // loop. The timeout applies to each query, not to the whole loop.
                return py::module_::import("builtins").attr("iter")(next, py::none());
            },
            py::arg("timeout") = py::none(),
            R"(An iterator over the BMS's queries as they come; it ends when no
query came within `timeout` seconds (None: it waits without limit) or the
port closes.)")
        .def("close", &Bank::close, "Closes the port. Safe to call twice.")
        .def("__enter__", [](std::shared_ptr<Bank> b) { return b; })
        .def("__exit__", [](Bank& b, const py::args&) {
            // The port is closed whether the block ended normally or by an exception; returning
            // false lets that exception go on.
            b.close();
            return false;
        });
}

} // namespace kvst_py
