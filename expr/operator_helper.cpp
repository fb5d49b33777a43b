/*
 * Answers questions about operator text and builds the matching operator objects. Symbols are
 * looked up in fixed lists: one ordered list gives the precedence by position, and smaller group
 * lists decide which class a factory creates. A type name counts as a unary operator too, found
 * through TypecastHelper or the current typedef table, so that table has to be set before text is
 * classified and still be set when the typecast is evaluated. The factories and precedence tests
 * raise RPN_Exception for a symbol they do not know.
 */
#include "expr/operator_helper.h"

#include "expr/rpn_exception.h"
#include "expr/typecast_helper.h"

#include <algorithm>

namespace ExpressionParser {

namespace {

// Not owned. Null leaves the names known to TypecastHelper as the only types.
const TypedefTable* g_typedefs = nullptr;

// Compares the exact text without trimming, so " +" is not found unless the caller trims it first.
bool contains(const std::vector<std::string>& list, std::string_view s)
{
    return std::find(list.begin(), list.end(), s) != list.end();
}

std::size_t precedenceOf(std::string_view symbol)
{
    const auto& all = OperatorHelper::AllOperators();
    const auto it = std::find(all.begin(), all.end(), symbol);
    // Without this check an unknown symbol would get index 27, one past the last entry, and rank
    // above the real operators.
    if (it == all.end())
        throw RPN_Exception("Unknown operator - " + std::string(symbol));
    return static_cast<std::size_t>(it - all.begin());
}

} // namespace

// The doubled signs come before the single characters, so "--" is taken as one token and not as
// two "-".
const std::string OperatorHelper::UnaryRegEx = R"([\-]{2}|[+]{2}|[+&*!~\-\?:]{1})";
const std::string OperatorHelper::ArithmeticRegEx = R"([+\-*/%&|\^()]{1}|[<]{2}|[>]{2})";
// The pair is tried before the single character; otherwise "<=" would match as "<" and leave "="
// behind.
const std::string OperatorHelper::ComparisonRegEx = R"([<>=!]{2}|[<>]{1})";
const std::string OperatorHelper::LogicalRegEx = R"([&]{2}|[|]{2})";

std::string_view TrimWhiteSpace(std::string_view s)
{
    constexpr std::string_view ws = " \t\r\n\v\f";
    const auto first = s.find_first_not_of(ws);
    // Text that is empty or all white space ends here; substr would throw on npos.
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(ws);
    // For "  a b " first is 2 and last is 4, so three characters, "a b", remain. The result points
    // into the caller's text and must not outlive it.
    return s.substr(first, last - first + 1);
}

const std::vector<std::string>& OperatorHelper::AllOperators()
{
    // The order is the precedence: "+" at 17 ranks below "*" at 20. Moving an entry changes how
    // expressions group.
    static const std::vector<std::string> ops = {
        "?:", "?", ":", "||", "&&", "|", "^", "&", "!=", "==", ">=", "<=", ">", "<",
        ">>", "<<", "-", "+", "%", "/", "*", "!", "~", "--", "++", "(", ")",
    };
    return ops;
}

const std::vector<std::string>& OperatorHelper::UnaryOperators()
{
    // "+", "-", "&" and "*" are in the arithmetic group as well, so the text alone does not tell
    // unary from binary; the caller decides by the factory it calls.
    static const std::vector<std::string> ops = {"sizeof", "defined", "--", "++", "+", "&", "*", "!", "~", "-"};
    return ops;
}

const std::vector<std::string>& OperatorHelper::ArithmeticOperators()
{
    static const std::vector<std::string> ops = {"|", "^", "&", ">>", "<<", "-", "+", "%", "/", "*"};
    return ops;
}

const std::vector<std::string>& OperatorHelper::ComparisonOperators()
{
    static const std::vector<std::string> ops = {"!=", "==", ">=", "<=", ">", "<"};
    return ops;
}

const std::vector<std::string>& OperatorHelper::LogicalOperators()
{
    static const std::vector<std::string> ops = {"||", "&&"};
    return ops;
}

const std::vector<std::string>& OperatorHelper::ConditionalOperators()
{
    static const std::vector<std::string> ops = {"?:"};
    return ops;
}

std::string OperatorHelper::GetOperatorsRegEx(ExpressionType exType)
{
    // Only blanks and tabs split here, while TrimWhiteSpace also strips line ends. The appended
    // patterns contain no groups of their own, so group 1 holds the whole match.
    std::string pattern = R"(([ \t]{1,})";
    // This has to precede the unary and arithmetic patterns, whose single "&" would otherwise
    // split "&&" in two.
    if (exType & ET_LOGICAL)
        pattern += "|" + LogicalRegEx;
    if (exType & ET_COMPARISON)
        pattern += "|" + ComparisonRegEx;
    if (exType & ET_UNARY)
        pattern += "|" + UnaryRegEx;
    if (exType & ET_ARITHMETIC)
        pattern += "|" + ArithmeticRegEx;
    pattern += ")";
    return pattern;
}

bool OperatorHelper::IsOperator(std::string_view currentOp)
{
    return IsTypecast(currentOp) || contains(AllOperators(), TrimWhiteSpace(currentOp));
}

bool OperatorHelper::IsUnaryOperator(std::string_view currentOp)
{
    return IsTypecast(currentOp) || contains(UnaryOperators(), TrimWhiteSpace(currentOp));
}

// Unlike IsOperator and IsUnaryOperator, these four tests do not trim, so they need bare symbols.
bool OperatorHelper::IsArithmeticOperator(std::string_view currentOp) { return contains(ArithmeticOperators(), currentOp); }
bool OperatorHelper::IsComparisonOperator(std::string_view currentOp) { return contains(ComparisonOperators(), currentOp); }
bool OperatorHelper::IsLogicalOperator(std::string_view currentOp) { return contains(LogicalOperators(), currentOp); }
bool OperatorHelper::IsConditionalOperator(std::string_view currentOp) { return contains(ConditionalOperators(), currentOp); }

bool OperatorHelper::IsTypecast(std::string_view currentOp)
{
    if (TypecastHelper::Find(currentOp))
        return true;
    // Being in the table is enough. The typedef may still lead to no kind, which shows only when
    // GetSystemType follows it.
    return g_typedefs && g_typedefs->find(currentOp) != g_typedefs->end();
}

std::optional<ValueKind> OperatorHelper::GetSystemType(std::string_view szType)
{
    std::string name(szType);
    // Each step of a chain that does not loop visits a new entry, so a walk longer than the
    // table has come back to a name it saw before.
    const std::size_t maxSteps = g_typedefs ? g_typedefs->size() : 0;
    for (std::size_t step = 0;; ++step) {
        // Tested before the typedef table, so a known type name wins over a typedef of the same
        // name.
        if (const auto kind = TypecastHelper::Find(name))
            return kind;
        if (!g_typedefs)
            return std::nullopt;
        const auto it = g_typedefs->find(name);
        if (it == g_typedefs->end() || !it->second)
            return std::nullopt;
        // With the single entry A -> A, step 0 moves from A to A and step 1 reaches the limit of 1
        // and throws. The test follows the lookup, so a chain ending in an unknown name gives no
        // kind instead of an error.
        if (step >= maxSteps)
            throw RPN_Exception("Typedef refers to itself : " + std::string(szType));
        const auto text = it->second->Value();
        if (!text)
            return std::nullopt;
        name = *text;
    }
}

void OperatorHelper::SetTypedefsList(const TypedefTable* AllRemoteTypes) { g_typedefs = AllRemoteTypes; }

const TypedefTable* OperatorHelper::TypedefsList() { return g_typedefs; }

bool OperatorHelper::IsLowerPrecOperator(std::string_view currentOp, const Operator& prevOp)
{
    // Looked up before the arity test, so an unknown incoming symbol raises even when a unary
    // operator is on the stack.
    const std::size_t current = precedenceOf(currentOp);
    // Returning here also keeps typecasts, "sizeof" and "defined" on the stack away from
    // precedenceOf, which would throw for them.
    if (prevOp.Arity() == OperatorArity::Unary)
        return true;
    return current < precedenceOf(prevOp.Value());
}

bool OperatorHelper::IsHigherPrecOperator(std::string_view currentOp, const Operator& prevOp)
{
    const std::size_t current = precedenceOf(currentOp);
    // Matches the true in IsLowerPrecOperator, so exactly one of the three tests holds for a given
    // pair.
    if (prevOp.Arity() == OperatorArity::Unary)
        return false;
    return current > precedenceOf(prevOp.Value());
}

bool OperatorHelper::IsEqualPrecOperator(std::string_view currentOp, const Operator& prevOp)
{
    const std::size_t current = precedenceOf(currentOp);
    if (prevOp.Arity() == OperatorArity::Unary)
        return false;
    // A binary "-" ties with a binary "-" on the stack, but not with a unary one, which was
    // handled above.
    return current == precedenceOf(prevOp.Value());
}

OperatorPtr OperatorHelper::CreateOperator(std::string_view szOperator)
{
    // Accepts brackets, "?" and ":", which the typed factories refuse. The check ignores outer
    // white space, but the text is passed on untrimmed.
    if (!IsOperator(szOperator))
        throw RPN_Exception("Unhandled Operator : " + std::string(szOperator));
    return std::make_shared<Operator>(std::string(szOperator));
}

std::shared_ptr<OperatorUnary> OperatorHelper::CreateUnaryOperator(std::string_view szOperator)
{
    // The symbol has to arrive trimmed: " -" satisfies IsUnaryOperator but is refused here.
    if (IsTypecast(szOperator) || contains(UnaryOperators(), szOperator))
        return std::make_shared<UnaryOperator>(std::string(szOperator));
    throw RPN_Exception("Unhandled UnaryOperator : " + std::string(szOperator));
}

std::shared_ptr<OperatorBinary> OperatorHelper::CreateBinaryOperator(std::string_view szOperator)
{
    // The three binary groups share no symbol, so the order of these tests does not affect the
    // result.
    if (IsArithmeticOperator(szOperator))
        return std::make_shared<ArithmeticOperator>(std::string(szOperator));
    if (IsComparisonOperator(szOperator))
        return std::make_shared<ComparisonOperator>(std::string(szOperator));
    if (IsLogicalOperator(szOperator))
        return std::make_shared<LogicalOperator>(std::string(szOperator));
    throw RPN_Exception("Unhandled BinaryOperator : " + std::string(szOperator));
}

std::shared_ptr<OperatorTertiary> OperatorHelper::CreateTertiaryOperator(std::string_view szOperator)
{
    // Takes only the joined "?:"; a lone "?" or ":" is refused.
    if (IsConditionalOperator(szOperator))
        return std::make_shared<ConditionalOperator>(std::string(szOperator));
    throw RPN_Exception("Unhandled TertiaryOperator : " + std::string(szOperator));
}

std::shared_ptr<OperatorUnary> OperatorHelper::CreateUnaryOperator(char cOperator)
{
    // The length is given explicitly because a single char has no terminator. The view is valid
    // only during this call, and the factory copies it into a string.
    return CreateUnaryOperator(std::string_view(&cOperator, 1));
}

std::shared_ptr<OperatorBinary> OperatorHelper::CreateBinaryOperator(char cOperator)
{
    return CreateBinaryOperator(std::string_view(&cOperator, 1));
}

std::shared_ptr<OperatorTertiary> OperatorHelper::CreateTertiaryOperator(char cOperator)
{
    return CreateTertiaryOperator(std::string_view(&cOperator, 1));
}

} // namespace ExpressionParser
