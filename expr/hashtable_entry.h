// Entries of the define and typedef tables a caller may hand to the evaluator.
//
// Threading: the evaluator only reads the tables; they must not change during an evaluation.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace ExpressionParser {

enum THashType {
    HT_DEFINE = 0,
    HT_TYPE = 1,
    HT_ENUM = 2,
};

// One named entry from a caller's symbol source (a parsed header, a device description).
class IHashtableEntry {
public:
    virtual ~IHashtableEntry() = default;

    virtual std::string Name() const = 0;
    // The entry's text: a define's replacement expression, an enum value, the size of a type, or
    // the type name a typedef stands for. Absent for a bare "#define NAME".
    virtual std::optional<std::string> Value() const = 0;
    virtual THashType HashType() const = 0;

    virtual std::string ToString() const { return Value().value_or(Name()); }
    explicit operator std::string() const { return ToString(); }
};

// The obvious concrete entry, for callers that have nothing richer.
class HashtableEntry final : public IHashtableEntry {
public:
    HashtableEntry(std::string name, std::optional<std::string> value, THashType type)
        : m_name(std::move(name)), m_value(std::move(value)), m_type(type) {}

    std::string Name() const override { return m_name; }
    std::optional<std::string> Value() const override { return m_value; }
    THashType HashType() const override { return m_type; }

private:
    std::string m_name;
    std::optional<std::string> m_value;
    THashType m_type;
};

using HashtableEntryPtr = std::shared_ptr<const IHashtableEntry>;

// A define maps to its replacement text directly or to an entry.
using DefineEntry = std::variant<std::string, HashtableEntryPtr>;
using DefineTable = std::map<std::string, DefineEntry, std::less<>>;

// A typedef maps a type name to an entry whose text names another type.
using TypedefTable = std::map<std::string, HashtableEntryPtr, std::less<>>;

inline HashtableEntryPtr MakeEntry(std::string name, std::optional<std::string> value, THashType type)
{
    return std::make_shared<HashtableEntry>(std::move(name), std::move(value), type);
}

} // namespace ExpressionParser
