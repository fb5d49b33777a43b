/*
 * Turns the views of a loop into Python objects: a poll into a Tick, its balancers into a list of
 * Balancer. arraysOf() does the shared work of splitting the balancer records into parallel NumPy
 * arrays; tickObject() adds the poll's own values and the link figures from linkDict(), and the
 * sniffer uses the same arrays for its chains. The results hold copies, so they don't depend on
 * the view afterwards. The py::cast calls need the classes that bindTickTypes() registers, so it
 * has to run before these conversions, and the caller must hold the GIL.
 */
#include "tick.h"

#include "bus/serial_text.h"
#include "common/numbers.h"
#include "tester/text_format.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <limits>

namespace py = pybind11;

namespace kvst_py {
namespace {

// `battery` is copied from the view as it is, while `serial` is looked up through it and stays
// empty when it points at no battery, as -1 does.
struct PyBalancer {
    int id = 0;
    std::string serial;
    int battery = -1;
    int productId = 0;
    std::string firmware;
    std::string bootloader;
    bool inBootloader = false;
};

struct PyBattery {
    std::string serial;
    int productId = 0;
    // Converted to a new Python list on every read, so changing that list leaves the battery as it
    // was.
    std::vector<int> ids;
};

// Repeats the members of BalancerArrays instead of nesting the struct, which lets def_readonly
// expose each one directly.
struct PyTick {
    uint64_t number = 0;
    double time = 0;
    py::array_t<int> ids;
    py::array_t<double> voltages;
    py::array_t<double> temperatures;
    py::array_t<double> currents;
    py::array_t<bool> testMode;
    py::list batteries;
    py::dict link;
    py::object chainTime = py::none();
    double systemVoltage = 0;
    double current = 0;
    double setpoint = 0;
};

// Stands for "not measured" in the arrays. NaN compares unequal even to itself, so it has to be
// found with an isnan test, and it spreads through ordinary sums and means.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Pads with zeros to at least four upper-case hex digits: 0x1A2 gives "01A2".
std::string productText(int pid)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", pid);
    return buf;
}

} // namespace

// NumPy rounds first, then tolist() yields plain Python floats, so the text is that of an ordinary
// list: 3.41234 and NaN give "[3.412, nan]".
std::string numbersText(const py::array_t<double>& a) { return py::str(a.attr("round")(3).attr("tolist")()); }

void bindTickTypes(py::module_& m)
{
    py::class_<PyBalancer>(m, "Balancer", "A balancer as discovery found it.")
        .def_readonly("id", &PyBalancer::id, "Its id in the loop, 1...")
        .def_readonly("serial", &PyBalancer::serial, "The battery's serial as the lists show it.")
        .def_readonly("battery", &PyBalancer::battery, "Index of its battery in Tick.batteries.")
        .def_readonly("product_id", &PyBalancer::productId)
        .def_readonly("firmware", &PyBalancer::firmware, "Firmware version as the lists write it.")
        .def_readonly("bootloader", &PyBalancer::bootloader, "Bootloader version as the lists write it.")
        .def_readonly("in_bootloader", &PyBalancer::inBootloader)
        .def("__repr__", [](const PyBalancer& b) {
            return "Balancer(id=" + std::to_string(b.id) + ", serial='" + b.serial + "', battery=" +
                   std::to_string(b.battery) + ", product_id=0x" + productText(b.productId) + ", firmware='" +
                   b.firmware + "', bootloader='" + b.bootloader + "')";
        });

    py::class_<PyBattery>(m, "Battery", "A battery: a run of consecutive balancers with one serial.")
        .def_readonly("serial", &PyBattery::serial)
        .def_readonly("product_id", &PyBattery::productId)
        .def_readonly("ids", &PyBattery::ids, "Its balancers' ids.")
        .def("__repr__", [](const PyBattery& b) {
            return "Battery(serial='" + b.serial + "', product_id=0x" + productText(b.productId) + ", " +
                   std::to_string(b.ids.size()) + " balancers)";
        });

    py::class_<PyTick>(m, "Tick", R"doc(
One poll of the loop. Arrays are by balancer, in the order of `ids`; a value
not measured is NaN (a balancer without a measurement record, or a current
where the balancer measures none).
)doc")
        .def_readonly("number", &PyTick::number, "Polls since the port opened, from 1.")
        .def_readonly("time", &PyTick::time, "Seconds since the loop was opened.")
        .def_readonly("ids", &PyTick::ids, "Balancer ids (int array).")
        .def_readonly("voltages", &PyTick::voltages, "Cell voltages in V.")
        .def_readonly("temperatures", &PyTick::temperatures, "Temperatures in degC.")
        .def_readonly("currents", &PyTick::currents, "Battery currents in A (NaN where not measured).")
        .def_readonly("test_mode", &PyTick::testMode, "Whether each balancer reports test mode (bool array).")
        .def_readonly("batteries", &PyTick::batteries, "The batteries (list of Battery).")
        .def_readonly("link", &PyTick::link,
                      "Link health since the port opened: chains_complete, chains_timed_out,\n"
                      "records, crc_errors, chain_time and line_time (s, None before the first chain).")
        .def_readonly("chain_time", &PyTick::chainTime,
                      "Seconds from the last query's end to its chain's end (None before the first).")
        .def_readonly("system_voltage", &PyTick::systemVoltage, "System voltage in V, as the poll sends it.")
        .def_readonly("current", &PyTick::current, "Battery current in A, as the poll sends it.")
        .def_readonly("setpoint", &PyTick::setpoint, "Balancing setpoint in V, as the poll sends it.")
        .def("__len__", [](const PyTick& t) { return t.ids.size(); })
        .def("__repr__", [](const PyTick& t) {
            return "Tick(number=" + std::to_string(t.number) + ", balancers=" + std::to_string(t.ids.size()) +
                   ", voltages=" + numbersText(t.voltages) + ", temperatures=" + numbersText(t.temperatures) +
                   ", currents=" + numbersText(t.currents) + ", system_voltage=" + common::shortestNumber(t.systemVoltage) +
                   ", link=" + std::string(py::repr(t.link)) + ")";
        });
}

