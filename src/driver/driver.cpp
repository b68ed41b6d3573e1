#include "driver/driver.h"

#include <sys/resource.h>

#include <cctype>
#include <chrono>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/console.h"
#include "base/diagnostics.h"
#include "base/error_codes.h"
#include "base/escape.h"
#include "base/statistics.h"
#include "driver/error_codes.h"
#include "driver/scene_preparation.h"
#include "driver/signals.h"
#include "output/encoder.h"
#include "output/image_writer.h"
#include "render/render.h"
#include "render/worker_pool.h"
#include "scene/read_state.h"
#include "scene/scene_reader.h"
#include "scene/tokenizer.h"

namespace vantrel {

namespace {

// --antialias takes at most this many samples across a pixel.
constexpr int kMaxSamples = 8;

bool address_space_limited() {
    rlimit limit{};
    return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

// The result points into the argument's own characters, so it is valid only as long as they are.
// The cast is needed because isspace is undefined for the negative values a plain char may hold.
std::string_view skip_leading_space(const char* text) {
    std::string_view view(text);
    while (!view.empty() && std::isspace(static_cast<unsigned char>(view.front()))) {
        view.remove_prefix(1);
    }
    return view;
}

// The leading decimal integer of an argument (sign and digits; none gives 0), saturated to
// 64 bits so that any length of digits is defined.
int64_t leading_integer(const char* text) {
    std::string_view view = skip_leading_space(text);
    bool negative = false;
    if (!view.empty() && (view.front() == '+' || view.front() == '-')) {
        negative = view.front() == '-';
        view.remove_prefix(1);
    }
    int64_t value = 0;
    for (char c : view) {
        if (c < '0' || c > '9') break;
        // Past this bound further digits are passed over without being added, so the
        // multiplication cannot overflow. The value is then no longer the number written, but it
        // is still far above 32767, which the callers refuse. It also stays within what negation
        // can take.
        if (value < (INT64_MAX - 9) / 10) value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

// Ties an option's name to the settings field it fills, by pointer to member, and to its two error
// codes, so that -xres and -yres can share read_resolution().
struct IntegerOption {
    std::string_view name;
    int32_t RenderSettings::*field;
    int missing_code;
    int bad_code;
};

// The added line of a refused value: what the option takes, and what it was given.
[[noreturn]] void refuse_value(int code, std::string_view option, std::string_view takes,
                               const char* value) {
    // This must not come back: the option readers have no return after a refusal and would go on
    // to store the refused value.
    fatal_error(kNegativeParameter, code,
                std::string(option) + " takes " + std::string(takes) + ", not \"" + value + "\"");
}

// -xres, -yres and -foclen keep their old reading: the integer the value starts with.
constexpr std::string_view kLeadingInteger =
    "the leading integer of its value (1e3 is 1), from 1 to 32767";

void read_resolution(const char* value, const IntegerOption& option, RenderSettings& settings) {
    const int64_t number = leading_integer(value);
    // Compared in 64 bits before narrowing, since 4294967297 cut to 32 bits would pass as 1. A
    // value without leading digits, such as "abc", arrives as 0 and is refused by the same test.
    if (number < 1 || number > kMaxResolution) {
        refuse_value(option.bad_code, option.name, kLeadingInteger, value);
    }
    settings.*option.field = int32_t(number);
}

void read_aspect(const char* value, RenderSettings& settings) {
    bool fits = true;
    // Only leading white space is skipped here; the number may be followed by other text, as only
    // a prefix is parsed. The tests below are written as "not above 0" rather than "0 or less" so
    // that a NaN, which compares false with everything, is refused too.
    const double number = parse_number_prefix(skip_leading_space(value), fits);
    // A value that narrows to 0 would leave the view without width, so it is refused as well.
    if (!fits || !(number > 0.0) || !(float(number) > 0.0f)) {
        refuse_value(kBadAspectOrFocalLengthCode, "-aspect",
                     "a number above 0 within single precision", value);
    }
    settings.aspect = float(number);
}

void read_focal_length(const char* value, RenderSettings& settings) {
    const int64_t number = leading_integer(value);
    // The limit is the one used for the picture size. Whole numbers in that range are exact in
    // single precision, so the conversion below loses nothing.
    if (number < 1 || number > kMaxResolution) {
        refuse_value(kBadAspectOrFocalLengthCode, "-foclen",
                     "the leading integer of its value (1e3 is 1, 35.7 is 35), from 1 to 32767",
                     value);
    }
    settings.focal_length = float(number);
}

// "--antialias N": N x N rays per pixel. Our own option, so it is strict: one digit and
// nothing else (no sign, space, leading zero or fraction).
void read_antialias(const char* value, RenderSettings& settings) {
    const std::string_view text(value);
    // The length is tested first, so an empty value is refused before its first character is
    // looked at. The limit is also spelled out in the message below and in the help text, and a
    // limit above 9 could not be written in the one digit accepted here.
    if (text.size() != 1 || text[0] < '1' || text[0] > '0' + kMaxSamples) {
        refuse_value(kBadSamplesCode, "--antialias", "one digit from 1 to 8 and nothing else",
                     value);
    }
    settings.antialias = text[0] - '0';
}

// A PNG has no picture without columns or rows (a TGA has): refused before the file is made.
void check_png_size(const RenderSettings& settings) {
    // -xres and -yres refuse anything below 1, so an empty size seen here did not come from the
    // command line. The name may still be unset at this point, because it is required only after
    // this check; hence the empty fallback in the message.
    if (settings.output_format != ImageFormat::kPng) return;
    if (settings.x_resolution > 0 && settings.y_resolution > 0) return;
    fatal_error(kFileError, kEmptyPngCode,
                "cannot write " + settings.output_name.value_or("") +
                    ": a PNG cannot hold a picture without columns or rows, and this one is " +
                    std::to_string(settings.x_resolution) + " wide by " +
                    std::to_string(settings.y_resolution) + " tall");
}

// Seconds since `since`.
double seconds_since(std::chrono::steady_clock::time_point since) {
    // The steady clock does not jump when the system time is set, so a phase cannot come out
    // negative or hours long.
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - since;
    return elapsed.count();
}

// "--output PATH": the path as given, in the format its extension names.
void read_output(const char* value, RenderSettings& settings) {
    const std::string path(value);
    // The dot counts only inside the last path component and not as its first character. In
    // "out/x.png" the name starts at 4 and the dot is at 5, giving ".png"; "a.b/picture" has its
    // dot at 1, before the name at 4, and ".png" alone has it at the start of the name, so neither
    // has an extension.
    const size_t name_start = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
    const size_t dot = path.rfind('.');
    const std::optional<ImageFormat> format = dot != std::string::npos && dot > name_start
                                                  ? format_of_extension(path.substr(dot))
                                                  : std::nullopt;
    if (!format) {
        fatal_error(kIllegalOption, kUnknownFormatCode,
                    "--output takes a path ending in .tga or .png, not \"" + path + "\"");
    }
    // Format and name are stored together, and only once the extension is known, so a refused path
    // leaves both as they were.
    settings.output_format = *format;
    settings.output_name = path;
}

// Finds an exact match at any position after the program name, even where another option would
// take it as its value: "-xres --help" shows the help.
bool has_argument(int argc, const char* const* argv, std::string_view wanted) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == wanted) return true;
    }
    return false;
}

// The limits, defaults and error codes in this text are typed out, not taken from the constants,
// so a change to one of those has to be made here as well.
void print_help(std::ostream& out, const char* program) {
    out << "Usage: " << escape_controls(program)
        << " [-xres n] [-yres n] [-aspect n] [-foclen n] [--output PATH] [--antialias N]"
           " [--timings] [--check] < scene\n"
           "\n"
           "Renders the scene read from standard input and writes the picture named by its\n"
           "FILE_NAME statement (an uncompressed 24-bit TGA), or by --output.\n"
           "\n"
           "  -xres n         picture width, 1 to 32767 (overrides X_RES)\n"
           "  -yres n         picture height, 1 to 32767 (overrides Y_RES)\n"
           "  -aspect n       aspect ratio, above 0 (overrides ASPECT)\n"
           "  -foclen n       focal length, 1 to 32767 (overrides FOC_LENGTH)\n"
           "  --output PATH   write the picture to PATH as given; .tga or .png\n"
           "  --antialias N   smooth edges: each pixel averages N x N rays, N a digit 1 to 8\n"
           "  --timings       add a line with the time of each phase (read, prepare, index,\n"
           "                  trace) to the report\n"
           "  --check         do everything a run does before it opens the picture (read the\n"
           "                  scene, apply the options, prepare, set up the observer), print\n"
           "                  what it prints and one line more, write nothing; exit 0 or 1.\n"
           "                  Errors only tracing finds (603, 1002, 700, 701) go unseen\n"
           "  --help          show this help and stop\n"
           "  --version       show the version and stop\n"
           "\n"
           "-xres, -yres and -foclen take the leading integer of their value and ignore the\n"
           "rest: 1e3 is 1, 35.7 is 35, 640px is 640.\n"
           "\n"
           "Options are applied after the scene is read. Every CPU the process may run on is\n"
           "used (taskset -c 0 renders on one); the picture is the same whatever their number.\n";
}

void print_version(std::ostream& out) {
    out << "Vantrel 1.5\n";
}

// The version number stands here and in print_version(); the two have to be changed together.
void print_banner(std::ostream& out) {
    out << "\nVantrel: a batch ray tracer for keyword scenes\nVersion 1.5 TARGA\n\n";
    out << "Ported to 32-bit protected mode with 24-bit TARGA output.\n";
    out << "This version writes out a 24 bit TARGA type 2 (uncompressed) file ONLY.\n";
    out << "It is NOT compatible with previous Vantrel postprocessor programs.\n";
    out << "Color space resolution is 16 Million colors.\n\n";
}

// The format must take exactly one double. snprintf returns the length the full text would have
// had, so the count is capped at 63 to keep the write inside the buffer; a negative return is a
// formatting error and prints nothing.
void print_float(std::ostream& out, const char* format, double value) {
    char text[64];
    const int length = std::snprintf(text, sizeof text, format, value);
    if (length > 0) out.write(text, std::min<int>(length, int(sizeof text) - 1));
}

// What a trace that did not complete left behind, for the closing lines.
struct UnfinishedTrace {
    std::optional<std::string> partial;   // where the finished scanlines were kept
    std::optional<std::string> complete;  // where a picture that missed its target was kept
    int32_t rows = 0;
    int32_t height = 0;
};

// What the steps before the output file make: the scene ready to trace, and what the report
// and the check want to know of them.
struct PreparedRun {
    RenderSettings settings;
    RunStatistics stats;
    Scene scene;
    View view;
    bool settings_final = false;  // the scene and the options are both applied
    double read_seconds = 0.0;
    double prepare_seconds = 0.0;
};

// Every step of a run before its output file is opened, with their console lines: the banner,
// reading the scene, the options, preparation, the observer; then what the open would refuse
// first (a PNG without rows or columns, no name). Warnings are kept in `warnings` when given.
void prepare_run(int argc, const char* const* argv, std::istream& in, Console& console,
                 const RunOptions& options, std::vector<Warning>* warnings, PreparedRun& run) {
    std::ostream& out = console.out;
    console.clear_screen();
    print_banner(out);
    // Everything so far is on the screen before the read may wait for the user.
    out.flush();
    if (options.input_prompt != nullptr) {
        *options.input_prompt << "Reading the scene from standard input (end it with Ctrl-D; "
                                 "--help lists the options).\n";
        options.input_prompt->flush();
    }

    RenderSettings& settings = run.settings;
    const auto read_start = std::chrono::steady_clock::now();
    {
        // The reader's state refers to the scene, settings and statistics inside `run`, so
        // whatever was read before an error stays there for the caller. The input and the state
        // themselves are gone before the options are applied.
        SceneInput input(in);
        ReadState state{input, run.scene, settings, run.stats, out};
        state.stop = options.stop;
        state.warnings = warnings;
        read_world(state);
    }
    // The options come after the scene so that they override its statements. The flag is set only
    // once they have all been accepted: a refused option throws past it, and check() then reports
    // no picture size.
    parse_command_line(argc, argv, settings, out);
    run.settings_final = true;
    run.read_seconds = seconds_since(read_start);

    const auto prepare_start = std::chrono::steady_clock::now();
    // Needs the final settings, so it cannot move above the options. The view it returns is only
    // the starting point from which setup_observer() makes the one used for tracing.
    const View constants = prepare_scene(run.scene, settings);

    out << "Resolution defined for this run is: " << settings.x_resolution << " wide by "
        << settings.y_resolution << " tall.\n\r";
    print_float(out, "Aspect Ratio defined for this run is: %.3f\n\r\n", settings.aspect);
    out << "Standard in closed.\n\r";

    run.view = setup_observer(constants, run.scene);
    out << "Observer has been located and setup.\n\r";
    run.prepare_seconds = seconds_since(prepare_start);

    // The first of these to throw decides the error code when both would refuse the run.
    check_png_size(settings);
    require_output_name(settings.output_name);
}

// The run proper: the steps above, then the trace and the report.
void read_trace_and_report(int argc, const char* const* argv, std::istream& in, Console& console,
                           const RunOptions& options, UnfinishedTrace& unfinished) {
    std::ostream& out = console.out;
    // The render's threads start while the scene is read, unless the address space is
    // limited: a thread's first allocation reserves 64 MiB of it for its heap, which the scene
    // may need.
    const unsigned threads = options.thread_count != 0 ? options.thread_count : available_cpus();
    std::optional<WorkerPool> pool;
    if (!address_space_limited()) pool.emplace(render_threads(threads));
    PreparedRun run;
    prepare_run(argc, argv, in, console, options, nullptr, run);
    if (!pool) pool.emplace(render_threads(threads));
    const RenderSettings& settings = run.settings;
    RunStatistics& stats = run.stats;
    const Scene& scene = run.scene;
    const View& view = run.view;
    const double read_seconds = run.read_seconds;
    const double prepare_seconds = run.prepare_seconds;

    ImageWriter image;
    TracePhases phases;
    std::chrono::steady_clock::time_point start;
    {
        image.set_row_observer(options.row_observer);
        image.set_stop(options.stop);
        image.open_image(settings.output_name, settings.x_resolution, settings.y_resolution,
                         settings.output_format);
        out << "Now beginning screen trace."
            << "\n\n";
        out.flush();

        start = std::chrono::steady_clock::now();
        try {
            trace_screen(scene, settings, view, image, stats, console, *pool, options.stop,
                         &phases);
            pool->close();
            image.close_image();
        } catch (...) {
            unfinished.partial = image.keep_partial();
            unfinished.rows = image.rows_written();
            unfinished.height = settings.y_resolution;
            unfinished.complete = image.kept_complete();
            throw;
        }
    }
    const double trace_seconds = seconds_since(start);

    console.clear_screen();
    out << "Screen trace is now complete.\n";
    print_float(out, "Time for Trace = %.1f seconds.\n\n", trace_seconds);
    print_statistics(out, stats, settings, console.is_terminal);
    if (settings.report_timings) {
        // The trace phase holds the writing of the picture, which goes on beside it.
        char text[160];
        std::snprintf(text, sizeof text,
                      "\nTimings: read %.3f s, prepare %.3f s, index %.3f s, trace %.3f s\n",
                      read_seconds, prepare_seconds, phases.index_seconds,
                      trace_seconds - phases.index_seconds);
        out << text;
    }
    out << '\a';
    out << '\a';
    out.flush();
}

}  // namespace

// Options are applied from left to right straight into the settings, so the last of a repeated
// option wins, and those before a refused one stay applied when it throws. --help and --version
// are not known here: run() answers them before any parsing, while a direct call with one of them
// ends as an unknown option.
void parse_command_line(int argc, const char* const* argv, RenderSettings& settings,
                        std::ostream& out) {
    static constexpr IntegerOption kXres{"-xres", &RenderSettings::x_resolution, kMissingXresCode,
                                         kBadXresCode};
    static constexpr IntegerOption kYres{"-yres", &RenderSettings::y_resolution, kMissingYresCode,
                                         kBadYresCode};
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        // Moves the loop's own index on, so the value is not read again as an option. Whatever
        // comes next is taken, even if it looks like an option: in "-xres -yres 5" the value is
        // "-yres", which reads as 0 and is refused.
        auto value = [&](int missing_code) {
            if (i + 1 >= argc) {
                fatal_error(kTooFewParameters, missing_code,
                            std::string(argument) + " needs a value after it");
            }
            return argv[++i];
        };
        if (argument == kXres.name) {
            read_resolution(value(kXres.missing_code), kXres, settings);
        } else if (argument == kYres.name) {
            read_resolution(value(kYres.missing_code), kYres, settings);
        } else if (argument == "-aspect") {
            read_aspect(value(kMissingAspectCode), settings);
        } else if (argument == "-foclen") {
            read_focal_length(value(kMissingFocalLengthCode), settings);
        } else if (argument == "--output") {
            read_output(value(kMissingOutputCode), settings);
        } else if (argument == "--antialias") {
            read_antialias(value(kMissingSamplesCode), settings);
        } else if (argument == "--timings") {
            settings.report_timings = true;
        } else if (argument == "--check") {
            // run() has seen it already: the run stops before the picture.
        } else {
            out << "Usage: " << (argc > 0 ? argv[0] : "vantrel")
                << " [-xres n] [-yres n] [-aspect n] [-foclen n]\n\n";
            std::string detail = "\"";
            detail.append(argument).append("\" is not an option (--help lists them)");
            fatal_error(kIllegalOption, kUnknownOptionCode, std::move(detail));
        }
    }
}

