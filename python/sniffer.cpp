#include "bindings.h"

namespace kvst_py {

void bindSniffer(pybind11::module_&) {}

} // namespace kvst_py
