#pragma once
// Product ids from the values of a text block: "PID" carries an expression,
// "ZKT" a model name. Window thread (the evaluator is one thread at a time).
#include <cstdint>
#include <string_view>

namespace textproto {

struct ProductID {
    // The value as an unsigned 16-bit number; literals in any base the
    // evaluator reads, and expressions. 0xFFFF on any failure, a value out
    // of range included.
    static uint16_t getPID(std::string_view value);
    // The product id of a model name from the settings' table, 0xFFFF when
    // the name is not in it.
    static uint16_t fromModelName(std::string_view name);
};

} // namespace textproto
