// The units of the parallel screen trace: stretches of scanlines claimed by the workers in
// picture order, traced into tapes handed on in pieces within one memory budget, and replayed by
// whichever thread is free once the dither's state at their first sample is known.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <vector>

#include "base/random.h"
#include "base/statistics.h"
#include "base/stop.h"
#include "render/screen_trace.h"
#include "render/tracing.h"

namespace vantrel {

// Units a worker may trace ahead of the writer, per worker.
constexpr size_t kWindowPerWorker = 8;
// How often a writer waiting for a unit looks for a stop request.
constexpr std::chrono::milliseconds kStopPoll{50};

// A run of whole samples of one unit's tape.
struct TapePiece {
    std::vector<TapeNode> tape;
    int64_t samples = 0;
    uint64_t draws = 0;  // random numbers its replay takes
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

// One unit in flight. Once every unit before it is traced, the sum of their draws says where
// its dither starts, and its pieces may be replayed, in order, by one thread at a time (the
// owner) into the unit's own pixels.
struct UnitSlot {
    explicit UnitSlot(int32_t samples_across) : replay(samples_across) {}

    WorkUnit unit;
    std::deque<TapePiece> pieces;  // published and not yet replayed
    uint64_t draws = 0;            // of every piece published
    RunStatistics stats;
    std::exception_ptr failure;
    bool traced = false;
    bool start_known = false;  // `start` is the dither's state at the unit's first sample
    bool replaying = false;    // it has an owner
    bool replayed = false;     // traced, and every piece replayed
    bool listed = false;       // an entry for it waits in the ready list
    unsigned tracer = 0;       // the worker that claimed it
    Random start;
    // The owner's alone: where the replay stands.
    Random random;
    SampleReplay replay;
    std::vector<ColorTriple> pixels;
};

// What a worker does next.
struct WorkerTask {
    enum Kind { kNone, kTrace, kReplay };
    Kind kind = kNone;
    WorkUnit unit;  // to trace, or whose replay the worker now owns
};

// Shared between the writer and the workers; everything is guarded by `mutex_`, and a few
// values are mirrored in atomics for the workers' cheap checks.
class UnitQueue {
  public:
    // `workers` tracers in all: workers 0 .. workers - 2 and the writer, which works while it
    // waits.
    UnitQueue(int32_t width, int32_t height, int32_t samples_across, unsigned workers,
              const TapeLimits& limits)
        : width_(width),
          height_(height),
          workers_(int64_t(workers)),
          writer_(workers - 1),
          limits_(limits) {
        slots_.reserve(size_t(workers) * kWindowPerWorker);
        for (size_t k = 0; k < size_t(workers) * kWindowPerWorker; ++k) {
            slots_.emplace_back(samples_across);
        }
    }

    size_t piece_nodes() const { return limits_.piece_nodes; }

    // What worker `worker` does next. The replay of a unit it traced comes first: its tape is
    // still in this core's cache, and the writer waits for it. Then the next unit to trace, and
    // else, when no unit may be claimed, another worker's replay. None when every unit is
    // claimed and no replay is ready, or the trace is stopping; what becomes ready later is
    // replayed by the units' tracers or the writer.
    WorkerTask next_task(unsigned worker) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (stopping() || failed_) return {};
            int64_t ready = take_ready(int(worker));
            if (ready < 0 && (next_y_ >= height_ || !claimable())) ready = take_ready(kAnyTracer);
            if (ready >= 0) return {WorkerTask::kReplay, slot(ready).unit};
            if (next_y_ >= height_) return {};
            if (claimable()) break;
            workable_.wait(lock);
        }
        const WorkUnit unit = claim(worker);
        const bool wake_writer = unit.index == awaited_;
        lock.unlock();
        if (wake_writer) ready_.notify_one();
        return {WorkerTask::kTrace, unit};
    }

    // The writer has left the trace; work in progress is dropped.
    bool stopping() const { return stopping_.load(std::memory_order_relaxed); }

