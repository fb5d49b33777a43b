// GCC 12 reports a false -Wmaybe-uninitialized inside libstdc++'s regex compiler when the
// sanitizers are on; it is about the library's own temporaries, not this file.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "expr/expression_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

using namespace ExpressionParser;

namespace {

// Checks an expression evaluator stage by stage: splitting text into tokens, ordering them as
// postfix, evaluating that and converting the result to a requested kind. Much of it is tables of
// text and expected outcome; runCases evaluates each row, turns a thrown RPN_Exception into an
// Error and compares it with the row, so values and failures share one path. Defines and typedefs
// reach the evaluator as optional tables passed along with the text. The later tests call
// operands, operators and conversions directly to pin the rules and messages of the single pieces.
constexpr std::optional<ValueKind> kNone = std::nullopt;

// Expected outcome: a value (kind and value both count) or an RPN_Exception message.
struct Error {
    std::string message;
};
using Expected = std::variant<VarValue, Error>;

// The parameter type picks the alternative stored in VarValue, so u8(5), i32(5) and dbl(5) are
// three different expectations.
Expected u8(std::uint8_t v) { return VarValue(v); }
Expected u16(std::uint16_t v) { return VarValue(v); }
Expected i32(std::int32_t v) { return VarValue(v); }
Expected i64(std::int64_t v) { return VarValue(v); }
Expected f32(float v) { return VarValue(v); }
Expected dbl(double v) { return VarValue(v); }
// Built from text, because a double such as 0.1 is not exact and would blur which decimal is
// expected.
Expected dec(const char* v) { return VarValue(Decimal(v)); }
Expected boolean(bool v) { return VarValue(v); }
Expected err(std::string m) { return Error{std::move(m)}; }

struct Case {
    std::string text;
    // Without a kind the result keeps the one evaluation gave it: "5" stays Int64, while "1 + 2"
    // comes out as Double.
    std::optional<ValueKind> kind;
    Expected expected;
};

// Names the kind along with the value, since a failure may lie in the kind alone, such as 3 as
// Int32 against 3 as Int64.
std::string describe(const VarValue& v) { return std::string(KindName(KindOf(v))) + " " + ValueToString(v); }

std::string describe(const Expected& e)
{
    if (const auto* v = std::get_if<VarValue>(&e))
        return describe(*v);
    return "RPN_Exception \"" + std::get<Error>(e).message + "\"";
}

// Runs every case and reports each mismatch with its expression.
void runCases(const std::vector<Case>& cases, const DefineTable* defines = nullptr,
              const TypedefTable* typedefs = nullptr)
{
    for (const Case& c : cases) {
        SCOPED_TRACE("expression \"" + c.text + "\" as " + KindName(c.kind));
        Expected actual;
        // Only RPN_Exception counts as an outcome. An exception of another type leaves the loop
        // and fails the whole test, so a library exception that leaks out of the evaluator does
        // not pass unnoticed.
        try {
            actual = RPNParser::Evaluate(c.text, c.kind, defines, typedefs);
        } catch (const RPN_Exception& e) {
            actual = Error{e.what()};
        }
        const bool same = std::visit(
            [&](const auto& want) {
                using W = std::decay_t<decltype(want)>;
                // Null when the actual outcome is of the other sort, for example a value where an
                // error was expected; the row then fails without a comparison. Two values are
                // equal only if both the held type and the content agree.
                const W* got = std::get_if<W>(&actual);
                if constexpr (std::is_same_v<W, Error>)
                    return got && got->message == want.message;
                else
                    return got && *got == want;
            },
            c.expected);
        EXPECT_TRUE(same) << "expected " << describe(c.expected) << ", got " << describe(actual);
    }
}

// Writes operands by name and operators by symbol with single spaces between, so an expected order
// can be given as text. An empty list gives an empty string, as for the lone "-".
std::string render(const PostfixList& list)
{
    std::string out;
    for (const PostfixItem& item : list) {
        if (!out.empty())
            out += ' ';
        if (const auto* operand = std::get_if<OperandPtr>(&item))
            out += (*operand)->Name();
        else
            out += std::get<OperatorPtr>(item)->Value();
    }
    return out;
}

template <class F>
std::string messageOf(F&& f)
{
    try {
        f();
    } catch (const RPN_Exception& e) {
        return e.what();
    }
    // Returned instead of failing here, so a call that ought to throw shows up as a plain text
    // mismatch in the caller.
    return "<no exception>";
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Splitting

TEST(Tokenizer, FirstMatchingAlternativeWinsAndSeparatorsAreKept)
{
    // In "1 -2" the blank and the minus touch, which leaves an empty token between them. "1.5e-3"
    // is first cut into 1.5e, - and 3; the joined text goes into the first place and the other two
    // become empty, so the number of tokens stays 3. "2+3e5" is joined as well, because the check
    // looks for an exponent number anywhere in the joined text and finds 3e5 there.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        // "<<" and ">>" come from the comparison pair, which also takes ">>" out of ">>=".
        {"a<<b", {"a", "<<", "b"}},
        {"a>>=b", {"a", ">>", "=b"}},
        {"a<=b", {"a", "<=", "b"}},
        {"a<b", {"a", "<", "b"}},
        {"x&&y||z", {"x", "&&", "y", "||", "z"}},
        {"x--y", {"x", "--", "y"}},
        // Texts between adjacent separators are kept as empty tokens.
        {"(U16)", {"", "(", "U16", ")", ""}},
        {"1 -2", {"1", " ", "", "-", "2"}},
        {"0x1A", {"0x1A"}},
        // An exponent's sign splits the number; it is put back together.
        {"1.5e-3", {"1.5e-3", "", ""}},
        {"2+3e5", {"2+3e5", "", ""}},
        {"1e+5+2", {"1e+5", "", "", "+", "2"}},
        // Not when the joined text holds a hexadecimal number.
        {"0x1e+5", {"0x1e", "+", "5"}},
        {"", {""}},
    };
    for (const auto& [text, tokens] : cases)
        EXPECT_EQ(Tokenizer(text).Tokens(), tokens) << text;
}

TEST(Tokenizer, GroupsSelectWhatSplits)
{
    EXPECT_EQ(OperatorHelper::GetOperatorsRegEx(ET_ALL),
              R"(([ \t]{1,}|[&]{2}|[|]{2}|[<>=!]{2}|[<>]{1}|[\-]{2}|[+]{2}|[+&*!~\-\?:]{1}|[+\-*/%&|\^()]{1}|[<]{2}|[>]{2}))");
    // The unary group has the blank and the plus but not "<", so 2<3 stays whole; the comparison
    // group in the next check splits at "<" and leaves 1+2 whole.
    EXPECT_EQ(Tokenizer("1+2<3 4", ET_UNARY).Tokens(), (std::vector<std::string>{"1", "+", "2<3", " ", "4"}));
    EXPECT_EQ(Tokenizer("1+2<3", ET_COMPARISON).Tokens(), (std::vector<std::string>{"1+2", "<", "3"}));
}

TEST(Tokenizer, EnumeratorWalksFromTheStart)
{
    const Tokenizer tokenizer("a+b");
    TokenEnumerator e = tokenizer.GetEnumerator();
    // The enumerator starts before the first token, so MoveNext has to come before the first
    // Current.
    EXPECT_THAT(messageOf([&] { e.Current(); }), ::testing::HasSubstr("not positioned"));
    std::vector<std::string> seen;
    while (e.MoveNext())
        seen.push_back(e.Current().Value());
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "+", "b"}));
    EXPECT_FALSE(e.MoveNext());
    // Reset goes back to the place before the first token, not onto it, hence the MoveNext that
    // follows.
    e.Reset();
    ASSERT_TRUE(e.MoveNext());
    EXPECT_EQ(e.Current().Value(), "a");
    EXPECT_EQ(e.Current().Type(), TT_OPERAND);
    ASSERT_TRUE(e.MoveNext());
    EXPECT_EQ(e.Current().Type(), TT_OPERATOR);
}

