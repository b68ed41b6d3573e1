#include <cmath>

#include "base/diagnostics.h"
#include "render/error_codes.h"
#include "render/render.h"

namespace vantrel {

namespace {

// The picture spans 30 / (focal length * aspect) to either side horizontally and
// 35 / focal length vertically, at unit distance along the view direction.
constexpr float kHorizontalSpan = 60.0f;
constexpr float kVerticalSpan = 70.0f;

// A usable axis: finite and not zero. Normalising a zero vector gives NaN, and a vector too
// long for single precision gives zero, so both failures show up here.
bool usable_axis(const Vector& v) {
    const bool finite = std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
    return finite && (v.x != 0.0f || v.y != 0.0f || v.z != 0.0f);
}

}  // namespace

View compute_view_constants(const RenderSettings& settings) {
    View view;
    view.view_center_x = settings.x_resolution / 2;
    view.view_center_y = settings.y_resolution / 2;
    const float x_resolution = float(settings.x_resolution);
    const float y_resolution = float(settings.y_resolution);
    view.view_x_scale =
        float(double(x_resolution) * settings.focal_length * settings.aspect / kHorizontalSpan);
    view.view_y_scale = float(double(y_resolution) * settings.focal_length / kVerticalSpan);
    return view;
}

View setup_observer(const View& constants, const Scene& scene) {
    if (scene.observer == nullptr) fatal_error(kNoObserver, kNoObserverCode);
    const SceneObject& observer = *scene.observer;
    Vector direction = view_direction(observer);
    vec_normalize(direction);

    // Only the part of UP perpendicular to the view direction counts.
    Vector vertical = up_direction(observer);
    Vector horizontal;
    vec_cross(horizontal, vertical, direction);
    vec_cross(vertical, direction, horizontal);
    vec_normalize(vertical);
    vec_normalize(horizontal);

    if (!usable_axis(direction) || !usable_axis(horizontal) || !usable_axis(vertical)) {
        fatal_error(kIllegalParameter, kDegenerateObserverCode);
    }
    View view = constants;
    view.view_horizontal = horizontal;
    view.view_vertical = vertical;
    view.eye = observer.location;
    view.direction = direction;
    return view;
}

void make_primary_ray(const View& view, int32_t x, int32_t y, Ray& ray) {
    make_primary_ray(view, x, y, 0.0, 0.0, ray);
}

void make_primary_ray(const View& view, int32_t x, int32_t y, double dx, double dy, Ray& ray) {
    // With no offset the arithmetic is exactly that of the pixel's own ray.
    const float a = float((double(float(view.view_center_x - x)) - dx) / view.view_x_scale);
    const float b = float((double(float(view.view_center_y - y)) - dy) / view.view_y_scale);
    ray.origin = view.eye;
    ray.direction = view.direction;
    vec_combine(ray.direction, a, view.view_horizontal, b, view.view_vertical);
    ray.inside = false;
}

}  // namespace vantrel
