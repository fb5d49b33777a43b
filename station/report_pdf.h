#pragma once
// The printable protocol as PDF, through Qt's own PDF writer: the HTML
// report laid out on A4 pages. Needs a QGuiApplication (fonts); the window
// and `kvst-test --pdf` share it. Written beside its name and renamed, never
// over an existing file.
#include <string>

namespace testplan {

// The reason it could not be written, empty on success.
std::string writePdfReport(const std::string& html, const std::string& path);

} // namespace testplan
