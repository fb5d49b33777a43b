/*
 * Converts evaluator values from one kind to another, and turns them into text for messages.
 * ConvertValue() picks the target by kind, and the helpers below it use std::visit to pick the
 * rule for the type the value holds now. Integer targets are rounded first and range-checked
 * after, binary floating targets accept a loss of precision, and Decimal targets are reached from
 * binary floating values through text. Failures are thrown as RPN_Exception.
 */
#include "expr/value.h"

#include "expr/rpn_exception.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

namespace ExpressionParser {

namespace {

// Indexed by the numeric value of a ValueKind, so the order here has to follow the enumerators.
constexpr std::array<std::string_view, 12> kKindNames = {
    "Boolean", "SByte", "Byte", "Int16", "UInt16", "Int32", "UInt32", "Int64", "UInt64", "Single", "Double", "Decimal",
};

template <class T>
constexpr bool kIsInteger = std::is_integral_v<T> && !std::is_same_v<T, bool>;

[[noreturn]] void throwOutOfRange(const VarValue& v, ValueKind kind)
{
    throw RPN_Exception("Cannot convert " + ValueToString(v) + " to " + std::string(KindName(kind)) + ": out of range");
}

[[noreturn]] void throwNotANumber(ValueKind kind)
{
    throw RPN_Exception("Cannot convert nan to " + std::string(KindName(kind)) + ": not a number");
}

// Rounds to the nearest integer, halves to the even neighbour, independent of the floating
// point environment's rounding mode.
double roundHalfEven(double d)
{
    // 2.5 has floor 2 and difference 0.5; 2 is even, so the result is 2. 3.5 goes to 4, and -2.5
    // has the odd floor -3 and goes to -2. An infinity comes out unchanged and is left to the
    // caller's range check.
    const double fl = std::floor(d);
    const double diff = d - fl; // exact: both share the binade of d or d is already integral
    if (diff < 0.5)
        return fl;
    if (diff > 0.5)
        return fl + 1.0;
    return std::fmod(fl, 2.0) == 0.0 ? fl : fl + 1.0;
}

// Same rule as for double, but computed in Decimal so that digits a double cannot hold still
// decide the result.
Decimal roundHalfEven(const Decimal& x)
{
    const Decimal fl = floor(x);
    const Decimal diff = x - fl;
    static const Decimal half("0.5");
    if (diff < half)
        return fl;
    if (diff > half)
        return fl + 1;
    return fmod(fl, Decimal(2)) == 0 ? fl : fl + 1;
}

template <class T>
T toInteger(const VarValue& v, ValueKind kind)
{
    return std::visit(
        [&](const auto& x) -> T {
            using S = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<S, bool>) {
                return static_cast<T>(x ? 1 : 0);
            } else if constexpr (kIsInteger<S>) {
                // Compares mathematical values across signedness: -1 to Byte is refused instead of
                // wrapping to 255.
                if (!std::in_range<T>(x))
                    throwOutOfRange(v, kind);
                return static_cast<T>(x);
            } else if constexpr (std::is_floating_point_v<S>) {
                const double d = static_cast<double>(x);
                if (std::isnan(d))
                    throwNotANumber(kind);
                // Rounding comes before the range check, so for Byte 255.4 becomes 255 and fits,
                // while 255.5 becomes 256 and is refused.
                const double r = roundHalfEven(d);
                // Both bounds are exact powers of two (or zero) in double; r is integral.
                const double lo = static_cast<double>(std::numeric_limits<T>::min());
                // The bound is exclusive because the largest Int64, 2^63 - 1, has no exact double
                // and would round up to 2^63, letting that value through to an overflowing cast.
                // For Byte the bound is 256.
                const double hiExclusive = std::ldexp(1.0, std::numeric_limits<T>::digits);
                if (!(r >= lo && r < hiExclusive))
                    throwOutOfRange(v, kind);
                return static_cast<T>(r);
            } else {
                const Decimal r = roundHalfEven(x);
                if (r < Decimal(std::numeric_limits<T>::min()) || r > Decimal(std::numeric_limits<T>::max()))
                    throwOutOfRange(v, kind);
                // The range check above has passed, so going through the 64-bit type of the same
                // signedness and narrowing loses nothing.
                if constexpr (std::is_signed_v<T>)
                    return static_cast<T>(r.template convert_to<long long>());
                else
                    return static_cast<T>(r.template convert_to<unsigned long long>());
            }
        },
        v);
}

// Integers too long for the mantissa are rounded, not refused: 16777217 becomes 16777216 as a
// float.
template <class F>
F toBinaryFloating(const VarValue& v)
{
    return std::visit(
        [](const auto& x) -> F {
            using S = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<S, bool>)
                return x ? F(1) : F(0);
            else if constexpr (std::is_same_v<S, Decimal>)
                return x.template convert_to<F>();
            else
                return static_cast<F>(x);
        },
        v);
}

