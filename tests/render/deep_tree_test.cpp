// Every walk of the object tree takes the same stack however deep the groups nest. Each runs
// here on a thread with a small stack, over groups nested far deeper than the reader allows
// (the walks do not rely on its limit): a walk that took a frame per group would overflow it.
#include <gtest/gtest.h>
#include <pthread.h>

#include <exception>
#include <functional>
#include <string>

#include "geometry/bbox.h"
#include "geometry/geometry_fixtures.h"
#include "render/accel.h"
#include "render/ray_packet.h"
#include "render/render_fixture.h"
#include "scene/instance.h"

namespace vantrel {
namespace {

// Three times the reader's 1,000 levels: even the least frame per level, a return address and
// its alignment (16 bytes), would pass the stack below.
constexpr int kLevels = 3000;
// The walks that do not recurse need less than 20 KiB of it, sanitizers included.
constexpr size_t kSmallStack = size_t(32) << 10;

// Runs `work` on a thread with kSmallStack bytes of stack, and rethrows what it threw.
void on_small_stack(const std::function<void()>& work) {
    struct Job {
        const std::function<void()>* work;
        std::exception_ptr failure;
    } job{&work, nullptr};
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, kSmallStack), 0);
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attributes,
        [](void* argument) -> void* {
            Job& running = *static_cast<Job*>(argument);
            try {
                (*running.work)();
            } catch (...) {
                running.failure = std::current_exception();
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    ASSERT_EQ(started, 0);
    pthread_join(thread, nullptr);
    if (job.failure) std::rethrow_exception(job.failure);
}

// kLevels groups, one inside the other. Every list holds its group (or, innermost, the unit
// sphere CORE at the origin) after two small spheres off the z axis, so that each list has a
// hierarchy in the cast index and a ray along the axis enters every group.
struct DeepTree {
    DeepTree() {
        SceneObject* list = nullptr;
        for (int level = kLevels; level >= 0; --level) {
            SceneObject* inner = list;
            if (level == kLevels) {
                inner = core = testing::make_sphere(scene, {0, 0, 0}, 1);
                core->name = "CORE";
            } else {
                SceneObject* box = scene.create_object(KIND_BBOX);
                box->child = list;
                inner = box;
            }
            const float side = float(level % 7);
            SceneObject* left = testing::make_sphere(scene, {-3, side, 0}, 0.5f);
            SceneObject* right = testing::make_sphere(scene, {3, -side, 0}, 0.5f);
            left->next = right;
            right->next = inner;
            list = left;
        }
        world = list;
        scene.world = world;
    }

    Scene scene;
    SceneObject* world = nullptr;
    SceneObject* core = nullptr;
};

TEST(DeepTree, ReadingTakesASmallStack) {
    // The deepest scene the reader takes: a copy of a group 998 deep, inside one more group.
    std::string text = "BEGIN_INSTANCES NAME D ";
    for (int i = 0; i < 998; ++i) text += "BEGIN_BBOX ";
    text += "SPHERE ( NAME CORE POS (0 0 0) RADIUS 1 ) ";
    for (int i = 0; i < 998; ++i) text += "END_BBOX ";
    text += "END_INSTANCES BEGIN_BBOX INSTANCE_OF ( NAME D POS (0 0 2) SCALE (2 2 2) ) END_BBOX";
    testing::SceneText read(text);
    on_small_stack([&] { read.read_world(); });
    int levels = 1;
    const SceneObject* object = read.scene.world;
    for (; object->kind == KIND_BBOX; object = object->child) ++levels;
    EXPECT_EQ(levels, 1000);
    EXPECT_EQ(object->location, (Vector{0, 0, 2}));
    EXPECT_EQ(object->vect1.x, 2.0f);
    EXPECT_EQ(read.state.depth, 0);
}

TEST(DeepTree, BoundsAndPreparationTakeASmallStack) {
    DeepTree tree;
    on_small_stack([&] {
        compute_box_bounds(tree.world);
        prepare_objects(tree.world);
    });
    // The outermost group holds everything: the side spheres reach 3.5 along x and 6.5 along y.
    const SceneObject& outer = *tree.world->next->next;
    EXPECT_EQ(outer.lower, (Vector{-3.5f, -6.5f, -1.0f}));
    EXPECT_EQ(outer.upper, (Vector{3.5f, 6.5f, 1.0f}));
    EXPECT_EQ(tree.core->derived.sphere.radius_sq, 1.0f);
}

TEST(DeepTree, InstanceWalksTakeASmallStack) {
    DeepTree tree;
    const SceneObject* found = nullptr;
    SubtreeSize size;
    SceneObject* copy = nullptr;
    on_small_stack([&] {
        found = find_named(tree.world, "CORE");
        size = measure_subtree(*tree.world->next->next);
        copy = copy_subtree(tree.scene, tree.world, SubtreeReach::kWithSiblings);
        scale_subtree(copy, {2, 2, 2}, SubtreeReach::kWithSiblings);
        translate_subtree(copy, {0, 0, 1}, SubtreeReach::kWithSiblings);
    });
    EXPECT_EQ(found, tree.core);
    EXPECT_EQ(size.levels, kLevels);
    EXPECT_EQ(size.records, 3u * kLevels + 1u);
    // The copy has the shape of the tree, each list in its order, moved and scaled.
    int levels = 0;
    const SceneObject* original = tree.world;
    for (; copy != nullptr;
         copy = copy->next->next->child, original = original->next->next->child) {
        ASSERT_NE(copy, original);
        ASSERT_NE(copy->next, nullptr);
        ASSERT_NE(copy->next->next, nullptr);
        EXPECT_EQ(copy->next->next->next, nullptr);
        EXPECT_EQ(copy->location.x, -6.0f);
        if (copy->next->next->kind != KIND_BBOX) {
            EXPECT_EQ(copy->next->next->location, (Vector{0, 0, 1}));
            break;
        }
        ++levels;
    }
    EXPECT_EQ(levels, kLevels);
}

TEST(DeepTree, IndexBuildTakesASmallStack) {
    DeepTree tree;
    compute_box_bounds(tree.world);
    prepare_objects(tree.world);
    CastIndex index;
    on_small_stack([&] { index = build_cast_index(tree.world); });
    ASSERT_EQ(index.lists.size(), size_t(kLevels) + 1);
    // Each list is built before those inside it, and its group is its last member.
    for (size_t id = 1; id < index.lists.size(); ++id) {
        ASSERT_EQ(index.lists[id].parent, int32_t(id - 1));
        ASSERT_EQ(index.lists[id].position_in_parent, 2u);
        ASSERT_TRUE(index.lists[id].indexed);
    }
}

TEST(DeepTree, CastsTakeASmallStack) {
    DeepTree tree;
    compute_box_bounds(tree.world);
    prepare_objects(tree.world);
    const CastIndex index = build_cast_index(tree.world);
    RenderSettings settings;
    // Along the axis, through every group to CORE; as a shadow ray towards a lamp behind it,
    // CORE blocks it there.
    const Ray ray = render_testing::ray_from({0, 0, -5}, {0, 0, 1});
    const Ray shadow = render_testing::ray_from({0, 0, -5}, {0, 0, 10});
    struct Case {
        const char* name;
        CastMethod method;
        bool packet;  // as the primary ray of a packet
        bool shadow_mode;
    };
    const Case cases[] = {
        {"plain", CastMethod::kPlainWalk, false, false},
        {"indexed", CastMethod::kIndexed, false, false},
        {"packet", CastMethod::kIndexed, true, false},
        {"plain shadow", CastMethod::kPlainWalk, false, true},
        {"indexed shadow", CastMethod::kIndexed, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderState state(tree.scene, settings);
        state.cast_index = c.method == CastMethod::kIndexed ? &index : nullptr;
        Hit hit;
        on_small_stack([&] {
            RayPacket packet;
            PrimaryCast primary;
            if (c.packet) {
                packet.gather(index, &ray, 1);
                primary = {&packet, 0};
            }
            hit = cast_ray(state, tree.world, c.shadow_mode ? shadow : ray, c.shadow_mode, nullptr,
                           primary);
        });
        EXPECT_EQ(hit.object, tree.core);
        // Every object is counted as tested, the skipped ones too: all were reached.
        EXPECT_EQ(state.stats.intersect_tests, 3 * kLevels + 3);
        EXPECT_EQ(state.stats.bbox_hits, kLevels);
        EXPECT_EQ(state.stats.object_hits, 1);
        if (!c.shadow_mode) {
            EXPECT_EQ(hit.distance, 4.0f);
        }
    }
}

}  // namespace
}  // namespace vantrel
