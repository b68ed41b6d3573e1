// The lowest layer of the scene reader: buffered input, tokens and the typed readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <string_view>

#include "base/diagnostics.h"
#include "base/vector.h"

namespace vantrel {

// One token: at most 63 characters, upper case, NUL-terminated. Empty at end of input.
struct Token {
    static constexpr size_t kCapacity = 64;
    char text[kCapacity] = {};
    size_t length = 0;

    std::string_view view() const { return {text, length}; }
    bool operator==(std::string_view keyword) const { return view() == keyword; }
    bool empty() const { return length == 0; }
};

class SceneInput {
  public:
    // Reads from the stream's buffer in large blocks; the stream must outlive the reader.
    explicit SceneInput(std::istream& stream);

    // The line being read: 0 before reading, counted up by every newline consumed. 64 bits, so
    // no input is long enough to wrap it.
    int64_t input_line() const { return line_; }
    void set_input_line(int64_t line) { line_ = line; }
    // True once a read has met the end of the input (end of stream or a Ctrl-Z byte).
    bool at_end_of_input() const { return at_end_; }
    // The last word read and where it stands (line 0 before any), so that an error can name
    // what it was looking at: the line being read is often already the next one.
    const Token& last_token() const { return last_token_; }
    const WordPlace& last_token_place() const { return last_token_place_; }
    // The system's reason why reading the stream failed (class 7, code 806); empty before.
    const std::string& read_error() const { return read_error_; }

    void read_token(Token& token);
    // The token's longest numeric prefix; 0 when there is none. Class 1, code 1507, when the
    // magnitude does not fit a single-precision float.
    double read_number();
    void expect_open_paren();
    bool next_is_close_paren();
    void read_vector(Vector& v);
    void read_color_triple(ColorTriple& c);
    int32_t read_color_component();

  private:
    int get_char();  // -1 at end of input
    // Where the character get_char returned last stands in the input, from 0. A pushed-back
    // character is still the last one read from the buffer, so this holds for it too.
    int64_t char_offset() const { return buffer_start_ + int64_t(position_) - 1; }
    void unget_char(int c);
    void skip_separators();
    void skip_comment();
    // The common case of read_token, straight from the buffer: false, with nothing consumed,
    // when the word or the separators before it need the general path (a comment, a CR, a
    // Ctrl-Z, or the end of the buffer).
    bool read_token_in_buffer(Token& token);
    bool refill();
    [[noreturn]] void fail_read(std::string reason);

    std::istream& stream_;
    static constexpr size_t kBufferSize = 1 << 16;
    char buffer_[kBufferSize];
    size_t position_ = 0;
    size_t filled_ = 0;
    int pushed_back_ = -1;
    bool at_end_ = false;
    bool stream_done_ = false;
    int64_t line_ = 0;
    int64_t buffer_start_ = 0;  // offset of buffer_[0] in the input
    int64_t line_start_ = 0;    // offset of the first byte of the line being read
    std::string read_error_;
    Token last_token_;
    WordPlace last_token_place_;
};

// Narrowed to single precision; class 15, code 1502, when below 0 (negative zero passes).
float require_nonnegative(double value);
// Narrowed to single precision; class 14, code 1501, when outside 0..1.
float require_unit_interval(double value);

// The numeric prefix of a text (sign, digits, point, exponent), as the token reader and the
// command line read numbers. Returns 0 when there is none; `ok` is false when the magnitude
// does not fit a float.
double parse_number_prefix(std::string_view text, bool& ok);

}  // namespace vantrel
