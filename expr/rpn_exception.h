// The one error type of the expression evaluator.
//
// Threading: plain value type, no shared state.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace ExpressionParser {

class RPN_Exception : public std::runtime_error {
public:
    RPN_Exception() : std::runtime_error(std::string()) {}
    explicit RPN_Exception(const std::string& message) : std::runtime_error(message) {}
    // Wraps a failure from a library underneath (Boost, the regex engine, the allocator) so
    // that callers only ever have to catch this type.
    RPN_Exception(const std::string& message, std::exception_ptr inner)
        : std::runtime_error(message), m_inner(std::move(inner)) {}

    std::string Message() const { return what(); }
    const std::exception_ptr& InnerException() const { return m_inner; }

private:
    std::exception_ptr m_inner;
};

} // namespace ExpressionParser
