#include "bindings.h"

namespace kvst_py {

void bindLoop(pybind11::module_&) {}

} // namespace kvst_py
