// The entry points the JavaScript module calls: one run of the program on a scene held in
// memory, its console kept as text, and each finished scanline handed to JavaScript together
// with the console text printed so far (at most ten times a second, so that a long console is
// not copied at every row).
#include <emscripten.h>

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

EM_JS(void, report_console, (const char* text, int length), {
    if (Module["onConsole"]) {
        Module["onConsole"](HEAPU8.subarray(text, text + length));
    }
});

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
        double last_report = -1e9;
        options.row_observer = [&out, &last_report](int32_t row, int32_t width, int32_t height,
                                                     const unsigned char* rgb) {
            const double now = emscripten_get_now();
            if (row == 0 || now - last_report >= 100) {
                last_report = now;
                const std::string text = out.str();
                report_console(text.data(), int(text.size()));
            }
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
