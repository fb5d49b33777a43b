#include "bindings.h"

namespace kvst_py {

void bindCapture(pybind11::module_&) {}

} // namespace kvst_py
