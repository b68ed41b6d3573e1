// An image format as the writer sees it: the picture's rows in, the file's bytes out. Where the
// bytes go safely is PictureFile's part, so a new format is one encoder, one value of
// ImageFormat and one line of kImageFormats.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/settings.h"
#include "base/stop.h"

namespace vantrel {

class ImageEncoder {
  public:
    virtual ~ImageEncoder() = default;
    // Writes what precedes the rows to `fd`.
    virtual void begin(int fd, int32_t width, int32_t height) = 0;
    // One row of `width` pixels as blue, green, red bytes; rows come top first.
    virtual void write_row(const unsigned char* bgr) = 0;
    // Writes what follows the last row.
    virtual void finish() = 0;
};

struct ImageFormatName {
    std::string_view extension;  // lower case, with its dot
    ImageFormat format;
};
inline constexpr ImageFormatName kImageFormats[] = {
    {".tga", ImageFormat::kTga},
    {".png", ImageFormat::kPng},
};

// The format a file name's extension (any case) names, if any.
std::optional<ImageFormat> format_of_extension(std::string_view extension);

// The encoder of `format`. Its writes are checked (class 7, code 805, naming `target`) and
// end with Interrupted when `stop` is set while one waits (a FIFO nobody reads).
std::unique_ptr<ImageEncoder> make_encoder(ImageFormat format, std::string target,
                                           const StopRequest* stop);

// Writes all of `bytes` to `fd`, as the encoders do.
void write_checked(int fd, const unsigned char* bytes, size_t count, const std::string& target,
                   const StopRequest* stop);

}  // namespace vantrel
