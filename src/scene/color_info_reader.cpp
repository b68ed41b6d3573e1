/*
 * Matches one token against the surface keys and stores the value that follows it in the matching
 * ColorInfo field, with the range check that field needs. No key is remembered as seen, so a
 * repeated one is read again into the same field.
 */
#include "scene/color_info_reader.h"

#include "base/diagnostics.h"
#include "base/numeric.h"
#include "scene/error_codes.h"
#include "scene/tokenizer.h"

namespace vantrel {

namespace {

// DITHER is stored in 16 bits; a larger amount is refused rather than wrapped.
constexpr int32_t kMaxDither = 32767;
}  // namespace

bool read_color_info_key(SceneInput& input, const Token& token, ColorInfo& dst) {
    if (token == "AMB") {
        input.read_color_triple(dst.amb);
    } else if (token == "DIFF") {
        input.read_color_triple(dst.diff);
    } else if (token == "MIRROR") {
        input.read_color_triple(dst.mirror);
    } else if (token == "TRANS") {
        input.read_color_triple(dst.trans);
    } else if (token == "DENSITY") {
        input.read_vector(dst.density);
    } else if (token == "FUZZ") {
        dst.fuzz = input.read_color_component();
    } else if (token == "INDEX") {
        dst.index = require_nonnegative(input.read_number());
    } else if (token == "DITHER") {
        const float amount = require_nonnegative(input.read_number());
        const int32_t dither = to_int(amount);
        // Tested on the converted integer, before the store: 32767 passes, 32768 is refused.
        if (dither > kMaxDither) fatal_error(kIllegalParameter, kDitherTooLargeCode);
        dst.dither = dither;
    } else if (token == "SREFLECT") {
        dst.sreflect = require_nonnegative(input.read_number());
    } else if (token == "REFLECT") {
        dst.reflect = input.read_color_component();
    } else {
        // Not an error here: each statement has its own code for an unknown key, so the caller
        // decides.
        return false;
    }
    return true;
}

}  // namespace vantrel
