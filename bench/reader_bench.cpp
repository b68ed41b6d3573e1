// Scene reader throughput: raw tokenizing, and reading a scene of a million spheres.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <istream>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>

#include "base/settings.h"
#include "base/statistics.h"
#include "scene/read_state.h"
#include "scene/scene.h"
#include "scene/scene_reader.h"
#include "scene/tokenizer.h"

namespace {

using namespace vantrel;

// Reads a string in place, so that no copy of the text is timed.
class MemoryBuffer : public std::streambuf {
  public:
    // setg wants a non-const pointer, hence the cast; the buffer only reads through it. The string
    // must outlive the buffer. With no underflow override, the stream reports end of file once the
    // text is used up.
    explicit MemoryBuffer(const std::string& text) {
        char* begin = const_cast<char*>(text.data());
        setg(begin, begin, begin + text.size());
    }
};

// A scene of many statements with comments, mixed spacing and every kind of token.
std::string sphere_scene(int count) {
    std::string text = "{ generated scene }\nOBSERVER(POS(0 0 -10) LOOKAT(0 0 0))\n";
    text += "LAMP(POS(10 10 -10) RADIUS 1 DIST 20)\n";
    for (int i = 0; i < count; ++i) {
        // Coordinates repeat every 1000 spheres, which keeps the statements nearly equal in
        // length: i = 1002 gives POS(2.25, -2.5, 3e1).
        const std::string n = std::to_string(i % 1000);
        text += "SPHERE(POS(" + n + ".25, -" + n + ".5, 3e1) RADIUS 0.75 DIFF(1 .5 0))\n";
    }
    return text;
}

// Built on the first call and shared after that. Both benchmarks call it ahead of their loops, so
// generating the text is not timed.
const std::string& large_text() {
    static const std::string text = sphere_scene(1000000);
    return text;
}

void BM_Tokenize(benchmark::State& state) {
    const std::string& text = large_text();
    for (auto _ : state) {
        // Reading uses up the stream, so each iteration needs a fresh buffer, stream and input
        // over the same text.
        MemoryBuffer buffer(text);
        std::istream stream(&buffer);
        auto input = std::make_unique<SceneInput>(stream);
        Token token;
        size_t tokens = 0;
        // An empty token marks the end of the input, so one is read before the first test and the
        // last, empty one is not counted.
        for (input->read_token(token); !token.empty(); input->read_token(token)) ++tokens;
        benchmark::DoNotOptimize(tokens);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Tokenize)->Unit(benchmark::kMillisecond);

void BM_ReadMillionSpheres(benchmark::State& state) {
    const std::string& text = large_text();
    for (auto _ : state) {
        MemoryBuffer buffer(text);
        std::istream stream(&buffer);
        auto input = std::make_unique<SceneInput>(stream);
        Scene scene;
        RenderSettings settings;
        RunStatistics stats;
        // Takes whatever the reader prints, so terminal output does not disturb the timing.
        std::ostringstream console;
        ReadState read_state{*input, scene, settings, stats, console};
        read_world(read_state);
        benchmark::DoNotOptimize(scene.world);
        state.PauseTiming();  // freeing the scene is not reading it
        // Assigning an empty scene releases the large one while the clock is stopped; otherwise
        // its destructor would run inside the timed part at the end of the iteration.
        scene = Scene();
        state.ResumeTiming();
    }
    // ru_maxrss is in kilobytes on Linux, hence the division by 1024. It is the peak of the whole
    // process, so it includes the generated text and any benchmark run earlier.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = double(usage.ru_maxrss) / 1024.0;
    state.counters["scene_MB"] = double(text.size()) / 1e6;
}
BENCHMARK(BM_ReadMillionSpheres)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
