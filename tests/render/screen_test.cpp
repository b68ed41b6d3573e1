#include <gtest/gtest.h>
#include <sched.h>

#include <string>
#include <thread>
#include <vector>

#include "render/render_fixture.h"

namespace vantrel {
namespace {

using render_testing::pixel_at;
using render_testing::render_scene;
using render_testing::RenderOutcome;

const char* const kObserver = "OBSERVER ( POS (0 0 0) LOOKAT (0 0 1) UP (0 1 0) ) ";

std::string progress_lines(int from, int to) {
    std::string text;
    for (int y = from; y <= to; ++y) text += "Now Tracing Scanline #: " + std::to_string(y) + "\r";
    return text;
}

void expect_same_stats(const RunStatistics& a, const RunStatistics& b) {
    EXPECT_EQ(a, b);
}

TEST(RenderScreen, SmallImageCountsAndProgress) {
    const RenderOutcome outcome = render_scene(
        std::string(kObserver) +
            "DEFAULT ( X_RES 4 Y_RES 3 NO_SHADOW ) LAMP ( POS (0 5 0) RADIUS 1 DIST 5 ) "
            "SPHERE ( POS (0 0 5) RADIUS 1 )",
        1);
    EXPECT_EQ(outcome.error_class, 0);
    EXPECT_EQ(outcome.console, progress_lines(1, 3));
    EXPECT_EQ(outcome.image.size(), 18u + 4u * 3u * 3u);
    EXPECT_EQ(outcome.stats.object_count, 1);
    EXPECT_EQ(outcome.stats.lamp_count, 1);
    EXPECT_EQ(outcome.stats.primary_rays, 12);
    EXPECT_EQ(outcome.stats.lamp_rays, 0);
    EXPECT_EQ(outcome.stats.pattern_checks, 0);
    EXPECT_EQ(outcome.stats.secondary_rays, 0);
}

TEST(RenderScreen, EmptyDimensions) {
    const std::string sphere = std::string(kObserver) + "SPHERE ( POS (0 0 5) RADIUS 1 ) ";
    const RenderOutcome no_rows = render_scene(sphere + "DEFAULT ( Y_RES 0 X_RES 5 )", 1);
    EXPECT_EQ(no_rows.image.size(), 18u);
    EXPECT_EQ(no_rows.console, "");
    const RenderOutcome no_columns = render_scene(sphere + "DEFAULT ( X_RES 0 Y_RES 4 )", 3);
    EXPECT_EQ(no_columns.image.size(), 18u);
    EXPECT_EQ(no_columns.console, progress_lines(1, 4));
    EXPECT_EQ(no_columns.stats.primary_rays, 0);
}

TEST(RenderScreen, DitherRunsThroughThePictureInPixelOrder) {
    // A wall filling the view, lit only by ambient light: 25 in every component.
    const int width = 5;
    const int height = 4;
    const RenderOutcome outcome =
        render_scene(std::string(kObserver) +
                         "DEFAULT ( X_RES 5 Y_RES 4 DITHER 7 ) "
                         "PARALLELOGRAM ( POS (-50 -50 10) V1 (100 0 0) V2 (0 100 0) )",
                     1);
    ASSERT_EQ(outcome.error_class, 0);
    Random random;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            SCOPED_TRACE(::testing::Message() << x << "," << y);
            const int32_t red = random.next();
            const int32_t green = random.next();
            const int32_t blue = random.next();
            const ColorTriple expected{25 + red * 7 / 255, 25 + green * 7 / 255,
                                       25 + blue * 7 / 255};
            EXPECT_EQ(pixel_at(outcome, width, x, y), expected);
        }
    }
}

