// The scene in memory: every record in arenas with stable addresses, and the anchors.
#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "geometry/scene_object.h"
#include "scene/pattern.h"

namespace vantrel {

struct Scene {
    Scene() = default;
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    Scene(Scene&&) = default;  // deque moves keep element addresses
    Scene& operator=(Scene&&) = default;

    // A new object of the given kind: zero vectors, default attributes, no links.
    SceneObject* create_object(ObjectKind kind);
    // A new pattern record with no name and no links.
    Pattern* new_pattern_record();
    // A copy of the name that lives as long as the scene.
    const char* store_name(std::string_view name);

    SceneObject* world = nullptr;
    SceneObject* instance_list = nullptr;
    SceneObject* lamp_list = nullptr;
    SceneObject* observer = nullptr;
    SceneObject* sky = nullptr;
    ColorTriple zenith_color;
    ColorTriple horizon_color;
    const Pattern* pattern_list = nullptr;

private:
    std::deque<SceneObject> objects_;
    std::deque<Pattern> patterns_;
    std::deque<std::string> names_;
};

}  // namespace vantrel
