#include "scene/tokenizer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <ios>
#include <new>
#include <system_error>
#include <utility>

#include "base/diagnostics.h"
#include "base/numeric.h"
#include "base/stop.h"
#include "scene/error_codes.h"

namespace vantrel {

namespace {

constexpr int kEndOfInput = -1;
constexpr int kCtrlZ = 0x1A;  // DOS end-of-file mark: nothing after it is read
constexpr size_t kMaxTokenLength = Token::kCapacity - 1;

// What a byte is to the reader. A CR and the end mark are word bytes to the general path (which
// has already joined CR LF into a newline and stopped at the mark); reading straight from the
// buffer leaves them, and comments, to it.
enum CharClass : uint8_t {
    kWordByte,
    kSpace,
    kNewline,
    kParenthesis,
    kCommentOpen,
    kCarriageReturnOrEnd,
};

constexpr std::array<CharClass, 256> make_char_classes() {
    std::array<CharClass, 256> classes{};
    for (auto& c : classes) c = kWordByte;
    for (char c : {' ', '\t', '=', ',', ';'}) classes[static_cast<unsigned char>(c)] = kSpace;
    classes['\n'] = kNewline;
    classes['{'] = kCommentOpen;
    classes['('] = kParenthesis;
    classes[')'] = kParenthesis;
    classes['\r'] = kCarriageReturnOrEnd;
    classes[kCtrlZ] = kCarriageReturnOrEnd;
    return classes;
}
constexpr std::array<CharClass, 256> kCharClasses = make_char_classes();

// The separators of the general path: a newline is one.
constexpr bool is_separator(CharClass kind) {
    return kind == kSpace || kind == kNewline;
}

constexpr std::array<char, 256> make_upper_case() {
    std::array<char, 256> upper{};
    for (int c = 0; c < 256; ++c) {
        upper[static_cast<size_t>(c)] =
            static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
    }
    return upper;
}
constexpr std::array<char, 256> kUpperCase = make_upper_case();

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Smallest magnitude whose narrowing to float rounds to infinity: FLT_MAX plus half an ulp.
constexpr double kFloatOverflow = 0x1.ffffffp+127;

}  // namespace

SceneInput::SceneInput(std::istream& stream) : stream_(stream) {}

// A stream that cannot be read (a folder, an I/O error) is the user's file error, not ours: the
// file buffer throws where a read fails, and the throw is turned into code 806.
bool SceneInput::refill() {
    if (stream_done_) return false;
    std::streambuf* buffer = stream_.rdbuf();
    std::streamsize count = 0;
    try {
        if (buffer) count = buffer->sgetn(buffer_, static_cast<std::streamsize>(kBufferSize));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const Interrupted&) {
        throw;
    } catch (const std::ios_base::failure& error) {
        // The library keeps errno in the code when it has one ("Is a directory").
        const bool has_errno = error.code().category() != std::iostream_category();
        fail_read(has_errno ? error.code().message() : error.what());
    } catch (const std::exception& error) {
        fail_read(error.what());
    }
    if (count <= 0) {
        stream_done_ = true;
        return false;
    }
    buffer_start_ += int64_t(filled_);
    position_ = 0;
    filled_ = static_cast<size_t>(count);
    return true;
}

void SceneInput::fail_read(std::string reason) {
    // Nothing more is read from a stream that failed.
    stream_done_ = true;
    buffer_start_ += int64_t(filled_);
    position_ = filled_ = 0;
    read_error_ = std::move(reason);
    fatal_error(kFileError, kUnreadableInputCode, "the scene could not be read: " + read_error_);
}

// One character of text input: CR LF reads as LF, Ctrl-Z ends the input, newlines are counted
// as they are consumed (a newline is never pushed back).
inline int SceneInput::get_char() {
    if (pushed_back_ >= 0) {
        const int c = pushed_back_;
        pushed_back_ = -1;
        return c;
    }
    if (position_ == filled_ && !refill()) {
        at_end_ = true;
        return kEndOfInput;
    }
    const unsigned char c = static_cast<unsigned char>(buffer_[position_++]);
    if (c == '\n') {
        ++line_;
        line_start_ = buffer_start_ + int64_t(position_);
        return c;
    }
    if (c == '\r') {
        // Looking ahead for the LF does not count as meeting the end of the input.
        if ((position_ < filled_ || refill()) && buffer_[position_] == '\n') {
            ++position_;
            ++line_;
            line_start_ = buffer_start_ + int64_t(position_);
            return '\n';
        }
        return c;
    }
    if (c == kCtrlZ) {
        stream_done_ = true;
        position_ = filled_;
        at_end_ = true;
        return kEndOfInput;
    }
    return c;
}

inline void SceneInput::unget_char(int c) {
    pushed_back_ = c;
}

void SceneInput::skip_separators() {
    for (;;) {
        const int c = get_char();
        if (c == kEndOfInput) return;
        if (!is_separator(kCharClasses[static_cast<size_t>(c)])) {
            unget_char(c);
            return;
        }
    }
}

// Entered after "{"; comments nest, and an open comment ends at the end of the input.
void SceneInput::skip_comment() {
    int64_t depth = 1;
    for (;;) {
        const int c = get_char();
        if (c == kEndOfInput) return;
        if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return;
        }
    }
}