TEST(RenderScreen, FailureMidTraceKeepsTheScanlinesBeforeItAsAPartialPicture) {
    // A glass ball with INDEX 0 low in the picture: the first scanline that meets it fails.
    const std::string scene = std::string(kObserver) +
                              "DEFAULT ( X_RES 20 Y_RES 30 ) "
                              "SPHERE ( POS (0 -3 10) RADIUS 1 TRANS (0.5 0.5 0.5) INDEX 0 ) "
                              "SPHERE ( POS (0 3 10) RADIUS 1 )";
    const RenderOutcome outcome = render_scene(scene, 1);
    EXPECT_EQ(outcome.error_class, kZeroIndex);
    EXPECT_EQ(outcome.error_code, 603);
    // The ball's top edge is at y = 15 + 21.43 * 0.2 ... 0.4 below the centre; it fails on
    // a scanline between 16 and 25 (1-based).
    const std::string::size_type last = outcome.console.rfind(": ");
    ASSERT_NE(last, std::string::npos);
    const int failing = std::stoi(outcome.console.substr(last + 2));
    EXPECT_GT(failing, 16);
    EXPECT_LT(failing, 26);
    EXPECT_EQ(outcome.console, progress_lines(1, failing));
    // The target is never written; the finished rows are a complete picture of their own.
    EXPECT_EQ(outcome.image, "");
    ASSERT_EQ(outcome.partial.size(), 18u + 20u * 3u * size_t(failing - 1));
    EXPECT_EQ(uint8_t(outcome.partial[12]), 20);
    EXPECT_EQ(uint8_t(outcome.partial[14]), failing - 1);
    // The ball's top is first met at the centre column.
    EXPECT_EQ(outcome.stats.primary_rays, int64_t(20) * (failing - 1) + 10);
}

