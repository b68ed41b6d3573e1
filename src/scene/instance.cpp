// "INSTANCE_OF": deep copies of named definitions, scaled about the origin and then moved.
#include "scene/instance.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/diagnostics.h"
#include "base/error_codes.h"
#include "geometry/kind_support.h"
#include "scene/error_codes.h"
#include "scene/parameter_block.h"
#include "scene/read_state.h"

namespace vantrel {

namespace {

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
    SceneObject* copy = copy_subtree(state.scene, source, SubtreeReach::kNodeOnly, state.stop);
    if (copy == nullptr) fatal_error(kProgrammerConfusion, kCopyFailedCode);
    // Scaling is about the world origin, so it comes before the move.
    scale_subtree(copy, factors, SubtreeReach::kNodeOnly);
    translate_subtree(copy, displacement, SubtreeReach::kNodeOnly);
    return copy;
}

SceneObject* find_named(SceneObject* first, const char* name) {
    return find_in_preorder(first, SubtreeReach::kWithSiblings, [&](const SceneObject& node, int) {
        return node.name != nullptr && std::strcmp(node.name, name) == 0;
    });
}

SubtreeSize measure_subtree(const SceneObject& node) {
    SubtreeSize size;
    for_each_in_preorder(&node, SubtreeReach::kNodeOnly, [&](const SceneObject&, int level) {
        size.levels = std::max(size.levels, level);
        size.records = saturating_add(size.records, 1);
    });
    return size;
}

SceneObject* copy_subtree(Scene& scene, const SceneObject* node, SubtreeReach reach,
                          const StopRequest* stop) {
    // Records copied between two looks at a stop request.
    constexpr uint64_t kStopCheckRecords = 65536;
    uint64_t copied = 0;
    SceneObject* head = nullptr;
    SceneObject** link = &head;  // where the next copy is hung, to keep the list order
    // For every group whose children are being copied, innermost last: its later sibling and
    // where that sibling's copy is hung.
    struct Resume {
        const SceneObject* source;
        SceneObject** link;
    };
    std::vector<Resume> after_group;
    const SceneObject* source = node;
    for (;;) {
        if (source == nullptr) {
            if (after_group.empty()) break;
            source = after_group.back().source;
            link = after_group.back().link;
            after_group.pop_back();
            continue;
        }
        if (++copied % kStopCheckRecords == 0) throw_if_stopped(stop);
        SceneObject* copy = scene.create_object(source->kind);
        copy_shape(*copy, *source);
        copy->xmult = source->xmult;
        copy->ymult = source->ymult;
        copy->color_info = source->color_info;  // shared, like the patterns
        copy->pattern = source->pattern;        // patterns are shared, never copied
        copy->remove_pattern = source->remove_pattern;
        *link = copy;
        const bool alone = after_group.empty() && reach == SubtreeReach::kNodeOnly;
        const SceneObject* after = alone ? nullptr : source->next;
        if (source->child != nullptr) {
            after_group.push_back({after, &copy->next});
            source = source->child;
            link = &copy->child;
        } else {
            source = after;
            link = &copy->next;
        }
    }
    return head;
}

void translate_subtree(SceneObject* node, const Vector& displacement, SubtreeReach reach) {
    for_each_in_preorder(node, reach,
                         [&](SceneObject& object, int) { offset(object, displacement); });
}

void scale_subtree(SceneObject* node, const Vector& factors, SubtreeReach reach) {
    for_each_in_preorder(node, reach, [&](SceneObject& object, int) { scale(object, factors); });
}

}  // namespace vantrel