// Goes through the shortest round-trip text so that 0.1 becomes the decimal 0.1 and not the
// binary fraction's full expansion.
template <class F>
Decimal decimalFromBinary(F f, const VarValue& v)
{
    // Both tests come before the text step, since "nan" and "inf" are not decimal numbers.
    if (std::isnan(f))
        throwNotANumber(ValueKind::Decimal);
    if (std::isinf(f))
        throwOutOfRange(v, ValueKind::Decimal);
    char buf[64];
    // Formats in the source's own type: a float 0.1 gives "0.1", while widened to double first it
    // would give 0.10000000149011612.
    const auto res = std::to_chars(buf, buf + sizeof buf, f);
    Decimal d(std::string(buf, res.ptr));
    // A 28-digit decimal covers magnitudes below 2^96; beyond that its integer part is no
    // longer exact and a remainder would be noise.
    static const Decimal limit("79228162514264337593543950335");
    if (abs(d) > limit)
        throwOutOfRange(v, ValueKind::Decimal);
    return d;
}

template <class F>
std::string shortestText(F f)
{
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, f);
    return std::string(buf, res.ptr);
}

} // namespace

std::string_view KindName(ValueKind kind)
{
    const auto i = static_cast<std::size_t>(kind);
    return i < kKindNames.size() ? kKindNames[i] : std::string_view("unknown");
}

std::string KindName(std::optional<ValueKind> kind)
{
    return kind ? std::string(KindName(*kind)) : std::string("none");
}

// Defined by exclusion, so a kind added later counts as an integer until IsFloatingKind() knows
// it.
bool IsIntegerKind(ValueKind kind)
{
    return kind != ValueKind::Boolean && !IsFloatingKind(kind);
}

bool IsFloatingKind(ValueKind kind)
{
    return kind == ValueKind::Single || kind == ValueKind::Double || kind == ValueKind::Decimal;
}

// Nothing is rounded first: 0.4 is true here although ToInt64() makes it 0.
bool ToBoolean(const VarValue& v)
{
    return std::visit(
        [](const auto& x) -> bool {
            using S = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<S, bool>)
                return x;
            else if constexpr (std::is_floating_point_v<S>)
                return !(x == 0); // NaN counts as non-zero
            else
                return x != 0;
        },
        v);
}

std::int64_t ToInt64(const VarValue& v) { return toInteger<std::int64_t>(v, ValueKind::Int64); }
double ToDouble(const VarValue& v) { return toBinaryFloating<double>(v); }

Decimal ToDecimal(const VarValue& v)
{
    return std::visit(
        [&](const auto& x) -> Decimal {
            using S = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<S, bool>)
                return x ? Decimal(1) : Decimal(0);
            else if constexpr (std::is_same_v<S, Decimal>)
                return x;
            else if constexpr (std::is_floating_point_v<S>)
                return decimalFromBinary(x, v);
            else
                return Decimal(x);
        },
        v);
}

// Each case has to yield the exact C++ type of its kind, because EvaluateAs() reads the result
// with std::get, which throws on any other alternative.
VarValue ConvertValue(const VarValue& v, ValueKind kind)
{
    switch (kind) {
    case ValueKind::Boolean: return ToBoolean(v);
    case ValueKind::SByte: return toInteger<std::int8_t>(v, kind);
    case ValueKind::Byte: return toInteger<std::uint8_t>(v, kind);
    case ValueKind::Int16: return toInteger<std::int16_t>(v, kind);
    case ValueKind::UInt16: return toInteger<std::uint16_t>(v, kind);
    case ValueKind::Int32: return toInteger<std::int32_t>(v, kind);
    case ValueKind::UInt32: return toInteger<std::uint32_t>(v, kind);
    case ValueKind::Int64: return toInteger<std::int64_t>(v, kind);
    case ValueKind::UInt64: return toInteger<std::uint64_t>(v, kind);
    case ValueKind::Single: return toBinaryFloating<float>(v);
    case ValueKind::Double: return toBinaryFloating<double>(v);
    case ValueKind::Decimal: return ToDecimal(v);
    }
    // Reached only by a number cast to ValueKind that matches none of the cases.
    throw RPN_Exception("Unhandled type : " + std::string(KindName(kind)));
}

// Converting an Int64 zero makes the result hold the kind's own type, such as false for Boolean.
VarValue ZeroOf(ValueKind kind) { return ConvertValue(VarValue(std::int64_t{0}), kind); }

std::string ValueToString(const VarValue& v)
{
    return std::visit(
        [](const auto& x) -> std::string {
            using S = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<S, bool>)
                return x ? "true" : "false";
            else if constexpr (std::is_same_v<S, Decimal>)
                return x.str(28, std::ios_base::fmtflags(0));
            else if constexpr (std::is_floating_point_v<S>)
                return shortestText(x);
            else
                return std::to_string(x);
        },
        v);
}

// The tests run from the strongest kind down and the first match wins. Int64 with UInt32 gives
// UInt64, so that pair has to be tested before Int64 alone. Kinds not named here end as Int32, so
// Byte with Byte gives Int32.
ValueKind PromoteKinds(ValueKind a, ValueKind b)
{
    auto either = [&](ValueKind k) { return a == k || b == k; };
    if (either(ValueKind::Decimal))
        return ValueKind::Decimal;
    if (either(ValueKind::Double))
        return ValueKind::Double;
    if (either(ValueKind::Single))
        return ValueKind::Single;
    if (either(ValueKind::UInt64))
        return ValueKind::UInt64;
    if (either(ValueKind::Int64) && either(ValueKind::UInt32))
        return ValueKind::UInt64;
    if (either(ValueKind::Int64))
        return ValueKind::Int64;
    if (either(ValueKind::UInt32))
        return ValueKind::UInt32;
    return ValueKind::Int32;
}

} // namespace ExpressionParser
