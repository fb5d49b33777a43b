// The fixed table of type names a cast may use: C spellings, the short embedded spellings
// (U8, S16, F32 ...) and the managed-runtime spellings ("System.UInt16").
//
// Threading: immutable after first use; callable from any thread.
#pragma once

#include "expr/value.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace ExpressionParser {

class TypecastHelper {
public:
    using Table = std::map<std::string, ValueKind, std::less<>>;

    // All 63 names, case-sensitive. "int" and "unsigned int" are 64-bit, "long" is 32-bit.
    static const Table& Types();
    static std::optional<ValueKind> Find(std::string_view typeName);
};

} // namespace ExpressionParser
