// The run of the program, from the banner to the statistics report.
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "base/settings.h"
#include "base/stop.h"
#include "output/image_writer.h"

namespace vantrel {

struct RunOptions {
    bool output_is_terminal = false;          // cursor control only on a terminal
    unsigned thread_count = 0;                // 0: every CPU this process may run on
    ImageWriter::RowObserver row_observer{};  // told of every scanline written, if set
    // Where to tell a user at a terminal that the scene is awaited on standard input.
    std::ostream* input_prompt = nullptr;
    // Set by a stop signal; the run then ends with status 128 + its number, keeping what it
    // can. None: the run is never stopped.
    const StopRequest* stop = nullptr;
};

// One whole run: reads the scene from `in`, writes every message to `out`, renders the image
// (with --check, stops where check() does and adds check_summary()). Returns the exit status: 0
// after a complete run, 1 after a fatal error (already printed), 128 + the signal's number after a
// stop.
int run(int argc, const char* const* argv, std::istream& in, std::ostream& out,
        const RunOptions& options = {});

// One finding of a check: the run's fatal error (a run has at most one) or one of its warnings.
struct Diagnostic {
    enum class Severity { kError, kWarning };
    Severity severity = Severity::kError;
    int error_class = 0;  // a warning's kind
    int code = 0;         // 0 for a warning
    std::string message;  // the class's (or the kind's) message, without its newline
    std::string detail;   // an error's added line as printed; a warning's text
    WordPlace word;       // the word concerned; line 0 when it is about no place in the scene
};

struct CheckResult {
    // 0 when a run would go on to open its picture, 1 after an error, 128 + the signal's number
    // after a stop.
    int status = 1;
    std::vector<Diagnostic> diagnostics;  // the warnings in reading order, then the error
    // The picture's size once the scene and the options are applied; 0 before.
    int32_t width = 0;
    int32_t height = 0;
    // As far as the scene was read: primitives, lamps and BEGIN_BBOX lists.
    int64_t objects = 0;
    int64_t lamps = 0;
    int64_t groups = 0;
};

// Every step of a run up to opening its output file (reading, the command line, preparation,
// the observer, and the refusals the open makes first: 807, then 804 without a name), with
// the console text a run prints up to there, or its diagnostic. Creates no file. Errors that
// only tracing finds (603, 1002, 700, 701) are out of its reach.
CheckResult check(int argc, const char* const* argv, std::istream& in, std::ostream& out,
                  const RunOptions& options = {});

// The line --check adds after the run's text.
std::string check_summary(const CheckResult& result);

// Applies the options to the settings. Throws FatalError on a bad one, after printing the
// usage line to `out` for an unknown one.
void parse_command_line(int argc, const char* const* argv, RenderSettings& settings,
                        std::ostream& out);

}  // namespace vantrel
