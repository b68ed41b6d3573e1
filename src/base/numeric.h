// Conversions from floating point to integers, defined for every input.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace vantrel {

// Truncation toward zero that saturates at the ends of the 32-bit range and maps NaN to 0.
// Every float-to-integer conversion of the program goes through here; a plain cast would be
// undefined behaviour for NaN and out-of-range values, which degenerate scenes do produce.
constexpr int32_t to_int(double value) {
    if (!(value == value)) return 0;  // NaN
    if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// The same for 64-bit destinations (tile indices, counts derived from floats).
constexpr int64_t to_int64(double value) {
    if (!(value == value)) return 0;
    if (value >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

// A float's bits and back. Copies rather than std::bit_cast, which the WebAssembly toolchain's
// library lacks.
inline uint32_t float_bits(float f) {
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}
inline float float_from_bits(uint32_t bits) {
    float f = 0.0f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The low 16 bits of an integer, read as a signed 16-bit value (two's complement).
constexpr int16_t low16(int64_t value) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(value) & 0xFFFFu));
}

}  // namespace vantrel