// The rejoin's matchers are written out by hand; the regular expressions are the oracle.
TEST(Tokenizer, RejoinMatchersAgreeWithTheirPatterns)
{
    const std::regex exponent(R"([0-9\.]{1,}[eE]{1}[+\-]{0,1}[0-9]{1,}[lLfF]{0,1})");
    const std::regex hex(R"([0]{1}[xX]{1}[0-9A-Fa-f]{1,})");
    // Made up of the characters both patterns care about, digits, dot, exponent letters, signs,
    // both forms of x, hexadecimal letters and suffixes, so that short random strings often match
    // or just miss. The blank is there to break matches up.
    const std::string alphabet = "01e.E+-xXaFL ";
    // The fixed seed repeats the same strings on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937 rng(4);
    std::uniform_int_distribution<std::size_t> length(0, 9);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    for (int i = 0; i < 20000; ++i) {
        std::string s(length(rng), ' ');
        for (char& c : s)
            c = alphabet[pick(rng)];
        // regex_search accepts a match anywhere in the text, and the hand-written matchers have to
        // do the same instead of testing the string as a whole.
        ASSERT_EQ(Tokenizer::ContainsExponentNumber(s), std::regex_search(s, exponent)) << s;
        ASSERT_EQ(Tokenizer::ContainsHexNumber(s), std::regex_search(s, hex)) << s;
    }
}

