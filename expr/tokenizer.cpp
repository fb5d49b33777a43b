// GCC 12 reports a false -Wmaybe-uninitialized inside libstdc++'s regex compiler when the
// sanitizers are on; it is about the library's own temporaries, not this file.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "expr/tokenizer.h"

#include "expr/rpn_exception.h"

#include <array>
#include <memory>

namespace ExpressionParser {

namespace {

const std::regex& compiledPattern(ExpressionType exType)
{
    // All sixteen combinations at once: compiling is slow, and one initialisation is
    // thread-safe where lazy per-entry filling would not be.
    static const std::array<std::unique_ptr<std::regex>, 16> patterns = [] {
        std::array<std::unique_ptr<std::regex>, 16> p;
        for (unsigned i = 0; i < p.size(); ++i)
            p[i] = std::make_unique<std::regex>(OperatorHelper::GetOperatorsRegEx(static_cast<ExpressionType>(i)),
                                                std::regex::ECMAScript);
        return p;
    }();
    return *patterns[static_cast<unsigned>(exType) & 15u];
}

} // namespace

bool Tokenizer::ContainsExponentNumber(std::string_view s)
{
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (std::size_t k = 1; k + 1 < s.size(); ++k) {
        if ((s[k] != 'e' && s[k] != 'E') || !(digit(s[k - 1]) || s[k - 1] == '.'))
            continue;
        if (digit(s[k + 1]))
            return true;
        if ((s[k + 1] == '+' || s[k + 1] == '-') && k + 2 < s.size() && digit(s[k + 2]))
            return true;
    }
    return false;
}

bool Tokenizer::ContainsHexNumber(std::string_view s)
{
    auto hexDigit = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    for (std::size_t k = 0; k + 2 < s.size(); ++k)
        if (s[k] == '0' && (s[k + 1] == 'x' || s[k + 1] == 'X') && hexDigit(s[k + 2]))
            return true;
    return false;
}

TokenType Token::Type() const
{
    return OperatorHelper::IsOperator(m_value) || OperatorHelper::IsUnaryOperator(m_value) ? TT_OPERATOR : TT_OPERAND;
}

bool TokenEnumerator::MoveNext()
{
    const std::size_t next = m_index == npos ? 0 : m_index + 1;
    if (next >= m_tokens->size()) {
        m_index = m_tokens->size();
        return false;
    }
    m_index = next;
    return true;
}

Token TokenEnumerator::Current() const
{
    if (m_index == npos || m_index >= m_tokens->size())
        throw RPN_Exception("Enumeration is not positioned on a token");
    return Token((*m_tokens)[m_index]);
}

Tokenizer::Tokenizer(std::string_view szExpression, ExpressionType exType)
    : m_expression(szExpression), m_type(exType), m_pattern(nullptr)
{
    if (m_expression.size() > kMaxExpressionLength)
        throw RPN_Exception("Expression too long : " + std::to_string(m_expression.size()) + " characters, at most "
                            + std::to_string(kMaxExpressionLength));
    m_pattern = &compiledPattern(exType);
    SplitExpression();
}

void Tokenizer::SplitExpression()
{
    std::size_t previous = 0;
    const auto end = std::sregex_iterator();
    for (auto it = std::sregex_iterator(m_expression.begin(), m_expression.end(), *m_pattern); it != end; ++it) {
        const auto position = static_cast<std::size_t>(it->position(0));
        m_tokens.push_back(m_expression.substr(previous, position - previous));
        m_tokens.push_back(it->str(1));
        previous = position + static_cast<std::size_t>(it->length(0));
    }
    m_tokens.push_back(m_expression.substr(previous));

    // "1.5e-3" splits at the exponent's sign; put such numbers back together. The joined text
    // is searched, not anchored, so "2+3e5" written without spaces becomes one token too.
    for (std::size_t i = 2; i < m_tokens.size(); ++i) {
        std::string joined = m_tokens[i - 2] + m_tokens[i - 1] + m_tokens[i];
        if (ContainsExponentNumber(joined) && !ContainsHexNumber(joined)) {
            m_tokens[i - 2] = std::move(joined);
            m_tokens[i - 1].clear();
            m_tokens[i].clear();
        }
    }
}

} // namespace ExpressionParser
