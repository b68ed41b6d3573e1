// The PNG format, for pictures that must open anywhere: 8-bit RGB, encoded with libpng as the
// rows arrive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "output/encoder.h"

namespace vantrel {

class PngEncoder : public ImageEncoder {
  public:
    PngEncoder(std::string target, const StopRequest* stop);
    ~PngEncoder() override;
    PngEncoder(const PngEncoder&) = delete;
    PngEncoder& operator=(const PngEncoder&) = delete;

    void begin(int fd, int32_t width, int32_t height) override;
    void write_row(const unsigned char* bgr) override;
    void finish() override;

    struct Library;  // libpng's state, kept out of this header

  private:
    [[noreturn]] void fail();

    std::string target_;
    const StopRequest* stop_;
    std::unique_ptr<Library> library_;
};

}  // namespace vantrel
