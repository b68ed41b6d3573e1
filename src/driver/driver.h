// The run of the program, from the banner to the statistics report.
#pragma once

#include <istream>
#include <ostream>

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

// One whole run: reads the scene from `in`, writes every message to `out`, renders the image.
// Returns the exit status: 0 after a complete run, 1 after a fatal error (already printed),
// 128 + the signal's number after a stop.
int run(int argc, const char* const* argv, std::istream& in, std::ostream& out,
        const RunOptions& options = {});

// Applies the options to the settings. Throws FatalError on a bad one, after printing the
// usage line to `out` for an unknown one.
void parse_command_line(int argc, const char* const* argv, RenderSettings& settings,
                        std::ostream& out);

}  // namespace vantrel
