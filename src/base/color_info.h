// Surface attributes: the record every object, shape, sky and lamp carries. Objects point to
// one shared copy per distinct set (the scene's pool), so a record never changes once shared.
#pragma once

#include <cstdint>

#include "base/vector.h"

namespace vantrel {

struct ColorInfo {
    ColorTriple amb{25, 25, 25};
    ColorTriple diff{255, 255, 255};
    ColorTriple mirror{0, 0, 0};
    ColorTriple trans{0, 0, 0};
    Vector density{0.01f, 0.01f, 0.01f};  // absorption per unit path: red, green, blue
    float sreflect = 10.0f;
    float index = 255.0f;
    int32_t fuzz = 0;  // kept and copied; nothing reads it
    int32_t reflect = 0;
    int32_t dither = 3;
};

// What an object holds before anyone gives it attributes; shared, never written.
inline constexpr ColorInfo kDefaultColorInfo{};

}  // namespace vantrel
