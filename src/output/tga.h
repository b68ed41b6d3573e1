// The output image: an uncompressed 24-bit TGA file (type 2), top row first.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "geometry/vector.h"

namespace vantrel {

class ImageWriter {
  public:
    ImageWriter() = default;
    ImageWriter(const ImageWriter&) = delete;
    ImageWriter& operator=(const ImageWriter&) = delete;
    // A file still open (after a failure mid-trace) is closed quietly, so the scanlines
    // written so far reach the disk.
    ~ImageWriter();

    // Creates or truncates the file and writes the 18-byte header (class 7, code 804 when
    // there is no name or the file cannot be opened).
    void open_image(const std::optional<std::string>& name, int32_t x_resolution,
                    int32_t y_resolution);
    // Appends one scanline of x_resolution pixels as blue, green, red bytes; each component
    // is limited to 0..255 first.
    void write_scanline(const ColorTriple* pixels);
    // Flushes and closes; class 7, code 805 when any write or the close failed.
    void close_image();

  private:
    std::FILE* file_ = nullptr;
    int32_t x_resolution_ = 0;
    std::vector<unsigned char> line_;
};

}  // namespace vantrel
