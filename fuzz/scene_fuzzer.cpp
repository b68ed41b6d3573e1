// Feeds arbitrary bytes through the whole pipeline. A FatalError is a normal outcome, and so is
// a run stopped after its time budget; anything else (a crash, a sanitizer report, a hang) is a
// finding.
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "base/console.h"
#include "base/diagnostics.h"
#include "base/statistics.h"
#include "driver/scene_preparation.h"
#include "output/image_writer.h"
#include "render/render.h"
#include "render/tracing.h"
#include "scene/read_state.h"
#include "scene/scene_reader.h"

namespace {

// A scene may rightly ask for a minute of tracing under the sanitizers (thousands of rays a pixel
// through a thousand nested groups). The fuzzer wants breadth, so a run is stopped after a budget
// through the program's own stop request, which exercises the stops as well.
class Watchdog {
  public:
    Watchdog() : thread_([this] { watch(); }) {}
    ~Watchdog() {
        {
            const std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }

    // Sets `stop` once `budget` has passed, unless disarmed first.
    void arm(vantrel::StopRequest& stop, std::chrono::milliseconds budget) {
        const std::lock_guard lock(mutex_);
        stop_ = &stop;
        deadline_ = std::chrono::steady_clock::now() + budget;
        wake_.notify_one();
    }
    void disarm() {
        const std::lock_guard lock(mutex_);
        stop_ = nullptr;
    }

  private:
    void watch() {
        std::unique_lock lock(mutex_);
        while (!quit_) {
            if (stop_ == nullptr) {
                wake_.wait(lock);
            } else if (std::chrono::steady_clock::now() >= deadline_) {
                stop_->store(SIGALRM);
                stop_ = nullptr;
            } else {
                wake_.wait_until(lock, deadline_);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    vantrel::StopRequest* stop_ = nullptr;
    std::chrono::steady_clock::time_point deadline_{};
    bool quit_ = false;
    std::thread thread_;
};

constexpr std::chrono::milliseconds kBudget{2000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vantrel;
    // The harness's one static: libFuzzer gives the entry point no state of its own.
    static Watchdog watchdog;
    StopRequest stop{0};
    watchdog.arm(stop, kBudget);
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::ostringstream messages;
    Console console{messages, false};
    try {
        RenderSettings settings;
        RunStatistics stats;
        Scene scene;
        SceneInput input(in);
        ReadState state{input, scene, settings, stats, messages};
        // Copies are refused well before the fuzzer's own memory limit.
        state.memory_budget = uint64_t(512) << 20;
        state.stop = &stop;
        read_world(state);
        // Whatever the scene asks for, a tiny picture keeps every input fast.
        settings.x_resolution = 4;
        settings.y_resolution = 3;
        settings.output_name = "/dev/null";
        const View view = setup_observer(prepare_scene(scene, settings), scene);
        ImageWriter image;
        image.open_image(settings.output_name, settings.x_resolution, settings.y_resolution);
        // The index, which a picture this small would not build, is what most needs fuzzing;
        // tiny tape pieces exercise handing tapes on mid-scanline.
        image.set_stop(&stop);
        trace_screen(scene, settings, view, image, stats, console, 1, CastMethod::kIndexed, &stop,
                     TapeLimits{16, 1});
        image.close_image();
    } catch (const FatalError&) {
    } catch (const Interrupted&) {
    }
    watchdog.disarm();
    return 0;
}
