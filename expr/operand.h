// Operands: the values on the evaluation stack and the operations the operators apply to them.
//
// The class of an operand (Bool, Long, Decimal) decides which operations it offers and how
// they compute; the kind of the value it holds decides the kind of a binary result. The two
// need not agree: an arithmetic result is computed in double and held as a Double inside
// whichever class the promoted kind selects, and !0 is a LongOperand holding a Boolean.
//
// Threading: operands are not shared between threads; see rpn_parser.h.
#pragma once

#include "expr/hashtable_entry.h"
#include "expr/value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ExpressionParser {

class RPNParser;
class Operand;
class BoolOperand;
class LongOperand;
class DecimalOperand;

using OperandPtr = std::shared_ptr<Operand>;

class Operand {
public:
    Operand(std::string name, std::optional<VarValue> value);
    virtual ~Operand() = default;
    Operand(const Operand&) = delete;
    Operand& operator=(const Operand&) = delete;

    // Conversions into each other's class; the new operand is named by the value's text.
    std::shared_ptr<BoolOperand> ToBoolOperand() const;
    std::shared_ptr<LongOperand> ToLongOperand() const;
    std::shared_ptr<DecimalOperand> ToDecimalOperand() const;

    // The value's text, or the name when there is no value.
    std::string ToString() const;
    const std::string& Name() const { return m_szVarName; }
    const std::optional<VarValue>& Value() const { return m_VarValue; }
    void SetValue(VarValue v) { m_VarValue = std::move(v); }
    // The value, or RPN_Exception when the operand holds none.
    const VarValue& RequireValue() const;
    bool Defined() const { return m_blDefined; }
    std::uint32_t SizeofValue() const { return m_tSizeof; }

    // Class name used in messages: "LongOperand", "BoolOperand", "DecimalOperand".
    virtual std::string_view ClassName() const = 0;
    // The kind this class stores literals and define values as: Int64, Boolean or Double.
    virtual ValueKind StorageKind() const = 0;

    // Reads a literal: the value, or for a name the text itself. Malformed literals raise
    // RPN_Exception with an "Argument invalid in Operand : ..." message.
    static std::variant<VarValue, std::string> ToBase10(std::string_view value);

    // Fills the value from a literal text; names and malformed literals give zero.
    void ExtractAndSetValue(std::string_view szValue);
    // Fills the value through the caller's define table: a size for type entries, the
    // evaluated replacement text for defines, 1 for a define without text, else the literal.
    void ExtractAndSetValue(std::string_view szValue, std::optional<ValueKind> varType,
                            const DefineTable* htDefineTable, const TypedefTable* htTypedefTable,
                            RPNParser& parser);

    // Unary operations.
    OperandPtr Increment() const;
    OperandPtr Decrement() const;
    virtual OperandPtr Positive() const = 0;
    OperandPtr AddressOf() const;
    OperandPtr Dereference() const;
    virtual OperandPtr Not() const = 0;
    virtual OperandPtr Complement() const = 0;
    virtual OperandPtr Negate() const = 0;
    OperandPtr Typecast(std::optional<ValueKind> varType) const;
    OperandPtr IsDefined() const;
    OperandPtr Sizeof() const;

    // Arithmetic operations.
    OperandPtr Plus(const OperandPtr& rhs) const;
    OperandPtr Minus(const OperandPtr& rhs) const;
    OperandPtr Multiply(const OperandPtr& rhs) const;
    OperandPtr Divide(const OperandPtr& rhs) const;
    virtual OperandPtr Modulo(const OperandPtr& rhs) const;
    virtual OperandPtr ShiftLeft(const OperandPtr& rhs) const;
    virtual OperandPtr ShiftRight(const OperandPtr& rhs) const;
    virtual OperandPtr AND(const OperandPtr& rhs) const;
    virtual OperandPtr OR(const OperandPtr& rhs) const;
    virtual OperandPtr XOR(const OperandPtr& rhs) const;

    // Comparisons; the result is a BoolOperand.
    OperandPtr EqualTo(const OperandPtr& rhs) const;
    OperandPtr NotEqualTo(const OperandPtr& rhs) const;
    OperandPtr LessThan(const OperandPtr& rhs) const;
    OperandPtr LessThanOrEqualTo(const OperandPtr& rhs) const;
    OperandPtr GreaterThan(const OperandPtr& rhs) const;
    OperandPtr GreaterThanOrEqualTo(const OperandPtr& rhs) const;

