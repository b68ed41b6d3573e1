#include "output/png.h"

// A build without libpng (the WebAssembly page, which makes its PNGs in the browser) keeps
// every other format.
#if defined(VANTREL_NO_PNG) || !__has_include(<png.h>)

namespace vantrel {

bool encode_png(int, int32_t, int32_t, int, const StopRequest*, std::string& reason) {
    reason = "this build has no PNG support";
    return false;
}

}  // namespace vantrel

#else

#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <vector>

#include "output/tga.h"

namespace vantrel {

namespace {

// What the callbacks share with the encoder. libpng reports errors by a long jump back into
// encode_png, so nothing with a destructor may live in the frames it jumps over.
struct PngContext {
    int fd = -1;
    const StopRequest* stop = nullptr;
    const char* failure = nullptr;
    int error_number = 0;
};

void on_error(png_structp png, png_const_charp message) {
    auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
    if (context->failure == nullptr) context->failure = message;
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void write_data(png_structp png, png_bytep data, size_t length) {
    auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
    while (length > 0) {
        const ssize_t written = ::write(context->fd, data, length);
        if (written < 0 && errno == EINTR && !stop_requested(context->stop)) continue;
        if (written <= 0) {
            context->error_number = errno;
            context->failure = "write failed";
            png_error(png, "write failed");
        }
        data += written;
        length -= size_t(written);
    }
}

void flush_data(png_structp) {}

}  // namespace

bool encode_png(int tga_fd, int32_t width, int32_t height, int png_fd, const StopRequest* stop,
                std::string& reason) {
    PngContext context;
    context.fd = png_fd;
    context.stop = stop;
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, on_error, on_warning);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        reason = "out of memory";
        return false;
    }
    const size_t row_bytes = size_t(width) * 3;
    std::vector<unsigned char> row(row_bytes);  // sized before the jump point, never after
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        reason = context.error_number != 0 ? std::strerror(context.error_number)
                                           : (context.failure ? context.failure : "PNG error");
        return false;
    }
    png_set_write_fn(png, &context, write_data, flush_data);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < height; ++y) {
        if (stop_requested(stop)) png_error(png, "interrupted");
        const off_t at = off_t(kTgaHeaderSize) + off_t(row_bytes) * y;
        size_t done = 0;
        while (done < row_bytes) {
            const ssize_t got =
                ::pread(tga_fd, row.data() + done, row_bytes - done, at + off_t(done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                context.error_number = got < 0 ? errno : EIO;
                png_error(png, "read failed");
            }
            done += size_t(got);
        }
        for (size_t x = 0; x < row_bytes; x += 3) std::swap(row[x], row[x + 2]);  // BGR to RGB
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace vantrel

#endif
