/*
 * Reads literals and define names into typed values and applies the operators of C-like
 * expressions to them. ToBase10 tells literals from names by spelling, and ExtractAndSetValue
 * stores the converted result, or asks the parser to evaluate the text of a define first. The
 * operators build a fresh operand for their result. The arithmetic and integer operators shared by
 * the operand classes sit in Operand, while comparison, negation and the logical operators depend
 * on the class of the left operand. OperandHelper picks the class for a value kind and looks names
 * up in the caller's tables.
 */
#include "expr/operand.h"

#include "expr/rpn_exception.h"
#include "expr/rpn_parser.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace ExpressionParser {

namespace {

const char* const kErrCharFormat = "Argument invalid in Operand : invalid format in character notation";
const char* const kErrOctal = "Argument invalid in Operand : invalid character in octal notation";
const char* const kErrHex = "Argument invalid in Operand : invalid character in hexadecimal notation";
const char* const kErrBinary = "Argument invalid in Operand : invalid character in binary notation";
const char* const kErrDecimal = "Argument invalid in Operand : invalid character in decimal notation";
const char* const kErrDecimalRange = "Argument invalid in Operand : value out of range in decimal notation";
const char* const kErrFloat = "Argument invalid in Operand : invalid format in floating point notation";

bool iequals(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // The casts to unsigned char are required because tolower is undefined for negative values,
    // which a plain char above 127 can be.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Only the text's second character is folded, so c1 must be passed in lower case; c0 is matched
// exactly.
bool startsWithNoCase(std::string_view s, char c0, char c1)
{
    return s.size() >= 2 && s[0] == c0 && std::tolower(static_cast<unsigned char>(s[1])) == c1;
}

// Strips a whole run of u and l in either case and order, so "10uLL" becomes "10". F is left alone
// because it is a digit in hexadecimal text.
std::string_view cutIntegerSuffix(std::string_view s)
{
    while (!s.empty() && (s.back() == 'u' || s.back() == 'U' || s.back() == 'l' || s.back() == 'L'))
        s.remove_suffix(1);
    return s;
}

// Serves every radix: the caller rejects digits too large for its own base, and -1 marks a
// character that is no digit at all.
int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Digits are shifted in and only the low 64 bits are kept, as a register would.
std::int64_t readRadix(std::string_view digits, unsigned bitsPerDigit, const char* error)
{
    // The radix follows from the digit width: 3 bits give 8. "755" then accumulates as 7, 7*8+5 =
    // 61 and 61*8+5 = 493.
    const int radix = 1 << bitsPerDigit;
    std::uint64_t acc = 0;
    for (char c : digits) {
        const int d = hexDigit(c);
        if (d < 0 || d >= radix)
            throw RPN_Exception(error);
        acc = (acc << bitsPerDigit) | static_cast<std::uint64_t>(d);
    }
    // The bits are reinterpreted as signed, so sixteen hexadecimal F digits come out as -1 rather
    // than as an error.
    return static_cast<std::int64_t>(acc);
}

// Unlike readRadix, this refuses what does not fit: 9223372036854775807 is accepted and
// 9223372036854775808 throws. The whole text must be consumed, so "12a" throws as well instead of
// yielding 12.
std::int64_t readDecimal(std::string_view digits)
{
    std::int64_t v = 0;
    const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (res.ec == std::errc::result_out_of_range)
        throw RPN_Exception(kErrDecimalRange);
    if (res.ec != std::errc() || res.ptr != digits.data() + digits.size())
        throw RPN_Exception(kErrDecimal);
    return v;
}

double readFloating(std::string_view text)
{
    const char* first = text.data();
    const char* last = first + text.size();
    double d = 0;
    // from_chars always takes the point as decimal separator, so the result does not depend on the
    // process locale.
    auto res = std::from_chars(first, last, d);
    if (res.ec == std::errc::result_out_of_range && res.ptr == last) {
        // Beyond double's range: overflow becomes infinity (a later integer conversion then
        // reports it as out of range), underflow becomes zero.
        long double ld = 0;
        // A wider long double can tell overflow from underflow by itself: where it has the range,
        // 1e400 is read here and becomes infinity when narrowed to double.
        const auto wide = std::from_chars(first, last, ld);
        if (wide.ec == std::errc() && wide.ptr == last)
            return static_cast<double>(ld);
        // Reached when long double cannot hold the number either. The sign of the exponent then
        // decides: 1e-9999 gives zero and 1e9999 gives infinity.
        const bool negativeExponent = text.find("e-") != std::string_view::npos
                                      || text.find("E-") != std::string_view::npos;
        return negativeExponent ? 0.0 : std::numeric_limits<double>::infinity();
    }
    if (res.ec != std::errc() || res.ptr != last)
        throw RPN_Exception(kErrFloat);
    return d;
}

// Expects the text with its quotes; the caller has already matched the opening one. Plain
// characters and letter escapes come back as a byte, numeric escapes as a 64-bit integer, so the
// kind of the value depends on the notation.
VarValue readCharacter(std::string_view v)
{
    if (v.size() < 3 || v.back() != '\'')
        throw RPN_Exception(kErrCharFormat);
    if (v.size() == 3)
        return static_cast<std::uint8_t>(v[1]);
    if (v[1] != '\\')
        throw RPN_Exception(kErrCharFormat);
    const char c = v[2];
    // The length minus 3 leaves out the opening quote, the backslash and the closing quote: '\101'
    // has six characters, its digits are "101", and the value is 65.
    if (c >= '0' && c <= '7')
        return readRadix(v.substr(2, v.size() - 3), 3, kErrOctal);
    if (c == 'x') {
        // One character more is skipped than for octal because of the x, so '\x41' yields the
        // digits "41" and the value 65.
        const std::string_view digits = v.substr(3, v.size() - 4);
        if (digits.empty())
            throw RPN_Exception(kErrCharFormat);
        return readRadix(digits, 4, kErrHex);
    }
    // The remaining escapes consist of exactly one letter between backslash and closing quote,
    // which makes four characters in total.
    if (v.size() != 4)
        throw RPN_Exception(kErrCharFormat);
    switch (c) {
    case 'a': return std::uint8_t{7};
    case 'b': return std::uint8_t{8};
    case 'f': return std::uint8_t{12};
    case 'n': return std::uint8_t{10};
    case 'r': return std::uint8_t{13};
    case 't': return std::uint8_t{9};
    case 'v': return std::uint8_t{11};
    // Any other escaped character stands for itself, which covers the quote and the backslash.
    default: return static_cast<std::uint8_t>(c);
    }
}

// The length test has to come first: with a longer suffix the subtraction would wrap around and
// substr would throw.
bool endsWith(std::string_view s, std::string_view suffix)
{
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Reads the size text of a type entry as a plain decimal number. Surrounding blanks and one plus
// sign are removed first because from_chars accepts neither, so " +4 " gives 4. A minus sign, an
// empty text, trailing characters or a value beyond 32 bits throws.
std::uint32_t readSize(std::string_view name, std::string_view text)
{
    std::string_view t = text;
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front())))
        t.remove_prefix(1);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back())))
        t.remove_suffix(1);
    if (!t.empty() && t.front() == '+')
        t.remove_prefix(1);
    std::uint32_t v = 0;
    const auto res = std::from_chars(t.data(), t.data() + t.size(), v);
    if (t.empty() || res.ec != std::errc() || res.ptr != t.data() + t.size())
        throw RPN_Exception("Invalid size of " + std::string(name) + " : " + std::string(text));
    return v;
}

