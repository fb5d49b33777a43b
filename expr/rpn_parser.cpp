/*
 * Turns an expression's text into postfix order with an operator stack, then runs that list on a
 * stack of operands. convert() does the first half for top-level expressions and define texts
 * alike, and EvaluateRPN() does the second. With a define table, resolving an operand can lead
 * through EvaluateDefine() back into both on the same parser. Those nested calls share the chain
 * of names being expanded and the expansion count.
 */
#include "expr/rpn_parser.h"

#include "expr/operator_helper.h"
#include "expr/rpn_exception.h"
#include "expr/tokenizer.h"

#include <algorithm>
#include <exception>

namespace ExpressionParser {

namespace {

// Only RPN_Exception leaves the evaluator; anything else thrown underneath (allocation, regex
// engine, Boost) is wrapped with the original kept as the inner exception.
template <class F>
auto guarded(F&& f) -> decltype(f())
{
    try {
        return f();
    } catch (const RPN_Exception&) {
        // RPN_Exception derives from std::exception, so its handler has to come first; rethrowing
        // it unchanged keeps nested guarded calls from adding a prefix at each level.
        throw;
    } catch (const std::exception& e) {
        throw RPN_Exception(std::string("Evaluation failed : ") + e.what(), std::current_exception());
    } catch (...) {
        throw RPN_Exception("Evaluation failed", std::current_exception());
    }
}

bool isOpenBrace(const Operator& op) { return op.Arity() == OperatorArity::None && op.Value() == "("; }

// Operands go straight to the output; operators wait until one that binds no more tightly, a
// closing brace or the end releases them. "8 - 2 + 1" becomes 8 2 1 + -, since + binds more
// tightly than - here.
PostfixList convert(std::string_view szExpr, std::optional<ValueKind> varType)
{
    PostfixList output;
    std::vector<OperatorPtr> stack;
    OperatorPtr pendingPrefix;
    int operandCount = 0; // items output since the last operator was stacked
    int openConditionals = 0;

    // Moves operators to the output while the incoming symbol binds no more tightly than the
    // top of the stack.
    auto popFor = [&](std::string_view incoming) {
        if (stack.empty() || isOpenBrace(*stack.back()) || OperatorHelper::IsHigherPrecOperator(incoming, *stack.back()))
            return;
        while (!stack.empty() && !isOpenBrace(*stack.back())
               && (OperatorHelper::IsLowerPrecOperator(incoming, *stack.back())
                   || OperatorHelper::IsEqualPrecOperator(incoming, *stack.back()))) {
            output.emplace_back(std::move(stack.back()));
            stack.pop_back();
            ++operandCount;
        }
    };

    const Tokenizer tokenizer(szExpr, ET_ALL);
    for (const std::string& raw : tokenizer.Tokens()) {
        const std::string_view token = TrimWhiteSpace(raw);
        if (token.empty())
            continue;

        // A symbol such as - can be prefix or binary, so the count decides before IsOperator() is
        // asked. In "3 - -2" the first - sees a count of 1 and is binary, which resets it to 0;
        // the second is then a prefix.
        if (operandCount == 0 && OperatorHelper::IsUnaryOperator(token)) {
            // Only the last of several prefix operators in a row survives: "- -2" is -2.
            pendingPrefix = OperatorHelper::CreateUnaryOperator(token);
        } else if (token == "(") {
            // Stacked below the brace, the prefix stays behind when ")" empties the group, and so
            // applies to the group's result.
            if (pendingPrefix)
                stack.push_back(std::move(pendingPrefix));
            pendingPrefix.reset();
            stack.push_back(OperatorHelper::CreateOperator(token));
            operandCount = 0;
        } else if (token == ")") {
            for (;;) {
                if (stack.empty())
                    throw RPN_Exception("Unmatched braces!");
                OperatorPtr top = std::move(stack.back());
                stack.pop_back();
                if (isOpenBrace(*top))
                    break;
                output.emplace_back(std::move(top));
                ++operandCount;
            }
        } else if (token == "?") {
            // Emits nothing; the operator is stacked once, at the matching ":". "1 ? 2 : 3"
            // becomes 1 2 3 ?:.
            ++openConditionals;
        } else if (token == ":") {
            if (openConditionals == 0)
                throw RPN_Exception("Unmatched ?:!");
            --openConditionals;
            popFor(token);
            stack.push_back(OperatorHelper::CreateTertiaryOperator("?:"));
            operandCount = 0;
        } else if (OperatorHelper::IsOperator(token)) {
            popFor(token);
            stack.push_back(OperatorHelper::CreateBinaryOperator(token));
            operandCount = 0;
        } else {
            OperandPtr operand = OperandHelper::CreateOperand(std::string(token), OperandHelper::GetType(token, varType));
            operand->ExtractAndSetValue(token);
            output.emplace_back(std::move(operand));
            ++operandCount;
            // Following its operand directly, a prefix is applied before any binary operator: "-2
            // + 3" gives 2 - 3 +.
            if (pendingPrefix) {
                output.emplace_back(std::move(pendingPrefix));
                pendingPrefix.reset();
            }
        }
    }

    // Popping from the top releases the tighter-binding operators first. A brace found here never
    // met its ")", as in "(1 + 2".
    while (!stack.empty()) {
        OperatorPtr top = std::move(stack.back());
        stack.pop_back();
        if (isOpenBrace(*top))
            throw RPN_Exception("Unmatched braces");
        output.emplace_back(std::move(top));
    }
    return output;
}

} // namespace

PostfixList RPNParser::GetPostFixNotation(std::string_view szExpr, std::optional<ValueKind> varType)
{
    return guarded([&] { return convert(szExpr, varType); });
}

VarValue RPNParser::EvaluateExpression(std::string_view szExpr, std::optional<ValueKind> varType,
                                       const DefineTable* htDefineTable, const TypedefTable* htTypedefTable)
{
    return guarded([&] {
        // Must precede the evaluation and outlive it, because casts look up their kind only when
        // they are applied.
        const TypedefScope typedefs(htTypedefTable);
        const PostfixList postfix = convert(szExpr, varType);
        return EvaluateRPN(postfix, varType, htDefineTable, htTypedefTable);
    });
}

VarValue RPNParser::Evaluate(std::string_view szExpr, std::optional<ValueKind> varType,
                             const DefineTable* htDefineTable, const TypedefTable* htTypedefTable)
{
    RPNParser parser;
    return parser.EvaluateExpression(szExpr, varType, htDefineTable, htTypedefTable);
}

VarValue RPNParser::EvaluateRPN(const PostfixList& arrExpr, std::optional<ValueKind> varType,
                                const DefineTable* htDefineTable, const TypedefTable* htTypedefTable)
{
    return guarded([&] {
        // An empty chain marks the outermost call, which starts a new expansion budget; calls
        // nested under EvaluateDefine() find a name in it and keep counting.
        if (m_defineChain.empty())
            m_defineExpansions = 0;

        std::vector<OperandPtr> stack;
        // Too few operands show up as an absent operand, which the operator reports.
        auto pop = [&stack]() -> OperandPtr {
            if (stack.empty())
                return nullptr;
            OperandPtr top = std::move(stack.back());
            stack.pop_back();
            return top;
        };

        for (const PostfixItem& item : arrExpr) {
            if (const OperandPtr* operand = std::get_if<OperandPtr>(&item)) {
                if (!*operand)
                    throw RPN_Exception("Argument invalid in EvaluateRPN : empty operand");
                // Conversion set the value without a define table, so the name is resolved again
                // here. This works on the operand itself, even though the list is const.
                if (htDefineTable)
                    (*operand)->ExtractAndSetValue((*operand)->Name(), varType, htDefineTable, htTypedefTable, *this);
                stack.push_back(*operand);
                continue;
            }
            const OperatorPtr& op = std::get<OperatorPtr>(item);
            if (!op)
                throw RPN_Exception("Argument invalid in EvaluateRPN : empty operator");
            switch (op->Arity()) {
            case OperatorArity::Unary: {
                OperandPtr lhs = pop();
                stack.push_back(static_cast<const OperatorUnary&>(*op).Eval(lhs));
                break;
            }
            case OperatorArity::Binary: {
                // The right side was pushed last and comes off first: for 8 3 - the pops give 3,
                // then 8, and the result is 5.
                OperandPtr rhs = pop();
                OperandPtr lhs = pop();
                stack.push_back(static_cast<const OperatorBinary&>(*op).Eval(lhs, rhs));
                break;
            }
            case OperatorArity::Tertiary: {
                OperandPtr rhs = pop();
                OperandPtr mhs = pop();
                OperandPtr lhs = pop();
                stack.push_back(static_cast<const OperatorTertiary&>(*op).Eval(lhs, mhs, rhs));
                break;
            }
            case OperatorArity::None: throw RPN_Exception("Unhandled Operator : " + op->Value());
            }
        }

        // Empty text ends here with no element, and a list with too few operators ends with
        // several.
        if (stack.size() != 1)
            throw RPN_Exception("Stack contains unexpected number of elements");
        const VarValue& result = stack.front()->RequireValue();
        return varType ? ConvertValue(result, *varType) : result;
    });
}

VarValue RPNParser::EvaluateDefine(std::string_view name, const std::string& text, std::optional<ValueKind> varType,
                                   const DefineTable* htDefineTable, const TypedefTable* htTypedefTable)
{
    // With A defined as B and B as A, the chain holds A and B when A comes up again, and the
    // recursion stops there.
    if (std::find(m_defineChain.begin(), m_defineChain.end(), name) != m_defineChain.end())
        throw RPN_Exception("Define refers to itself : " + std::string(name));
    if (m_defineChain.size() >= kMaxDefineDepth)
        throw RPN_Exception("Define nesting too deep : " + std::string(name));
    // Depth alone does not bound the work: if each of 13 defines uses the next one twice, the
    // depth is 13 but the expansions would reach 1 + 2 + 4 + ... + 4096 = 8191.
    if (++m_defineExpansions > kMaxDefineExpansions)
        throw RPN_Exception("Too many define expansions");

    struct ChainEntry {
        std::vector<std::string>& chain;
        ~ChainEntry() { chain.pop_back(); }
    };
    m_defineChain.emplace_back(name);
    // Created after the name is added, so it removes exactly that entry, also when the code below
    // throws; a leftover name would make later calls look nested.
    const ChainEntry entry{m_defineChain};

    const TypedefScope typedefs(htTypedefTable);
    const PostfixList postfix = convert(text, varType);
    return EvaluateRPN(postfix, varType, htDefineTable, htTypedefTable);
}

} // namespace ExpressionParser