// ---------------------------------------------------------------------------------------------
// Postfix conversion

TEST(PostfixNotation, OrderFollowsTablePositionAndPrefixRules)
{
    // "+" ranks above "-", so in "8 - 2 + 1" the minus stays stacked while the plus goes out
    // first, which means 8 - (2 + 1). Equal symbols go left to right, as "8 - 2 - 1" shows. In "-
    // -2" the second prefix replaces the first and one negation is left. In "1 < 2 ? 3 : 4" the
    // "<" is still stacked when 3 goes out, so it compares 2 with 3 and leaves 1 as the condition.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"8 - 2 + 1", "8 2 1 + -"},
        {"8 - 2 - 1", "8 2 - 1 -"},
        {"(U16)(0xA6 << 8 | 2)", "0xA6 8 << 2 | U16"},
        {"(U8)5", "5 U8"},
        {"-(2+3)", "2 3 + -"},
        {"- -2", "2 -"},
        {"2 * -3", "2 3 - *"},
        {"-(2) * 3", "2 - 3 *"},
        {"(1 < 2) ? 3 : 4", "1 2 < 3 4 ?:"},
        {"1 < 2 ? 3 : 4", "1 2 3 < 4 ?:"},
        {"a ? b : c ? d : e", "a b c d e ?: ?:"},
        {"defined(X) && X", "X defined X &&"},
        {"-", ""},
    };
    for (const auto& [text, postfix] : cases)
        EXPECT_EQ(render(RPNParser::GetPostFixNotation(text, ValueKind::Int32)), postfix) << text;
}

// ---------------------------------------------------------------------------------------------
// Evaluation