// The relation arrives as a Relation enumerator cast to int, so the case numbers must stay in step
// with that enum's order. The default branch serves GreaterOrEqual.
template <class T>
bool relate(int relation, T a, T b)
{
    // Spelled out operator by operator so that NaN compares false except for inequality.
    switch (relation) {
    case 0: return a == b;
    case 1: return a != b;
    case 2: return a < b;
    case 3: return a <= b;
    case 4: return a > b;
    default: return a >= b;
    }
}

std::int64_t wrappingNegate(std::int64_t a)
{
    // Negating the smallest 64-bit value overflows in signed arithmetic, which is undefined. In
    // unsigned arithmetic it wraps, and that value comes back unchanged.
    return static_cast<std::int64_t>(std::uint64_t{0} - static_cast<std::uint64_t>(a));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Operand

Operand::Operand(std::string name, std::optional<VarValue> value)
    : m_szVarName(std::move(name)), m_VarValue(std::move(value))
{
}

// The new operand is named after the text of the value, not after the original name. Like the two
// conversions below, it throws when this operand holds no value.
std::shared_ptr<BoolOperand> Operand::ToBoolOperand() const
{
    const VarValue& v = RequireValue();
    return std::make_shared<BoolOperand>(ValueToString(v), VarValue(ToBoolean(v)));
}

std::shared_ptr<LongOperand> Operand::ToLongOperand() const
{
    const VarValue& v = RequireValue();
    return std::make_shared<LongOperand>(ValueToString(v), VarValue(ToInt64(v)));
}

std::shared_ptr<DecimalOperand> Operand::ToDecimalOperand() const
{
    const VarValue& v = RequireValue();
    return std::make_shared<DecimalOperand>(ValueToString(v), VarValue(ToDouble(v)));
}

// Falls back to the name when there is no value, so it can be called on an unresolved operand
// without throwing.
std::string Operand::ToString() const
{
    return m_VarValue ? ValueToString(*m_VarValue) : m_szVarName;
}

// Returns a value for a literal and the text itself for a name; malformed literals throw. A sign
// is not part of a literal, so "-5" comes back as a name.
std::variant<VarValue, std::string> Operand::ToBase10(std::string_view v)
{
    if (iequals(v, "true"))
        return VarValue(true);
    if (iequals(v, "false"))
        return VarValue(false);
    if (v.empty() || !(v[0] == '\'' || v[0] == '.' || isDigit(v[0])))
        return std::string(v);
    if (v[0] == '\'')
        return readCharacter(v);
    // The binary and hexadecimal prefixes must be tested before the floating-point check, since
    // "0x1E" contains an E and would otherwise be taken for an exponent.
    if (startsWithNoCase(v, '0', 'b'))
        return readRadix(cutIntegerSuffix(v.substr(2)), 1, kErrBinary);
    if (startsWithNoCase(v, '0', 'x'))
        return readRadix(cutIntegerSuffix(v.substr(2)), 4, kErrHex);
    if (v.find_first_of(".eE") == std::string_view::npos) {
        const std::string_view s = cutIntegerSuffix(v);
        // The length test keeps a lone "0", or "0u" once its suffix is cut, in the decimal branch.
        // "017" is octal and gives 15, while "08" throws.
        if (s.size() > 1 && s[0] == '0')
            return readRadix(s, 3, kErrOctal);
        return readDecimal(s);
    }
    std::string_view f = v;
    if (!f.empty() && (f.back() == 'f' || f.back() == 'F'))
        f.remove_suffix(1);
    if (!f.empty() && (f.back() == 'l' || f.back() == 'L'))
        f.remove_suffix(1);
    return readFloating(f);
}

void Operand::ExtractAndSetValue(std::string_view szValue)
{
    // Unknown names and malformed literals count as zero; that is the evaluator's contract
    // for undeclared identifiers, as in a preprocessor #if.
    try {
        auto literal = ToBase10(szValue);
        // For a name the variant holds a string, so control falls through to the zero below. A
        // literal that cannot be converted to the storage kind ends there too, through the catch.
        if (const VarValue* v = std::get_if<VarValue>(&literal)) {
            m_VarValue = ConvertValue(*v, StorageKind());
            return;
        }
    } catch (const std::exception&) {
    }
    m_VarValue = ZeroOf(StorageKind());
}

// Resolves a name through the define table. A text that is not listed is treated as a literal or
// unknown name, a type entry with a size sets only the size, and any other entry marks the operand
// as defined and gives it a value.
void Operand::ExtractAndSetValue(std::string_view szValue, std::optional<ValueKind> varType,
                                 const DefineTable* htDefineTable, const TypedefTable* htTypedefTable,
                                 RPNParser& parser)
{
    if (!htDefineTable || htDefineTable->find(szValue) == htDefineTable->end()) {
        ExtractAndSetValue(szValue);
        return;
    }
    if (const auto size = OperandHelper::GetSizeofType(*htDefineTable, szValue)) {
        // Neither the value nor the defined flag is touched for a type; Sizeof reads this field
        // later.
        m_tSizeof = readSize(szValue, *size);
        return;
    }
    // Set before the text is evaluated, so the flag stays set even if the evaluation throws.
    m_blDefined = true;
    const auto text = OperandHelper::GetDefineValue(*htDefineTable, szValue);
    // An entry without usable text counts as 1. This covers a bare define and also a type entry
    // that carries no size.
    if (!text) {
        m_VarValue = ConvertValue(VarValue(std::int64_t{1}), StorageKind());
        return;
    }
    // This call stands outside the try block, so errors in the define's own expression reach the
    // caller. Only a failing conversion of its result turns into zero.
    const VarValue result = parser.EvaluateDefine(szValue, *text, varType, htDefineTable, htTypedefTable);
    // The define's value is taken as it is, not re-read from its text: the text of a negative
    // result ("-5") would read as a name and count as zero.
    try {
        m_VarValue = ConvertValue(result, StorageKind());
    } catch (const RPN_Exception&) {
        m_VarValue = ZeroOf(StorageKind());
    }
}

// The gate through which the operators read a value: it throws with the operand's class and name
// instead of dereferencing an empty optional.
const VarValue& Operand::RequireValue() const
{
    if (!m_VarValue)
        throw RPN_Exception("Argument invalid in " + std::string(ClassName()) + " : " + m_szVarName + " holds no value");
    return *m_VarValue;
}

// Must run before the pointer is dereferenced. The role names the missing argument in the message,
// such as "rhs" or "mhs".
void Operand::RequireOperand(const OperandPtr& p, std::string_view symbol, std::string_view role) const
{
    if (!p)
        throw RPN_Exception("Argument invalid in " + std::string(ClassName()) + "." + std::string(symbol) + " : "
                            + std::string(role));
}

void Operand::ThrowNeedsLValue(std::string_view symbol) const
{
    throw RPN_Exception("Cannot perform " + std::string(ClassName()) + "." + std::string(symbol) + ": needs l-value");
}

void Operand::ThrowOnConstant(std::string_view operation) const
{
    throw RPN_Exception("Cannot perform " + std::string(ClassName()) + "." + std::string(operation) + " on constant");
}

void Operand::ThrowOnFloatingPoint(std::string_view symbol) const
{
    throw RPN_Exception("Cannot perform " + std::string(ClassName()) + "." + std::string(symbol)
                        + " on floating point");
}

// The base versions of these four operations have nothing to return, because the helper each one
// calls throws.
OperandPtr Operand::Increment() const { ThrowNeedsLValue("++"); }
OperandPtr Operand::Decrement() const { ThrowNeedsLValue("--"); }
OperandPtr Operand::AddressOf() const { ThrowOnConstant("AddressOf"); }
OperandPtr Operand::Dereference() const { ThrowOnConstant("Dereference"); }

// The requested kind decides the class of the new operand, which keeps this one's name. A missing
// kind or a missing value throws.
OperandPtr Operand::Typecast(std::optional<ValueKind> varType) const
{
    return OperandHelper::CreateOperand(m_szVarName, varType, RequireValue());
}

OperandPtr Operand::IsDefined() const
{
    return std::make_shared<BoolOperand>("defined", VarValue(m_blDefined));
}

// Needs no value, so it also works for a type name, for which only the size was stored.
OperandPtr Operand::Sizeof() const
{
    return std::make_shared<LongOperand>("sizeof", VarValue(m_tSizeof));
}

// Computes in double whatever the kinds of the operands, which is exact for integers up to 2^53 in
// magnitude. The kind of the result is chosen separately, by promoting the kinds of both sides,
// and the number is then handed to SetValue.
OperandPtr Operand::DoubleBinary(std::string_view symbol, const OperandPtr& rhs, double (*op)(double, double)) const
{
    RequireOperand(rhs, symbol, "rhs");
    const double a = ToDouble(RequireValue());
    const double b = ToDouble(rhs->RequireValue());
    OperandPtr result = OperandHelper::CreateResultOperand(*this, *rhs);
    result->SetValue(op(a, b));
    return result;
}

// Brings both sides to 64-bit integers and returns a LongOperand holding a 64-bit integer, however
// narrow the operands were.
OperandPtr Operand::IntegerBinary(std::string_view symbol, const OperandPtr& rhs,
                                  std::int64_t (*op)(std::int64_t, std::int64_t)) const
{
    RequireOperand(rhs, symbol, "rhs");
    const std::int64_t a = ToInt64(RequireValue());
    const std::int64_t b = ToInt64(rhs->RequireValue());
    return std::make_shared<LongOperand>("Result", VarValue(op(a, b)));
}

OperandPtr Operand::Plus(const OperandPtr& rhs) const
{
    return DoubleBinary("+", rhs, [](double a, double b) { return a + b; });
}

OperandPtr Operand::Minus(const OperandPtr& rhs) const
{
    return DoubleBinary("-", rhs, [](double a, double b) { return a - b; });
}

OperandPtr Operand::Multiply(const OperandPtr& rhs) const
{
    return DoubleBinary("*", rhs, [](double a, double b) { return a * b; });
}

OperandPtr Operand::Divide(const OperandPtr& rhs) const
{
    // A zero divisor raises no exception at this point: double division gives infinity or NaN,
    // which passes on to SetValue. Modulo, in contrast, tests for zero and throws.
    return DoubleBinary("/", rhs, [](double a, double b) { return a / b; });
}

OperandPtr Operand::Modulo(const OperandPtr& rhs) const
{
    RequireOperand(rhs, "%", "rhs");
    // Works on integers, and the remainder takes the sign of the left side: -7 % 3 is -1.
    // DecimalOperand has its own version that keeps fractions.
    const std::int64_t a = ToInt64(RequireValue());
    const std::int64_t b = ToInt64(rhs->RequireValue());
    if (b == 0)
        throw RPN_Exception("Division by zero in " + std::string(ClassName()) + ".%");
    // INT64_MIN % -1 traps on x86; its remainder is 0.
    return std::make_shared<LongOperand>("Result", VarValue(b == -1 ? std::int64_t{0} : a % b));
}

OperandPtr Operand::ShiftLeft(const OperandPtr& rhs) const
{
    return IntegerBinary("<<", rhs, [](std::int64_t a, std::int64_t b) {
        // Shifting as unsigned keeps bits that reach the sign position well defined. The count is
        // masked to 0..63, since a larger or negative count would be undefined: 65 shifts by 1 and
        // -1 shifts by 63.
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) << (b & 63));
    });
}

