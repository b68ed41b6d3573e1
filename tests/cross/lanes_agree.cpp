// The cast index's four-lane box test on this machine's own vector unit (SSE2, NEON) against its
// plain form: both must pass exactly the same boxes for ordinary rays, rays flat along an axis
// and rays parallel to a group box's side. Built and run for each machine by
// compare_aarch64.sh; exits 1 on any difference.
#include <cstdio>
#include <random>

#include "render/node_test.h"

int main() {
    using namespace vantrel;
    std::mt19937 random(3);
    auto uniform = [&](float lo, float hi) {
        return std::uniform_real_distribution<float>(lo, hi)(random);
    };
    long differ = 0, passed = 0, lanes = 0;
    for (int trial = 0; trial < 200000; ++trial) {
        CastIndex::Node node{};
        for (int k = 0; k < 4; ++k) {
            for (int i = 0; i < 3; ++i) {
                const float centre = uniform(-8, 8), half = uniform(0.001f, 5);
                node.lower[i][k] = centre - half;
                node.upper[i][k] = centre + half;
            }
            // Boxes widened as planes and group boxes are, and as spheres are.
            node.linear[k] = 4e-6f;
            node.cone[k] = trial % 2 == 1 ? 7e-4f : 0.0f;
            node.bulge[k] = trial % 2 == 1 ? 1e-3f : 0.0f;
        }
        node.present = 0xf;
        node.box_rules = uint8_t(trial % 16);
        Vector direction{uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)};
        if (trial % 7 == 0) direction.x = 0.0f;    // flat along x
        if (trial % 11 == 0) direction.y = 1e-4f;  // parallel to y for a group box
        const Ray ray{{uniform(-10, 10), uniform(-10, 10), uniform(-10, 10)}, direction, false};
        CullRay cull;
        prepare_cull_ray(cull, ray);
        if (!cull.usable) continue;
        const unsigned native = children_passing(node, cull, false);
        const unsigned plain = children_passing(node, cull, true);
        if (native != plain && ++differ <= 5) {
            std::printf("lanes_agree: trial %d: the machine's lanes give %x, the plain ones %x\n",
                        trial, native, plain);
        }
        passed += __builtin_popcount(native);
        lanes += 4;
    }
    std::printf("lanes_agree: %ld of %ld boxes passed, %ld answers differ\n", passed, lanes,
                differ);
    // Both outcomes must occur, or the comparison says nothing.
    return differ == 0 && passed > lanes / 100 && passed < lanes - lanes / 100 ? 0 : 1;
}
