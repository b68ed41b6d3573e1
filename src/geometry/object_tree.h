// Walks of the object tree that take the same stack however deep the groups nest: the place
// to come back to after a group's children is kept in a vector on the heap, not in a frame of a
// recursive call (a group nested 999 deep would need a frame per level).
#pragma once

#include <type_traits>
#include <vector>

#include "geometry/scene_object.h"

namespace vantrel {

// How far a walk from a node goes along its list: the node alone, or it and its later
// siblings. Children are always included.
enum class SubtreeReach { kNodeOnly, kWithSiblings };

// Calls visit(node, level) in pre-order (a node, its children, then its later siblings) from
// `first`; `level` counts the groups between a node and the list of `first` (0 there). Stops at
// the first node for which `visit` returns true and returns it; null when there is none.
template <typename Node, typename Visit>
Node* find_in_preorder(Node* first, SubtreeReach reach, Visit&& visit) {
    static_assert(std::is_same_v<std::remove_const_t<Node>, SceneObject>);
    // The later sibling of every group whose children are being walked, innermost last; null
    // ones too, so that the size is the level.
    std::vector<Node*> after_group;
    Node* node = first;
    for (;;) {
        if (node == nullptr) {
            if (after_group.empty()) return nullptr;
            node = after_group.back();
            after_group.pop_back();
            continue;
        }
        if (visit(*node, int(after_group.size()))) return node;
        const bool alone = after_group.empty() && reach == SubtreeReach::kNodeOnly;
        Node* const after = alone ? nullptr : node->next;
        if (node->child != nullptr) {
            after_group.push_back(after);
            node = node->child;
        } else {
            node = after;
        }
    }
}

// find_in_preorder for a visit that never stops the walk.
template <typename Node, typename Visit>
void for_each_in_preorder(Node* first, SubtreeReach reach, Visit&& visit) {
    find_in_preorder(first, reach, [&](Node& node, int level) {
        visit(node, level);
        return false;
    });
}

}  // namespace vantrel