TEST(Evaluate, ExpressionTable)
{
    // A given kind is applied to the finished result, not to the steps: 7 / 2 is worked out as 3.5
    // and becomes 4, while 5 / 2 is 2.5 and becomes 2, since halves go to the even neighbour.
    const auto U16 = ValueKind::UInt16;
    // Signed, so rows with negative results such as -(2+3) can be converted; -1 as UInt16 is an
    // out-of-range error.
    const auto I32 = ValueKind::Int32;
    const auto BOOL = ValueKind::Boolean;
    // The decimal kind has a smaller range than a double: 0.1 converts exactly, but 1e30 is
    // refused.
    const auto DEC = ValueKind::Decimal;
    // With "*" ranked above "/", 8 / 2 * 2 is 8 / (2 * 2), or 2. Shift counts wrap at 64, so 1 <<
    // 65 equals 1 << 1. The left operand governs a comparison: in 1 == 1.4 the right side becomes
    // the integer 1 and the two are equal, while 1.4 == 1 compares decimals and they differ. A
    // literal with a bad digit counts as zero inside an expression, although ToBase10 throws when
    // given one directly.
    runCases({
        // Literal forms as a product id.
        {"0xA602", U16, u16(0xA602)},
        {"42498", U16, u16(0xA602)},
        {"0b1010", U16, u16(10)},
        {"0B11u", U16, u16(3)},
        {"010", U16, u16(8)},
        {"08", U16, u16(0)}, // bad octal digit: the operand counts as zero
        {"0xffUL", U16, u16(255)},
        {"0x10000", U16, err("Cannot convert 65536 to UInt16: out of range")},
        {"-1", U16, err("Cannot convert -1 to UInt16: out of range")},
        {"99999999999999999999", U16, u16(0)},
        {"0x1FFFFFFFFFFFFFFFF", kNone, i64(-1)}, // more than 16 digits keep the low 64 bits
        {"'A'", U16, u16(65)},
        {"'\\n'", U16, u16(10)},
        {"'\\x41'", U16, u16(65)},
        {"'\\101'", U16, u16(65)},
        {"'\\0'", U16, u16(0)},
        {"'\\q'", U16, u16('q')},
        {"'AB'", U16, u16(0)},
        {"1.5f", kNone, dbl(1.5)}, // a Single literal still holds a Double
        {".5", kNone, dbl(0.5)},
        {"1.5e-3", kNone, dbl(0.0015)},
        {"1.5E+3L", kNone, dbl(1500)},
        {"2 + 3e5", kNone, dbl(300002)},
        {"2+3e5", kNone, dbl(0)}, // rejoined into one operand text that is no number
        {"true", kNone, boolean(true)},
        {"FALSE", kNone, boolean(false)},
        {"5", kNone, i64(5)},
        // Names count as zero, but need a kind to take.
        {"FOO", U16, u16(0)},
        {"FOO + 1", I32, i32(1)},
        {"FOO", kNone, err("Unhandled type : none")},
        {"defined FOO", BOOL, boolean(false)},

        // Every symbol has a level of its own.
        {"8 - 2 + 1", I32, i32(5)},
        {"8 / 2 * 2", I32, i32(2)},
        {"8 * 2 / 4", I32, i32(4)},
        {"8 - 2 - 1", I32, i32(5)},
        {"1 + 2 * 3", I32, i32(7)},
        {"2 * 3 + 1", I32, i32(7)},
        {"1 << 2 + 1", I32, i32(8)},
        {"1 - -2", I32, i32(3)},
        {"1--2", I32, err("Unhandled BinaryOperator : --")},
        {"-(2+3)", I32, i32(-5)},
        {"- -2", I32, i32(-2)},
        {"(S8)-1", kNone, i64(-1)}, // the later prefix replaces the cast
        {"1 + 2 U8 3", I32, err("Unknown operator - U8")},

        // Casts.
        {"(U8)5", kNone, u8(5)},
        {"(U8)300", kNone, err("Cannot convert 300 to Byte: out of range")},
        {"(unsigned char)5", U16, err("Unhandled BinaryOperator : char")},
        {"(U16)(0xA6 << 8 | 2)", kNone, u16(0xA602)},
        {"(bool)5", kNone, boolean(true)},
        {"(float)1", kNone, f32(1.0f)},
        {"(int)2.5", kNone, i64(2)},
        {"(U16)3.5", kNone, u16(4)},

        // Conditionals.
        {"(1 < 2) ? 3 : 4", I32, i32(3)},
        {"(1 < 2) ? 3 : 4", kNone, i64(3)},
        {"1 < 2 ? 3 : 4", kNone, boolean(true)}, // "<" still stacked when ":" arrives
        {"0 ? 3 : 4", I32, i32(4)},
        {"0 ? 1 : 1 ? 2 : 3", I32, i32(2)},
        {"1 : 2", I32, err("Unmatched ?:!")},
        {"1 ? 2", I32, err("Stack contains unexpected number of elements")},
        {"(1+2", I32, err("Unmatched braces")},
        {"1+2)", I32, err("Unmatched braces!")},
        {")", I32, err("Unmatched braces!")},

        // Division in double, rounding halves to even on the way out.
        {"7 / 2", U16, u16(4)},
        {"5 / 2", U16, u16(2)},
        {"7 % 2", U16, u16(1)},
        {"-7 % 2", I32, i32(-1)},
        {"2.5", U16, u16(2)},
        {"3.5", U16, u16(4)},
        {"-2.5", I32, i32(-2)},
        {"-0.5", U16, u16(0)},
        {"1 + 2", kNone, dbl(3)},
        {"7 % 0", I32, err("Division by zero in LongOperand.%")},
        {"1 / 0", U16, err("Cannot convert inf to UInt16: out of range")},
        {"0 / 0.0", U16, err("Cannot convert nan to UInt16: not a number")},
        {"1 / 4", DEC, dec("0.25")},
        {"0.1", DEC, dec("0.1")},
        {"5.5 % 2", kNone, dec("1.5")},
        {"5.5 % 0", kNone, err("Division by zero in DecimalOperand.%")},
        {"1e30", DEC, err("Cannot convert 1e+30 to Decimal: out of range")},

        // Bits: integer operands only, and an arithmetic result is held as a Double, so a
        // second sum becomes floating point and refuses "&".
        {"0xA6 << 8 | 2", U16, u16(0xA602)},
        {"-8 >> 1", I32, i32(-4)},
        {"1 << 64", I32, i32(1)},
        {"1 << 65", I32, i32(2)},
        {"6 & 3", I32, i32(2)},
        {"6 ^ 3", I32, i32(5)},
        {"~0", kNone, i64(-1)},
        {"~true", kNone, i64(-2)},
        {"-true", kNone, i64(-1)},
        {"(1 + 2) & 1", I32, i32(1)},
        {"1 + 2 + 3 & 1", I32, err("Cannot perform DecimalOperand.& on floating point")},

        // Logic and comparison; the left operand's class decides how to compare.
        {"!0", kNone, boolean(true)},
        {"!5", kNone, boolean(false)},
        {"!(0x7FFFFFFFFFFFFFFF * 4)", kNone, boolean(false)},
        {"!1.5", kNone, dec("0")},
        {"!0.0", kNone, dec("1")},
        {"1 < 2", U16, u16(1)},
        {"1 < 2", kNone, boolean(true)},
        {"2 <= 2", kNone, boolean(true)},
        {"3 >= 4", kNone, boolean(false)},
        {"1 != 1", kNone, boolean(false)},
        {"1 == 1.4", kNone, boolean(true)},
        {"1.4 == 1", kNone, boolean(false)},
        {"1 && 0", kNone, boolean(false)},
        {"0 || 2", kNone, boolean(true)},
        {"true + 1", kNone, dbl(2)},

        // Operations a constant cannot take.
        {"++5", I32, err("Cannot perform LongOperand.++: needs l-value")},
        {"--1.5", I32, err("Cannot perform DecimalOperand.--: needs l-value")},
        {"++true", I32, err("Cannot perform BoolOperand.++: needs l-value")},
        {"&5", I32, err("Cannot perform LongOperand.AddressOf on constant")},
        {"*5", I32, err("Cannot perform LongOperand.Dereference on constant")},
        {"~1.5", I32, err("Cannot perform DecimalOperand.~ on floating point")},
        {"1.5 & 1", I32, err("Cannot perform DecimalOperand.& on floating point")},
        {"1.5 | 1", I32, err("Cannot perform DecimalOperand.| on floating point")},
        {"1.5 ^ 1", I32, err("Cannot perform DecimalOperand.^ on floating point")},
        {"1.5 << 1", I32, err("Cannot perform DecimalOperand.<< on floating point")},
        {"1.5 >> 1", I32, err("Cannot perform DecimalOperand.>> on floating point")},

        // Too few or too many operands.
        {"", I32, err("Stack contains unexpected number of elements")},
        {"1 2", I32, err("Stack contains unexpected number of elements")},
        {"1 +", I32, err("Argument invalid in ArithmeticOperator->Eval - Invalid Expression : lhs")},
        {"1 <", I32, err("Argument invalid in ComparisonOperator->Eval - Invalid Expression : lhs")},
        {"1 &&", I32, err("Argument invalid in LogicalOperator->Eval - Invalid Expression : lhs")},
        {"1 ? 2 :", I32, err("Argument invalid in ConditionalOperator->Eval - Invalid Expression : lhs")},
        {"-()", I32, err("Argument invalid in OperatorUnary->Eval - Invalid Expression : lhs")},
    });
}

