// Operator objects of the postfix list and what each applies to its operands.
//
// Threading: immutable after construction; evaluation state lives in RPNParser.
#pragma once

#include "expr/operand.h"

#include <memory>
#include <string>
#include <string_view>

namespace ExpressionParser {

enum class OperatorArity { None, Unary, Binary, Tertiary };

// A plain operator only serves as "(" on the conversion stack.
class Operator {
public:
    explicit Operator(std::string szOperator) : m_szOperator(std::move(szOperator)) {}
    virtual ~Operator() = default;

    const std::string& Value() const { return m_szOperator; }
    std::string ToString() const { return m_szOperator; }
    virtual OperatorArity Arity() const { return OperatorArity::None; }

protected:
    std::string m_szOperator;
};

using OperatorPtr = std::shared_ptr<Operator>;

class OperatorUnary : public Operator {
public:
    using Operator::Operator;
    OperatorArity Arity() const override { return OperatorArity::Unary; }
    virtual OperandPtr Eval(const OperandPtr& lhs) const = 0;
};

class OperatorBinary : public Operator {
public:
    using Operator::Operator;
    OperatorArity Arity() const override { return OperatorArity::Binary; }
    virtual OperandPtr Eval(const OperandPtr& lhs, const OperandPtr& rhs) const = 0;
};

class OperatorTertiary : public Operator {
public:
    using Operator::Operator;
    OperatorArity Arity() const override { return OperatorArity::Tertiary; }
    virtual OperandPtr Eval(const OperandPtr& lhs, const OperandPtr& mhs, const OperandPtr& rhs) const = 0;
};

// Prefix operators and casts; a cast's kind is looked up when it is applied, through the type
// names and the typedef table then in force.
class UnaryOperator final : public OperatorUnary {
public:
    explicit UnaryOperator(std::string szOperator);
    OperandPtr Eval(const OperandPtr& lhs) const override;

private:
    int m_op;
};

class ArithmeticOperator final : public OperatorBinary {
public:
    explicit ArithmeticOperator(std::string szOperator);
    OperandPtr Eval(const OperandPtr& lhs, const OperandPtr& rhs) const override;

private:
    int m_op;
};

class ComparisonOperator final : public OperatorBinary {
public:
    explicit ComparisonOperator(std::string szOperator);
    OperandPtr Eval(const OperandPtr& lhs, const OperandPtr& rhs) const override;

private:
    int m_op;
};

// Both sides are evaluated before the operator runs; the left side is taken as a Boolean.
class LogicalOperator final : public OperatorBinary {
public:
    using OperatorBinary::OperatorBinary;
    OperandPtr Eval(const OperandPtr& lhs, const OperandPtr& rhs) const override;
};

class ConditionalOperator final : public OperatorTertiary {
public:
    using OperatorTertiary::OperatorTertiary;
    OperandPtr Eval(const OperandPtr& lhs, const OperandPtr& mhs, const OperandPtr& rhs) const override;
};

} // namespace ExpressionParser
