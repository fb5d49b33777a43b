#pragma once
// The bindings of the module's roles, each in its own file.
#include <pybind11/pybind11.h>

namespace kvst_py {

void bindLoop(pybind11::module_& m);     // kvst.Loop (loop.cpp)
void bindCapture(pybind11::module_& m);  // kvst.read_capture (capture.cpp)
void bindSniffer(pybind11::module_& m);  // kvst.Sniffer (sniffer.cpp)

} // namespace kvst_py
