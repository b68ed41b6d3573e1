// Fatal errors and warnings. A failure anywhere is thrown as FatalError; only the driver's run
// prints it.
#pragma once

#include <cstdint>
#include <exception>
#include <ostream>
#include <string>
#include <string_view>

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
};

// Codes raised in more than one place.
inline constexpr int kOutOfMemoryCode = 803;  // class 4: the scene outgrew the memory

[[noreturn]] void fatal_error(int error_class, int code);
[[noreturn]] void fatal_error(int error_class, int code, std::string detail);

// The message of a class, newline included.
std::string_view error_message(int error_class);

// Prints the diagnostic exactly as the user sees it.
void print_fatal_error(std::ostream& out, const FatalError& error);

// Prints a warning; kind 1 is "obsolete option". `text` may be empty for none.
void warning(std::ostream& out, int64_t input_line, int kind, std::string_view text);

}  // namespace vantrel
