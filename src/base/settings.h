// World settings: defaults, then the scene's statements, then the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/numeric.h"

namespace vantrel {

// Resolutions and the focal length given on the command line are 16-bit quantities.
inline constexpr int32_t kMaxResolution = 32767;

// The file formats a picture can be written in; the scene's FILE_NAME always gives TGA.
enum class ImageFormat { kTga, kPng };

struct RenderSettings {
    int32_t x_resolution = 640;  // 1..32767 once checked; the scene may give 0
    int32_t y_resolution = 480;
    float aspect = 0.75f;
    float focal_length = 50.0f;
    float threshold = 0.1f;
    int32_t color_threshold = 25;  // always threshold * 255, truncated; see set_threshold
    bool shadows = true;           // false: NO_SHADOW, lamps are never blocked
    float outside_index = 1.0f;
    std::optional<std::string> output_name;
    ImageFormat output_format = ImageFormat::kTga;  // PNG only by --output
    int32_t antialias = 1;                          // --antialias N: N x N rays per pixel, averaged
    bool report_timings = false;                    // --timings: the time of each phase

    void set_threshold(float value) {
        threshold = value;
        color_threshold = to_int(double(value) * 255.0f);
    }
};

}  // namespace vantrel
