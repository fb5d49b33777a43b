#pragma once
// Files that appear whole or not at all: written beside their name (a
// temporary "<name>.part-<pid>"), flushed to the disk, then put in place in
// one step. A crash, a full disk or a failing writer leaves the old file (or
// none) and no temporary behind.
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace common {

enum class IfExists {
    Replace,  // the new file takes the old one's place in one step
    Keep,     // an existing file is never touched; the write is refused
};

struct WholeFileResult {
    enum class Kind { Written, Exists, Failed };
    Kind kind = Kind::Failed;
    std::string error;  // the system's reason when Failed; "the file exists already" when Exists

    bool ok() const { return kind == Kind::Written; }
};

// `fill` writes the content and returns false to give up (nothing is left then).
WholeFileResult writeWholeFile(const std::string& path, const std::function<bool(std::ostream&)>& fill,
                               IfExists ifExists);
WholeFileResult writeWholeFile(const std::string& path, std::string_view bytes, IfExists ifExists);

// The temporary's name for `path` in this process.
std::string partFileName(const std::string& path);

} // namespace common
