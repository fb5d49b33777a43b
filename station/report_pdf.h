#pragma once
// The printable protocol as PDF, through Qt's own PDF writer: the report's
// print form laid out on A4 pages, each under a heading with plan, pack, run
// and "page N of M". Needs a QGuiApplication (fonts); the window and
// `kvst-test --pdf` share it. Written beside its name and renamed, never
// over an existing file.
#include "plans/result.h"

#include <string>

namespace testplan {

// The reason it could not be written, empty on success.
std::string writePdfReport(const plans::RunResult& r, const std::string& path);

} // namespace testplan
