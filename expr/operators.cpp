/*
 * Carries out operators by forwarding to the Operand method for the symbol, called on the left
 * operand. Unary, arithmetic and comparison operators turn their symbol into a table index when
 * built and switch on it in Eval, while logical and conditional ones compare the text each time. A
 * missing left operand raises RPN_Exception here; the other operands are passed on unchecked.
 * Typecasts have no index and are resolved during Eval against the typedef table set at that
 * moment.
 */
#include "expr/operators.h"

#include "expr/operator_helper.h"
#include "expr/rpn_exception.h"

#include <array>

namespace ExpressionParser {

namespace {

// The symbol is resolved once at construction; evaluation only switches on its index.
template <std::size_t N>
int indexOf(const std::array<std::string_view, N>& symbols, std::string_view s)
{
    for (std::size_t i = 0; i < N; ++i)
        if (symbols[i] == s)
            return static_cast<int>(i);
    // Not an error at construction: a typecast such as a typedef name has no index, and Eval deals
    // with it.
    return -1;
}

// The positions are tied to the case labels in Eval and say nothing about precedence. "-" is 7
// here and leads to Negate, but 1 in kArithmetic and leads to Minus. Change a table and its switch
// together.
constexpr std::array<std::string_view, 10> kUnary = {"++", "--", "+", "&", "*", "!", "~", "-", "defined", "sizeof"};
constexpr std::array<std::string_view, 10> kArithmetic = {"+", "-", "*", "/", "%", "<<", ">>", "&", "|", "^"};
constexpr std::array<std::string_view, 6> kComparison = {"==", "!=", "<", "<=", ">", ">="};

} // namespace

// The base is initialised first, so the lookup reads the stored m_szOperator; the parameter has
// already been moved from.
UnaryOperator::UnaryOperator(std::string szOperator)
    : OperatorUnary(std::move(szOperator)), m_op(indexOf(kUnary, m_szOperator))
{
}

OperandPtr UnaryOperator::Eval(const OperandPtr& lhs) const
{
    if (!lhs)
        throw RPN_Exception("Argument invalid in OperatorUnary->Eval - Invalid Expression : lhs");
    switch (m_op) {
    case 0: return lhs->Increment();
    case 1: return lhs->Decrement();
    case 2: return lhs->Positive();
    case 3: return lhs->AddressOf();
    case 4: return lhs->Dereference();
    case 5: return lhs->Not();
    case 6: return lhs->Complement();
    case 7: return lhs->Negate();
    case 8: return lhs->IsDefined();
    case 9: return lhs->Sizeof();
    default: break;
    }
    // Reached with index -1 only, so the built-in symbols take priority over a type of the same
    // name.
    if (OperatorHelper::IsTypecast(m_szOperator)) {
        const auto kind = OperatorHelper::GetSystemType(m_szOperator);
        // A typedef name passes IsTypecast even when its chain ends without a known type; that
        // case stops here.
        if (!kind)
            throw RPN_Exception("Unhandled type : " + m_szOperator);
        return lhs->Typecast(kind);
    }
    throw RPN_Exception("Unsupported Unary operation " + m_szOperator);
}

ArithmeticOperator::ArithmeticOperator(std::string szOperator)
    : OperatorBinary(std::move(szOperator)), m_op(indexOf(kArithmetic, m_szOperator))
{
}

OperandPtr ArithmeticOperator::Eval(const OperandPtr& lhs, const OperandPtr& rhs) const
{
    if (!lhs)
        throw RPN_Exception("Argument invalid in ArithmeticOperator->Eval - Invalid Expression : lhs");
    // Modulo, the shifts and the bitwise methods are virtual, so the class of lhs picks the
    // version: a DecimalOperand on the left runs its own override, whatever rhs is.
    switch (m_op) {
    case 0: return lhs->Plus(rhs);
    case 1: return lhs->Minus(rhs);
    case 2: return lhs->Multiply(rhs);
    case 3: return lhs->Divide(rhs);
    case 4: return lhs->Modulo(rhs);
    case 5: return lhs->ShiftLeft(rhs);
    case 6: return lhs->ShiftRight(rhs);
    case 7: return lhs->AND(rhs);
    case 8: return lhs->OR(rhs);
    case 9: return lhs->XOR(rhs);
    default: throw RPN_Exception("Unsupported Arithmetic operation " + m_szOperator);
    }
}

ComparisonOperator::ComparisonOperator(std::string szOperator)
    : OperatorBinary(std::move(szOperator)), m_op(indexOf(kComparison, m_szOperator))
{
}

OperandPtr ComparisonOperator::Eval(const OperandPtr& lhs, const OperandPtr& rhs) const
{
    if (!lhs)
        throw RPN_Exception("Argument invalid in ComparisonOperator->Eval - Invalid Expression : lhs");
    switch (m_op) {
    case 0: return lhs->EqualTo(rhs);
    case 1: return lhs->NotEqualTo(rhs);
    case 2: return lhs->LessThan(rhs);
    case 3: return lhs->LessThanOrEqualTo(rhs);
    case 4: return lhs->GreaterThan(rhs);
    case 5: return lhs->GreaterThanOrEqualTo(rhs);
    default: throw RPN_Exception("Unsupported Comparison operation " + m_szOperator);
    }
}

OperandPtr LogicalOperator::Eval(const OperandPtr& lhs, const OperandPtr& rhs) const
{
    // Stricter than the other operators: an operand that exists but holds no value, such as a bare
    // name, is refused too.
    if (!lhs || !lhs->Value())
        throw RPN_Exception("Argument invalid in LogicalOperator->Eval - Invalid Expression : lhs");
    // LAND and LOR exist only on BoolOperand, so lhs is converted first. rhs is handed over in its
    // own class.
    const auto condition = lhs->ToBoolOperand();
    if (m_szOperator == "&&")
        return condition->LAND(rhs);
    if (m_szOperator == "||")
        return condition->LOR(rhs);
    throw RPN_Exception("Unsupported Logical operation " + m_szOperator);
}

OperandPtr ConditionalOperator::Eval(const OperandPtr& lhs, const OperandPtr& mhs, const OperandPtr& rhs) const
{
    if (!lhs)
        throw RPN_Exception("Argument invalid in ConditionalOperator->Eval - Invalid Expression : lhs");
    // Both branches have been evaluated before this call, so an error in the branch not chosen is
    // not avoided. lhs can be of any operand class, since EvalCondition belongs to Operand.
    if (m_szOperator == "?:")
        return lhs->EvalCondition(mhs, rhs);
    throw RPN_Exception("Unsupported Conditional operation " + m_szOperator);
}

} // namespace ExpressionParser
