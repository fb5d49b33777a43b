// Entry point of the expression evaluator: C-like constant expressions ("0xA602",
// "(U16)(0xA6 << 8 | 2)", "defined FOO && FOO > 3") to a value of a requested kind.
//
// Threading: the evaluator is used from one thread at a time. The typedef table in force is a
// process-wide setting (see OperatorHelper::SetTypedefsList) that each evaluation replaces.
//
// Precedence follows the position of a symbol in OperatorHelper::AllOperators(), not C's
// levels: every symbol has a level of its own, so 8 - 2 + 1 is 8 - (2 + 1) = 5. Arithmetic is
// done in double and rounded (halves to even) when the result is converted to an integer kind;
// names that no define table resolves count as zero.
#pragma once

#include "expr/hashtable_entry.h"
#include "expr/operand.h"
#include "expr/operators.h"
#include "expr/value.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace ExpressionParser {

using PostfixItem = std::variant<OperandPtr, OperatorPtr>;
using PostfixList = std::vector<PostfixItem>;

class RPNParser {
public:
    // Define expansion limits: nesting depth and total expansions per evaluation. A define
    // that refers to itself is reported as soon as it recurs.
    static constexpr std::size_t kMaxDefineDepth = 32;
    static constexpr std::size_t kMaxDefineExpansions = 4096;

    // Converts the text to postfix order. Names are given the requested kind; without one a
    // name raises "Unhandled type : none".
    static PostfixList GetPostFixNotation(std::string_view szExpr, std::optional<ValueKind> varType);

    // Sets the typedef table for the evaluation, converts the text and evaluates it. Returns the
    // value converted to varType (range-checked), or as computed when varType is absent. Every
    // failure, including ones from the libraries underneath, is thrown as RPN_Exception.
    VarValue EvaluateExpression(std::string_view szExpr, std::optional<ValueKind> varType,
                                const DefineTable* htDefineTable = nullptr,
                                const TypedefTable* htTypedefTable = nullptr);

    VarValue EvaluateRPN(const PostfixList& arrExpr, std::optional<ValueKind> varType,
                         const DefineTable* htDefineTable = nullptr, const TypedefTable* htTypedefTable = nullptr);

    // One-call form with a fresh parser:
    //   VarValue v = RPNParser::Evaluate("0xA602", ValueKind::UInt16);   // holds std::uint16_t 0xA602
    static VarValue Evaluate(std::string_view szExpr, std::optional<ValueKind> varType,
                             const DefineTable* htDefineTable = nullptr, const TypedefTable* htTypedefTable = nullptr);

    // Evaluates a define's replacement text for Operand::ExtractAndSetValue, guarding against
    // self-reference and runaway expansion.
    VarValue EvaluateDefine(std::string_view name, const std::string& text, std::optional<ValueKind> varType,
                            const DefineTable* htDefineTable, const TypedefTable* htTypedefTable);

private:
    std::vector<std::string> m_defineChain;
    std::size_t m_defineExpansions = 0;
};

// Evaluates text to the C++ type of kind K; throws RPN_Exception on any failure, including a
// result outside the kind's range.
//   std::uint16_t pid = ExpressionParser::EvaluateAs<ExpressionParser::ValueKind::UInt16>("0xA602");
template <ValueKind K>
KindType<K> EvaluateAs(std::string_view szExpr, const DefineTable* htDefineTable = nullptr,
                       const TypedefTable* htTypedefTable = nullptr)
{
    return std::get<KindType<K>>(RPNParser::Evaluate(szExpr, K, htDefineTable, htTypedefTable));
}

} // namespace ExpressionParser
