/*
 * Keeps one record per distinct set of surface attributes and creates the scene's objects,
 * patterns and names, all owned by the scene. A request for attributes tries the last record
 * returned, then probes a hash table, and only a miss creates a record. Callers get plain
 * pointers, which hold because no record moves afterwards.
 */
#include "scene/scene.h"

#include <cstring>

namespace vantrel {

namespace {

// Attributes compare and hash by their bytes, which holds only without padding.
static_assert(sizeof(ColorInfo) == 20 * sizeof(int32_t) && sizeof(float) == sizeof(int32_t));
static_assert(sizeof(ColorInfo) % sizeof(uint64_t) == 0);

bool same_bytes(const ColorInfo& a, const ColorInfo& b) {
    return std::memcmp(&a, &b, sizeof(ColorInfo)) == 0;
}

}  // namespace

const ColorInfo* ColorInfoPool::share(const ColorInfo& attributes) {
    if (last_ != nullptr && same_bytes(*last_, attributes)) return last_;
    if (slots_.empty()) grow();
    const uint64_t h = hash(attributes);
    size_t slot = find_slot(slots_, attributes, h);
    if (slots_[slot] == nullptr) {
        // Counts the record about to be added: of 16 slots the twelfth is still filled (48 > 48 is
        // false), the thirteenth doubles the table. Growing rearranges the slots, so the search is
        // repeated.
        if ((used_ + 1) * 4 > slots_.size() * 3) {
            grow();
            slot = find_slot(slots_, attributes, h);
        }
        ColorInfo* record = records_.create();
        *record = attributes;
        slots_[slot] = record;
        ++used_;
    }
    last_ = slots_[slot];
    return last_;
}

uint64_t ColorInfoPool::hash(const ColorInfo& attributes) {
    uint64_t words[sizeof(ColorInfo) / sizeof(uint64_t)];
    std::memcpy(words, &attributes, sizeof(ColorInfo));
    uint64_t h = 0;
    for (const uint64_t word : words) {
        h = (h ^ word) * 0x9E3779B97F4A7C15u;
        h ^= h >> 29;
    }
    return h ^ (h >> 32);  // the table takes the low bits
}

size_t ColorInfoPool::find_slot(const std::vector<const ColorInfo*>& slots,
                                const ColorInfo& attributes, uint64_t hash) {
    const size_t mask = slots.size() - 1;
    size_t slot = static_cast<size_t>(hash) & mask;
    // Terminates because `share` always leaves empty slots; the mask wraps the probe to slot 0.
    while (slots[slot] != nullptr && !same_bytes(*slots[slot], attributes)) {
        slot = (slot + 1) & mask;
    }
    return slot;
}

void ColorInfoPool::grow() {
    std::vector<const ColorInfo*> larger(slots_.empty() ? 16 : slots_.size() * 2, nullptr);
    for (const ColorInfo* record : slots_) {
        if (record != nullptr) larger[find_slot(larger, *record, hash(*record))] = record;
    }
    slots_.swap(larger);
}

SceneObject* Scene::create_object(ObjectKind kind) {
    SceneObject* object = objects_.create();
    object->kind = kind;
    return object;
}

SceneObject* Scene::create_object(ObjectKind kind, const SceneObject& fields) {
    SceneObject* object = objects_.create(fields);
    // Set after the copy, so `kind` overrides the one in `fields`.
    object->kind = kind;
    return object;
}

Pattern* Scene::new_pattern_record() {
    return patterns_.create();
}

void Scene::define_pattern(Pattern* definition) {
    definition->next = pattern_list;
    pattern_list = definition;
    patterns_by_name_.add(definition);
}

const char* Scene::store_name(std::string_view name) {
    // Appending to a deque leaves its elements in place, so earlier pointers stay valid even for
    // short strings stored inside the string object.
    return names_.emplace_back(name).c_str();
}

}  // namespace vantrel
