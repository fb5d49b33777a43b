// Any text, with any requested kind and with or without define and typedef tables, must end
// in a value or an RPN_Exception. Byte 0 chooses the kind (12 = none) and whether the tables
// take part; the rest is the expression.
#include "expr/rpn_parser.h"
#include "expr/rpn_exception.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

using namespace ExpressionParser;

namespace {

const DefineTable& defines()
{
    static const DefineTable table = {
        {"A", std::string("0x10")},
        {"B", std::string("A * 2 + C")},
        {"C", std::string("-3")},
        {"SELF", std::string("SELF + 1")},
        {"P", std::string("Q")},
        {"Q", std::string("P")},
        {"W", std::string("B + B + B")},
        {"FLAG", MakeEntry("FLAG", std::nullopt, HT_DEFINE)},
        {"E", MakeEntry("E", "7", HT_ENUM)},
        {"T", MakeEntry("T", "2", HT_TYPE)},
    };
    return table;
}

const TypedefTable& typedefs()
{
    static const TypedefTable table = {
        {"MYT", MakeEntry("MYT", "U16", HT_TYPE)},
        {"LOOP", MakeEntry("LOOP", "LOOP", HT_TYPE)},
    };
    return table;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const unsigned selector = data[0];
    const unsigned kindIndex = (selector & 0x0F) % 13;
    const std::optional<ValueKind> kind =
        kindIndex == 12 ? std::nullopt : std::optional<ValueKind>(static_cast<ValueKind>(kindIndex));
    const bool withTables = (selector & 0x80) != 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    try {
        RPNParser::Evaluate(text, kind, withTables ? &defines() : nullptr, withTables ? &typedefs() : nullptr);
    } catch (const RPN_Exception&) {
    }
    return 0;
}
