// The units of the parallel screen trace: stretches of scanlines claimed by the workers in
// picture order, their tape handed to the writer in pieces within one memory budget.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <vector>

#include "base/statistics.h"
#include "base/stop.h"
#include "render/tracing.h"

namespace vantrel {

// Units a worker may trace ahead of the writer, per worker.
constexpr size_t kWindowPerWorker = 8;
// How often a writer waiting for a scanline looks for a stop request.
constexpr std::chrono::milliseconds kStopPoll{50};

// A run of whole samples of one unit: their tape, or when nothing on it dithers, their colours,
// which its tracer replays itself (the tape draws no random numbers, so its colours do not depend
// on where the dither sequence stands), keeping the tape in its own cache.
struct TapePiece {
    std::vector<TapeNode> tape;
    std::vector<ColorTriple> colors;
    bool replayed = false;  // the samples are in `colors`
    int64_t samples = 0;
};

// A stretch of one scanline, the unit of parallel work. Units follow the picture's order; their
// length adapts to how much tape a pixel records, so that a unit's tape stays about the same
// size whatever the scene.
struct WorkUnit {
    int64_t index = -1;  // place in the picture's order; -1 for none
    int32_t y = 0;
    int32_t x_begin = 0;
    int32_t x_end = 0;
};

// One unit in flight: its pieces not yet replayed, and once traced, its counters and the
// failure that ended it, if any.
struct UnitSlot {
    WorkUnit unit;
    std::deque<TapePiece> pieces;
    RunStatistics stats;
    std::exception_ptr failure;
    bool done = false;
};

// Shared between the writer and the workers; everything is guarded by `mutex_`, and a few
// values are mirrored in atomics for the workers' cheap checks.
class UnitQueue {
  public:
    UnitQueue(int32_t width, int32_t height, unsigned workers, const TapeLimits& limits)
        : width_(width),
          height_(height),
          workers_(int64_t(workers)),
          limits_(limits),
          slots_(size_t(workers) * kWindowPerWorker) {}

    size_t piece_nodes() const { return limits_.piece_nodes; }

    // What a piece takes of the budget.
    static size_t bytes_of(const TapePiece& piece) {
        return piece.tape.capacity() * sizeof(TapeNode) +
               piece.colors.capacity() * sizeof(ColorTriple);
    }

    // The next unit to trace; none when every unit is claimed or the trace is stopping.
    WorkUnit claim() {
        std::unique_lock lock(mutex_);
        claimable_.wait(lock, [&] {
            return stopping() || failed_ || next_y_ >= height_ ||
                   next_index_ < written_ + int64_t(slots_.size());
        });
        if (stopping() || failed_ || next_y_ >= height_) return {};
        const int32_t length = int32_t(std::clamp<double>(double(kUnitNodes) / nodes_per_pixel_,
                                                          1.0, double(width_ - next_x_)));
        const WorkUnit unit{next_index_++, next_y_, next_x_, next_x_ + length};
        next_x_ = unit.x_end;
        if (next_x_ >= width_) {
            next_x_ = 0;
            ++next_y_;
        }
        slot(unit.index).unit = unit;
        const bool wake_writer = unit.index == awaited_;
        lock.unlock();
        if (wake_writer) ready_.notify_one();
        return unit;
    }

    // The writer has left the trace; work in progress is dropped.
    bool stopping() const { return stopping_.load(std::memory_order_relaxed); }

