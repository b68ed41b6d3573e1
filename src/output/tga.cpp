#include "output/tga.h"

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
    const std::vector<unsigned char> header = tga_header(width, height);
    write_checked(fd_, header.data(), header.size(), target_, stop_);
}

void TgaEncoder::write_row(const unsigned char* bgr) {
    write_checked(fd_, bgr, row_bytes_, target_, stop_);
}

}  // namespace vantrel
