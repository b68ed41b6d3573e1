// What the sequential and the parallel screen traces share: tracing a piece of a scanline's
// samples into the tape, the progress line, and replaying samples into a scanline's pixels.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/numeric.h"
#include "render/ray_packet.h"
#include "render/render.h"
#include "render/tracing.h"

namespace vantrel {

class WorkerPool;

// Where sample i of n lies across a pixel, in pixel steps from its centre.
inline double sample_offset(int32_t i, int32_t n) {
    return (i + 0.5) / n - 0.5;
}

// Traces the samples of scanline y from sample q on into state.tape, until the tape holds a
// piece, sample `end` is reached or `quit` says so; `q` ends after the last sample traced
// whole. Sample q is sample q mod n^2 of pixel q / n^2 (n = the samples across a pixel), and
// a pixel's samples run in rows, then columns; without supersampling a sample is a pixel.
// Primary rays go a packet at a time: with an index, their candidates are gathered together
// first into `packet`, and each ray's cast takes its own.
template <typename Quit>
void trace_piece(RenderState& state, RayPacket& packet, const View& view, int32_t y, int64_t& q,
                 int64_t end, size_t piece_nodes, Quit quit) {
    const int32_t n = state.settings.antialias;
    const int64_t per_pixel = int64_t(n) * n;
    Ray rays[RayPacket::kMaxRays];
    int64_t packet_first = q;
    int64_t packet_size = 0;
    while (q < end && state.tape.size() < piece_nodes && !quit()) {
        if (q - packet_first >= packet_size) {
            packet_first = q;
            packet_size = std::min<int64_t>(RayPacket::kMaxRays, end - q);
            for (int64_t k = 0; k < packet_size; ++k) {
                const int64_t sample_index = q + k;
                if (n == 1) {
                    make_primary_ray(view, int32_t(sample_index), y, rays[k]);
                } else {
                    const int32_t x = int32_t(sample_index / per_pixel);
                    const int32_t sample = int32_t(sample_index % per_pixel);
                    make_primary_ray(view, x, y, sample_offset(sample % n, n),
                                     sample_offset(sample / n, n), rays[k]);
                }
            }
            if (state.cast_index != nullptr) {
                packet.gather(*state.cast_index, rays, int(packet_size));
                if (state.settings.shadows) packet.gather_shadows(state.scene.lamp_list);
            }
        }
        const int k = int(q - packet_first);
        state.depth = 0;
        state.secondary_in_pixel = 0;
        const PrimaryCast primary{state.cast_index != nullptr ? &packet : nullptr, k};
        trace_ray(state, rays[k], 1.0f, primary);
        ++state.stats.primary_rays;
        ++q;
    }
}

// The progress line of each scanline. Piped, it is the plain counter; at a terminal it also
// clears what stood on the row before and tells how far the trace is and how long it may take.
class Progress {
  public:
    Progress(Console& console, int32_t height)
        : console_(console), height_(height), start_(std::chrono::steady_clock::now()) {}

    void line(int32_t y) {
        if (!console_.is_terminal) {
            console_.out << "Now Tracing Scanline #: " << y + 1 << '\r';
            return;
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
        console_.out << "\x1b[2K\r" << terminal_progress(y, height_, elapsed.count()) << '\r';
        console_.out.flush();
    }

  private:
    Console& console_;
    const int32_t height_;
    const std::chrono::steady_clock::time_point start_;
};

// Replays samples into the pixels of a scanline, in order, in the picture's bytes (put_bgr, 3 a
// pixel): a pixel is its one sample's colour, or the rounded average of the final colours of its
// n x n samples.
class SampleReplay {
  public:
    SampleReplay(std::vector<unsigned char>& row, int32_t n)
        : row_(row), per_pixel_(int64_t(n) * n) {}

    // The samples of a unit start at its first pixel.
    void start(int32_t x) {
        x_ = x;
        taken_ = 0;
        red_ = green_ = blue_ = 0;
    }

    void replay(const std::vector<TapeNode>& tape, int64_t count, Random& random) {
        const TapeNode* node = tape.data();
        for (int64_t i = 0; i < count; ++i) {
            ColorTriple color;
            replay_tape(node, random, color);
            take(color);
        }
    }

    // Samples already replayed into colours (by their tracer, when nothing on their tape dithers).
    void take(const ColorTriple* colors, int64_t count) {
        for (int64_t i = 0; i < count; ++i) take(colors[i]);
    }

    // With one sample a pixel, samples already replayed into the picture's bytes: the pixels.
    void take_bgr(const unsigned char* bgr, int64_t count) {
        std::copy(bgr, bgr + 3 * count, row_.begin() + 3 * x_);
        x_ += int32_t(count);
    }

  private:
    void take(const ColorTriple& color) {
        if (per_pixel_ == 1) {
            put_bgr(color, &row_[size_t(x_++) * 3]);
            return;
        }
        red_ += color.red;
        green_ += color.green;
        blue_ += color.blue;
        if (++taken_ < per_pixel_) return;
        const double n = double(per_pixel_);
        const ColorTriple average = {to_int(std::floor(double(red_) / n + 0.5)),
                                     to_int(std::floor(double(green_) / n + 0.5)),
                                     to_int(std::floor(double(blue_) / n + 0.5))};
        put_bgr(average, &row_[size_t(x_++) * 3]);
        start(x_);
    }

    std::vector<unsigned char>& row_;
    const int64_t per_pixel_;
    int32_t x_ = 0;
    int64_t taken_ = 0;
    int64_t red_ = 0, green_ = 0, blue_ = 0;
};

// Traces the picture on the calling thread.
void trace_sequential(const Scene& scene, const RenderSettings& settings, const View& view,
                      ImageWriter& image, RunStatistics& stats, Console& console,
                      const CastIndex* index, const StopRequest* stop, const TapeLimits& limits);

// Traces the picture on `workers` of the pool's threads while the calling thread replays and
// writes. False when no worker thread could be started; nothing has been traced or printed then.
bool trace_parallel(const Scene& scene, const RenderSettings& settings, const View& view,
                    ImageWriter& image, RunStatistics& stats, Console& console, WorkerPool& pool,
                    unsigned workers, const CastIndex* index, const StopRequest* stop,
                    const TapeLimits& limits);

}  // namespace vantrel