    // Waits until unit k may hand on one more piece: kTrace then, or a replay to do meanwhile
    // (kReplay, its unit in `task`), or kNone when the trace is stopping or a stop is requested.
    // The oldest unit not
    // yet traced never waits, nor do the few after it while each holds less than its share of
    // the budget, so the trace always moves.
    WorkerTask::Kind wait_for_room(int64_t k, size_t held, WorkerTask& task,
                                   const StopRequest* stop) {
        // Units of this tracer whose replay may go on come first, as in next_task.
        {
            std::lock_guard lock(mutex_);
            const int64_t own = take_ready(int(slot(k).tracer));
            if (own >= 0) {
                task = {WorkerTask::kReplay, slot(own).unit};
                return WorkerTask::kReplay;
            }
        }
        if (has_room(k, held)) return stopping() ? WorkerTask::kNone : WorkerTask::kTrace;
        std::unique_lock lock(mutex_);
        for (;;) {
            // The writer traces too: a stop must reach it here, and a failure before the unit,
            // which the budget would wait for in vain.
            if (stopping() || stop_requested(stop) || k > first_failed_) return WorkerTask::kNone;
            if (has_room(k, held)) return WorkerTask::kTrace;
            const int64_t ready = take_ready(kAnyTracer);
            if (ready >= 0) {
                task = {WorkerTask::kReplay, slot(ready).unit};
                return WorkerTask::kReplay;
            }
            room_.wait_for(lock, kStopPoll);
        }
    }

    // An empty tape to fill, from the spares when there is one.
    std::vector<TapeNode> spare_tape() {
        std::lock_guard lock(mutex_);
        if (spares_.empty()) return {};
        std::vector<TapeNode> tape = std::move(spares_.back());
        spares_.pop_back();
        spare_bytes_ -= tape.capacity() * sizeof(TapeNode);
        return tape;
    }

    // Hands on a piece of unit k; true when its replay may go on now, and is the caller's.
    bool publish(int64_t k, TapePiece&& piece) {
        std::lock_guard lock(mutex_);
        pending_ += bytes_of(piece);
        UnitSlot& unit = slot(k);
        unit.draws += piece.draws;
        unit.pieces.push_back(std::move(piece));
        return own_if_ready(unit, k);
    }

    // Unit k is traced (`nodes` of tape over its pixels) or has failed. The oldest unit not
    // yet traced moves on, and with it the dither's known start. True when the replay of unit k
    // may go on now, and is the caller's.
    bool finish(const WorkUnit& unit, const RunStatistics& stats, std::exception_ptr failure,
                size_t nodes) {
        const bool failed = bool(failure);
        bool owned = false;
        {
            std::lock_guard lock(mutex_);
            UnitSlot& done = slot(unit.index);
            done.stats = stats;
            done.failure = std::move(failure);
            done.traced = true;
            // Later units would never be written; earlier ones are still needed.
            if (failed) {
                failed_ = true;
                first_failed_ = std::min(first_failed_, unit.index);
            }
            if (unit.x_end > unit.x_begin) {
                const double measured = double(nodes) / (unit.x_end - unit.x_begin);
                nodes_per_pixel_ = std::max(0.5 * (nodes_per_pixel_ + measured), 1.0);
            }
            // A failed unit's draws are unknown, and nothing after it is written.
            while (frontier_ < next_index_ && slot(frontier_).traced && !slot(frontier_).failure) {
                const UnitSlot& passed = slot(frontier_);
                frontier_start_ = passed.start;
                frontier_start_.advance(passed.draws);
                ++frontier_;
                if (frontier_ < next_index_) know_start(slot(frontier_), frontier_start_);
            }
            frontier_seen_.store(frontier_, std::memory_order_relaxed);
            owned = own_if_ready(done, unit.index);
            if (unit.index == awaited_) ready_.notify_one();
        }
        room_.notify_all();
        if (failed) wake_all();
        return owned;
    }

    // The owner's next piece of unit k; when there is none, the owner lets go of the unit, which
    // is replayed if it is traced.
    bool next_replay_piece(int64_t k, TapePiece& piece) {
        std::lock_guard lock(mutex_);
        UnitSlot& unit = slot(k);
        if (!unit.pieces.empty() && !stopping()) {
            piece = std::move(unit.pieces.front());
            unit.pieces.pop_front();
            return true;
        }
        unit.replaying = false;
        if (unit.traced && unit.pieces.empty() && !unit.failure) {
            unit.replayed = true;
            if (k == awaited_) ready_.notify_one();
        }
        return false;
    }

    // Unit k, whose replay the caller owns.
    UnitSlot& owned(int64_t k) { return slot(k); }