OperandPtr Operand::ShiftRight(const OperandPtr& rhs) const
{
    // The left side stays signed, so the sign is carried along: -8 >> 1 is -4. The count is masked
    // as in ShiftLeft.
    return IntegerBinary(">>", rhs, [](std::int64_t a, std::int64_t b) { return a >> (b & 63); });
}

OperandPtr Operand::AND(const OperandPtr& rhs) const
{
    return IntegerBinary("&", rhs, [](std::int64_t a, std::int64_t b) { return a & b; });
}

OperandPtr Operand::OR(const OperandPtr& rhs) const
{
    return IntegerBinary("|", rhs, [](std::int64_t a, std::int64_t b) { return a | b; });
}

OperandPtr Operand::XOR(const OperandPtr& rhs) const
{
    return IntegerBinary("^", rhs, [](std::int64_t a, std::int64_t b) { return a ^ b; });
}

// Compare is called on the left operand, so its class decides in which domain both sides are
// compared. With a BoolOperand on the left, true == 5 holds because both sides become booleans
// first.
OperandPtr Operand::Relate(std::string_view symbol, Relation relation, const OperandPtr& rhs) const
{
    RequireOperand(rhs, symbol, "rhs");
    return std::make_shared<BoolOperand>("Result", VarValue(Compare(relation, *rhs)));
}