// Scenes that exercise every part of the shading, and failures mid-trace.
struct ParallelScene {
    const char* text;
    int error_code;  // 0: completes
};
const ParallelScene kParallelScenes[] = {
    // dither, lamps, shadows, sky noise
    {"DEFAULT ( X_RES 24 Y_RES 18 DITHER 12 ) "
     "SKY ( ZENITH (0.1 0.2 0.7) HORIZON (0.9 0.9 1) DITHER 5 ) "
     "LAMP ( POS (5 8 -2) RADIUS 1 DIST 10 ) LAMP ( POS (-6 3 0) RADIUS 1 DIST 6 AMB (1 0.5 0.2) ) "
     "PARALLELOGRAM ( POS (-20 -2 0) V1 (40 0 0) V2 (0 0 40) DIFF (0.8 0.7 0.6) ) "
     "SPHERE ( POS (1 0 8) RADIUS 1.5 REFLECT 0.6 SREFLECT 20 ) "
     "SPHERE ( POS (-2 -1 6) RADIUS 1 DIFF (0.9 0.2 0.2) DITHER 0 )",
     0},
    // mirrors and glass, no dither; a taller image so the line window wraps
    {"DEFAULT ( X_RES 16 Y_RES 60 DITHER 0 ) SKY ( ZENITH (0 0 0.5) HORIZON (1 1 1) ) "
     "LAMP ( POS (0 10 0) RADIUS 1 DIST 12 ) "
     "PARALLELOGRAM ( POS (-20 -2 0) V1 (40 0 0) V2 (0 0 40) MIRROR (0.5 0.5 0.5) ) "
     "SPHERE ( POS (1 0 8) RADIUS 1.5 MIRROR (0.9 0.9 0.9) DIFF (0.1 0.1 0.1) ) "
     "SPHERE ( POS (-1.5 0 6) RADIUS 1 TRANS (0.9 0.8 0.7) INDEX 1.5 DENSITY (0.2 0.1 0.05) ) "
     "SPHERE ( POS (0 -1 4) RADIUS 0.4 TRANS (1 1 1) MIRROR (0.3 0.3 0.3) INDEX 1.2 )",
     0},
    // patterns, REMOVE holes and groups, with dither
    {"DEFAULT ( X_RES 21 Y_RES 17 ) SKY ( HORIZON (0.5 0.6 0.9) ) "
     "LAMP ( POS (3 6 -3) RADIUS 1 DIST 9 ) "
     "PATTERN ( X_SIZE 2 Y_SIZE 2 NAME CHECKS "
     "  RECTANGLE ( START_X 0 START_Y 0 END_X 1 END_Y 1 DIFF (1 0 0) DITHER 20 ) "
     "  CIRCLE ( RADIUS 0.5 DIFF (0 0 1) MIRROR (0.4 0.4 0.4) ) "
     "  POLYGON ( POINT (1 1) POINT (2 1) POINT (1.5 2) DIFF (0 1 0) ) ) "
     "PATTERN ( X_SIZE 1 Y_SIZE 1 NAME HOLES CIRCLE ( RADIUS 0.3 ) ) "
     "PARALLELOGRAM ( POS (-20 -2 0) V1 (40 0 0) V2 (0 0 40) PATTERN CHECKS XMULT 0.5 ) "
     "BEGIN_BBOX "
     "  SPHERE ( POS (1 0 8) RADIUS 1.5 PATTERN CHECKS REMOVE HOLES ) "
     "  BEGIN_BBOX TRIANGLE ( POS (-3 -1 7) V1 (2 0 0) V2 (1 2 0) DIFF (0.2 0.9 0.9) ) "
     "    RING ( POS (3 1 9) V1 (1 0 0) V2 (0 1 0) RAD_1 0.3 RAD_2 1 ) END_BBOX "
     "END_BBOX",
     0},
    // a mid-trace failure: INDEX 0 on a traced transparent surface
    {"DEFAULT ( X_RES 18 Y_RES 20 DITHER 9 ) SKY ( HORIZON (1 1 1) DITHER 4 ) "
     "SPHERE ( POS (0 -2.5 10) RADIUS 1 TRANS (0.5 0.5 0.5) INDEX 0 ) "
     "SPHERE ( POS (0 2 10) RADIUS 1.5 MIRROR (0.5 0.5 0.5) )",
     603},
    // a mid-trace failure: XMULT 0 on a patterned object
    {"DEFAULT ( X_RES 19 Y_RES 25 ) "
     "PATTERN ( X_SIZE 1 Y_SIZE 1 NAME DOTS CIRCLE ( RADIUS 0.3 ) ) "
     "SPHERE ( POS (0 1 10) RADIUS 1.5 ) "
     "PARALLELOGRAM ( POS (-20 -2 0) V1 (40 0 0) V2 (0 0 40) PATTERN DOTS XMULT 0 )",
     1002},
    // a wide picture: scanlines split into several units until their cost is known
    {"DEFAULT ( X_RES 300 Y_RES 5 DITHER 12 ) SKY ( HORIZON (0.9 0.9 1) DITHER 5 ) "
     "LAMP ( POS (5 8 -2) RADIUS 1 DIST 10 ) SPHERE ( POS (1 0 8) RADIUS 1.5 REFLECT 0.6 ) "
     "SPHERE ( POS (-2 -1 6) RADIUS 1 TRANS (0.8 0.8 0.8) INDEX 1.3 )",
     0},
    // dither only on the sky and one ball, seen directly and in a mirror: pieces that draw
    // random numbers between pieces that draw none, down to single pixels with tiny pieces
    {"DEFAULT ( X_RES 23 Y_RES 19 DITHER 0 ) "
     "SKY ( ZENITH (0 0 0.4) HORIZON (0.8 0.8 1) DITHER 6 ) "
     "LAMP ( POS (2 6 -2) RADIUS 1 DIST 10 ) "
     "PARALLELOGRAM ( POS (-20 -1.5 0) V1 (40 0 0) V2 (0 0 40) ) "
     "SPHERE ( POS (1.2 0 7) RADIUS 1.4 MIRROR (0.7 0.7 0.7) ) "
     "SPHERE ( POS (-1.5 0.5 6) RADIUS 0.8 DIFF (0.9 0.3 0.2) DITHER 11 )",
     0},
    // a mirror trap at a zero threshold: thousands of rays, and tape, per pixel
    {"DEFAULT ( X_RES 12 Y_RES 9 THRESHOLD 0 ) LAMP ( POS (0 3 2) RADIUS 1 DIST 10 ) "
     "SPHERE ( POS (0 0 5) RADIUS 20 MIRROR (1 1 1) ) "
     "SPHERE ( POS (-1 0 5) RADIUS 1 MIRROR (0.9 0.9 0.9) TRANS (0.9 0.9 0.9) INDEX 1.5 ) "
     "SPHERE ( POS (1.5 0 5) RADIUS 1 MIRROR (0.9 0.9 0.9) TRANS (0.9 0.9 0.9) INDEX 1.3 )",
     0},
};

