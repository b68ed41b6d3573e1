/*
 * Turns rows of blue, green, red bytes into an 8-bit RGB PNG on a descriptor it is given and does
 * not close. The calls go begin, write_row once per row, then finish; libpng passes its output to
 * write_data as it goes. The methods and the libpng callbacks share one Library, where a callback
 * leaves the reason for a failure before jumping back to the method, which reports it through
 * fail. Without libpng the same calls are accepted and finish fails.
 */
#include "output/png.h"

#include "base/diagnostics.h"
#include "output/error_codes.h"

// A build without libpng (the WebAssembly page, which makes its PNGs in the browser) keeps
// every other format: a PNG fails once its rows are done, so they are kept as the partial
// picture, as with any failure at the close.
#if defined(VANTREL_NO_PNG) || !__has_include(<png.h>)

namespace vantrel {

struct PngEncoder::Library {};

PngEncoder::PngEncoder(std::string target, const StopRequest* stop)
    : target_(std::move(target)), stop_(stop) {}
PngEncoder::~PngEncoder() = default;
void PngEncoder::begin(int, int32_t, int32_t) {}
void PngEncoder::write_row(const unsigned char*) {}
void PngEncoder::finish() {
    fail();
}
void PngEncoder::fail() {
    fatal_error(kFileError, kWriteFailedCode,
                "cannot write " + target_ + ": this build has no PNG support");
}

}  // namespace vantrel

#else

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <vector>

namespace vantrel {

// libpng reports errors by a long jump back into the method that called it, so nothing with a
// destructor may live in the frames it jumps over: the row buffer lives here.
struct PngEncoder::Library {
    png_structp png = nullptr;
    png_infop info = nullptr;
    int fd = -1;
    const StopRequest* stop = nullptr;
    const char* failure = nullptr;
    int error_number = 0;
    std::vector<unsigned char> rgb;

    // Accepts null pointers, so an encoder whose begin never ran or failed early can still be
    // destroyed.
    ~Library() { png_destroy_write_struct(&png, &info); }
};

namespace {

void on_error(png_structp png, png_const_charp message) {
    auto* library = static_cast<PngEncoder::Library*>(png_get_error_ptr(png));
    if (library->failure == nullptr) library->failure = message;
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void write_data(png_structp png, png_bytep data, size_t length) {
    auto* library = static_cast<PngEncoder::Library*>(png_get_io_ptr(png));
    while (length > 0) {
        const ssize_t written = ::write(library->fd, data, length);
        // An interrupted write is retried unless a stop is requested; then it counts as a failure,
        // and fail checks the stop first.
        if (written < 0 && errno == EINTR && !stop_requested(library->stop)) continue;
        if (written <= 0) {
            library->error_number = written < 0 ? errno : EIO;
            png_error(png, "write failed");
        }
        // A write may take only part: with 100 bytes to go and 60 taken, the next turn offers the
        // last 40.
        data += written;
        length -= size_t(written);
    }
}

// Nothing is buffered here, but a null callback would make libpng fall back to its own stdio
// flush.
void flush_data(png_structp) {}

}  // namespace

PngEncoder::PngEncoder(std::string target, const StopRequest* stop)
    : target_(std::move(target)), stop_(stop), library_(std::make_unique<Library>()) {}

PngEncoder::~PngEncoder() = default;

void PngEncoder::fail() {
    throw_if_stopped(stop_);
    const Library& library = *library_;
    // The system's error text wins over libpng's message, which for a failed write is only "write
    // failed".
    const std::string reason = library.error_number != 0
                                   ? std::strerror(library.error_number)
                                   : (library.failure != nullptr ? library.failure : "PNG error");
    fatal_error(kFileError, kWriteFailedCode, "cannot write " + target_ + ": " + reason);
}

void PngEncoder::begin(int fd, int32_t width, int32_t height) {
    Library& library = *library_;
    library.fd = fd;
    library.stop = stop_;
    library.rgb.assign(size_t(std::max(width, 0)) * 3, 0);
    library.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &library, on_error, on_warning);
    library.info = library.png != nullptr ? png_create_info_struct(library.png) : nullptr;
    // Covers both failed creations, and must come before setjmp, which needs a valid png.
    if (library.info == nullptr) {
        library.failure = "out of memory";
        fail();
    }
    if (setjmp(png_jmpbuf(library.png))) fail();
    png_set_write_fn(library.png, &library, write_data, flush_data);
    png_set_IHDR(library.png, library.info, png_uint_32(width), png_uint_32(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(library.png, library.info);
}

void PngEncoder::write_row(const unsigned char* bgr) {
    Library& library = *library_;
    unsigned char* rgb = library.rgb.data();
    // Swaps the outer bytes of each pixel: 10, 20, 30 becomes 30, 20, 10. The row must hold width
    // * 3 bytes.
    for (size_t x = 0; x < library.rgb.size(); x += 3) {
        rgb[x] = bgr[x + 2];
        rgb[x + 1] = bgr[x + 1];
        rgb[x + 2] = bgr[x];
    }
    // Set again in each method, because a jump into a frame that has returned is undefined.
    if (setjmp(png_jmpbuf(library.png))) fail();
    png_write_row(library.png, rgb);
}

void PngEncoder::finish() {
    Library& library = *library_;
    if (setjmp(png_jmpbuf(library.png))) fail();
    png_write_end(library.png, library.info);
}

}  // namespace vantrel

#endif