    // A piece is replayed: its bytes leave the budget and its tape is kept for reuse while the
    // spares stay small.
    void release(TapePiece& piece) {
        {
            std::lock_guard lock(mutex_);
            const size_t bytes = bytes_of(piece);
            pending_ -= bytes;
            if (spares_.size() < slots_.size() && spare_bytes_ + bytes <= kSpareBytes) {
                piece.tape.clear();
                spares_.push_back(std::move(piece.tape));
                spare_bytes_ += bytes;
            }
        }
        piece.tape = {};
        room_.notify_all();
    }

    // The writer's unit k once it is claimed; none when the picture has no unit k. Meanwhile
    // the writer works as a worker does (with `work`, on a WorkerTask) when there is work for it.
    // Throws Interrupted when a stop is requested while it waits.
    template <typename Work>
    WorkUnit wait_claimed(int64_t k, const StopRequest* stop, Work work) {
        std::unique_lock lock(mutex_);
        while (slot(k).unit.index != k && !(next_y_ >= height_ && next_index_ <= k)) {
            const WorkerTask task = writer_task(k);
            if (task.kind != WorkerTask::kNone) {
                lock.unlock();
                work(task);
                lock.lock();
                continue;
            }
            awaited_ = k;
            wait_polling(lock, stop);
            awaited_ = -1;
        }
        const WorkUnit unit = slot(k).unit;
        return unit.index == k ? unit : WorkUnit{};
    }

    // Waits until unit k is replayed, or traced with a failure, working meanwhile as in
    // wait_claimed (k's own replay first, when it may go on without an owner). Throws
    // Interrupted when a stop is requested meanwhile.
    template <typename Work>
    void wait_replayed(int64_t k, const StopRequest* stop, Work work) {
        std::unique_lock lock(mutex_);
        UnitSlot& unit = slot(k);
        while (!unit.replayed && !(unit.traced && unit.failure)) {
            const WorkerTask task = writer_task(k);
            if (task.kind != WorkerTask::kNone) {
                lock.unlock();
                work(task);
                lock.lock();
                continue;
            }
            awaited_ = k;
            wait_polling(lock, stop);
            awaited_ = -1;
        }
    }

    // Unit k once wait_replayed has returned: the writer's alone until mark_written.
    const UnitSlot& finished(int64_t k) { return slot(k); }