OperandPtr Operand::EqualTo(const OperandPtr& rhs) const { return Relate("==", Relation::Equal, rhs); }
OperandPtr Operand::NotEqualTo(const OperandPtr& rhs) const { return Relate("!=", Relation::NotEqual, rhs); }
OperandPtr Operand::LessThan(const OperandPtr& rhs) const { return Relate("<", Relation::Less, rhs); }
OperandPtr Operand::LessThanOrEqualTo(const OperandPtr& rhs) const
{
    return Relate("<=", Relation::LessOrEqual, rhs);
}
OperandPtr Operand::GreaterThan(const OperandPtr& rhs) const { return Relate(">", Relation::Greater, rhs); }
OperandPtr Operand::GreaterThanOrEqualTo(const OperandPtr& rhs) const
{
    return Relate(">=", Relation::GreaterOrEqual, rhs);
}

// The result takes the promoted kind of both branches, whichever is chosen, so the type of the
// expression does not depend on the condition. Only the chosen branch must hold a value; an empty
// one counts as Int32 for the promotion.
OperandPtr Operand::EvalCondition(const OperandPtr& mhs, const OperandPtr& rhs) const
{
    RequireOperand(mhs, "?:", "mhs");
    RequireOperand(rhs, "?:", "rhs");
    const bool condition = ToBoolean(RequireValue());
    OperandPtr result = OperandHelper::CreateResultOperand(*mhs, *rhs);
    result->SetValue(condition ? mhs->RequireValue() : rhs->RequireValue());
    return result;
}

