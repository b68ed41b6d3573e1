// The picture as the renderer hands it over, row by row, and the file it becomes: a TGA, or a
// PNG encoded from the finished rows. Where the file goes safely is PictureFile's part.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/stop.h"
#include "base/vector.h"
#include "output/picture_file.h"

namespace vantrel {

// Class 7, code 804 when there is no name to open: what open_image says first, for a check
// that opens nothing.
void require_output_name(const std::optional<std::string>& name);

// Writes the picture so that a picture the user already has is never lost: the rows are
// kept in a staged file and the target is replaced only once the picture is complete.
class ImageWriter {
  public:
    ImageWriter() = default;
    ImageWriter(const ImageWriter&) = delete;
    ImageWriter& operator=(const ImageWriter&) = delete;

    // Where blocking calls (a FIFO's open, a stalled write, PNG encoding) look for a stop; they
    // end with Interrupted when one comes.
    void set_stop(const StopRequest* stop) { stop_ = stop; }

    // Opens the target and writes the TGA header (class 7, code 804 when there is no name or
    // the file cannot be opened; 805 when the header cannot be written). A PNG is encoded
    // from the finished rows at the close; until then the rows are kept as a TGA.
    void open_image(const std::optional<std::string>& name, int32_t x_resolution,
                    int32_t y_resolution, ImageFormat format = ImageFormat::kTga);
    // Appends one scanline of x_resolution pixels as blue, green, red bytes; each component
    // is limited to 0..255 first. Class 7, code 805 as soon as a write fails.
    void write_scanline(const ColorTriple* pixels);
    // Makes the picture durable and puts it in place; class 7, code 805 on any failure.
    void close_image();

    // After a failure: keeps the scanlines written so far as a complete, shorter TGA
    // ("<target>.partial", beside the target or in the temporary folder) and returns its
    // name. None when the target was written directly, nothing could be kept, or the whole
    // picture was kept (kept_complete).
    std::optional<std::string> keep_partial();
    // Where a complete picture that could not be put in place was kept, if anywhere.
    const std::optional<std::string>& kept_complete() const;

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

    // The rows as a TGA: the picture itself, or the source of a PNG.
    PictureFile rows_;
    PictureFile png_;
    ImageFormat format_ = ImageFormat::kTga;
    const StopRequest* stop_ = nullptr;
    int32_t x_resolution_ = 0;
    int32_t y_resolution_ = 0;
    int32_t rows_written_ = 0;
    size_t written_back_ = 0;       // bytes of the rows handed to the disk so far
    size_t pending_writeback_ = 0;  // written since
    std::vector<unsigned char> line_;
    RowObserver observer_;
    std::vector<unsigned char> rgb_;
};

}  // namespace vantrel
