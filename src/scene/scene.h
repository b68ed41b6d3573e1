// The scene in memory: every record in arenas with stable addresses, and the anchors.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "geometry/scene_object.h"
#include "scene/pattern.h"

namespace vantrel {

// Records allocated in chunks that never move: a million objects cost a few hundred
// allocations instead of a million. Chunks grow from small (a tiny scene stays tiny) to large.
template <typename T>
class Arena {
  public:
    T* create() {
        if (used_ == capacity_) {
            capacity_ = capacity_ == 0 ? kFirstChunk : std::min(capacity_ * 2, kLargestChunk);
            chunks_.push_back(std::make_unique<T[]>(capacity_));
            used_ = 0;
        }
        ++count_;
        return &chunks_.back()[used_++];
    }
    // Records created so far.
    uint64_t count() const { return count_; }

  private:
    static constexpr size_t kFirstChunk = 16;
    static constexpr size_t kLargestChunk = 4096;
    std::vector<std::unique_ptr<T[]>> chunks_;
    size_t capacity_ = 0;
    size_t used_ = 0;
    uint64_t count_ = 0;
};

struct Scene {
    Scene() = default;
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    Scene(Scene&&) = default;  // moving keeps every record where it is
    Scene& operator=(Scene&&) = default;

    // A new object of the given kind: zero vectors, default attributes, no links.
    SceneObject* create_object(ObjectKind kind);
    // Object records created so far, copies and replaced definitions included.
    uint64_t object_count() const { return objects_.count(); }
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
    Arena<SceneObject> objects_;
    Arena<Pattern> patterns_;
    std::deque<std::string> names_;
};

}  // namespace vantrel