CheckResult check(int argc, const char* const* argv, std::istream& in, std::ostream& out,
                  const RunOptions& options) {
    Console console{out, options.output_is_terminal};
    CheckResult result;
    std::vector<Warning> warnings;
    // Holds the error past the block below. The PreparedRun ends with that block, so the scene is
    // destroyed before the diagnostics are built, and everything the result needs from it is
    // copied out first.
    std::optional<FatalError> failure;
    {
        PreparedRun run;
        try {
            prepare_run(argc, argv, in, console, options, &warnings, run);
            result.status = 0;
        } catch (const FatalError& error) {
            failure = error;
        } catch (const std::bad_alloc&) {
            failure = FatalError(kMallocFailure, kOutOfMemoryCode);
        } catch (const Interrupted& interrupted) {
            out << "\nInterrupted by " << signal_name(interrupted.signal) << ".\n";
            // An interrupt from the keyboard, signal 2, gives 130. A status above 1 also tells
            // run() to leave out the summary line.
            result.status = 128 + interrupted.signal;
        }
        // Without this test a failed read or a refused option would report a size that was never
        // settled. The counts below are copied in every case, as they describe how far the reading
        // came.
        if (run.settings_final) {
            result.width = run.settings.x_resolution;
            result.height = run.settings.y_resolution;
        }
        result.objects = run.stats.object_count;
        result.lamps = run.stats.lamp_count;
        result.groups = run.stats.group_count;
    }
    // A message without a newline is kept whole, since find() then returns npos and substr() takes
    // everything.
    auto without_newline = [](std::string_view message) {
        return std::string(message.substr(0, message.find('\n')));
    };
    // The warnings go in before the error, so that the error is the last entry; check_summary()
    // relies on that to find it.
    for (const Warning& w : warnings) {
        result.diagnostics.push_back({Diagnostic::Severity::kWarning, w.kind, 0,
                                      without_newline(warning_message(w.kind)), w.text, w.word});
    }
    if (failure) {
        print_fatal_error(out, *failure);
        // An error with no word read (an empty scene) is marked on the line being read.
        WordPlace word = failure->word;
        if (word.line == 0 && failure->input_line > 0) word.line = failure->input_line;
        result.diagnostics.push_back({Diagnostic::Severity::kError, failure->error_class,
                                      failure->code,
                                      without_newline(error_message(failure->error_class)),
                                      escape_controls(failure->detail), word});
    }
    out.flush();
    return result;
}

