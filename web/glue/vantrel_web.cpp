// The entry points the JavaScript module calls: one run of the program on a scene held in
// memory, its console kept as text, and each finished scanline handed to JavaScript together
// with the console text printed so far (at most ten times a second, so that a long console is
// not copied at every row); and a check of a scene, its result kept as JSON.
#include <emscripten.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>

#include "driver/driver.h"

namespace {

std::string console_text;  // of the last run, until the next one
std::string check_json;    // of the last check, until the next one

// A JSON string: quotes, backslashes and control bytes escaped; other bytes as they are (the
// module decodes the whole as UTF-8).
void append_json_string(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
}

std::string check_to_json(const vantrel::CheckResult& result, const std::string& console) {
    using vantrel::Diagnostic;
    std::string json = "{\"status\":" + std::to_string(result.status) + ",\"diagnostics\":[";
    bool first = true;
    for (const Diagnostic& d : result.diagnostics) {
        const bool error = d.severity == Diagnostic::Severity::kError;
        json += first ? "{" : ",{";
        first = false;
        json += error ? "\"severity\":\"error\"" : "\"severity\":\"warning\"";
        json += ",\"class\":" + std::to_string(d.error_class);
        // A warning has a kind and no code.
        json += ",\"code\":" + (error ? std::to_string(d.code) : std::string("null"));
        json += ",\"message\":";
        append_json_string(json, d.message);
        json += ",\"detail\":";
        append_json_string(json, d.detail);
        json += ",\"line\":" + std::to_string(d.word.line) +
                ",\"column\":" + std::to_string(d.word.column) +
                ",\"length\":" + std::to_string(d.word.length) + "}";
    }
    json += "],\"width\":" + std::to_string(result.width) +
            ",\"height\":" + std::to_string(result.height) +
            ",\"objects\":" + std::to_string(result.objects) +
            ",\"lamps\":" + std::to_string(result.lamps) +
            ",\"groups\":" + std::to_string(result.groups) + ",\"console\":";
    append_json_string(json, console);
    json += "}";
    return json;
}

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

// Checks the scene as --check does, without the added line, and keeps the result as JSON:
// { status, diagnostics: [{ severity, class, code, message, detail, line, column, length }],
//   width, height, objects, lamps, groups, console }. Opens and makes no file.
EMSCRIPTEN_KEEPALIVE int vantrel_web_check(const char* scene, int length, int argc,
                                           const char* const* argv) {
    std::istringstream in(std::string(scene, size_t(length)));
    std::ostringstream out;
    vantrel::RunOptions options;
    options.output_is_terminal = false;
    options.thread_count = 1;
    const vantrel::CheckResult result = vantrel::check(argc, argv, in, out, options);
    check_json = check_to_json(result, out.str());
    return result.status;
}

EMSCRIPTEN_KEEPALIVE const char* vantrel_web_check_data() {
    return check_json.data();
}

EMSCRIPTEN_KEEPALIVE int vantrel_web_check_size() {
    return int(check_json.size());
}

EMSCRIPTEN_KEEPALIVE const char* vantrel_web_console_data() {
    return console_text.data();
}

EMSCRIPTEN_KEEPALIVE int vantrel_web_console_size() {
    return int(console_text.size());
}

}  // extern "C"
