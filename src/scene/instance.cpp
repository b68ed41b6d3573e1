// "INSTANCE_OF": deep copies of named definitions, scaled about the origin and then moved.
#include "scene/instance.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/diagnostics.h"
#include "geometry/kind_support.h"
#include "scene/parameter_block.h"
#include "scene/read_state.h"

namespace vantrel {

namespace {

// Error codes raised here.
constexpr int kInstanceUnknownKeyCode = 1203;
constexpr int kInstanceIncompleteCode = 1204;
constexpr int kUnknownDefinitionCode = 1205;
constexpr int kCopyFailedCode = 1206;

uint64_t saturating_add(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// Copies only ever grow the tree that later walks recurse into, so the limits of the reader
// are checked against the tree as it will be, before anything is copied.
void check_copy(const ReadState& state, const SubtreeSize& size) {
    // The copy hangs in the list being read; its deepest list must stay within the limit.
    if (size.levels > kMaxListDepth - state.depth) fatal_error(kIllegalParameter, kTooDeepCode);
    // records * bytes > budget, without the product.
    const uint64_t allowed = state.memory_budget / sizeof(SceneObject);
    if (saturating_add(state.scene.object_count(), size.records) > allowed) {
        const char* objects = size.records == 1 ? " object" : " objects";
        fatal_error(kMallocFailure, kOutOfMemoryCode,
                    "INSTANCE_OF asked for " + std::to_string(size.records) + objects +
                        "; the memory limit allows about " + std::to_string(allowed) + " in all");
    }
}

}  // namespace

SceneObject* read_instance(ReadState& state) {
    SceneInput& input = state.input;
    Vector factors{1.0f, 1.0f, 1.0f};
    Vector displacement;
    const char* name = nullptr;
    bool have_position = false;
    // No surface keys: a copy keeps the surface of its definition.
    read_parameter_block(input, nullptr, kInstanceUnknownKeyCode, [&](const Token& token) {
        if (token == "NAME") {
            name = read_name(state);
        } else if (is_position_key(token)) {
            input.read_vector(displacement);
            have_position = true;
        } else if (token == "SCALE") {
            input.read_vector(factors);
        } else {
            return false;
        }
        return true;
    });
    if (name == nullptr || !have_position) fatal_error(kTooFewParameters, kInstanceIncompleteCode);

    SceneObject* source = state.scene.find_instance(name_key(name));
    if (source == nullptr) fatal_error(kUndefinedName, kUnknownDefinitionCode);
    check_copy(state, measure_subtree(*source));
    SceneObject* copy = copy_subtree(state.scene, source, SubtreeReach::kNodeOnly);
    if (copy == nullptr) fatal_error(kProgrammerConfusion, kCopyFailedCode);
    // Scaling is about the world origin, so it comes before the move.
    scale_subtree(copy, factors, SubtreeReach::kNodeOnly);
    translate_subtree(copy, displacement, SubtreeReach::kNodeOnly);
    return copy;
}

SceneObject* find_named(SceneObject* first, const char* name) {
    for (SceneObject* node = first; node != nullptr; node = node->next) {
        if (node->name != nullptr && std::strcmp(node->name, name) == 0) return node;
        if (SceneObject* found = find_named(node->child, name)) return found;
    }
    return nullptr;
}

SubtreeSize measure_subtree(const SceneObject& node) {
    SubtreeSize size{0, 1};
    for (const SceneObject* child = node.child; child != nullptr; child = child->next) {
        const SubtreeSize below = measure_subtree(*child);
        size.levels = std::max(size.levels, below.levels + 1);
        size.records = saturating_add(size.records, below.records);
    }
    return size;
}

SceneObject* copy_subtree(Scene& scene, const SceneObject* node, SubtreeReach reach) {
    SceneObject* head = nullptr;
    SceneObject** link = &head;  // where the next copy is hung, to keep the list order
    for (; node != nullptr; node = node->next) {
        SceneObject* copy = scene.create_object(node->kind);
        copy->location = node->location;
        copy->vect1 = node->vect1;
        copy->vect2 = node->vect2;
        copy->vect3 = node->vect3;
        copy->lower = node->lower;
        copy->upper = node->upper;
        copy->cterm = node->cterm;
        copy->xmult = node->xmult;
        copy->ymult = node->ymult;
        copy->color_info = node->color_info;  // shared, like the patterns
        copy->pattern = node->pattern;        // patterns are shared, never copied
        copy->remove_pattern = node->remove_pattern;
        copy->child = copy_subtree(scene, node->child, SubtreeReach::kWithSiblings);
        *link = copy;
        link = &copy->next;
        if (reach == SubtreeReach::kNodeOnly) break;
    }
    return head;
}

void translate_subtree(SceneObject* node, const Vector& displacement, SubtreeReach reach) {
    for (; node != nullptr; node = node->next) {
        offset(*node, displacement);
        translate_subtree(node->child, displacement, SubtreeReach::kWithSiblings);
        if (reach == SubtreeReach::kNodeOnly) break;
    }
}

void scale_subtree(SceneObject* node, const Vector& factors, SubtreeReach reach) {
    for (; node != nullptr; node = node->next) {
        scale(*node, factors);
        scale_subtree(node->child, factors, SubtreeReach::kWithSiblings);
        if (reach == SubtreeReach::kNodeOnly) break;
    }
}

}  // namespace vantrel