    // Unit k is written; its slot takes a new unit. The slot is emptied here, not when
    // claimed, so the writer never mistakes the old unit for the new one.
    void mark_written(int64_t k) {
        {
            std::lock_guard lock(mutex_);
            UnitSlot& freed = slot(k);
            freed.unit = WorkUnit{};
            freed.pieces.clear();
            freed.draws = 0;
            freed.failure = nullptr;
            freed.traced = freed.start_known = freed.replaying = freed.replayed = false;
            freed.listed = false;
            written_ = k + 1;
        }
        workable_.notify_one();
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
    // Replayed tapes kept for reuse, in bytes.
    static constexpr size_t kSpareBytes = size_t(16) << 20;
    static constexpr int kAnyTracer = -1;

    static size_t bytes_of(const TapePiece& piece) {
        return piece.tape.capacity() * sizeof(TapeNode);
    }
    UnitSlot& slot(int64_t k) { return slots_[size_t(k) % slots_.size()]; }

    bool has_room(int64_t k, size_t held) const {
        const int64_t frontier = frontier_seen_.load(std::memory_order_relaxed);
        return pending_.load(std::memory_order_relaxed) <= limits_.pending_bytes || k <= frontier ||
               (k < frontier + workers_ && held < limits_.pending_bytes / size_t(workers_));
    }

    // Whether unit k's replay may go on now and has no owner.
    static bool ready(const UnitSlot& unit, int64_t k) {
        return unit.unit.index == k && unit.start_known && !unit.replaying && !unit.replayed &&
               !unit.failure && (!unit.pieces.empty() || unit.traced);
    }

    bool own_if_ready(UnitSlot& unit, int64_t k) {
        if (!ready(unit, k)) return false;
        unit.replaying = true;
        return true;
    }

    void know_start(UnitSlot& unit, const Random& start) {
        unit.start_known = true;
        unit.start = unit.random = start;
        offer(unit.unit.index);
    }

    // Lists unit k for a free worker once its replay may go on.
    void offer(int64_t k) {
        UnitSlot& unit = slot(k);
        if (unit.listed || !ready(unit, k)) return;
        unit.listed = true;
        ready_units_.push_back(k);
        workable_.notify_one();
        room_.notify_one();
        if (k == awaited_ || (awaited_ >= 0 && unit.tracer == writer_)) ready_.notify_one();
    }

    bool claimable() const { return next_index_ < written_ + int64_t(slots_.size()); }

    // The next unit of the picture, now `worker`'s to trace; there must be one.
    WorkUnit claim(unsigned worker) {
        const int32_t length = int32_t(std::clamp<double>(double(kUnitNodes) / nodes_per_pixel_,
                                                          1.0, double(width_ - next_x_)));
        const WorkUnit unit{next_index_++, next_y_, next_x_, next_x_ + length};
        next_x_ = unit.x_end;
        if (next_x_ >= width_) {
            next_x_ = 0;
            ++next_y_;
        }
        UnitSlot& claimed = slot(unit.index);
        claimed.unit = unit;
        claimed.tracer = worker;
        claimed.pixels.resize(size_t(length));
        claimed.replay.start(claimed.pixels.data());
        if (unit.index == frontier_) know_start(claimed, frontier_start_);
        return unit;
    }

    // What the writer does while unit k keeps it waiting: k's replay when it may go on, else a
    // replay of a unit it traced, else a new unit to trace; none when there is nothing to do.
    // After a failure the units before it are still replayed, by the writer if need be.
    WorkerTask writer_task(int64_t k) {
        if (stopping()) return {};
        UnitSlot& awaited = slot(k);
        if (ready(awaited, k)) {
            awaited.replaying = true;
            return {WorkerTask::kReplay, awaited.unit};
        }
        if (failed_) return {};
        const int64_t own = take_ready(int(writer_));
        if (own >= 0) return {WorkerTask::kReplay, slot(own).unit};
        if (next_y_ < height_ && claimable()) return {WorkerTask::kTrace, claim(writer_)};
        return {};
    }

    // The oldest listed unit that may still go on and was traced by `tracer` (any with
    // kAnyTracer), now owned by the caller; -1 for none. Entries that can no longer go on are
    // dropped on the way.
    int64_t take_ready(int tracer) {
        for (auto entry = ready_units_.begin(); entry != ready_units_.end();) {
            const int64_t k = *entry;
            UnitSlot& unit = slot(k);
            if (unit.unit.index != k) {  // an entry left from the slot's last unit
                entry = ready_units_.erase(entry);
                continue;
            }
            if (!ready(unit, k)) {
                unit.listed = false;
                entry = ready_units_.erase(entry);
                continue;
            }
            if (tracer != kAnyTracer && int(unit.tracer) != tracer) {
                ++entry;
                continue;
            }
            unit.listed = false;
            ready_units_.erase(entry);
            unit.replaying = true;
            return k;
        }
        return -1;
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
        workable_.notify_all();
        room_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable workable_;  // a unit may be claimed or a replay taken
    std::condition_variable ready_;     // the writer's unit moved on
    std::condition_variable room_;      // the budget or the oldest untraced unit moved on
    const int32_t width_;
    const int32_t height_;
    const int64_t workers_;
    const unsigned writer_;  // the writer's number as a tracer
    const TapeLimits limits_;
    int64_t next_index_ = 0;
    int32_t next_y_ = 0;
    int32_t next_x_ = 0;
    double nodes_per_pixel_ = kAssumedNodesPerPixel;
    int64_t written_ = 0;
    int64_t awaited_ = -1;  // the unit the writer waits for, if any
    // The oldest unit not yet traced, and the dither's state at its first sample.
    int64_t frontier_ = 0;
    Random frontier_start_;
    std::deque<int64_t> ready_units_;  // units whose replay may go on, oldest first
    bool failed_ = false;              // a unit failed: nothing after it is claimed
    int64_t first_failed_ = std::numeric_limits<int64_t>::max();  // ... the first such unit
    std::atomic<bool> stopping_{false};  // the writer has left: everything stops
    std::atomic<size_t> pending_{0};
    std::atomic<int64_t> frontier_seen_{0};
    std::vector<UnitSlot> slots_;
    std::vector<std::vector<TapeNode>> spares_;
    size_t spare_bytes_ = 0;
};

}  // namespace vantrel
