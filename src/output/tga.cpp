#include "output/tga.h"

#include <unistd.h>

#include <algorithm>

namespace vantrel {

std::vector<unsigned char> tga_header(int32_t x_resolution, int32_t y_resolution) {
    // Widths and heights are stored low byte first; only their low 16 bits fit.
    return {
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
}

void TgaEncoder::begin(int fd, int32_t width, int32_t height) {
    fd_ = fd;
    row_bytes_ = size_t(std::max(width, 0)) * 3;
    bytes_written_ = 0;
    gathered_.clear();
    gathered_.reserve(gather_bytes_ + row_bytes_);
    const std::vector<unsigned char> header = tga_header(width, height);
    write_checked(fd_, header.data(), header.size(), target_, stop_);
    bytes_written_ = header.size();
}

void TgaEncoder::write_row(const unsigned char* bgr) {
    if (gather_bytes_ == 0) {
        write_checked(fd_, bgr, row_bytes_, target_, stop_);
        bytes_written_ += row_bytes_;
        return;
    }
    gathered_.insert(gathered_.end(), bgr, bgr + row_bytes_);
    if (gathered_.size() >= gather_bytes_) flush();
}

void TgaEncoder::flush() {
    if (gathered_.empty()) return;
    try {
        write_checked(fd_, gathered_.data(), gathered_.size(), target_, stop_);
    } catch (...) {
        // Rows the failed write left whole still count.
        const off_t end = ::lseek(fd_, 0, SEEK_CUR);
        if (end >= 0) bytes_written_ = size_t(end);
        gathered_.clear();
        throw;
    }
    bytes_written_ += gathered_.size();
    gathered_.clear();
}

}  // namespace vantrel
