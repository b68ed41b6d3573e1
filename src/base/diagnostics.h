// Fatal errors and warnings. A failure anywhere is thrown as FatalError; only the driver's run
// prints it.
#pragma once

#include <cstdint>
#include <exception>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// Error classes select the message printed after the code.
enum ErrorClass : int {
    kIllegalParameter = 1,
    kTooFewParameters = 2,
    kIllegalObjectType = 3,
    kMallocFailure = 4,
    kSyntaxError = 5,
    kProgrammerConfusion = 6,
    kFileError = 7,
    kPatternNotFound = 8,
    kPatternAlreadyDefined = 9,
    kNoObserver = 10,
    kUndefinedParameter = 11,
    kNonHomogeneous = 12,
    kZeroIndex = 13,
    kIllegalColorInfo = 14,
    kNegativeParameter = 15,
    kZeroMultiplier = 16,
    kUndefinedName = 17,
    kLeftParenExpected = 18,
    kRightParenExpected = 19,
    kIllegalVector = 20,
    kIllegalColorTriple = 21,
    kIllegalOption = 22,
};

// Where a word of the scene stands: the line of its first byte, that byte's column (from 1)
// and the bytes from it to the word's last one, a comment inside the word included. Line 0: no
// word (nothing read yet, or not about the scene).
struct WordPlace {
    int64_t line = 0;
    int64_t column = 0;
    int64_t length = 0;
    bool operator==(const WordPlace&) const = default;
};

// The line is stamped by the scene reader for failures raised while the scene is read;
// afterwards it stays -1 and no line is printed.
struct FatalError : std::exception {
    FatalError(int error_class_, int code_, int64_t input_line_ = -1)
        : error_class(error_class_), code(code_), input_line(input_line_) {}
    const char* what() const noexcept override;

    int error_class;
    int code;
    int64_t input_line;  // 64 bits like the reader's count, so it never wraps
    std::string detail;  // an added line for the user; empty for none
    WordPlace word;      // the last word read, stamped with the line for an editor to mark
};

// A warning as data: what it prints, and the word it is about.
struct Warning {
    int kind = 1;             // 1: "obsolete option"
    std::string text;         // printed in parentheses on the next line; empty for none
    int64_t input_line = -1;  // printed before it while the scene is read
    WordPlace word;
};

[[noreturn]] void fatal_error(int error_class, int code);
[[noreturn]] void fatal_error(int error_class, int code, std::string detail);

// The message of a class, newline included.
std::string_view error_message(int error_class);

// Prints the diagnostic exactly as the user sees it.
void print_fatal_error(std::ostream& out, const FatalError& error);

// The message of a warning's kind, newline included.
std::string_view warning_message(int kind);

// Prints a warning as the console shows it and, when `kept` is given, keeps it there too (the
// run goes on either way).
void warning(std::ostream& out, const Warning& warning, std::vector<Warning>* kept = nullptr);

}  // namespace vantrel
