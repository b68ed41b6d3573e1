// Reading surface attributes: the ten keys every statement with a surface accepts.
#pragma once

#include "base/color_info.h"

namespace vantrel {

class SceneInput;
struct Token;

// When `token` is one of the ten surface keys, reads its value into `dst` and returns true;
// otherwise reads nothing and returns false.
bool read_color_info_key(SceneInput& input, const Token& token, ColorInfo& dst);

}  // namespace vantrel
