// The output image: an uncompressed 24-bit TGA file (type 2), top row first.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/vector.h"

namespace vantrel {

// Writes the picture so that a picture the user already has is never lost: a regular file
// (or a name that does not exist yet) is written to a temporary file in the same folder and
// renamed over the target only once complete. Devices, FIFOs and targets whose folder takes
// no temporary file are written directly.
class ImageWriter {
  public:
    ImageWriter() = default;
    ImageWriter(const ImageWriter&) = delete;
    ImageWriter& operator=(const ImageWriter&) = delete;
    // An unfinished temporary file is removed; the target stays as it was.
    ~ImageWriter();

    // Opens the target and writes the 18-byte header (class 7, code 804 when there is no name
    // or the file cannot be opened; 805 when the header cannot be written). A PNG is encoded
    // from the finished rows at the close; until then the rows are kept as a TGA.
    void open_image(const std::optional<std::string>& name, int32_t x_resolution,
                    int32_t y_resolution, ImageFormat format = ImageFormat::kTga);
    // Appends one scanline of x_resolution pixels as blue, green, red bytes; each component
    // is limited to 0..255 first. Class 7, code 805 as soon as a write fails.
    void write_scanline(const ColorTriple* pixels);
    // Makes the picture durable and puts it in place; class 7, code 805 on any failure.
    void close_image();

    // After a failure: keeps the scanlines written so far as a complete, shorter TGA beside
    // the target ("<target>.partial") and returns its name. None when the target was written
    // directly or the partial picture could not be kept.
    std::optional<std::string> keep_partial();

    int32_t rows_written() const { return rows_written_; }

    // Called with each scanline once it is written: its number, the picture's size and the
    // row's pixels as red, green, blue bytes (width * 3 of them). For front ends that show the
    // picture as it grows.
    using RowObserver =
        std::function<void(int32_t row, int32_t width, int32_t height, const unsigned char* rgb)>;
    void set_row_observer(RowObserver observer) { observer_ = std::move(observer); }

  private:
    void write_all(const unsigned char* bytes, size_t count);
    // Starts the disk writing `bytes` more of the rows, a step at a time.
    void start_writeback(size_t bytes);
    void finish_png();
    void discard();

    int fd_ = -1;      // the rows, as a TGA
    int png_fd_ = -1;  // a PNG target written directly
    ImageFormat format_ = ImageFormat::kTga;
    int32_t y_resolution_ = 0;
    std::string target_;     // the file the finished picture replaces
    std::string temporary_;  // empty when writing the target directly
    std::string png_temporary_;
    int32_t x_resolution_ = 0;
    int32_t rows_written_ = 0;
    size_t written_back_ = 0;       // bytes of the file handed to the disk so far
    size_t pending_writeback_ = 0;  // written since
    std::vector<unsigned char> line_;
    RowObserver observer_;
    std::vector<unsigned char> rgb_;
};

// The 18 header bytes of a picture of the given size.
std::vector<unsigned char> tga_header(int32_t x_resolution, int32_t y_resolution);

}  // namespace vantrel
