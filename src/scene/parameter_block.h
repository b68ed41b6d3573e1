// The shape every parameter block of the language shares.
#pragma once

#include "base/diagnostics.h"
#include "scene/color_info_reader.h"
#include "scene/tokenizer.h"

namespace vantrel {

// POS, LOC, POSITION and LOCATION: the four spellings of a statement's position key.
inline bool is_position_key(const Token& key) {
    return key == "POS" || key == "LOC" || key == "POSITION" || key == "LOCATION";
}

// Reads "(" and then keys until ")" or the end of the input. Surface keys go to `surface`
// when the statement takes them (non-null); every other key goes to `own_key`, which reads its
// value and returns true, or returns false for a key the statement does not have: class 11
// with the statement's `undefined_code`. A repeated key simply reads again: the last wins.
template <typename OwnKey>
void read_parameter_block(SceneInput& input, ColorInfo* surface, int undefined_code,
                          OwnKey&& own_key) {
    input.expect_open_paren();
    Token key;
    while (!input.at_end_of_input()) {
        input.read_token(key);
        if (surface != nullptr && read_color_info_key(input, key, *surface)) continue;
        if (key == ")") return;
        if (!own_key(key)) fatal_error(kUndefinedParameter, undefined_code);
    }
}

}  // namespace vantrel
