#include "bank.h"

namespace kvst_py {

void bindBank(pybind11::module_&) {}

} // namespace kvst_py
