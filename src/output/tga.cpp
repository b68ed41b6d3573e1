#include "output/tga.h"

#include <algorithm>

#include "driver/diagnostics.h"

namespace vantrel {

namespace {

constexpr int kOpenFailed = 804;
constexpr int kCloseFailed = 805;

unsigned char component_byte(int32_t value) {
    return static_cast<unsigned char>(std::clamp<int32_t>(value, 0, 255));
}

}  // namespace

ImageWriter::~ImageWriter() {
    if (file_ != nullptr) std::fclose(file_);
}

void ImageWriter::open_image(const std::optional<std::string>& name, int32_t x_resolution,
                             int32_t y_resolution) {
    if (!name) fatal_error(kFileError, kOpenFailed);
    std::FILE* file = std::fopen(name->c_str(), "wb");
    if (file == nullptr) fatal_error(kFileError, kOpenFailed);
    if (file_ != nullptr) std::fclose(file_);
    file_ = file;
    x_resolution_ = std::max<int32_t>(x_resolution, 0);
    line_.assign(static_cast<size_t>(x_resolution_) * 3, 0);

    // Widths and heights are stored low byte first; only their low 16 bits fit.
    const unsigned char header[18] = {
        0,  // no image ID
        0,  // no colour map
        2,  // uncompressed true colour
        0,
        0,
        0,
        0,
        0,  // colour map: first index, length, entry size
        0,
        0,
        0,
        0,  // x and y origin
        static_cast<unsigned char>(x_resolution & 255),
        static_cast<unsigned char>((x_resolution >> 8) & 255),
        static_cast<unsigned char>(y_resolution & 255),
        static_cast<unsigned char>((y_resolution >> 8) & 255),
        24,    // bits per pixel
        0x20,  // first stored row is the top one
    };
    std::fwrite(header, 1, sizeof header, file_);
}

void ImageWriter::write_scanline(const ColorTriple* pixels) {
    if (file_ == nullptr) fatal_error(kProgrammerConfusion, kCloseFailed);
    for (int32_t x = 0; x < x_resolution_; ++x) {
        const size_t at = static_cast<size_t>(x) * 3;
        line_[at] = component_byte(pixels[x].blue);
        line_[at + 1] = component_byte(pixels[x].green);
        line_[at + 2] = component_byte(pixels[x].red);
    }
    // A short write shows up in the stream's error flag, which close_image reports.
    if (!line_.empty()) std::fwrite(line_.data(), 1, line_.size(), file_);
}

void ImageWriter::close_image() {
    if (file_ == nullptr) return;
    std::FILE* file = file_;
    file_ = nullptr;
    const bool flushed = std::fflush(file) == 0;
    const bool clean = std::ferror(file) == 0;
    const bool closed = std::fclose(file) == 0;
    if (!flushed || !clean || !closed) fatal_error(kFileError, kCloseFailed);
}

}  // namespace vantrel
