// Copies of named definitions, scaled and moved ("INSTANCE_OF").
#pragma once

#include <cstdint>

#include "geometry/object_tree.h"
#include "geometry/scene_object.h"
#include "scene/read_state.h"
#include "scene/scene.h"

namespace vantrel {

// The first object in pre-order (object, its children, its later siblings) named `name`: the
// walk that defines which definition INSTANCE_OF copies (Scene::find_instance indexes it).
SceneObject* find_named(SceneObject* first, const char* name);

// What a copy of one object and its descendants would add to the tree.
struct SubtreeSize {
    int levels = 0;        // nested lists below the object: 0 for a primitive
    uint64_t records = 0;  // the object and all its descendants (saturates)
};

// Measures `node` without its later siblings.
SubtreeSize measure_subtree(const SceneObject& node);

// A deep copy of `node` and its children, and with kWithSiblings of its later siblings.
// Copies have no name and keep the order of every list.
SceneObject* copy_subtree(Scene& scene, const SceneObject* node, SubtreeReach reach,
                          const StopRequest* stop = nullptr);

// Apply the offset / scale operation of each object's kind to the node and its descendants;
// with kWithSiblings also to its later siblings and theirs.
void translate_subtree(SceneObject* node, const Vector& displacement, SubtreeReach reach);
void scale_subtree(SceneObject* node, const Vector& factors, SubtreeReach reach);

// The INSTANCE_OF statement, entered after its keyword: a moved and scaled copy of the named
// definition.
SceneObject* read_instance(ReadState& state);

}  // namespace vantrel
