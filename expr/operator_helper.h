// The operator table with its precedence, the operator groups, the splitting patterns, the
// type-name lookup and the operator factories.
//
// Threading: the tables are immutable; the typedef table is one process-wide setting that
// each evaluation replaces, so the evaluator is used from one thread at a time.
#pragma once

#include "expr/hashtable_entry.h"
#include "expr/operators.h"
#include "expr/value.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ExpressionParser {

// Which operator groups split an expression's text.
enum ExpressionType : unsigned {
    ET_UNARY = 1,
    ET_ARITHMETIC = 2,
    ET_COMPARISON = 4,
    ET_LOGICAL = 8,
};
constexpr ExpressionType ET_ALL = static_cast<ExpressionType>(ET_UNARY | ET_ARITHMETIC | ET_COMPARISON | ET_LOGICAL);

constexpr ExpressionType operator|(ExpressionType a, ExpressionType b)
{
    return static_cast<ExpressionType>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}

enum TokenType {
    TT_OPERATOR = 0,
    TT_OPERAND = 1,
};

class OperatorHelper {
public:
    // By position; a higher position binds more tightly and only the same symbol ties.
    static const std::vector<std::string>& AllOperators();
    // The groups. "sizeof" and "defined" are unary but have no place in the precedence table.
    static const std::vector<std::string>& UnaryOperators();
    static const std::vector<std::string>& ArithmeticOperators();
    static const std::vector<std::string>& ComparisonOperators();
    static const std::vector<std::string>& LogicalOperators();
    static const std::vector<std::string>& ConditionalOperators();

    static const std::string UnaryRegEx;
    static const std::string ArithmeticRegEx;
    static const std::string ComparisonRegEx;
    static const std::string LogicalRegEx;

    // White space, then logical, comparison, unary and arithmetic alternatives for the groups
    // selected, as one capturing group. The first alternative that matches at a position wins,
    // so "<<" and ">>" are taken by the comparison pair "[<>=!]{2}".
    static std::string GetOperatorsRegEx(ExpressionType exType);

    static bool IsOperator(std::string_view currentOp);
    static bool IsUnaryOperator(std::string_view currentOp);
    static bool IsArithmeticOperator(std::string_view currentOp);
    static bool IsComparisonOperator(std::string_view currentOp);
    static bool IsLogicalOperator(std::string_view currentOp);
    static bool IsConditionalOperator(std::string_view currentOp);
    static bool IsTypecast(std::string_view currentOp);

    // The kind a type name or typedef stands for. A typedef chain that comes back to itself
    // raises RPN_Exception.
    static std::optional<ValueKind> GetSystemType(std::string_view szType);

    // The caller's typedef table for the evaluations that follow (nullptr: none). The table is
    // not copied; it must outlive its use. RPNParser sets it for the span of one evaluation.
    static void SetTypedefsList(const TypedefTable* AllRemoteTypes);
    static const TypedefTable* TypedefsList();

    // Compare the incoming symbol with the operator on the stack. A unary operator on the stack
    // always binds more tightly. A symbol outside the table raises "Unknown operator - ".
    static bool IsLowerPrecOperator(std::string_view currentOp, const Operator& prevOp);
    static bool IsHigherPrecOperator(std::string_view currentOp, const Operator& prevOp);
    static bool IsEqualPrecOperator(std::string_view currentOp, const Operator& prevOp);

    static OperatorPtr CreateOperator(std::string_view szOperator);
    static std::shared_ptr<OperatorUnary> CreateUnaryOperator(std::string_view szOperator);
    static std::shared_ptr<OperatorBinary> CreateBinaryOperator(std::string_view szOperator);
    static std::shared_ptr<OperatorTertiary> CreateTertiaryOperator(std::string_view szOperator);
    static std::shared_ptr<OperatorUnary> CreateUnaryOperator(char cOperator);
    static std::shared_ptr<OperatorBinary> CreateBinaryOperator(char cOperator);
    static std::shared_ptr<OperatorTertiary> CreateTertiaryOperator(char cOperator);
};

// Sets the typedef table for a scope and puts the previous one back on the way out.
class TypedefScope {
public:
    explicit TypedefScope(const TypedefTable* table) : m_previous(OperatorHelper::TypedefsList())
    {
        OperatorHelper::SetTypedefsList(table);
    }
    ~TypedefScope() { OperatorHelper::SetTypedefsList(m_previous); }
    TypedefScope(const TypedefScope&) = delete;
    TypedefScope& operator=(const TypedefScope&) = delete;

private:
    const TypedefTable* m_previous;
};

// White space as the evaluator trims it from tokens.
std::string_view TrimWhiteSpace(std::string_view s);

} // namespace ExpressionParser