// ---------------------------------------------------------------------------------------------
// BoolOperand

OperandPtr BoolOperand::Positive() const { return std::make_shared<BoolOperand>("Result", RequireValue()); }

OperandPtr BoolOperand::Not() const
{
    return std::make_shared<BoolOperand>("Result", VarValue(!ToBoolean(RequireValue())));
}

OperandPtr BoolOperand::Complement() const
{
    // The complement is taken on the integer, not the truth value: for true, ~1 passes on -2,
    // which is still non-zero. Not is the logical inversion.
    return std::make_shared<BoolOperand>("Result", VarValue(~ToInt64(RequireValue())));
}

OperandPtr BoolOperand::Negate() const
{
    return std::make_shared<BoolOperand>("Result", VarValue(wrappingNegate(ToInt64(RequireValue()))));
}

// Both sides are read before they are combined, so a right side without a value throws even when
// the left one is false. LOR behaves the same way.
OperandPtr BoolOperand::LAND(const OperandPtr& rhs) const
{
    RequireOperand(rhs, "&&", "rhs");
    const bool a = ToBoolean(RequireValue());
    const bool b = ToBoolean(rhs->RequireValue());
    return std::make_shared<BoolOperand>("Result", VarValue(a && b));
}

OperandPtr BoolOperand::LOR(const OperandPtr& rhs) const
{
    RequireOperand(rhs, "||", "rhs");
    const bool a = ToBoolean(RequireValue());
    const bool b = ToBoolean(rhs->RequireValue());
    return std::make_shared<BoolOperand>("Result", VarValue(a || b));
}

