// The picture as the renderer hands it over, row by row, and the file it becomes. Where the file
// goes safely is PictureFile's part, the bytes of each format its encoder's.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/stop.h"
#include "base/vector.h"
#include "output/encoder.h"
#include "output/picture_file.h"
#include "output/tga.h"

namespace vantrel {

// Class 7, code 804 when there is no name to open: what open_image says first, for a check
// that opens nothing.
void require_output_name(const std::optional<std::string>& name);

// A pixel as the picture holds it: blue, green, red, each component limited to 0..255.
inline void put_bgr(const ColorTriple& color, unsigned char* bgr) {
    bgr[0] = static_cast<unsigned char>(std::clamp<int32_t>(color.blue, 0, 255));
    bgr[1] = static_cast<unsigned char>(std::clamp<int32_t>(color.green, 0, 255));
    bgr[2] = static_cast<unsigned char>(std::clamp<int32_t>(color.red, 0, 255));
}

// Writes the picture so that a picture the user already has is never lost: the file is staged
// and replaces the target only once the picture is complete. The rows are also kept as a TGA
// until then (the picture itself when it is one), to be kept as the partial picture.
class ImageWriter {
  public:
    ImageWriter() = default;
    ImageWriter(const ImageWriter&) = delete;
    ImageWriter& operator=(const ImageWriter&) = delete;

    // Where blocking calls (a FIFO's open, a stalled write) look for a stop; they end with
    // Interrupted when one comes.
    void set_stop(const StopRequest* stop) { stop_ = stop; }

    // Opens the target and writes what precedes the rows (class 7, code 804 when there is no
    // name or the file cannot be opened; 805 when a write fails).
    void open_image(const std::optional<std::string>& name, int32_t x_resolution,
                    int32_t y_resolution, ImageFormat format = ImageFormat::kTga);
    // Appends one scanline of x_resolution pixels; each component is limited to 0..255 first.
    // Class 7, code 805 as soon as a write fails.
    void write_scanline(const ColorTriple* pixels);
    // The same for a scanline already in the picture's bytes (put_bgr), 3 a pixel.
    void write_bgr_scanline(const unsigned char* bgr);
    // Makes the rows of a staged TGA written so far durable, once a step's worth (1 MiB) is
    // not: for a caller that would otherwise wait (a writer waiting for the tracing threads),
    // so that the closing fsync has little left to wait for. The first call also drops the
    // cached pages of the file the picture will replace, which would hold up the rename.
    // Class 7, code 805 on failure.
    void sync_written_rows();
    // Makes the picture durable and puts it in place; class 7, code 805 on any failure.
    void close_image();

    // After a failure: keeps the scanlines written so far as a complete, shorter TGA
    // ("<target>.partial", beside the target or in the temporary folder) and returns its
    // name. None when the target was written directly, nothing could be kept, or the whole
    // picture was kept (kept_complete). Rows a failed write did not take whole are left out,
    // and rows_written says so afterwards.
    std::optional<std::string> keep_partial();
    // Where a complete picture that could not be put in place was kept, if anywhere.
    const std::optional<std::string>& kept_complete() const { return picture_.kept_complete(); }

    // Scanlines handed to write_scanline, or after keep_partial, those it kept.
    int32_t rows_written() const { return rows_written_; }

    // Called with each scanline once it is written: its number, the picture's size and the
    // row's pixels as red, green, blue bytes (width * 3 of them). For front ends that show the
    // picture as it grows.
    using RowObserver =
        std::function<void(int32_t row, int32_t width, int32_t height, const unsigned char* rgb)>;
    void set_row_observer(RowObserver observer) { observer_ = std::move(observer); }

  private:
    // The TGA of the rows: the picture itself, or a scratch file beside a picture of another
    // format.
    PictureFile& rows_file() { return format_ == ImageFormat::kTga ? picture_ : rows_; }
    // Whether the picture is a TGA staged in a file of ours (not a device or FIFO).
    bool staged_tga() const;
    // Starts the disk writing what has been written of a staged TGA picture, a step at a time.
    void start_writeback();

    PictureFile picture_;
    std::unique_ptr<ImageEncoder> encoder_;
    PictureFile rows_;  // another format's rows
    std::unique_ptr<ImageEncoder> rows_encoder_;
    TgaEncoder* rows_tga_ = nullptr;  // the encoder of the TGA rows: encoder_ or rows_encoder_
    ImageFormat format_ = ImageFormat::kTga;
    const StopRequest* stop_ = nullptr;
    int32_t x_resolution_ = 0;
    int32_t y_resolution_ = 0;
    int32_t rows_written_ = 0;
    size_t written_back_ = 0;  // bytes of the picture handed to the disk so far
    size_t synced_ = 0;        // bytes of the picture made durable by sync_written_rows
    std::vector<unsigned char> line_;
    RowObserver observer_;
    std::vector<unsigned char> rgb_;
};

}  // namespace vantrel