bool SceneInput::read_token_in_buffer(Token& token) {
    if (pushed_back_ >= 0) return false;
    // Each byte is classed before it is taken, so that one the general path must see leaves
    // everything as it was.
    const auto class_at = [this](size_t p) {
        return kCharClasses[static_cast<unsigned char>(buffer_[p])];
    };
    size_t p = position_;
    int64_t line = line_;
    int64_t line_start = line_start_;
    for (;; ++p) {
        if (p == filled_) return false;
        const CharClass c = class_at(p);
        if (c == kNewline) {
            ++line;
            line_start = buffer_start_ + int64_t(p) + 1;
        } else if (c != kSpace) {
            if (c == kCommentOpen || c == kCarriageReturnOrEnd) return false;
            break;
        }
    }
    WordPlace place;
    place.line = line;
    place.column = buffer_start_ + int64_t(p) - line_start + 1;
    size_t n = 0;
    if (class_at(p) == kParenthesis) {
        token.text[n++] = buffer_[p++];
    } else {
        for (; n < kMaxTokenLength; ++p) {
            if (p == filled_) return false;
            const CharClass c = class_at(p);
            if (c != kWordByte) {
                if (c == kCommentOpen || c == kCarriageReturnOrEnd) return false;
                break;
            }
            token.text[n++] = kUpperCase[static_cast<unsigned char>(buffer_[p])];
        }
        // A separator after the word is taken with it; a parenthesis is the next word.
        if (n < kMaxTokenLength) {
            const CharClass c = class_at(p);
            if (is_separator(c)) ++p;
            if (c == kNewline) {
                ++line;
                line_start = buffer_start_ + int64_t(p);
            }
        }
    }
    token.text[n] = '\0';
    token.length = n;
    position_ = p;
    line_ = line;
    line_start_ = line_start;
    last_token_ = token;
    place.length = int64_t(n);  // the word's bytes follow each other here
    last_token_place_ = place;
    return true;
}

void SceneInput::read_token(Token& token) {
    if (read_token_in_buffer(token)) return;
    size_t n = 0;
    skip_separators();
    // Taken at the word's first byte, since a comment before it may hold newlines.
    WordPlace place;
    int64_t first_offset = 0;
    int64_t last_offset = 0;
    auto store = [&](int c) {
        last_offset = char_offset();
        if (n == 0) {
            first_offset = last_offset;
            place.line = line_;
            place.column = first_offset - line_start_ + 1;
        }
        token.text[n++] = static_cast<char>(c);
    };
    while (n < kMaxTokenLength) {
        const int c = get_char();
        if (c == kEndOfInput) break;
        const CharClass kind = kCharClasses[static_cast<size_t>(c)];
        if (is_separator(kind)) break;
        if (kind == kParenthesis) {
            if (n == 0) {
                store(c);
            } else {
                unget_char(c);  // it is the next token
            }
            break;
        }
        if (kind == kCommentOpen) {
            // A comment does not end a word: RAD{note}IUS is one token.
            skip_comment();
            skip_separators();
            continue;
        }
        store(kUpperCase[static_cast<size_t>(c)]);
    }
    token.text[n] = '\0';
    token.length = n;
    if (n > 0) {
        last_token_ = token;
        place.length = last_offset - first_offset + 1;
        last_token_place_ = place;
    }
}