TEST(Evaluate, DefinesAndTypedefs)
{
    // A define is evaluated on its own and enters as a value, not as pasted text: B is 17, so B *
    // 2 is 34, where pasting A + 1 would give 18. FLAG has no text and counts as 1. T4 is a type
    // entry, so it answers sizeof with 4 but is 0 as a plain name.
    DefineTable defines = {
        {"A", std::string("0x10")},
        {"B", std::string("A + 1")},
        {"NEG", std::string("-5")},
        {"SELF", std::string("SELF + 1")},
        {"P", std::string("Q * 2")},
        {"Q", std::string("P")},
        {"FLAG", MakeEntry("FLAG", std::nullopt, HT_DEFINE)},
        {"E_RED", MakeEntry("E_RED", "3", HT_ENUM)},
        {"MAC", MakeEntry("MAC", "A * 2", HT_DEFINE)},
        {"T4", MakeEntry("T4", "4", HT_TYPE)},
        {"BADSIZE", MakeEntry("BADSIZE", "four", HT_TYPE)},
        {"D0", std::string("1")},
    };
    // Each level doubles the expansions: D10 takes about 2000, D20 about two million.
    for (int i = 1; i <= 20; ++i)
        defines.emplace("D" + std::to_string(i), "D" + std::to_string(i - 1) + " + D" + std::to_string(i - 1));
    // A chain longer than the nesting limit.
    for (int i = 0; i < 40; ++i)
        defines.emplace("L" + std::to_string(i), "L" + std::to_string(i + 1));
    // Ends the chain with a number. From L35 five steps reach it and give 7; from L0 evaluation
    // stops at L32 with a nesting error. The check for self-reference cannot catch this, as no
    // name in the chain repeats.
    defines.emplace("L40", std::string("7"));

    // MYT2 leads to MYT and that to U8, so a cast through it checks the range of a byte. LOOP1 and
    // LOOP2 name each other and must end in an error instead of an endless lookup; NOTYPE ends at
    // a name that is no type.
    const TypedefTable typedefs = {
        {"MYT", MakeEntry("MYT", "U8", HT_TYPE)},
        {"MYT2", MakeEntry("MYT2", "MYT", HT_TYPE)},
        {"LOOP1", MakeEntry("LOOP1", "LOOP2", HT_TYPE)},
        {"LOOP2", MakeEntry("LOOP2", "LOOP1", HT_TYPE)},
        {"NOTYPE", MakeEntry("NOTYPE", "foo", HT_TYPE)},
    };

    const auto I32 = ValueKind::Int32;
    // SELF refers to itself directly and P by way of Q; both are reported under the name the
    // expression used. D10 adds up 1024 ones and passes. D20 is only 21 names deep, within the
    // nesting limit, and is stopped by the separate cap on the number of expansions.
    runCases(
        {
            {"A", I32, i32(16)},
            {"B", I32, i32(17)},
            {"B * 2", I32, i32(34)},
            {"NEG", I32, i32(-5)},
            {"NEG + 1", I32, i32(-4)},
            {"NEG", ValueKind::UInt16, err("Cannot convert -5 to UInt16: out of range")},
            {"FLAG", I32, i32(1)},
            {"E_RED", I32, i32(3)},
            {"MAC", I32, i32(32)},
            {"UNKNOWN", I32, i32(0)},
            {"defined A", ValueKind::Boolean, boolean(true)},
            {"defined FOO", ValueKind::Boolean, boolean(false)},
            {"defined(FLAG) && FLAG", ValueKind::Boolean, boolean(true)},
            {"sizeof T4", I32, i32(4)},
            {"T4", I32, i32(0)},
            {"sizeof BADSIZE", I32, err("Invalid size of BADSIZE : four")},
            {"SELF", I32, err("Define refers to itself : SELF")},
            {"P", I32, err("Define refers to itself : P")},
            {"D10", I32, i32(1024)},
            {"D20", I32, err("Too many define expansions")},
            {"L0", I32, err("Define nesting too deep : L32")},
            {"L35", I32, i32(7)},
            {"(MYT)5", kNone, u8(5)},
            {"(MYT2)300", kNone, err("Cannot convert 300 to Byte: out of range")},
            {"(LOOP1)5", kNone, err("Typedef refers to itself : LOOP1")},
            {"(NOTYPE)5", kNone, err("Unhandled type : NOTYPE")},
        },
        &defines, &typedefs);

    // Without the table the name is no cast; and the table does not stay in force afterwards.
    runCases({{"(MYT)5", ValueKind::Int32, err("Stack contains unexpected number of elements")}});
    // The typedef table is a local of this test, so a pointer to it kept after evaluation would be
    // left dangling.
    EXPECT_EQ(OperatorHelper::TypedefsList(), nullptr);
}

