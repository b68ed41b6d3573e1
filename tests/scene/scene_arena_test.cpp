/*
 * Creates enough objects and patterns in one Scene to cross its chunk boundaries, and checks that
 * records start with default values and do not overlap. Each test works in two passes: the first
 * checks a new record and then writes values derived from its index, and the second reads them
 * back once all records exist. The order matters, because damage done by a later record shows up
 * only in the second pass.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "scene/scene.h"

namespace vantrel {
namespace {

// Enough records to pass through every chunk size, the ones mapped in huge pages included
// (about 27 MiB of objects, 9 MiB of patterns).
constexpr int kObjects = 100000;
constexpr int kPatterns = 70000;

TEST(SceneArena, ObjectsStartAsDefaultsAndKeepTheirValuesAcrossEveryChunk) {
    constexpr std::array<ObjectKind, 4> kKinds = {KIND_SPHERE, KIND_TRIANGLE, KIND_BBOX,
                                                  KIND_QUADRATIC};
    Scene scene;
    std::vector<SceneObject*> created;
    for (int i = 0; i < kObjects; ++i) {
        // The kinds repeat every four records, so the second pass can work out the expected kind
        // from the index alone.
        const ObjectKind kind = kKinds[size_t(i) % kKinds.size()];
        SceneObject* object = scene.create_object(kind);
        ASSERT_EQ(object->kind, kind) << i;
        ASSERT_EQ(object->location.x, 0.0f) << i;
        ASSERT_EQ(object->upper.z, 0.0f) << i;
        ASSERT_EQ(object->color_info->dither, 3) << i;
        ASSERT_EQ(object->color_info->diff.blue, 255) << i;
        ASSERT_EQ(object->derived.quadric.to_frame[2][2], 0.0f) << i;
        ASSERT_EQ(object->next, nullptr) << i;
        ASSERT_EQ(object->remove_pattern, nullptr) << i;
        // Writes to both ends of the record, where a chunk too small would reach the next.
        object->location.x = float(i);
        // A marker that is compared and not dereferenced. Adding 1 keeps it non-null for index 0,
        // so it differs from the default.
        object->remove_pattern = reinterpret_cast<const Pattern*>(uintptr_t(i) + 1);
        created.push_back(object);
    }
    EXPECT_EQ(scene.object_count(), uint64_t(kObjects));
    for (int i = 0; i < kObjects; ++i) {
        const SceneObject& object = *created[size_t(i)];
        ASSERT_EQ(object.kind, kKinds[size_t(i) % kKinds.size()]) << i;
        // Exact comparison works because a float holds every integer up to 2^24, far above the
        // 100000 used here.
        ASSERT_EQ(object.location.x, float(i)) << i;
        ASSERT_EQ(object.remove_pattern, reinterpret_cast<const Pattern*>(uintptr_t(i) + 1)) << i;
    }
}

TEST(SceneArena, PatternsStartAsDefaultsAndKeepTheirValuesAcrossEveryChunk) {
    Scene scene;
    std::vector<Pattern*> created;
    for (int i = 0; i < kPatterns; ++i) {
        Pattern* pattern = scene.new_pattern_record();
        // No kind is passed in, so a new record counts as a definition until its creator changes
        // it.
        ASSERT_EQ(pattern->shape_kind, SHAPE_DEFINITION) << i;
        ASSERT_EQ(pattern->radius, 0.0f) << i;
        ASSERT_EQ(pattern->color_info.amb.red, 25) << i;
        ASSERT_EQ(pattern->points, nullptr) << i;
        // Written only after the default checks, so a record that shared memory with an earlier
        // one would already have failed them.
        pattern->x_size = float(i);
        pattern->points = reinterpret_cast<const Pattern*>(uintptr_t(i) + 1);
        created.push_back(pattern);
    }
    for (int i = 0; i < kPatterns; ++i) {
        ASSERT_EQ(created[size_t(i)]->x_size, float(i)) << i;
        ASSERT_EQ(created[size_t(i)]->points, reinterpret_cast<const Pattern*>(uintptr_t(i) + 1))
            << i;
    }
}

}  // namespace
}  // namespace vantrel
