#pragma once
// One poll refresh as Python sees it (kvst.Tick, kvst.Balancer, kvst.Battery).
// Python's headers first: Qt's `slots` keyword would break them.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "station/loop_session.h"

namespace kvst_py {

void bindTickTypes(pybind11::module_& m);
// The refresh as a kvst.Tick: the measurements as NumPy arrays by balancer.
pybind11::object tickObject(const LoopSession::Tick& tick);
// The balancers of a refresh as a list of kvst.Balancer.
pybind11::list balancerList(const plans::LoopView& view);
pybind11::dict linkDict(const plans::LinkView& link);

// The balancers of a view as arrays by balancer (NaN where not measured).
struct BalancerArrays {
    pybind11::array_t<int> ids;
    pybind11::array_t<double> voltages;
    pybind11::array_t<double> temperatures;
    pybind11::array_t<double> currents;
    pybind11::array_t<bool> testMode;
    pybind11::list batteries;  // of kvst.Battery
};
BalancerArrays arraysOf(const plans::LoopView& view);
// A short text of an array's values for a repr.
std::string numbersText(const pybind11::array_t<double>& a);

} // namespace kvst_py