bool BoolOperand::Compare(Relation relation, const Operand& rhs) const
{
    // As booleans order false before true, false < true holds, and any two non-zero values are
    // equal.
    return relate(static_cast<int>(relation), ToBoolean(RequireValue()), ToBoolean(rhs.RequireValue()));
}

// ---------------------------------------------------------------------------------------------
// LongOperand

OperandPtr LongOperand::Positive() const { return std::make_shared<LongOperand>("Result", RequireValue()); }

OperandPtr LongOperand::Not() const
{
    // The value as held, not rounded to an integer first: a Double beyond Int64's range is
    // still plainly non-zero.
    return std::make_shared<LongOperand>("Result", VarValue(!ToBoolean(RequireValue())));
}

OperandPtr LongOperand::Complement() const
{
    return std::make_shared<LongOperand>("Result", VarValue(~ToInt64(RequireValue())));
}

OperandPtr LongOperand::Negate() const
{
    // Goes through wrappingNegate so that the smallest 64-bit value does not overflow.
    return std::make_shared<LongOperand>("Result", VarValue(wrappingNegate(ToInt64(RequireValue()))));
}

bool LongOperand::Compare(Relation relation, const Operand& rhs) const
{
    // The right side is converted to an integer too, even if it holds a floating-point value, so
    // its fraction takes no part in the comparison.
    return relate(static_cast<int>(relation), ToInt64(RequireValue()), ToInt64(rhs.RequireValue()));
}

