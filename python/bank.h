#pragma once
// The battery bank's binding (kvst.Bank), added to the module by module.cpp.
#include <pybind11/pybind11.h>

namespace kvst_py {

void bindBank(pybind11::module_& m);

} // namespace kvst_py