// Meant for a status of 0 or 1. A status of 1 comes with an error as the last diagnostic, but a
// stopped check may have no diagnostics at all, and back() on an empty list is undefined; run()
// returns before calling this for a stop.
std::string check_summary(const CheckResult& result) {
    // Adds the plural s except for exactly one: "0 lamps", "1 lamp", "2 lamps".
    auto count = [](int64_t n, const char* noun) {
        return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
    };
    if (result.status != 0) {
        const Diagnostic& error = result.diagnostics.back();
        return "Scene checked: fatal error code " + std::to_string(error.code) +
               "; no picture would be made.\n";
    }
    return "Scene checked: " + count(result.objects, "object") + ", " +
           count(result.lamps, "lamp") + ", " + count(result.groups, "group") +
           "; the picture would be " + std::to_string(result.width) + " x " +
           std::to_string(result.height) + ".\n";
}

int run(int argc, const char* const* argv, std::istream& in, std::ostream& out,
        const RunOptions& options) {
    // Questions about the program are answered before anything is read.
    if (has_argument(argc, argv, "--help")) {
        print_help(out, argc > 0 ? argv[0] : "vantrel");
        out.flush();
        return 0;
    }
    // Tested after --help and before --check, so with several of them given, help wins over the
    // version and both win over a check.
    if (has_argument(argc, argv, "--version")) {
        print_version(out);
        out.flush();
        return 0;
    }
    if (has_argument(argc, argv, "--check")) {
        const CheckResult result = check(argc, argv, in, out, options);
        // A stop says so itself; there is nothing to sum up.
        if (result.status > 1) return result.status;
        out << check_summary(result);
        out.flush();
        return result.status;
    }
    Console console{out, options.output_is_terminal};
    // Declared outside the try so that what the trace left behind can still be read after the
    // exception has been caught.
    UnfinishedTrace unfinished;
    // Stands for both kinds of error below; only a stop replaces it.
    int status = 1;
    try {
        read_trace_and_report(argc, argv, in, console, options, unfinished);
        return 0;
    } catch (const FatalError& error) {
        print_fatal_error(out, error);
    } catch (const std::bad_alloc&) {
        print_fatal_error(out, FatalError(kMallocFailure, kOutOfMemoryCode));
    } catch (const Interrupted& interrupted) {
        out << "\nInterrupted by " << signal_name(interrupted.signal) << ".\n";
        status = 128 + interrupted.signal;
    }
    // Comes after the message that says why the run ended. Neither path is set when the run failed
    // before tracing began, and then nothing is added.
    if (unfinished.partial) {
        out << "Partial picture: " << unfinished.rows << " of " << unfinished.height
            << " scanlines kept in " << escape_controls(*unfinished.partial) << "\n";
    }
    if (unfinished.complete) {
        out << "The whole picture is kept in " << escape_controls(*unfinished.complete) << "\n";
    }
    out.flush();
    return status;
}

}  // namespace vantrel
