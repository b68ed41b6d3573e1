// The scene in memory: every record in arenas with stable addresses, and the anchors.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "geometry/scene_object.h"
#include "scene/pattern.h"

namespace vantrel {

// Records allocated in chunks that never move: a million objects cost a few hundred
// allocations instead of a million. Chunks grow from small (a tiny scene stays tiny) to large.
// The huge pages inside large chunks are asked for: touching a fresh small page costs a fault
// each, and with a million records those faults were most of the reading time.
template <typename T>
class Arena {
    static_assert(std::is_trivially_destructible_v<T>, "chunks are freed without destructors");

  public:
    T* create() {
        if (used_ == capacity_) {
            // Nothing changes unless the new chunk is in place.
            size_t capacity = capacity_ == 0 ? kFirstChunk : std::min(capacity_ * 2, kLargestChunk);
            chunks_.push_back(new_chunk(capacity));
            capacity_ = capacity;
            used_ = 0;
        }
        ++count_;
        return &chunks_.back()[used_++];
    }
    // Records created so far.
    uint64_t count() const { return count_; }

  private:
    static constexpr size_t kFirstChunk = 16;
    // About 8 MiB of records: four huge pages.
    static constexpr size_t kLargestChunk = std::max<size_t>((size_t(8) << 20) / sizeof(T), 16);

    static constexpr size_t kHugePage = size_t(2) << 20;

    // A chunk of a few huge pages is mapped on its own, aligned to them; smaller ones come
    // from the ordinary heap.
    struct FreeChunk {
        size_t mapped_bytes = 0;
        void operator()(T* chunk) const {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
            if (mapped_bytes != 0) {
                munmap(chunk, mapped_bytes);
                return;
            }
#endif
            ::operator delete(chunk);
        }
    };
    using Chunk = std::unique_ptr<T[], FreeChunk>;

    // A chunk of at least `count` records; a mapped chunk takes as many more as fill its last
    // huge page, so no part of a mapping is left unused.
    static Chunk new_chunk(size_t& count) {
        const size_t bytes = count * sizeof(T);
        void* memory = nullptr;
        size_t mapped_bytes = 0;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        if (bytes >= kHugePage) {
            mapped_bytes = (bytes + kHugePage - 1) / kHugePage * kHugePage;
            memory = map_aligned(mapped_bytes);
            if (memory != nullptr) count = mapped_bytes / sizeof(T);
        }
#endif
        if (memory == nullptr) {
            mapped_bytes = 0;
            memory = ::operator new(bytes);
        }
        Chunk chunk(static_cast<T*>(memory), FreeChunk{mapped_bytes});
        std::uninitialized_value_construct_n(chunk.get(), count);
        return chunk;
    }

#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // `bytes` (whole huge pages) aligned to a huge page and advised to use them; null when the
    // system refuses. The slack mapped for the alignment is given back at once, so the
    // process's address space grows by the chunk only.
    static void* map_aligned(size_t bytes) {
        void* mapped = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) return nullptr;
        const auto begin = reinterpret_cast<uintptr_t>(mapped);
        const uintptr_t aligned = (begin + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
        if (aligned > begin) munmap(mapped, aligned - begin);
        const uintptr_t tail = begin + bytes + kHugePage - (aligned + bytes);
        if (tail > 0) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
        // Only advice: where huge pages are off the chunk stays in small pages.
        madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);
        return reinterpret_cast<void*>(aligned);
    }
#endif

    std::vector<Chunk> chunks_;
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
    ColorInfoPool color_infos_;
    std::deque<std::string> names_;
};

}  // namespace vantrel
