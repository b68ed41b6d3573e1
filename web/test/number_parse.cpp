// Parses a fixed, generated set of decimal numbers with std::from_chars and prints, per text,
// the error, the characters taken and the exact bits of the value. Built natively (the C++
// library's own from_chars) and with Emscripten (web/glue/float_from_chars.cpp), the two
// outputs must be the same.
#include <charconv>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

uint64_t state = 0x9e3779b97f4a7c15u;

uint64_t next() {  // splitmix64: the same sequence everywhere
    uint64_t z = (state += 0x9e3779b97f4a7c15u);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
}

int below(int n) {
    return int(next() % uint64_t(n));
}

std::string digits(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += char('0' + below(10));
    return text;
}

std::string random_number() {
    std::string text;
    if (below(4) == 0) text += '-';
    const int shape = below(4);
    text += digits(below(shape == 0 ? 40 : 18));
    if (below(3) != 0) text += '.' + digits(below(shape == 1 ? 40 : 12));
    if (below(3) != 0) {
        text += below(2) ? 'e' : 'E';
        const int sign = below(3);
        if (sign == 1) text += '-';
        if (sign == 2) text += '+';
        // Mostly within double's range, often at its edges, sometimes far beyond.
        const int magnitude = below(5) == 0 ? below(100000)
                              : below(2)    ? 280 + below(70)
                                            : below(40);
        text += std::to_string(magnitude);
    }
    if (below(6) == 0) text += "XYZ"[below(3)];
    return text;
}

}  // namespace

int main() {
    // Edge cases, packed as a table.
    // clang-format off
    std::vector<std::string> texts = {
        "0", "-0", "1", ".5", "5.", ".", "-", "", "-.", "1e", "1e+", "1E-", "2.5XYZ", "00000.0000",
        "1e309", "-1e309", "1e-400", "1e-310", "4.9406564584124654e-324",
        "2.4703282292062327e-324", "2.4703282292062328e-324", "1.7976931348623157e308",
        "1.7976931348623158e308", "1.7976931348623159e308", "2.2250738585072011e-308",
        "2.2250738585072014e-308", "9007199254740993", "9007199254740992.5",
        "0.1000000000000000055511151231257827021181583404541015625",
        "0.1000000000000000055511151231257827021181583404541015624",
        "3.4028235677973366e38", "3.4028235677973367e38", "1e99999999999", "1e-99999999999",
        "123456789012345678901234567890123456789012345678901234567890",
    };
    // clang-format on
    for (int i = 0; i < 200000; ++i) texts.push_back(random_number());
    for (const std::string& text : texts) {
        double value = -7.25;  // must stay as it is when nothing is parsed
        const auto result = std::from_chars(text.data(), text.data() + text.size(), value,
                                            std::chars_format::general);
        uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        // errc values are the C library's errno numbers, which differ: print names.
        const char* error = result.ec == std::errc()                      ? "ok"
                            : result.ec == std::errc::invalid_argument    ? "invalid"
                            : result.ec == std::errc::result_out_of_range ? "range"
                                                                          : "other";
        std::printf("%s %s %d %016" PRIx64 "\n", text.c_str(), error, int(result.ptr - text.data()),
                    bits);
    }
    return 0;
}