// The call the text protocol makes for a product id.
TEST(Evaluate, TypedEntryPoint)
{
    // The kind given as template argument fixes the return type at compile time, so a caller gets
    // a plain number and no variant to unpack.
    static_assert(std::is_same_v<decltype(EvaluateAs<ValueKind::UInt16>("")), std::uint16_t>);
    EXPECT_EQ(EvaluateAs<ValueKind::UInt16>("0xA602"), 0xA602);
    // 0xA6 << 8 is 0xA600, and | 2 makes it 0xA602; the cast then leaves the value as it is.
    EXPECT_EQ(EvaluateAs<ValueKind::UInt16>("(U16)(0xA6 << 8 | 2)"), 0xA602);
    // 0x10000 is 65536, one above the largest UInt16. It must throw, since wrapping would turn it
    // into the product id 0.
    EXPECT_THROW(EvaluateAs<ValueKind::UInt16>("0x10000"), RPN_Exception);
    EXPECT_THROW(EvaluateAs<ValueKind::UInt16>("PID("), RPN_Exception);
    EXPECT_EQ(EvaluateAs<ValueKind::Double>("1.5e-3"), 0.0015);
}

TEST(Evaluate, HostileInputEndsInValueOrError)
{
    const std::size_t max = Tokenizer::kMaxExpressionLength;
    EXPECT_EQ(messageOf([&] { RPNParser::Evaluate(std::string(max + 1, '1'), ValueKind::Int32); }),
              "Expression too long : 4097 characters, at most 4096");

    // At 4001 characters this stays within the length limit, so it is the depth of the brackets
    // that is put to the test.
    std::string nested = std::string(2000, '(') + "1" + std::string(2000, ')');
    EXPECT_EQ(EvaluateAs<ValueKind::Int32>(nested), 1);

    // Each text is at most max characters long, so none is turned away for its length and the
    // parser itself has to cope. The last one contains a zero byte; its length is given because a
    // plain C string would end there.
    const std::vector<std::string> hostile = {
        std::string(max, ' '),
        std::string(max, '('),
        std::string(max, '-'),
        std::string(max, '?'),
        std::string(max, '9'),
        std::string(max - 3, '1') + "e+5",
        std::string(max - 2, '1') + "e+",
        "'" + std::string(max - 2, '\\') + "'",
        std::string("1\0+2", 4),
    };
    for (const std::string& text : hostile) {
        // Each text is tried without a kind, as a narrow integer and as a decimal, since the final
        // conversion can fail in different ways for each.
        for (auto kind : {kNone, std::optional<ValueKind>(ValueKind::UInt16), std::optional<ValueKind>(ValueKind::Decimal)}) {
            try {
                // The result is not looked at. A row passes if the call returns or throws
                // RPN_Exception; another exception, a crash or a sanitizer report ends the test as
                // a failure.
                RPNParser::Evaluate(text, kind);
            } catch (const RPN_Exception&) {
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Pieces a caller can reach directly

TEST(Operand, LiteralReadingErrors)
{
    // ToBase10 tells a wrong shape from a wrong digit: '\x' has nothing after the x and is a
    // format error, '\xG' has a character that is not hexadecimal, and '\18' has an 8 where octal
    // is read.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"'ab'", "Argument invalid in Operand : invalid format in character notation"},
        {"'a", "Argument invalid in Operand : invalid format in character notation"},
        {"''", "Argument invalid in Operand : invalid format in character notation"},
        {"'\\nn'", "Argument invalid in Operand : invalid format in character notation"},
        {"'\\x'", "Argument invalid in Operand : invalid format in character notation"},
        {"'\\xG'", "Argument invalid in Operand : invalid character in hexadecimal notation"},
        {"'\\18'", "Argument invalid in Operand : invalid character in octal notation"},
        {"0b102", "Argument invalid in Operand : invalid character in binary notation"},
        {"0x1G", "Argument invalid in Operand : invalid character in hexadecimal notation"},
        {"019", "Argument invalid in Operand : invalid character in octal notation"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(messageOf([&] { Operand::ToBase10(c.first); }), c.second) << c.first;

    EXPECT_EQ(std::get<VarValue>(Operand::ToBase10("'\\a'")), VarValue(std::uint8_t{7}));
    // Octal 777 is 7 * 64 + 7 * 8 + 7 = 511, too large for the one-byte value that '\a' gives, so
    // it comes back as Int64.
    EXPECT_EQ(std::get<VarValue>(Operand::ToBase10("'\\777'")), VarValue(std::int64_t{511}));
    EXPECT_EQ(std::get<VarValue>(Operand::ToBase10("True")), VarValue(true));
    // A name is no error here: its text comes back in the string alternative and the caller
    // decides what it stands for.
    EXPECT_EQ(std::get<std::string>(Operand::ToBase10("FOO")), "FOO");
}

TEST(Operand, AbsentOperandsAreNamed)
{
    // The kind picks the operand class: Int64 gives a LongOperand and Double a DecimalOperand, as
    // the prefixes in the messages below show.
    const auto one = OperandHelper::CreateOperand("1", ValueKind::Int64, VarValue(std::int64_t{1}));
    const auto half = OperandHelper::CreateOperand("0.5", ValueKind::Double, VarValue(0.5));
    // An absent operand must end in a message that names class, operator and argument, where using
    // the null pointer would be undefined behaviour.
    EXPECT_EQ(messageOf([&] { one->Plus(nullptr); }), "Argument invalid in LongOperand.+ : rhs");
    EXPECT_EQ(messageOf([&] { half->EvalCondition(one, nullptr); }), "Argument invalid in DecimalOperand.?: : rhs");
    EXPECT_EQ(messageOf([&] { one->ToBoolOperand()->LAND(nullptr); }), "Argument invalid in BoolOperand.&& : rhs");
    // Changing the class keeps the operand's name and converts only its value; 0.5 becomes 0 as a
    // long.
    EXPECT_EQ(one->ToBoolOperand()->Name(), "1");
    EXPECT_EQ(half->ToLongOperand()->Value(), VarValue(std::int64_t{0}));
}

TEST(OperatorHelper, FactoriesAndPrecedenceRejectForeignSymbols)
{
    const auto one = OperandHelper::CreateOperand("1", ValueKind::Int64, VarValue(std::int64_t{1}));
    const Operator plus("+");
    // Each factory accepts only symbols that take its number of operands, so '~' is refused as
    // binary and '/' as unary although both are operators elsewhere.
    EXPECT_EQ(messageOf([] { OperatorHelper::CreateBinaryOperator('~'); }), "Unhandled BinaryOperator : ~");
    EXPECT_EQ(messageOf([] { OperatorHelper::CreateUnaryOperator('/'); }), "Unhandled UnaryOperator : /");
    EXPECT_EQ(messageOf([] { OperatorHelper::CreateTertiaryOperator('?'); }), "Unhandled TertiaryOperator : ?");
    EXPECT_EQ(messageOf([] { OperatorHelper::CreateOperator("$"); }), "Unhandled Operator : $");
    // An unknown symbol is caught on either side: here as the incoming text, in the next check as
    // the operator already on the stack.
    EXPECT_EQ(messageOf([&] { OperatorHelper::IsLowerPrecOperator("$", plus); }), "Unknown operator - $");
    EXPECT_EQ(messageOf([&] { OperatorHelper::IsEqualPrecOperator("+", Operator("$")); }), "Unknown operator - $");
    // The operator classes can be constructed with a foreign symbol; the error comes when Eval
    // finds no operation for it. This holds for symbols of another class too, such as "==" given
    // to the arithmetic one.
    EXPECT_EQ(messageOf([&] { UnaryOperator("$").Eval(one); }), "Unsupported Unary operation $");
    EXPECT_EQ(messageOf([&] { ArithmeticOperator("==").Eval(one, one); }), "Unsupported Arithmetic operation ==");
    EXPECT_EQ(messageOf([&] { ComparisonOperator("+").Eval(one, one); }), "Unsupported Comparison operation +");
    EXPECT_EQ(messageOf([&] { LogicalOperator("|").Eval(one, one); }), "Unsupported Logical operation |");
    EXPECT_EQ(messageOf([&] { ConditionalOperator("?").Eval(one, one, one); }), "Unsupported Conditional operation ?");

    // A unary operator on the stack binds more tightly than anything incoming.
    const auto negate = OperatorHelper::CreateUnaryOperator("-");
    // This is why -(2) * 3 becomes "2 - 3 *": the stacked minus goes out before the incoming "*"
    // is stacked.
    EXPECT_TRUE(OperatorHelper::IsLowerPrecOperator("*", *negate));
    EXPECT_FALSE(OperatorHelper::IsHigherPrecOperator("*", *negate));
    // Even the same sign does not count as equal, because the stacked minus is the prefix form and
    // ranks above the incoming one.
    EXPECT_FALSE(OperatorHelper::IsEqualPrecOperator("-", *negate));
}

TEST(TypecastHelper, SixtyThreeNames)
{
    // The count catches a name that is dropped from the table or added to it, which the few
    // lookups below would miss.
    EXPECT_EQ(TypecastHelper::Types().size(), 63u);
    // These names do not follow the usual C++ sizes: int is 64 bits wide and long 32, so (int)2.5
    // yields an Int64. Matching the table to a compiler would change the results of casts. Lookup
    // respects case, hence u8 is unknown while U8 is a cast.
    EXPECT_EQ(TypecastHelper::Find("int"), ValueKind::Int64);
    EXPECT_EQ(TypecastHelper::Find("unsigned int"), ValueKind::UInt64);
    EXPECT_EQ(TypecastHelper::Find("long"), ValueKind::Int32);
    EXPECT_EQ(TypecastHelper::Find("System.UInt16"), ValueKind::UInt16);
    EXPECT_EQ(TypecastHelper::Find("u8"), std::nullopt);
}

TEST(Value, ConversionRoundsHalvesToEvenAndChecksRange)
{
    struct Conv {
        VarValue from;
        ValueKind to;
        Expected expected;
    };
    // Halves go to the even neighbour, 2.5 to 2 and -3.5 to -4, but 2.5000001 is past the half and
    // goes to 3. The largest Int64, 9223372036854775807, converts from a decimal that holds it
    // exactly; one more is out of range from both decimal and double. The double 0.1 becomes the
    // short decimal 0.1 and not its long binary expansion.
    const std::vector<Conv> cases = {
        {2.5, ValueKind::Int32, i32(2)},
        {3.5, ValueKind::Int32, i32(4)},
        {-3.5, ValueKind::Int32, i32(-4)},
        {2.5000001, ValueKind::Int32, i32(3)},
        {Decimal("2.5"), ValueKind::Int32, i32(2)},
        {Decimal("-0.5"), ValueKind::Int32, i32(0)},
        {Decimal("9223372036854775807"), ValueKind::Int64, i64(INT64_MAX)},
        {Decimal("9223372036854775808"), ValueKind::Int64, err("Cannot convert 9223372036854775808 to Int64: out of range")},
        {9223372036854775808.0, ValueKind::Int64, err("Cannot convert 9223372036854775808 to Int64: out of range")},
        {std::int64_t{-1}, ValueKind::UInt64, err("Cannot convert -1 to UInt64: out of range")},
        {std::int64_t{128}, ValueKind::SByte, err("Cannot convert 128 to SByte: out of range")},
        {true, ValueKind::Double, dbl(1)},
        {0.1, ValueKind::Decimal, dec("0.1")},
    };
    for (const Conv& c : cases) {
        Expected actual;
        try {
            actual = ConvertValue(c.from, c.to);
        } catch (const RPN_Exception& e) {
            actual = Error{e.what()};
        }
        // Compared as text that begins with the kind, so the right number in the wrong kind still
        // fails, and errors are compared by their message.
        EXPECT_EQ(describe(actual), describe(c.expected)) << describe(c.from) << " to " << KindName(c.to);
    }
}
