// Value kinds of the evaluator and the conversions between them.
//
// Threading: pure functions, callable from any thread.
#pragma once

#include <boost/multiprecision/cpp_dec_float.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ExpressionParser {

// At least 28 significant decimal digits; expression templates off so that values behave like
// plain numbers inside std::variant.
using Decimal = boost::multiprecision::number<boost::multiprecision::cpp_dec_float<28>,
                                              boost::multiprecision::et_off>;

// The order matches the alternatives of VarValue, so a kind is the index of its alternative.
enum class ValueKind : std::uint8_t {
    Boolean,
    SByte,
    Byte,
    Int16,
    UInt16,
    Int32,
    UInt32,
    Int64,
    UInt64,
    Single,
    Double,
    Decimal,
};

using VarValue = std::variant<bool, std::int8_t, std::uint8_t, std::int16_t, std::uint16_t, std::int32_t,
                           std::uint32_t, std::int64_t, std::uint64_t, float, double, Decimal>;

// The C++ type that holds a value of kind K, e.g. KindType<ValueKind::UInt16> is std::uint16_t.
template <ValueKind K>
using KindType = std::variant_alternative_t<static_cast<std::size_t>(K), VarValue>;

inline ValueKind KindOf(const VarValue& v) { return static_cast<ValueKind>(v.index()); }

// "Boolean", "UInt16", ...; "none" for an absent kind.
std::string_view KindName(ValueKind kind);
std::string KindName(std::optional<ValueKind> kind);

bool IsIntegerKind(ValueKind kind);
bool IsFloatingKind(ValueKind kind); // Single, Double, Decimal

// Converts with range check: integers never wrap, floating values round to nearest with halves
// to even, NaN and out-of-range values raise RPN_Exception.
VarValue ConvertValue(const VarValue& v, ValueKind kind);
VarValue ZeroOf(ValueKind kind);

bool ToBoolean(const VarValue& v);
std::int64_t ToInt64(const VarValue& v);
double ToDouble(const VarValue& v);
Decimal ToDecimal(const VarValue& v);

// Shortest text that reads back to the same value ("true", "-5", "1.5", "1e+20").
std::string ValueToString(const VarValue& v);

// Kind of the result of a binary operation on values of the two kinds.
ValueKind PromoteKinds(ValueKind a, ValueKind b);

} // namespace ExpressionParser
