/*
 * Maps the type names of casts to value kinds through one table, built on the first call to
 * Types() and shared by every lookup after that.
 */
#include "expr/typecast_helper.h"

#include <initializer_list>
#include <utility>

namespace ExpressionParser {

const TypecastHelper::Table& TypecastHelper::Types()
{
    static const Table table = [] {
        Table t;
        auto add = [&t](ValueKind kind, std::initializer_list<const char*> names) {
            // emplace() keeps an existing entry, so a name listed under two kinds would silently
            // stay with the first.
            for (const char* n : names)
                t.emplace(n, kind);
        };
        add(ValueKind::Boolean, {"System.Boolean", "BOOL", "_Bool", "bool", "bit", "_bit", "_sfrbit", "B1"});
        add(ValueKind::Byte, {"System.Byte", "UBYTE", "unsigned char", "_sfrbyte", "_bitbyte", "BYTE", "U8"});
        add(ValueKind::SByte, {"System.SByte", "SBYTE", "char", "signed char", "S8"});
        add(ValueKind::UInt16, {"System.UInt16", "USHORT", "unsigned short int", "unsigned short", "WORD", "U16"});
        add(ValueKind::Int16,
            {"System.Int16", "SSHORT", "short int", "signed short int", "short", "signed short", "S16"});
        add(ValueKind::UInt32, {"System.UInt32", "ULONG", "unsigned long int", "unsigned long", "DWORD", "U32"});
        add(ValueKind::Int32, {"System.Int32", "SLONG", "long int", "signed long int", "long", "signed long", "S32"});
        add(ValueKind::Single, {"System.Single", "FLOAT", "float", "F32"});
        add(ValueKind::Double, {"System.Double", "DOUBLE", "double", "F64"});
        add(ValueKind::UInt64, {"System.UInt64", "unsigned int", "U64", "size_t"});
        add(ValueKind::Int64, {"System.Int64", "signed int", "int", "enum", "S64"});
        return t;
    }();
    return table;
}

// The whole spelling has to match, inner spaces included: "unsigned char" is found, the same words
// with two spaces between them are not. An unknown name gives an empty result, not an exception.
std::optional<ValueKind> TypecastHelper::Find(std::string_view typeName)
{
    const auto& t = Types();
    // The table's std::less<> comparator lets a string_view be looked up without building a
    // std::string.
    const auto it = t.find(typeName);
    if (it == t.end())
        return std::nullopt;
    return it->second;
}

} // namespace ExpressionParser
