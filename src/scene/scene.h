// The scene in memory: every record in arenas with stable addresses, and the anchors.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/huge_buffer.h"
#include "geometry/scene_object.h"
#include "scene/name_index.h"
#include "scene/pattern.h"

namespace vantrel {

// Records allocated in chunks that never move: a million objects cost a few hundred
// allocations instead of a million. Chunks grow from small (a tiny scene stays tiny) to large,
// and large ones are made of huge pages (HugeBuffer).
template <typename T>
class Arena {
    static_assert(std::is_trivially_destructible_v<T>, "chunks are freed without destructors");

  public:
    T* create() { return create(T()); }
    // A record made as a copy of `value`.
    T* create(const T& value) {
        if (used_ == capacity_) {
            // Nothing changes unless the new chunk is in place.
            size_t capacity = capacity_ == 0 ? kFirstChunk : std::min(capacity_ * 2, kLargestChunk);
            chunks_.push_back(new_chunk(capacity));
            capacity_ = capacity;
            used_ = 0;
        }
        ++count_;
        // Made here, not with its chunk: a fresh page costs a fault at its first touch, and the
        // newest chunk is mostly unused until the scene grows into it.
        return new (static_cast<T*>(chunks_.back().data()) + used_++) T(value);
    }
    // Records created so far.
    uint64_t count() const { return count_; }

  private:
    static constexpr size_t kFirstChunk = 16;
    // About 8 MiB of records: four huge pages.
    static constexpr size_t kLargestChunk = std::max<size_t>((size_t(8) << 20) / sizeof(T), 16);

    // A chunk of at least `count` records; a chunk of huge pages takes as many more as fill its
    // last one, so no part of it is left unused.
    static HugeBuffer new_chunk(size_t& count) {
        HugeBuffer chunk(count * sizeof(T));
        count = chunk.usable() / sizeof(T);
        return chunk;
    }

    std::vector<HugeBuffer> chunks_;
    size_t capacity_ = 0;
    size_t used_ = 0;
    uint64_t count_ = 0;
};

// Each distinct set of surface attributes once, for the life of the scene: a scene has
// millions of objects and a handful of surfaces, and a record per object would be most of its
// memory. Sets are told apart by their bytes, so a shared record is exactly what was asked for
// (0 and -0 stay apart).
class ColorInfoPool {
  public:
    // The shared record equal to `attributes`; made on the first request. It never moves or
    // changes: an object that needs other attributes asks for another record.
    const ColorInfo* share(const ColorInfo& attributes);

  private:
    static uint64_t hash(const ColorInfo& attributes);
    // Slot of `attributes` in `slots`, or the empty slot where it belongs.
    static size_t find_slot(const std::vector<const ColorInfo*>& slots, const ColorInfo& attributes,
                            uint64_t hash);
    void grow();

    Arena<ColorInfo> records_;
    // Open addressing over a power-of-two table: a pointer a slot, at most three quarters full.
    std::vector<const ColorInfo*> slots_;
    size_t used_ = 0;
    // Objects read in a row mostly share their attributes; this one needs no hashing.
    const ColorInfo* last_ = nullptr;
};

struct Scene {
    Scene() = default;
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    Scene(Scene&&) = default;  // moving keeps every record where it is
    Scene& operator=(Scene&&) = default;

    // A new object of the given kind: zero vectors, default attributes, no links.
    SceneObject* create_object(ObjectKind kind);
    // A new object of the given kind with the fields of `fields` (links included).
    SceneObject* create_object(ObjectKind kind, const SceneObject& fields);
    // Object records created so far, copies and replaced definitions included.
    uint64_t object_count() const { return objects_.count(); }
    // A new pattern record with no name and no links.
    Pattern* new_pattern_record();
    // A copy of the name that lives as long as the scene.
    const char* store_name(std::string_view name);
    // The scene's one record with these attributes, for objects to point to.
    const ColorInfo* share_color_info(const ColorInfo& attributes) {
        return color_infos_.share(attributes);
    }
    // Puts a named definition in front of pattern_list, the one way definitions are added.
    void define_pattern(Pattern* definition);
    // The definition of pattern_list that applies to a reference: the newest of that name.
    const Pattern* find_pattern(std::string_view name) const {
        return patterns_by_name_.find(name);
    }
    // The first object of instance_list in pre-order with that name, or null.
    SceneObject* find_instance(std::string_view name) {
        return instances_by_name_.find(instance_list, name);
    }

    SceneObject* world = nullptr;
    SceneObject* instance_list = nullptr;
    SceneObject* lamp_list = nullptr;
    SceneObject* observer = nullptr;
    SceneObject* sky = nullptr;
    ColorTriple zenith_color;
    ColorTriple horizon_color;
    const Pattern* pattern_list = nullptr;  // changed through define_pattern only

  private:
    Arena<SceneObject> objects_;
    Arena<Pattern> patterns_;
    ColorInfoPool color_infos_;
    std::deque<std::string> names_;
    PatternIndex patterns_by_name_;
    InstanceIndex instances_by_name_;
};

}  // namespace vantrel