TEST(RenderScreen, ParallelTraceMatchesTheSequentialOneByteForByte) {
    for (const ParallelScene& scene : kParallelScenes) {
        SCOPED_TRACE(scene.text);
        const std::string text = std::string(kObserver) + scene.text;
        const RenderOutcome sequential = render_scene(text, 1);
        EXPECT_EQ(sequential.error_code, scene.error_code);
        // A failure keeps only the partial picture; a complete trace only the picture.
        EXPECT_GT((scene.error_code == 0 ? sequential.image : sequential.partial).size(), 18u);
        EXPECT_EQ((scene.error_code == 0 ? sequential.partial : sequential.image), "");
        // Tiny tape limits hand every pixel over on its own and make workers wait for room.
        const TapeLimits tiny{5, 1};
        for (auto [threads, limits] :
             {std::pair{2u, TapeLimits{}}, std::pair{3u, TapeLimits{}}, std::pair{8u, TapeLimits{}},
              std::pair{1u, tiny}, std::pair{3u, tiny}, std::pair{8u, tiny}}) {
            SCOPED_TRACE(::testing::Message()
                         << threads << " threads, pieces of " << limits.piece_nodes << " nodes");
            const RenderOutcome parallel =
                render_scene(text, threads, CastMethod::kIndexed, limits);
            EXPECT_TRUE(parallel.image == sequential.image);
            EXPECT_TRUE(parallel.partial == sequential.partial);
            EXPECT_EQ(parallel.console, sequential.console);
            EXPECT_EQ(parallel.error_class, sequential.error_class);
            EXPECT_EQ(parallel.error_code, sequential.error_code);
            expect_same_stats(parallel.stats, sequential.stats);
        }
    }
}

// A console that asks the trace to stop once it has printed a given text, as a signal
// arriving at that moment would. Unbuffered, so every character is seen as it comes.
class StoppingConsole : public std::streambuf {
  public:
    StoppingConsole(std::string trigger, StopRequest& stop)
        : trigger_(std::move(trigger)), stop_(stop) {}
    const std::string& str() const { return text_; }

  protected:
    int overflow(int c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        text_ += char(c);
        if (!trigger_.empty() && text_.ends_with(trigger_)) stop_.store(15);
        return c;
    }

  private:
    std::string trigger_;
    std::string text_;
    StopRequest& stop_;
};

TEST(RenderScreen, StopRequestEndsTheTraceBeforeTheNextScanlineIsWritten) {
    const std::string text = std::string(kObserver) + kParallelScenes[0].text;
    for (unsigned threads : {1u, 3u}) {
        for (const char* trigger : {"", "Scanline #: 3\r"}) {
            SCOPED_TRACE(::testing::Message()
                         << threads << " threads, stop at '" << trigger << "'");
            const int rows = *trigger == '\0' ? 0 : 2;
            render_testing::LoadedScene loaded(text);
            StopRequest stop{0};
            StoppingConsole buffer(trigger, stop);
            std::ostream stream(&buffer);
            Console console{stream, false};
            if (*trigger == '\0') stop.store(15);
            const std::filesystem::path path = render_testing::temporary_image("stop");
            ImageWriter image;
            loaded.observe();
            image.open_image(path.string(), 24, 18);
            try {
                trace_screen(loaded.scene, loaded.settings, loaded.view, image, loaded.stats,
                             console, threads, CastMethod::kIndexed, &stop);
                ADD_FAILURE() << "the trace was not stopped";
            } catch (const Interrupted& interrupted) {
                EXPECT_EQ(interrupted.signal, 15);
            }
            EXPECT_EQ(image.rows_written(), rows);
            EXPECT_EQ(buffer.str(), progress_lines(1, rows + (rows > 0)));
            const std::optional<std::string> partial = image.keep_partial();
            ASSERT_TRUE(partial.has_value());
            const std::string bytes = render_testing::take_file(*partial);
            EXPECT_EQ(bytes.size(), 18u + 24u * 3u * size_t(rows));
            EXPECT_EQ(render_testing::take_file(path), "");  // the target was never made
        }
    }
}

