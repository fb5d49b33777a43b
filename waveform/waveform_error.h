#pragma once
// The one error type of the waveform formatter. Every failed read, write or
// unfitting argument ends the operation with it; the caller decides what the
// user sees (the scope window swallows it and reports false).
#include <stdexcept>
#include <string>

namespace LTSpice {

class WaveformError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace LTSpice