    // This operand is the condition; mhs is the value when true, rhs when false.
    OperandPtr EvalCondition(const OperandPtr& mhs, const OperandPtr& rhs) const;

protected:
    enum class Relation { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual };

    virtual bool Compare(Relation relation, const Operand& rhs) const = 0;

    void RequireOperand(const OperandPtr& p, std::string_view symbol, std::string_view role) const;
    [[noreturn]] void ThrowNeedsLValue(std::string_view symbol) const;
    [[noreturn]] void ThrowOnConstant(std::string_view operation) const;
    [[noreturn]] void ThrowOnFloatingPoint(std::string_view symbol) const;

    OperandPtr IntegerBinary(std::string_view symbol, const OperandPtr& rhs,
                             std::int64_t (*op)(std::int64_t, std::int64_t)) const;
    OperandPtr DoubleBinary(std::string_view symbol, const OperandPtr& rhs, double (*op)(double, double)) const;
    OperandPtr Relate(std::string_view symbol, Relation relation, const OperandPtr& rhs) const;

    std::string m_szVarName;
    std::optional<VarValue> m_VarValue;
    bool m_blDefined = false;
    std::uint32_t m_tSizeof = 0;
};

class BoolOperand final : public Operand {
public:
    using Operand::Operand;

    std::string_view ClassName() const override { return "BoolOperand"; }
    ValueKind StorageKind() const override { return ValueKind::Boolean; }

    OperandPtr Positive() const override;
    OperandPtr Not() const override;
    OperandPtr Complement() const override;
    OperandPtr Negate() const override;

    // Both sides are always evaluated; there is no short circuit in postfix order.
    OperandPtr LAND(const OperandPtr& rhs) const;
    OperandPtr LOR(const OperandPtr& rhs) const;

protected:
    bool Compare(Relation relation, const Operand& rhs) const override;
};

class LongOperand final : public Operand {
public:
    using Operand::Operand;

    std::string_view ClassName() const override { return "LongOperand"; }
    ValueKind StorageKind() const override { return ValueKind::Int64; }

    OperandPtr Positive() const override;
    OperandPtr Not() const override;
    OperandPtr Complement() const override;
    OperandPtr Negate() const override;

protected:
    bool Compare(Relation relation, const Operand& rhs) const override;
};

class DecimalOperand final : public Operand {
public:
    using Operand::Operand;

    std::string_view ClassName() const override { return "DecimalOperand"; }
    ValueKind StorageKind() const override { return ValueKind::Double; }

    OperandPtr Positive() const override;
    OperandPtr Not() const override;
    OperandPtr Complement() const override;
    OperandPtr Negate() const override;
    OperandPtr Modulo(const OperandPtr& rhs) const override;
    OperandPtr ShiftLeft(const OperandPtr& rhs) const override;
    OperandPtr ShiftRight(const OperandPtr& rhs) const override;
    OperandPtr AND(const OperandPtr& rhs) const override;
    OperandPtr OR(const OperandPtr& rhs) const override;
    OperandPtr XOR(const OperandPtr& rhs) const override;

protected:
    bool Compare(Relation relation, const Operand& rhs) const override;
};

class OperandHelper {
public:
    // An operand of the class for the kind, its value converted to that kind (absent gives
    // zero). Integer kinds give a LongOperand, Boolean a BoolOperand, the floating kinds a
    // DecimalOperand; an absent kind raises "Unhandled type : none".
    static OperandPtr CreateOperand(std::string szVarName, std::optional<ValueKind> varType,
                                    std::optional<VarValue> varValue = std::nullopt);

    // The kind of a token: literals by their form and suffix, names take the requested kind.
    static std::optional<ValueKind> GetType(std::string_view szExpression, std::optional<ValueKind> varType);

    // "Result" of the promoted kind of the two values, holding zero.
    static OperandPtr CreateResultOperand(const Operand& lhs, const Operand& rhs);

    static std::optional<std::string> GetDefineValue(const DefineTable& htDefineTable, std::string_view szDefineName);
    static std::optional<std::string> GetSizeofType(const DefineTable& htDefineTable, std::string_view szTypeName);
};

} // namespace ExpressionParser