// The keys are what Python code looks up, and tickObject() reads "chain_time" back from here, so a
// renamed key has to change there too.
py::dict linkDict(const plans::LinkView& l)
{
    py::dict d;
    d["chains_complete"] = l.chainsComplete;
    d["chains_timed_out"] = l.chainsTimedOut;
    d["records"] = l.records;
    d["crc_errors"] = l.crcErrors;
    // A negative lastChainUs means that no chain has finished yet; 12500 becomes 0.0125 s. The
    // py::object around None gives both branches of the conditional a common type.
    d["chain_time"] = l.lastChainUs < 0 ? py::object(py::none()) : py::float_(l.lastChainUs / 1e6);
    // Tests lastChainUs as well, so both times turn from None into numbers together.
    d["line_time"] = l.lastChainUs < 0 ? py::object(py::none()) : py::float_(l.lastLineTimeUs / 1e6);
    return d;
}

BalancerArrays arraysOf(const plans::LoopView& view)
{
    const auto& bs = view.balancers;
    const auto n = static_cast<py::ssize_t>(bs.size());
    BalancerArrays p;
    // NumPy arrays made from a size alone are uninitialised, so the loop below has to write every
    // element of all five. An empty view gives arrays of length 0.
    p.ids = py::array_t<int>(n);
    p.voltages = py::array_t<double>(n);
    p.temperatures = py::array_t<double>(n);
    p.currents = py::array_t<double>(n);
    p.testMode = py::array_t<bool>(n);
    // These accessors check the dimension and writability once and then skip the bounds check on
    // each access, so the index must stay below n.
    auto ids = p.ids.mutable_unchecked<1>();
    auto v = p.voltages.mutable_unchecked<1>();
    auto tc = p.temperatures.mutable_unchecked<1>();
    auto c = p.currents.mutable_unchecked<1>();
    auto tm = p.testMode.mutable_unchecked<1>();
    for (py::ssize_t i = 0; i < n; ++i) {
        const plans::BalancerView& b = bs[static_cast<size_t>(i)];
        ids(i) = b.id;
        v(i) = b.measured ? b.voltage : nan;
        tc(i) = b.measured ? b.temperature : nan;
        // A current needs both flags: a balancer can have a measurement record and still not
        // measure current, and then its voltage is a number while its current is NaN.
        c(i) = b.measured && b.measuresCurrent ? b.current : nan;
        tm(i) = b.testMode;
    }
    for (const plans::BatteryView& bat : view.batteries) {
        PyBattery pb;
        pb.serial = bus::serialText(bat.serial);
        pb.productId = bat.productId;
        // These are positions in view.balancers, not ids. Position 0 may well hold id 1, so each
        // is translated before Python sees it. They are used unchecked and must lie within the
        // view.
        for (const int index : bat.balancers)
            pb.ids.push_back(bs[static_cast<size_t>(index)].id);
        p.batteries.append(py::cast(std::move(pb)));
    }
    return p;
}

py::object tickObject(const LoopSession::Tick& t)
{
    PyTick p;
    p.number = t.number;
    p.time = t.atUs / 1e6;
    // The arrays are moved on into the tick, so `a` must not be read after the block below.
    BalancerArrays a = arraysOf(t.view);
    p.ids = std::move(a.ids);
    p.voltages = std::move(a.voltages);
    p.temperatures = std::move(a.temperatures);
    p.currents = std::move(a.currents);
    p.testMode = std::move(a.testMode);
    p.batteries = std::move(a.batteries);
    p.link = linkDict(t.view.link);
    // Taken from the dict so that Tick.chain_time and link["chain_time"] cannot differ, including
    // None before the first chain.
    p.chainTime = p.link["chain_time"];
    p.systemVoltage = t.systemVoltage;
    p.current = t.current;
    p.setpoint = t.setpoint;
    return py::cast(std::move(p));
}

py::list balancerList(const plans::LoopView& view)
{
    py::list out;
    for (const plans::BalancerView& b : view.balancers) {
        PyBalancer pb;
        pb.id = b.id;
        pb.battery = b.battery;
        // The sign is tested before the cast, because -1 as size_t would be a huge index.
        if (b.battery >= 0 && static_cast<size_t>(b.battery) < view.batteries.size())
            pb.serial = bus::serialText(view.batteries[static_cast<size_t>(b.battery)].serial);
        pb.productId = b.productId;
        pb.firmware = tester::versionToString(b.firmware);
        pb.bootloader = tester::versionToString(b.bootloader);
        pb.inBootloader = b.inBootloader;
        out.append(py::cast(std::move(pb)));
    }
    return out;
}

} // namespace kvst_py