namespace {

// Whether the digits (a point among them allowed) times ten to `exponent` are a whole number
// below 2^53 times or over a power of ten up to 10^22: both are then exact doubles, and one
// multiplication or division rounds the product correctly, as from_chars would.
bool exact_decimal(std::string_view digits, int64_t exponent, double& value) {
    constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    constexpr int64_t kLargestPower = 22;
    constexpr uint64_t kLargestExact = uint64_t(1) << 53;
    if (exponent < -kLargestPower || exponent > kLargestPower) return false;
    uint64_t whole = 0;
    for (const char c : digits) {
        if (c == '.') continue;
        whole = whole * 10 + uint64_t(c - '0');
        if (whole > kLargestExact) return false;
    }
    const auto magnitude = double(whole);
    value = exponent < 0 ? magnitude / kPowersOfTen[-exponent] : magnitude * kPowersOfTen[exponent];
    return true;
}

// A single-precision parameter's last check: its magnitude must fit a float.
double finish_number(double value, bool& ok) {
    if (std::fabs(value) >= kFloatOverflow) {
        ok = false;
        return 0.0;
    }
    return value;
}

}  // namespace

double parse_number_prefix(std::string_view text, bool& ok) {
    ok = true;
    // Validate the prefix: sign, digits with an optional point, optional exponent.
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const size_t mantissa_start = i;
    size_t integer_digits = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++integer_digits;
    size_t fraction_digits = 0;
    if (i < text.size() && text[i] == '.') {
        size_t j = i + 1;
        while (j < text.size() && is_digit(text[j])) ++j, ++fraction_digits;
        if (integer_digits > 0 || fraction_digits > 0) i = j;
    }
    if (integer_digits == 0 && fraction_digits == 0) return 0.0;
    const size_t mantissa_end = i;
    int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
        size_t j = i + 1;
        bool negative_exponent = false;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
            negative_exponent = text[j] == '-';
            ++j;
        }
        if (j < text.size() && is_digit(text[j])) {
            while (j < text.size() && is_digit(text[j])) {
                if (exponent < 100000) exponent = exponent * 10 + (text[j] - '0');
                ++j;
            }
            if (negative_exponent) exponent = -exponent;
            i = j;  // an E without digits is not part of the number
        }
    }

    // from_chars takes no leading '+'; the sign is applied afterwards.
    double value = 0.0;
    if (exact_decimal(text.substr(mantissa_start, mantissa_end - mantissa_start),
                      exponent - int64_t(fraction_digits), value)) {
        return finish_number(negative ? -value : value, ok);
    }
    const char* first = text.data() + mantissa_start;
    const char* last = text.data() + i;
    const auto result = std::from_chars(first, last, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // Overflow or underflow of a double: tell them apart by the decimal magnitude.
        int64_t magnitude = exponent;
        size_t k = mantissa_start;
        while (k < mantissa_end && (text[k] == '0' || text[k] == '.')) ++k;
        if (k == mantissa_end) return 0.0;  // all zeros: cannot overflow
        const size_t point = mantissa_start + integer_digits;
        magnitude += k < point ? int64_t(point - k) : -int64_t(k - point - 1);
        if (magnitude > 0) {
            ok = false;
            return 0.0;
        }
        value = 0.0;
    }
    return finish_number(negative ? -value : value, ok);
}

double SceneInput::read_number() {
    Token token;
    read_token(token);
    bool ok = true;
    const double value = parse_number_prefix(token.view(), ok);
    if (!ok) fatal_error(kIllegalParameter, kNumberTooLargeCode);
    return value;
}

float require_nonnegative(double value) {
    const float narrowed = float(value);
    if (narrowed < 0.0f) fatal_error(kNegativeParameter, kNegativeCode);
    return narrowed;
}

float require_unit_interval(double value) {
    const float narrowed = float(value);
    if (narrowed < 0.0f || narrowed > 1.0f) fatal_error(kIllegalColorInfo, kNotAFractionCode);
    return narrowed;
}

int32_t SceneInput::read_color_component() {
    const float value = require_unit_interval(read_number());
    return to_int(double(value) * 255.0f);
}

void SceneInput::expect_open_paren() {
    Token token;
    read_token(token);
    if (!(token == "(")) fatal_error(kLeftParenExpected, kNoOpenParenCode);
}

bool SceneInput::next_is_close_paren() {
    Token token;
    read_token(token);
    return token == ")";
}

void SceneInput::read_vector(Vector& v) {
    expect_open_paren();
    v.x = float(read_number());
    v.y = float(read_number());
    v.z = float(read_number());
    if (!next_is_close_paren()) fatal_error(kIllegalVector, kBadVectorCode);
}

void SceneInput::read_color_triple(ColorTriple& c) {
    expect_open_paren();
    c.red = read_color_component();
    c.green = read_color_component();
    c.blue = read_color_component();
    if (!next_is_close_paren()) fatal_error(kIllegalColorTriple, kBadColorTripleCode);
}

}  // namespace vantrel
