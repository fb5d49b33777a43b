// Splits an expression's text into operator and operand tokens.
//
// Threading: a Tokenizer is used by one thread; the compiled patterns it shares are immutable.
#pragma once

#include "expr/operator_helper.h"

#include <cstddef>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

namespace ExpressionParser {

class Token {
public:
    explicit Token(std::string value) : m_value(std::move(value)) {}
    const std::string& Value() const { return m_value; }
    TokenType Type() const;

private:
    std::string m_value;
};

// Walks a Tokenizer's tokens from the start; it refers to the Tokenizer, which must outlive it.
class TokenEnumerator {
public:
    explicit TokenEnumerator(const std::vector<std::string>& tokens) : m_tokens(&tokens) {}
    bool MoveNext();
    // The token at the current position; RPN_Exception before the first MoveNext or after the end.
    Token Current() const;
    void Reset() { m_index = npos; }

private:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    const std::vector<std::string>* m_tokens;
    std::size_t m_index = npos;
};

class Tokenizer {
public:
    // Longer texts are refused with RPN_Exception: no constant expression a device description
    // carries comes near it, and the regex engine recurses per character of a long match.
    static constexpr std::size_t kMaxExpressionLength = 4096;

    explicit Tokenizer(std::string_view szExpression, ExpressionType exType = ET_ALL);

    TokenEnumerator GetEnumerator() const { return TokenEnumerator(m_tokens); }
    // Separators are tokens too; texts between adjacent separators appear as empty tokens.
    const std::vector<std::string>& Tokens() const { return m_tokens; }
    const std::string& Expression() const { return m_expression; }
    ExpressionType Type() const { return m_type; }

    // Whether the text contains a match of [0-9\.]{1,}[eE]{1}[+\-]{0,1}[0-9]{1,}[lLfF]{0,1}, resp.
    // of [0]{1}[xX]{1}[0-9A-Fa-f]{1,}, anywhere. Written out by hand: they run on every
    // triple of tokens, and a backtracking engine is quadratic on long digit runs.
    static bool ContainsExponentNumber(std::string_view s);
    static bool ContainsHexNumber(std::string_view s);

private:
    void SplitExpression();

    std::string m_expression;
    ExpressionType m_type;
    const std::regex* m_pattern;
    std::vector<std::string> m_tokens;
};

} // namespace ExpressionParser
