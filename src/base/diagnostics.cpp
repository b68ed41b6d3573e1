/*
 * Raises fatal errors and turns errors and warnings into console text. A thrown FatalError carries
 * its class, code and optional detail; the wording is looked up from the class only when what() or
 * print_fatal_error asks for it. Errors and warnings both print the input line first, if one is
 * known.
 */
#include "base/diagnostics.h"

#include <array>
#include <utility>

#include "base/escape.h"

namespace vantrel {

namespace {
// Indexed by ErrorClass, so the order must follow the enum: kSyntaxError is 5 and finds "syntax
// error". Entry 0 has no class of its own and serves as the fallback.
constexpr std::array<std::string_view, 23> kMessages = {
    "programmer stupidity error\n",
    "illegal parameter\n",
    "too few parameters\n",
    "illegal object type\n",
    "malloc failure\n",
    "syntax error\n",
    "programmer confusion error\n",
    "file error\n",
    "pattern not found\n",
    "pattern already defined\n",
    "no observer defined\n",
    "undefined parameter\n",
    "world contains non-homogenious object\n",
    "an index of refraction is 0\n",
    "illegal color_info value\n",
    "parameter should be >= 0\n",
    "a pattern multiplier is 0\n",
    "undefined name\n",
    "left paren expected\n",
    "right paren expected\n",
    "illegal vector structure\n",
    "illegal color triple\n",
    "illegal command line option\n",
};

void print_line_number(std::ostream& out, int64_t input_line) {
    if (input_line >= 0) out << "\nInput line number " << input_line << '\n';
}
}  // namespace

const char* FatalError::what() const noexcept {
    // Each view spans a whole string literal, so data() is null-terminated and valid for the life
    // of the program. The text keeps its trailing newline.
    return error_message(error_class).data();
}

void fatal_error(int error_class, int code) {
    throw FatalError(error_class, code);
}

void fatal_error(int error_class, int code, std::string detail) {
    FatalError error(error_class, code);
    error.detail = std::move(detail);
    throw error;
}

std::string_view error_message(int error_class) {
    // Classes such as 0, -1 or 23 fall back to entry 0 instead of indexing outside the table. A
    // new class needs the bound raised as well as a new message.
    if (error_class < 1 || error_class > 22) return kMessages[0];
    return kMessages[static_cast<size_t>(error_class)];
}

void print_fatal_error(std::ostream& out, const FatalError& error) {
    print_line_number(out, error.input_line);
    // The message brings its own newline, so a detail starts on a fresh line, indented by two
    // spaces.
    out << "\nFatal error code " << error.code << ": " << error_message(error.error_class);
    // The added line echoes words, paths and options as given: never raw to a terminal.
    if (!error.detail.empty()) out << "  " << escape_controls(error.detail) << '\n';
}

std::string_view warning_message(int kind) {
    return kind == 1 ? "obsolete option\n" : "programmer stupidity error\n";
}

void warning(std::ostream& out, const Warning& warning, std::vector<Warning>* kept) {
    print_line_number(out, warning.input_line);
    out << "Warning: " << warning_message(warning.kind);
    if (!warning.text.empty()) out << " (" << warning.text << ")\n";
    // Stores a copy, so the caller's warning need not outlive the call; null means print only.
    if (kept != nullptr) kept->push_back(warning);
}

}  // namespace vantrel
