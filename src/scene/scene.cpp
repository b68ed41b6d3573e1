#include "scene/scene.h"

namespace vantrel {

SceneObject* Scene::create_object(ObjectKind kind) {
    SceneObject* object = objects_.create();
    object->kind = kind;
    return object;
}

Pattern* Scene::new_pattern_record() {
    return patterns_.create();
}

const char* Scene::store_name(std::string_view name) {
    return names_.emplace_back(name).c_str();
}

}  // namespace vantrel
