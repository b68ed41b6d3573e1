#include "output/image_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "base/diagnostics.h"
#include "output/error_codes.h"
#include "output/tga.h"

namespace vantrel {

namespace {

// Rows written to a staged TGA are handed to the disk in steps of this many bytes while the
// render goes on, so that the closing fsync waits for the last step only.
constexpr size_t kWritebackStep = size_t(256) << 10;
// A staged TGA's rows are written a few at a time (a write per row took about a tenth of the
// writer's time): at most this many bytes, and this many rows, so that a failed write still
// stops the trace within a few scanlines.
constexpr size_t kGatherBytes = size_t(64) << 10;
constexpr size_t kGatherRows = 8;
// sync_written_rows makes them durable in steps of this many: the disk's cache then empties as
// the render goes on. At the close, an 8 MB picture's fsync took 7 ms without, 1 ms with.
constexpr size_t kSyncStep = size_t(1) << 20;

size_t gather_bytes(int32_t width) {
    return std::clamp<size_t>(size_t(width) * 3 * kGatherRows, 1, kGatherBytes);
}

bool rewrite_header(int fd, int32_t width, int32_t height) {
    const std::vector<unsigned char> header = tga_header(width, height);
    return ::pwrite(fd, header.data(), header.size(), 0) == ssize_t(header.size());
}

}  // namespace

void require_output_name(const std::optional<std::string>& name) {
    if (!name || name->empty()) {
        fatal_error(kFileError, kOpenFailedCode, "the scene names no output file (FILE_NAME)");
    }
}

void ImageWriter::open_image(const std::optional<std::string>& name, int32_t x_resolution,
                             int32_t y_resolution, ImageFormat format) {
    require_output_name(name);
    picture_.discard();
    rows_.discard();
    rows_encoder_.reset();
    format_ = format;
    y_resolution_ = y_resolution;
    x_resolution_ = std::max<int32_t>(x_resolution, 0);
    rows_tga_ = nullptr;
    rows_written_ = 0;
    written_back_ = 0;
    synced_ = 0;
    line_.assign(static_cast<size_t>(x_resolution_) * 3, 0);

    picture_.open(*name, stop_);
    if (format_ == ImageFormat::kTga) {
        // A device or FIFO gets each row as it comes; a staged file takes them in fewer writes.
        const bool direct = picture_.staging() == PictureFile::Staging::kDirect;
        auto tga = std::make_unique<TgaEncoder>(picture_.target(), stop_,
                                                direct ? 0 : gather_bytes(x_resolution_));
        rows_tga_ = tga.get();
        encoder_ = std::move(tga);
    } else {
        encoder_ = make_encoder(format_, picture_.target(), stop_);
        rows_.open_scratch(picture_.target());
        auto tga =
            std::make_unique<TgaEncoder>(picture_.target(), stop_, gather_bytes(x_resolution_));
        rows_tga_ = tga.get();
        rows_encoder_ = std::move(tga);
        rows_encoder_->begin(rows_.fd(), x_resolution, y_resolution);
    }
    encoder_->begin(picture_.fd(), x_resolution, y_resolution);
}

void ImageWriter::write_scanline(const ColorTriple* pixels) {
    for (int32_t x = 0; x < x_resolution_; ++x) {
        put_bgr(pixels[x], &line_[static_cast<size_t>(x) * 3]);
    }
    write_bgr_scanline(line_.data());
}

void ImageWriter::write_bgr_scanline(const unsigned char* bgr) {
    if (rows_encoder_) rows_encoder_->write_row(bgr);
    encoder_->write_row(bgr);
    start_writeback();
    if (observer_) {
        const size_t size = static_cast<size_t>(x_resolution_) * 3;
        rgb_.resize(size);
        for (size_t at = 0; at < size; at += 3) {
            rgb_[at] = bgr[at + 2];
            rgb_[at + 1] = bgr[at + 1];
            rgb_[at + 2] = bgr[at];
        }
        observer_(rows_written_, x_resolution_, y_resolution_, rgb_.data());
    }
    ++rows_written_;
}

bool ImageWriter::staged_tga() const {
    return format_ == ImageFormat::kTga && picture_.fd() >= 0 &&
           picture_.staging() != PictureFile::Staging::kDirect && rows_tga_ != nullptr;
}

void ImageWriter::start_writeback() {
    // A hint only: the fsync at the close (and sync_written_rows) is what makes the picture
    // durable. Another format's scratch rows are dropped once it is in place.
    if (!staged_tga()) return;
    const size_t written = rows_tga_->bytes_written();
    if (written - written_back_ < kWritebackStep) return;
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
    ::sync_file_range(picture_.fd(), off_t(written_back_), off_t(written - written_back_),
                      SYNC_FILE_RANGE_WRITE);
#endif
    written_back_ = written;
}

void ImageWriter::sync_written_rows() {
    picture_.release_replaced_pages();
    if (!staged_tga()) return;
    const size_t written = rows_tga_->bytes_written();
    if (written - synced_ < kSyncStep) return;
    picture_.sync_data();
    synced_ = written;
}

void ImageWriter::close_image() {
    if (picture_.fd() < 0) return;
    encoder_->finish();
    picture_.commit();
    rows_.discard();
}

std::optional<std::string> ImageWriter::keep_partial() {
    PictureFile& rows = rows_file();
    if (&rows != &picture_) picture_.discard();
    if (kept_complete() || rows.fd() < 0 || rows.staging() == PictureFile::Staging::kDirect) {
        rows.discard();
        return std::nullopt;
    }
    // Rows still gathered go to the file first; rows a failed write did not take are not kept.
    if (rows_tga_ != nullptr) {
        try {
            rows_tga_->flush();
        } catch (...) {
        }
        const size_t row_bytes = size_t(x_resolution_) * 3;
        const size_t written = rows_tga_->bytes_written();
        if (row_bytes > 0 && written >= size_t(kTgaHeaderSize)) {
            const size_t whole = (written - kTgaHeaderSize) / row_bytes;
            rows_written_ = int32_t(std::min(size_t(rows_written_), whole));
        }
    }
    const int fd = rows.fd();
    const off_t size = off_t(kTgaHeaderSize) + off_t(3) * x_resolution_ * rows_written_;
    const bool cut = ::ftruncate(fd, size) == 0 &&
                     rewrite_header(fd, x_resolution_, rows_written_) && ::fsync(fd) == 0;
    if (!cut) {
        rows.discard();
        return std::nullopt;
    }
    return rows.keep_partial();
}

}  // namespace vantrel
