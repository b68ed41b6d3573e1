// The entry points the JavaScript module calls: one run of the program on a scene held in
// memory, its console kept as text, and each finished scanline handed to JavaScript.
#include <emscripten.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "driver/driver.h"

namespace {

std::string console_text;  // of the last run, until the next one

EM_JS(void, report_scanline, (int row, int width, int height, const unsigned char* rgb), {
    if (Module["onScanline"]) {
        Module["onScanline"](row, height, HEAPU8.subarray(rgb, rgb + width * 3));
    }
});

// The picture's size as the run printed it before its first scanline; the row observer is
// told neither.
bool printed_resolution(const std::string& text, int& width, int& height) {
    static const std::string kLine = "Resolution defined for this run is: ";
    const size_t at = text.rfind(kLine);
    if (at == std::string::npos) return false;
    return std::sscanf(text.c_str() + at + kLine.size(), "%d wide by %d tall", &width,
                       &height) == 2;
}

}  // namespace

extern "C" {

// Runs the program with `argv` (argv[0] is the program's name) on `length` bytes of scene text,
// in the current folder. Returns the exit status.
EMSCRIPTEN_KEEPALIVE int vantrel_web_render(const char* scene, int length, int argc,
                                            const char* const* argv, int observe) {
    std::istringstream in(std::string(scene, size_t(length)));
    std::ostringstream out;
    vantrel::RunOptions options;
    options.output_is_terminal = false;
    options.thread_count = 1;  // built without threads
    if (observe) {
        int width = -1;
        int height = 0;
        options.row_observer = [&](int32_t row, const unsigned char* rgb) {
            if (width < 0 && !printed_resolution(out.str(), width, height)) return;
            report_scanline(row, width, height, rgb);
        };
    }
    const int status = vantrel::run(argc, argv, in, out, options);
    console_text = out.str();
    return status;
}

EMSCRIPTEN_KEEPALIVE const char* vantrel_web_console_data() {
    return console_text.data();
}

EMSCRIPTEN_KEEPALIVE int vantrel_web_console_size() {
    return int(console_text.size());
}

}  // extern "C"
