// PNG encoding of a finished picture, for pictures that must open anywhere.
#pragma once

#include <cstdint>
#include <string>

#include "base/stop.h"

namespace vantrel {

// Encodes the picture held as a TGA (18-byte header, then `height` rows of `width` blue,
// green, red pixels) in the file `tga_fd` as an 8-bit RGB PNG written to `png_fd`. False,
// with the reason, when a read, the encoder or a write fails, or when `stop` is set (a large
// picture takes seconds).
bool encode_png(int tga_fd, int32_t width, int32_t height, int png_fd, const StopRequest* stop,
                std::string& reason);

}  // namespace vantrel
