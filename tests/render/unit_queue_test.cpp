#include "render/unit_queue.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/color_info.h"
#include "base/random.h"

namespace vantrel {
namespace {

// A tape of `samples` one-node samples on a dithering surface: each replay draws three numbers.
std::vector<TapeNode> dithered_tape(const ColorInfo& surface, int64_t samples, int32_t shade) {
    std::vector<TapeNode> tape(static_cast<size_t>(samples));
    for (TapeNode& node : tape) {
        node.base = {shade, shade + 10, shade + 20};
        node.surface = &surface;
        shade += 7;
    }
    return tape;
}

TapePiece piece_of(std::vector<TapeNode> tape, uint64_t first_draw) {
    TapePiece piece;
    piece.samples = int64_t(tape.size());
    piece.draws = kDrawsPerDitheredNode * tape.size();
    piece.first_draw = first_draw;
    piece.tape = std::move(tape);
    return piece;
}

// Units traced out of order are replayed by the workers once every unit before them is traced,
// each piece from its own place in the one dither sequence; the writer takes the colours, or
// replays a piece nobody has taken, and both give the colours of one replay in order.
TEST(UnitQueue, TracedUnitsAreReplayedFromTheirPlaceInTheDitherSequence) {
    ColorInfo surface;
    surface.dither = 40;
    // Unit k's pieces, in order; unit 0 has two.
    const std::vector<std::vector<std::vector<TapeNode>>> tapes = {
        {dithered_tape(surface, 3, 10), dithered_tape(surface, 2, 50)},
        {dithered_tape(surface, 4, 90)},
        {dithered_tape(surface, 1, 130)},
    };
    std::vector<ColorTriple> expected;
    Random sequence;
    for (const auto& unit : tapes) {
        for (const auto& tape : unit) {
            const TapeNode* node = tape.data();
            for (size_t i = 0; i < tape.size(); ++i) {
                replay_tape(node, sequence, expected.emplace_back());
            }
        }
    }

    for (const bool writer_first : {false, true}) {
        SCOPED_TRACE(writer_first ? "the writer takes the first piece itself" : "workers only");
        // Three scanlines of four pixels: a unit each.
        UnitQueue queue(4, 3, 1, TapeLimits{});
        std::vector<WorkUnit> units;
        for (int k = 0; k < 3; ++k) units.push_back(queue.claim());
        for (int k = 0; k < 3; ++k) ASSERT_EQ(units[size_t(k)].index, k);
        std::vector<uint64_t> draws(3, 0);
        for (size_t k = 0; k < 3; ++k) {
            for (const auto& tape : tapes[k]) {
                TapePiece piece = piece_of(tape, draws[k]);
                draws[k] += piece.draws;
                queue.publish(int64_t(k), std::move(piece));
            }
        }
        TapePiece taken;
        if (writer_first) {
            ASSERT_TRUE(queue.next_piece(0, taken, nullptr));
            EXPECT_FALSE(taken.replayed);
        }
        // Units 2 and 1 are traced first: their place is not known yet.
        queue.finish(units[2], {}, nullptr, 4, draws[2]);
        queue.finish(units[1], {}, nullptr, 4, draws[1]);
        EXPECT_FALSE(queue.replay_next());
        queue.finish(units[0], {}, nullptr, 4, draws[0]);
        EXPECT_EQ(queue.claim().index, UnitQueue::kReplayFirst);  // no unit left, tape to replay
        int jobs = 0;
        while (queue.replay_next()) ++jobs;
        EXPECT_EQ(jobs, 3);
        EXPECT_EQ(queue.claim().index, -1);  // every unit placed, nothing left to replay

        std::vector<ColorTriple> colors;
        Random writer;
        for (int64_t k = 0; k < 3; ++k) {
            ASSERT_EQ(queue.wait_claimed(k, nullptr).index, k);
            TapePiece piece;
            bool have = writer_first && k == 0;
            if (have) piece = std::move(taken);
            while (have || queue.next_piece(k, piece, nullptr)) {
                have = false;
                if (piece.replayed) {
                    writer.advance(piece.draws);
                    colors.insert(colors.end(), piece.colors.begin(), piece.colors.end());
                } else {
                    EXPECT_TRUE(writer_first && k == 0)
                        << "only the taken piece is left to the writer";
                    std::vector<ColorTriple> own;
                    replay_samples(piece.tape, piece.samples, writer, own);
                    colors.insert(colors.end(), own.begin(), own.end());
                }
                queue.release(piece);
            }
            queue.mark_written(k);
        }
        ASSERT_EQ(colors.size(), expected.size());
        for (size_t i = 0; i < colors.size(); ++i) {
            EXPECT_EQ(colors[i].red, expected[i].red) << "sample " << i;
            EXPECT_EQ(colors[i].green, expected[i].green) << "sample " << i;
            EXPECT_EQ(colors[i].blue, expected[i].blue) << "sample " << i;
        }
        EXPECT_EQ(writer.seed(), sequence.seed());
    }
}

}  // namespace
}  // namespace vantrel
