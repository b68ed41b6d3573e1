/*
 * Maps a file name's extension to an image format, builds the encoder for a format, and pushes
 * whole buffers to a descriptor it neither opens nor closes.
 */
#include "output/encoder.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/diagnostics.h"
#include "output/error_codes.h"
#include "output/png.h"
#include "output/tga.h"

namespace vantrel {

std::optional<ImageFormat> format_of_extension(std::string_view extension) {
    for (const ImageFormatName& name : kImageFormats) {
        // Equal lengths keep the index into name.extension in range below.
        if (name.extension.size() != extension.size()) continue;
        bool same = true;
        for (size_t i = 0; i < extension.size() && same; ++i) {
            // The cast matters because tolower is undefined for negative char values.
            same = std::tolower(static_cast<unsigned char>(extension[i])) == name.extension[i];
        }
        if (same) return name.format;
    }
    return std::nullopt;
}

void write_checked(int fd, const unsigned char* bytes, size_t count, const std::string& target,
                   const StopRequest* stop) {
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, count);
        if (written < 0) {
            // A FIFO whose reader stalls holds the write until a signal interrupts it.
            if (errno == EINTR) {
                throw_if_stopped(stop);
                continue;
            }
            // Saved first, since building the message may change errno.
            const int error_number = errno;
            fatal_error(kFileError, kWriteFailedCode,
                        "cannot write " + target + ": " + std::strerror(error_number));
        }
        // A write may take fewer bytes than asked: 1000 of 4096 leaves 3096 for the next pass.
        bytes += written;
        count -= size_t(written);
    }
}

std::unique_ptr<ImageEncoder> make_encoder(ImageFormat format, std::string target,
                                           const StopRequest* stop) {
    switch (format) {
        case ImageFormat::kPng:
            return std::make_unique<PngEncoder>(std::move(target), stop);
        case ImageFormat::kTga:
            // Leaves the switch for the TGA return below, which also ends the function for a value
            // matching no case.
            break;
    }
    return std::make_unique<TgaEncoder>(std::move(target), stop);
}

}  // namespace vantrel