TEST(RenderScreen, TerminalProgressTellsHowFarAndHowLong) {
    struct Case {
        int32_t y, height;
        double elapsed;
        const char* text;
    };
    const Case cases[] = {
        {0, 480, 5.0, "Now Tracing Scanline #: 1 of 480  0%"},  // nothing finished: no estimate
        {240, 480, 0.5, "Now Tracing Scanline #: 241 of 480  50%"},  // too early to tell
        {240, 480, 12.0, "Now Tracing Scanline #: 241 of 480  50%, about 12 s left"},
        {1, 4, 30.0, "Now Tracing Scanline #: 2 of 4  25%, about 1 min 30 s left"},
        {1, 32767, 1.0, "Now Tracing Scanline #: 2 of 32767  0%, about 9 h 06 min left"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(terminal_progress(c.y, c.height, c.elapsed), c.text);
    }
    // At a terminal every line first clears the row; piped output is unchanged (see above).
    const RenderOutcome outcome = render_scene(
        std::string(kObserver) + "DEFAULT ( X_RES 4 Y_RES 2 ) SPHERE ( POS (0 0 5) RADIUS 1 )", 1,
        CastMethod::kIndexed, {}, true);
    EXPECT_EQ(outcome.console,
              "\x1b[1;19H\x1b[2K\rNow Tracing Scanline #: 1 of 2  0%\r"
              "\x1b[2K\rNow Tracing Scanline #: 2 of 2  50%\r");
}

RenderOutcome supersampled(const std::string& scene, int32_t n, unsigned threads = 1) {
    return render_scene(std::string(kObserver) + scene, threads, CastMethod::kIndexed, {}, false,
                        n);
}

TEST(RenderScreen, SupersamplingAveragesSamplesAcrossThePixel) {
    const std::string ball =
        "DEFAULT ( X_RES 20 Y_RES 16 DITHER 0 ) SKY ( HORIZON (0 0 1) ) "
        "SPHERE ( POS (0 0 10) RADIUS 2 DIFF (1 1 1) AMB (1 1 1) )";
    const RenderOutcome plain = render_scene(std::string(kObserver) + ball, 1);
    EXPECT_TRUE(supersampled(ball, 1).image == plain.image);  // one sample is the plain ray

    // A flat picture stays as it is.
    const std::string wall =
        "DEFAULT ( X_RES 7 Y_RES 5 DITHER 0 ) "
        "PARALLELOGRAM ( POS (-50 -50 10) V1 (100 0 0) V2 (0 100 0) )";
    EXPECT_TRUE(supersampled(wall, 3).image ==
                render_scene(std::string(kObserver) + wall, 1).image);

    // The edge of the ball gets values between its white and the sky's blue; the middle of
    // the ball and the corners keep theirs.
    const RenderOutcome smooth = supersampled(ball, 4);
    ASSERT_EQ(smooth.error_class, 0);
    EXPECT_EQ(smooth.stats.primary_rays, 20 * 16 * 16);
    EXPECT_EQ(pixel_at(smooth, 20, 10, 8), pixel_at(plain, 20, 10, 8));
    EXPECT_EQ(pixel_at(smooth, 20, 0, 0), pixel_at(plain, 20, 0, 0));
    // Only the sky has no red, so red strictly between the plain picture's two values is a
    // blend of ball and sky; the plain picture has none.
    const int32_t ball_red = pixel_at(plain, 20, 10, 8).red;
    ASSERT_GT(ball_red, 1);
    auto blends = [&](const RenderOutcome& outcome) {
        int count = 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 20; ++x) {
                const int32_t red = pixel_at(outcome, 20, x, y).red;
                if (red > 0 && red < ball_red) ++count;
            }
        }
        return count;
    };
    EXPECT_EQ(blends(plain), 0);
    EXPECT_GT(blends(smooth), 8);
    EXPECT_FALSE(smooth.image == plain.image);
}

TEST(RenderScreen, SupersampledPictureIsTheSameOnAnyNumberOfThreads) {
    for (const ParallelScene& scene : kParallelScenes) {
        if (scene.error_code != 0) continue;
        SCOPED_TRACE(scene.text);
        const RenderOutcome one = supersampled(scene.text, 3);
        EXPECT_EQ(one.error_class, 0);
        for (unsigned threads : {3u, 8u}) {
            const RenderOutcome many = supersampled(scene.text, 3, threads);
            EXPECT_TRUE(many.image == one.image);
            expect_same_stats(many.stats, one.stats);
        }
    }
}

// The count follows the affinity mask of the thread that asks, as taskset sets it. Measured in
// a thread of its own, so the test's other threads keep their CPUs.
TEST(RenderScreen, AvailableCpusFollowsTheAffinityMask) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(available_cpus(), unsigned(CPU_COUNT(&all)));
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE && allowed.size() < 2; ++cpu) {
        if (CPU_ISSET(cpu, &all)) allowed.push_back(cpu);
    }
    for (size_t n = 1; n <= allowed.size(); ++n) {
        SCOPED_TRACE(n);
        unsigned seen = 0;
        std::thread probe([&] {
            cpu_set_t some;
            CPU_ZERO(&some);
            for (size_t i = 0; i < n; ++i) CPU_SET(allowed[i], &some);
            if (sched_setaffinity(0, sizeof some, &some) == 0) seen = available_cpus();
        });
        probe.join();
        EXPECT_EQ(seen, unsigned(n));
    }
}

}  // namespace
}  // namespace vantrel
