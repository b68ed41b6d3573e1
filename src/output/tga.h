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
    // With `gather_bytes`, rows are gathered and written that many bytes at a time, else each
    // as it comes (a FIFO's reader sees every row at once).
    TgaEncoder(std::string target, const StopRequest* stop, size_t gather_bytes = 0)
        : target_(std::move(target)), stop_(stop), gather_bytes_(gather_bytes) {}
    void begin(int fd, int32_t width, int32_t height) override;
    void write_row(const unsigned char* bgr) override;
    void finish() override { flush(); }

    // Writes the gathered rows. Rows a failed write did not take are dropped.
    void flush();
    // Bytes of the file written so far, header included.
    size_t bytes_written() const { return bytes_written_; }

  private:
    std::string target_;
    const StopRequest* stop_;
    size_t gather_bytes_;
    int fd_ = -1;
    size_t row_bytes_ = 0;
    size_t bytes_written_ = 0;
    std::vector<unsigned char> gathered_;
};

}  // namespace vantrel
