#include "scene/name_index.h"

#include <cstring>

namespace vantrel {

std::string_view name_key(const char* name) {
    return {name, std::strlen(name)};
}

void PatternIndex::add(const Pattern* definition) {
    // The newer definition hides the older one.
    newest_[name_key(definition->name)] = definition;
}

const Pattern* PatternIndex::find(std::string_view name) const {
    const auto found = newest_.find(name);
    return found == newest_.end() ? nullptr : found->second;
}

SceneObject* InstanceIndex::find(SceneObject* list, std::string_view name) {
    if (list != list_) {
        list_ = list;
        first_.clear();
        pending_.assign(1, list);
        if (list == nullptr) pending_.clear();
    }
    if (const auto found = first_.find(name); found != first_.end()) return found->second;
    while (!pending_.empty()) {
        SceneObject* node = pending_.back();
        pending_.pop_back();
        // Children come before the later siblings.
        if (node->next != nullptr) pending_.push_back(node->next);
        if (node->child != nullptr) pending_.push_back(node->child);
        if (node->name == nullptr) continue;
        const std::string_view key = name_key(node->name);
        // A namesake met earlier in the walk keeps its place.
        if (first_.try_emplace(key, node).second && key == name) return node;
    }
    return nullptr;
}

}  // namespace vantrel
