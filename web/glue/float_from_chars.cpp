#include "float_from_chars.h"

#if defined(_LIBCPP_VERSION) && _LIBCPP_VERSION < 170000
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

namespace std {

namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

from_chars_result from_chars(const char* first, const char* last, double& value,
                             chars_format format) {
    // The span of the number first: strtod alone would also take spaces, '+', hex, inf and nan.
    const char* p = first;
    if (p < last && *p == '-') ++p;
    size_t digits = 0;
    while (p < last && is_digit(*p)) ++p, ++digits;
    if (p < last && *p == '.') {
        const char* q = p + 1;
        size_t fraction = 0;
        while (q < last && is_digit(*q)) ++q, ++fraction;
        if (digits + fraction > 0) p = q;
        digits += fraction;
    }
    if (digits == 0) return {first, errc::invalid_argument};
    if (format != chars_format::fixed && p < last && (*p == 'e' || *p == 'E')) {
        const char* q = p + 1;
        if (q < last && (*q == '+' || *q == '-')) ++q;
        if (q < last && is_digit(*q)) {
            while (q < last && is_digit(*q)) ++q;
            p = q;
        }
    }
    // musl's strtod rounds correctly, as the standard from_chars must.
    const string text(first, p);
    errno = 0;
    const double parsed = strtod(text.c_str(), nullptr);
    if (isinf(parsed) || (parsed == 0.0 && errno == ERANGE)) return {p, errc::result_out_of_range};
    value = parsed;
    return {p, errc()};
}

}  // namespace std
#endif
