#include "base/escape.h"

#include <cstddef>

namespace vantrel {

namespace {

bool in(unsigned char c, unsigned char low, unsigned char high) {
    return c >= low && c <= high;
}

// Bytes of the well-formed UTF-8 sequence of two or more bytes that starts at `at`; 0 for
// none (an ASCII byte, a stray continuation byte, an overlong or cut-off sequence, a
// surrogate or a code point past U+10FFFF).
size_t utf8_sequence(std::string_view text, size_t at) {
    const auto byte = [&](size_t i) {
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
    };
    const unsigned char lead = byte(0);
    // The range of the second byte after each lead; later bytes are any continuation byte.
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (in(lead, 0xC2, 0xDF)) {
        length = 2;
    } else if (in(lead, 0xE0, 0xEF)) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (in(lead, 0xF0, 0xF4)) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (!in(byte(1), low, high)) return 0;
    for (size_t i = 2; i < length; ++i) {
        if (!in(byte(i), 0x80, 0xBF)) return 0;
    }
    return length;
}

void append_escaped(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
}

}  // namespace

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F) {
                append_escaped(out, c);
            } else {
                out += char(c);
            }
            ++i;
            continue;
        }
        const size_t length = utf8_sequence(text, i);
        if (length == 0) {
            if (c <= 0x9F) {
                append_escaped(out, c);
            } else {
                out += char(c);
            }
            ++i;
        } else if (c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            append_escaped(out, c);  // U+0080 to U+009F
            append_escaped(out, static_cast<unsigned char>(text[i + 1]));
            i += 2;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

}  // namespace vantrel
