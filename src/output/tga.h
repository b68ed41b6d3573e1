// The TGA format: an uncompressed 24-bit true-colour file (type 2), top row first, each pixel
// as blue, green, red bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output/encoder.h"

namespace vantrel {

// Bytes before the first row.
inline constexpr int kTgaHeaderSize = 18;

// The header of a picture of the given size.
std::vector<unsigned char> tga_header(int32_t x_resolution, int32_t y_resolution);

class TgaEncoder : public ImageEncoder {
  public:
    TgaEncoder(std::string target, const StopRequest* stop)
        : target_(std::move(target)), stop_(stop) {}
    void begin(int fd, int32_t width, int32_t height) override;
    void write_row(const unsigned char* bgr) override;
    void finish() override {}

  private:
    std::string target_;
    const StopRequest* stop_;
    int fd_ = -1;
    size_t row_bytes_ = 0;
};

}  // namespace vantrel