// ---------------------------------------------------------------------------------------------
// DecimalOperand

OperandPtr DecimalOperand::Positive() const
{
    return std::make_shared<DecimalOperand>("Result", VarValue(ToDouble(RequireValue())));
}

OperandPtr DecimalOperand::Not() const
{
    // Negative zero compares equal to zero and gives 1; NaN does not and gives 0.
    const bool zero = ToDouble(RequireValue()) == 0.0;
    return std::make_shared<DecimalOperand>("Result", VarValue(Decimal(zero ? 1 : 0)));
}

OperandPtr DecimalOperand::Complement() const { ThrowOnFloatingPoint("~"); }

OperandPtr DecimalOperand::Negate() const
{
    return std::make_shared<DecimalOperand>("Result", VarValue(-ToDouble(RequireValue())));
}

// Replaces the integer remainder of the base class, which would drop fractions: here 5.5 % 2 gives
// 1.5. A zero divisor is rejected before fmod is called.
OperandPtr DecimalOperand::Modulo(const OperandPtr& rhs) const
{
    RequireOperand(rhs, "%", "rhs");
    const Decimal a = ToDecimal(RequireValue());
    const Decimal b = ToDecimal(rhs->RequireValue());
    if (b == 0)
        throw RPN_Exception("Division by zero in DecimalOperand.%");
    return std::make_shared<DecimalOperand>("Result", VarValue(Decimal(fmod(a, b))));
}

// These five override the integer versions in the base class, so a floating-point left side throws
// whatever the right side is.
OperandPtr DecimalOperand::ShiftLeft(const OperandPtr&) const { ThrowOnFloatingPoint("<<"); }
OperandPtr DecimalOperand::ShiftRight(const OperandPtr&) const { ThrowOnFloatingPoint(">>"); }
OperandPtr DecimalOperand::AND(const OperandPtr&) const { ThrowOnFloatingPoint("&"); }
OperandPtr DecimalOperand::OR(const OperandPtr&) const { ThrowOnFloatingPoint("|"); }
OperandPtr DecimalOperand::XOR(const OperandPtr&) const { ThrowOnFloatingPoint("^"); }

bool DecimalOperand::Compare(Relation relation, const Operand& rhs) const
{
    // Both sides are compared as doubles, so a NaN on either side makes every relation false
    // except inequality.
    return relate(static_cast<int>(relation), ToDouble(RequireValue()), ToDouble(rhs.RequireValue()));
}

// ---------------------------------------------------------------------------------------------
// OperandHelper

