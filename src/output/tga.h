// The TGA format: an uncompressed 24-bit true-colour file (type 2), top row first, each pixel
// as blue, green, red bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace vantrel {

// Bytes before the first row.
inline constexpr int kTgaHeaderSize = 18;

// The header of a picture of the given size.
std::vector<unsigned char> tga_header(int32_t x_resolution, int32_t y_resolution);

}  // namespace vantrel
