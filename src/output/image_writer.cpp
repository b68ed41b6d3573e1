#include "output/image_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/diagnostics.h"
#include "output/png.h"
#include "output/tga.h"

namespace vantrel {

namespace {

constexpr int kOpenFailed = 804;
constexpr int kWriteFailed = 805;
// Rows written to a staged TGA are handed to the disk in steps of this many bytes while the
// render goes on, so that the closing fsync waits for the last step only.
constexpr size_t kWritebackStep = size_t(256) << 10;

unsigned char component_byte(int32_t value) {
    return static_cast<unsigned char>(std::clamp<int32_t>(value, 0, 255));
}

bool rewrite_header(int fd, int32_t width, int32_t height) {
    const std::vector<unsigned char> header = tga_header(width, height);
    return ::pwrite(fd, header.data(), header.size(), 0) == ssize_t(header.size());
}

}  // namespace

void require_output_name(const std::optional<std::string>& name) {
    if (!name || name->empty()) {
        fatal_error(kFileError, kOpenFailed, "the scene names no output file (FILE_NAME)");
    }
}

void ImageWriter::open_image(const std::optional<std::string>& name, int32_t x_resolution,
                             int32_t y_resolution, ImageFormat format) {
    require_output_name(name);
    rows_.discard();
    png_.discard();
    format_ = format;
    y_resolution_ = y_resolution;
    x_resolution_ = std::max<int32_t>(x_resolution, 0);
    rows_written_ = 0;
    written_back_ = 0;
    pending_writeback_ = 0;
    line_.assign(static_cast<size_t>(x_resolution_) * 3, 0);

    if (format_ == ImageFormat::kPng) {
        png_.open(*name, stop_);
        rows_.open_scratch(png_.target());
    } else {
        rows_.open(*name, stop_);
    }
    const std::vector<unsigned char> header = tga_header(x_resolution, y_resolution);
    write_all(header.data(), header.size());
    pending_writeback_ = header.size();
}

void ImageWriter::write_all(const unsigned char* bytes, size_t count) {
    if (rows_.fd() < 0) fatal_error(kProgrammerConfusion, kWriteFailed);
    while (count > 0) {
        const ssize_t written = ::write(rows_.fd(), bytes, count);
        if (written < 0) {
            // A FIFO whose reader stalls holds the write until a signal interrupts it.
            if (errno == EINTR) {
                throw_if_stopped(stop_);
                continue;
            }
            const int error_number = errno;
            const std::string& target =
                format_ == ImageFormat::kPng ? png_.target() : rows_.target();
            fatal_error(kFileError, kWriteFailed,
                        "cannot write " + target + ": " + std::strerror(error_number));
        }
        bytes += written;
        count -= size_t(written);
    }
}

void ImageWriter::write_scanline(const ColorTriple* pixels) {
    for (int32_t x = 0; x < x_resolution_; ++x) {
        const size_t at = static_cast<size_t>(x) * 3;
        line_[at] = component_byte(pixels[x].blue);
        line_[at + 1] = component_byte(pixels[x].green);
        line_[at + 2] = component_byte(pixels[x].red);
    }
    write_all(line_.data(), line_.size());
    start_writeback(line_.size());
    if (observer_) {
        rgb_.resize(line_.size());
        for (size_t at = 0; at < line_.size(); at += 3) {
            rgb_[at] = line_[at + 2];
            rgb_[at + 1] = line_[at + 1];
            rgb_[at + 2] = line_[at];
        }
        observer_(rows_written_, x_resolution_, y_resolution_, rgb_.data());
    }
    ++rows_written_;
}

void ImageWriter::start_writeback(size_t bytes) {
    // Only a staged TGA becomes the picture; a PNG's rows are read back and dropped. A hint
    // only: the fsync at the close is what makes the picture durable.
    if (format_ != ImageFormat::kTga || rows_.staging() == PictureFile::Staging::kDirect) return;
    pending_writeback_ += bytes;
    if (pending_writeback_ < kWritebackStep) return;
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
    ::sync_file_range(rows_.fd(), off_t(written_back_), off_t(pending_writeback_),
                      SYNC_FILE_RANGE_WRITE);
#endif
    written_back_ += pending_writeback_;
    pending_writeback_ = 0;
}

void ImageWriter::close_image() {
    if (rows_.fd() < 0) return;
    if (format_ == ImageFormat::kPng) {
        finish_png();
        return;
    }
    rows_.commit();
}

// The rows are complete: the PNG is encoded into its own staged file and put in place. The
// rows stay until it is, so that a failure or a stop keeps them as the partial picture.
void ImageWriter::finish_png() {
    std::string reason;
    if (!encode_png(rows_.fd(), x_resolution_, y_resolution_, png_.fd(), stop_, reason)) {
        throw_if_stopped(stop_);
        fatal_error(kFileError, kWriteFailed, "cannot write " + png_.target() + ": " + reason);
    }
    png_.commit();
    rows_.discard();
}

std::optional<std::string> ImageWriter::keep_partial() {
    png_.discard();
    if (kept_complete() || rows_.fd() < 0 || rows_.staging() == PictureFile::Staging::kDirect) {
        rows_.discard();
        return std::nullopt;
    }
    const int fd = rows_.fd();
    const off_t size = off_t(kTgaHeaderSize) + off_t(3) * x_resolution_ * rows_written_;
    const bool cut = ::ftruncate(fd, size) == 0 &&
                     rewrite_header(fd, x_resolution_, rows_written_) && ::fsync(fd) == 0;
    if (!cut) {
        rows_.discard();
        return std::nullopt;
    }
    return rows_.keep_partial();
}

const std::optional<std::string>& ImageWriter::kept_complete() const {
    return format_ == ImageFormat::kPng ? png_.kept_complete() : rows_.kept_complete();
}

}  // namespace vantrel