    // Waits until unit k may hand on one more piece; false when the trace is stopping. The
    // unit the writer replays never waits, nor do the few after it while each holds less than
    // its share of the budget, so the trace always moves on every worker.
    bool wait_for_room(int64_t k, size_t held) {
        if (has_room(k, held)) return !stopping();
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return stopping() || has_room(k, held); });
        return !stopping();
    }

    // An empty tape or colour list to fill, from the spares when there is one.
    std::vector<TapeNode> spare_tape() { return take_spare(spare_tapes_); }
    std::vector<ColorTriple> spare_colors() { return take_spare(spare_colors_); }

    void publish(int64_t k, TapePiece&& piece) {
        bool wake_writer = false;
        {
            std::lock_guard lock(mutex_);
            pending_ += bytes_of(piece);
            slot(k).pieces.push_back(std::move(piece));
            wake_writer = k == awaited_;
        }
        if (wake_writer) ready_.notify_one();
    }

    // Unit k is traced (`nodes` of tape over its pixels) or has failed.
    void finish(const WorkUnit& unit, const RunStatistics& stats, std::exception_ptr failure,
                size_t nodes) {
        bool wake_writer = false;
        const bool failed = bool(failure);
        {
            std::lock_guard lock(mutex_);
            UnitSlot& done = slot(unit.index);
            done.stats = stats;
            done.failure = std::move(failure);
            done.done = true;
            // Later units would never be written; earlier ones are still needed.
            if (failed) failed_ = true;
            if (unit.x_end > unit.x_begin) {
                const double measured = double(nodes) / (unit.x_end - unit.x_begin);
                nodes_per_pixel_ = std::max(0.5 * (nodes_per_pixel_ + measured), 1.0);
            }
            wake_writer = unit.index == awaited_;
        }
        if (wake_writer) ready_.notify_one();
        if (failed) wake_all();
    }

    // The writer's unit k once it is claimed; none when the picture has no unit k. Throws
    // Interrupted when a stop is requested while it waits.
    WorkUnit wait_claimed(int64_t k, const StopRequest* stop) {
        std::unique_lock lock(mutex_);
        awaited_ = k;
        while (slot(k).unit.index != k && !(next_y_ >= height_ && next_index_ <= k)) {
            wait_polling(lock, stop);
        }
        awaited_ = -1;
        const WorkUnit unit = slot(k).unit;
        if (unit.index != k) return {};
        writer_unit_ = k;
        lock.unlock();
        room_.notify_all();
        return unit;
    }

    // Whether next_piece(k) would return at once.
    bool piece_ready(int64_t k) {
        std::lock_guard lock(mutex_);
        const UnitSlot& waited = slot(k);
        return waited.unit.index == k && (!waited.pieces.empty() || waited.done);
    }

    // The next piece of unit k into `piece`, waiting for it; false once the unit is traced
    // and every piece taken. Throws Interrupted when a stop is requested meanwhile.
    bool next_piece(int64_t k, TapePiece& piece, const StopRequest* stop) {
        std::unique_lock lock(mutex_);
        UnitSlot& waited = slot(k);
        awaited_ = k;
        while (waited.pieces.empty() && !waited.done) wait_polling(lock, stop);
        awaited_ = -1;
        if (waited.pieces.empty()) return false;
        piece = std::move(waited.pieces.front());
        waited.pieces.pop_front();
        return true;
    }

    // The writer has replayed `piece`: its bytes leave the budget and its tape and colour list
    // are kept for reuse while the spares stay small.
    void release(TapePiece& piece) {
        {
            std::lock_guard lock(mutex_);
            pending_ -= bytes_of(piece);
            keep_spare(spare_tapes_, piece.tape);
            keep_spare(spare_colors_, piece.colors);
        }
        piece.tape = {};
        piece.colors = {};
        room_.notify_all();
    }

    // Unit k once next_piece has said it is traced: the writer's alone until mark_written.
    const UnitSlot& traced(int64_t k) { return slot(k); }

    // Unit k is written; its slot takes a new unit. The slot is emptied here, not when
    // claimed, so the writer never mistakes the old unit for the new one.
    void mark_written(int64_t k) {
        {
            std::lock_guard lock(mutex_);
            UnitSlot& freed = slot(k);
            freed.unit = WorkUnit{};
            freed.pieces.clear();
            freed.failure = nullptr;
            freed.done = false;
            written_ = k + 1;
        }
        claimable_.notify_one();
    }

    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_all();
    }

  private:
    // Tape nodes a unit is sized to record (256 KiB): a whole scanline of an ordinary scene,
    // a single pixel behind facing mirrors.
    static constexpr size_t kUnitNodes = (size_t(256) << 10) / sizeof(TapeNode);
    // Tape nodes per pixel until units are measured: a heavy scene's, so the first units are
    // short.
    static constexpr double kAssumedNodesPerPixel = 64.0;
    // Replayed tapes and colour lists kept for reuse, in bytes.
    static constexpr size_t kSpareBytes = size_t(16) << 20;

    template <typename T>
    std::vector<T> take_spare(std::vector<std::vector<T>>& spares) {
        std::lock_guard lock(mutex_);
        if (spares.empty()) return {};
        std::vector<T> spare = std::move(spares.back());
        spares.pop_back();
        spare_bytes_ -= spare.capacity() * sizeof(T);
        return spare;
    }

    // Called with `mutex_` held.
    template <typename T>
    void keep_spare(std::vector<std::vector<T>>& spares, std::vector<T>& kept) {
        const size_t bytes = kept.capacity() * sizeof(T);
        if (bytes == 0 || spares.size() >= slots_.size() || spare_bytes_ + bytes > kSpareBytes) {
            return;
        }
        kept.clear();
        spares.push_back(std::move(kept));
        spare_bytes_ += bytes;
    }
    UnitSlot& slot(int64_t k) { return slots_[size_t(k) % slots_.size()]; }

    bool has_room(int64_t k, size_t held) const {
        const int64_t writer = writer_unit_.load(std::memory_order_relaxed);
        return pending_.load(std::memory_order_relaxed) <= limits_.pending_bytes || k == writer ||
               (k < writer + workers_ && held < limits_.pending_bytes / size_t(workers_));
    }

    void wait_polling(std::unique_lock<std::mutex>& lock, const StopRequest* stop) {
        ready_.wait_for(lock, kStopPoll);
        if (stop_requested(stop)) {
            awaited_ = -1;
            lock.unlock();
            throw_if_stopped(stop);
        }
    }

    void wake_all() {
        claimable_.notify_all();
        room_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable claimable_;
    std::condition_variable ready_;
    std::condition_variable room_;
    const int32_t width_;
    const int32_t height_;
    const int64_t workers_;
    const TapeLimits limits_;
    int64_t next_index_ = 0;
    int32_t next_y_ = 0;
    int32_t next_x_ = 0;
    double nodes_per_pixel_ = kAssumedNodesPerPixel;
    int64_t written_ = 0;
    int64_t awaited_ = -1;               // the unit the writer waits for, if any
    bool failed_ = false;                // a unit failed: nothing after it is claimed
    std::atomic<bool> stopping_{false};  // the writer has left: everything stops
    std::atomic<size_t> pending_{0};
    std::atomic<int64_t> writer_unit_{-1};
    std::vector<UnitSlot> slots_;
    std::vector<std::vector<TapeNode>> spare_tapes_;
    std::vector<std::vector<ColorTriple>> spare_colors_;
    size_t spare_bytes_ = 0;
};

}  // namespace vantrel