OperandPtr OperandHelper::CreateOperand(std::string szVarName, std::optional<ValueKind> varType,
                                        std::optional<VarValue> varValue)
{
    // Has to precede the dereferences of the optional below.
    if (!varType)
        throw RPN_Exception("Unhandled type : " + KindName(varType));
    // The value is converted before the class is chosen, so the operand gets exactly the requested
    // kind. All integer widths share LongOperand and the three fractional kinds share
    // DecimalOperand; the width survives in the value alone. Without a value, the operand starts
    // at zero of that kind.
    VarValue v = varValue ? ConvertValue(*varValue, *varType) : ZeroOf(*varType);
    switch (*varType) {
    case ValueKind::Boolean: return std::make_shared<BoolOperand>(std::move(szVarName), std::move(v));
    case ValueKind::Single:
    case ValueKind::Double:
    case ValueKind::Decimal: return std::make_shared<DecimalOperand>(std::move(szVarName), std::move(v));
    case ValueKind::SByte:
    case ValueKind::Byte:
    case ValueKind::Int16:
    case ValueKind::UInt16:
    case ValueKind::Int32:
    case ValueKind::UInt32:
    case ValueKind::Int64:
    case ValueKind::UInt64: return std::make_shared<LongOperand>(std::move(szVarName), std::move(v));
    }
    throw RPN_Exception("Unhandled type : " + KindName(varType));
}

// Derives the kind from the spelling, not from the magnitude. A name has no kind of its own and
// gets the fallback passed in, which may be empty.
std::optional<ValueKind> OperandHelper::GetType(std::string_view s, std::optional<ValueKind> varType)
{
    if (iequals(s, "true") || iequals(s, "false"))
        return ValueKind::Boolean;
    if (s.empty() || !(s[0] == '\'' || s[0] == '.' || isDigit(s[0])))
        return varType;
    // Hexadecimal text is kept out of the floating-point test because e is a digit there: "0x1e"
    // is an integer.
    const bool hex = s.size() >= 2 && s[0] == '0' && s[1] == 'x';
    if (!hex && s.find_first_of(".eE") != std::string_view::npos)
        return (s.back() == 'F' || s.back() == 'f') ? ValueKind::Single : ValueKind::Double;
    std::string upper(s);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Must be tested before "LL", since "10ULL" ends in both and would otherwise be taken as
    // signed.
    if (endsWith(upper, "ULL"))
        return ValueKind::UInt64;
    if (endsWith(upper, "UL"))
        return ValueKind::UInt32;
    if (endsWith(upper, "U"))
        return ValueKind::UInt64;
    if (endsWith(upper, "LL"))
        return ValueKind::Int64;
    return ValueKind::Int32; // "L" and no suffix alike
}

// An operand without a value counts as Int32 in the promotion. The result carries just its kind at
// this stage; the caller stores the computed number with SetValue.
OperandPtr OperandHelper::CreateResultOperand(const Operand& lhs, const Operand& rhs)
{
    const ValueKind a = lhs.Value() ? KindOf(*lhs.Value()) : ValueKind::Int32;
    const ValueKind b = rhs.Value() ? KindOf(*rhs.Value()) : ValueKind::Int32;
    return CreateOperand("Result", PromoteKinds(a, b));
}

// An empty result has several meanings: the name is absent, the define is bare, the entry pointer
// is null, or the entry is a type. A caller that must tell an absent name from a bare define has
// to check the table first, as ExtractAndSetValue does.
std::optional<std::string> OperandHelper::GetDefineValue(const DefineTable& htDefineTable, std::string_view szDefineName)
{
    const auto it = htDefineTable.find(szDefineName);
    if (it == htDefineTable.end())
        return std::nullopt;
    if (const std::string* text = std::get_if<std::string>(&it->second))
        return *text;
    const HashtableEntryPtr& entry = std::get<HashtableEntryPtr>(it->second);
    if (entry && (entry->HashType() == HT_DEFINE || entry->HashType() == HT_ENUM))
        return entry->Value();
    return std::nullopt;
}

std::optional<std::string> OperandHelper::GetSizeofType(const DefineTable& htDefineTable, std::string_view szTypeName)
{
    const auto it = htDefineTable.find(szTypeName);
    if (it == htDefineTable.end())
        return std::nullopt;
    // A define given as plain text yields a null pointer here and is therefore not taken for a
    // type. A type entry without text gives an empty result as well.
    const HashtableEntryPtr* entry = std::get_if<HashtableEntryPtr>(&it->second);
    if (entry && *entry && (*entry)->HashType() == HT_TYPE)
        return (*entry)->Value();
    return std::nullopt;
}

} // namespace ExpressionParser
