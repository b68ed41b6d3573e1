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
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "base/statistics.h"
#include "base/stop.h"
#include "render/tracing.h"

namespace vantrel {

// Units a worker may trace ahead of the writer, per worker. Enough that the workers seldom find
// the window full while the writer is held up by one slow unit: with 8, fifteen workers on a
// light scene kept waiting for it, and the writer spent its time waking them.
constexpr size_t kWindowPerWorker = 32;
// How often a writer waiting for a scanline looks for a stop request.
constexpr std::chrono::milliseconds kStopPoll{50};

// A run of whole samples of one unit: their tape, or when nothing on it dithers, their colours,
// which its tracer replays itself (the tape draws no random numbers, so its colours do not depend
// on where the dither sequence stands), keeping the tape in its own cache. A tape that dithers is
// replayed by a worker once the place of its first draw in the sequence is known, or else by the
// writer when it comes to it.
struct TapePiece {
    std::vector<TapeNode> tape;
    // Once replayed: with one sample a pixel, the pixels in the picture's bytes (put_bgr), a
    // quarter of the colours' size and nothing left for the writer to convert; else the samples'
    // colours, which the writer averages.
    std::vector<unsigned char> bgr;
    std::vector<ColorTriple> colors;
    bool replayed = false;  // the samples are in `bgr` or `colors`
    bool taken = false;     // a thread is replaying the tape, or the writer has the piece
    int64_t samples = 0;
    uint64_t draws = 0;       // the random numbers its replay draws
    uint64_t first_draw = 0;  // those its unit's earlier pieces draw
};

// Replays a piece's samples into their colours, drawing from `random`.
inline void replay_samples(const std::vector<TapeNode>& tape, int64_t samples, Random& random,
                           std::vector<ColorTriple>& colors) {
    colors.resize(size_t(samples));
    const TapeNode* node = tape.data();
    for (ColorTriple& color : colors) replay_tape(node, random, color);
}

// The same into the picture's bytes, 3 a sample.
inline void replay_samples(const std::vector<TapeNode>& tape, int64_t samples, Random& random,
                           std::vector<unsigned char>& bgr) {
    bgr.resize(size_t(samples) * 3);
    const TapeNode* node = tape.data();
    for (size_t at = 0; at < bgr.size(); at += 3) {
        ColorTriple color;
        replay_tape(node, random, color);
        put_bgr(color, &bgr[at]);
    }
}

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
// failure that ended it, if any. Guarded by its own mutex: the writer shares it with the one
// worker tracing the unit, not with all of them. Aligned to a cache line, so that two slots share
// none.
struct alignas(64) UnitSlot {
    std::mutex mutex;
    std::condition_variable ready;  // the writer waits here for this slot's unit
    bool writer_waits = false;
    WorkUnit unit;
    // A list: a piece stays where it is while others are added (a worker replays it in place),
    // and an empty list allocates nothing (a deque's 2 blocks each made the window's slots take
    // 0.15 ms to set up).
    std::list<TapePiece> pieces;
    RunStatistics stats;
    std::exception_ptr failure;
    bool done = false;
    uint64_t draws = 0;       // what its pieces draw, once traced
    uint64_t first_draw = 0;  // what the units before it draw, once they are all traced
};

// Shared between the writer and the workers. Claiming units has a mutex of its own, each unit in
// flight another (its slot's), the budget's waiters and the spares one each; what the others
// read to decide whether to wait is mirrored in atomics. So the writer, whose turn on each unit
// is the one part of the trace that is not parallel, seldom waits for a lock the workers hold.
class UnitQueue {
  public:
    // `bgr`: pieces are replayed into their `bgr` (one sample a pixel), else their `colors`.
    UnitQueue(int32_t width, int32_t height, unsigned workers, const TapeLimits& limits,
              bool bgr = false)
        : width_(width),
          height_(height),
          workers_(int64_t(workers)),
          limits_(limits),
          bgr_(bgr),
          slot_count_(size_t(workers) * kWindowPerWorker),
          slots_(std::make_unique<UnitSlot[]>(slot_count_)) {}

    size_t piece_nodes() const { return limits_.piece_nodes; }
    bool bgr() const { return bgr_; }
    // Whether every unit is claimed.
    bool all_claimed() const { return unit_count_.load() >= 0; }

    // What a piece takes of the budget.
    static size_t bytes_of(const TapePiece& piece) {
        return piece.tape.capacity() * sizeof(TapeNode) + piece.bgr.capacity() +
               piece.colors.capacity() * sizeof(ColorTriple);
    }

    // What claim gives a worker that should replay (replay_next) before it claims again.
    static constexpr int64_t kReplayFirst = -2;

    // The next unit to trace, or kReplayFirst when there is tape to replay and no unit may be
    // claimed now; none when every unit is claimed and no tape is left to replay, or the trace
    // is stopping.
    WorkUnit claim() {
        WorkUnit unit;
        bool last = false;
        {
            std::unique_lock lock(claim_mutex_);
            auto claimable = [&] {
                return stopping() || failed() || replay_job_count_.load() > 0 ||
                       (next_y_ < height_ &&
                        next_index_ < written_.load() + int64_t(slot_count_)) ||
                       (next_y_ >= height_ && all_placed());
            };
            if (!claimable()) {
                ++claim_waiters_;
                claimable_.wait(lock, claimable);
                --claim_waiters_;
            }
            if (stopping() || failed()) return {};
            if (next_y_ >= height_ || next_index_ >= written_.load() + int64_t(slot_count_)) {
                const bool more = replay_job_count_.load() > 0 || !all_placed();
                return more ? WorkUnit{kReplayFirst} : WorkUnit{};
            }
            const double per_pixel = nodes_per_pixel_.load(std::memory_order_relaxed);
            const int32_t length = int32_t(
                std::clamp<double>(double(kUnitNodes) / per_pixel, 1.0, double(width_ - next_x_)));
            unit = WorkUnit{next_index_++, next_y_, next_x_, next_x_ + length};
            next_x_ = unit.x_end;
            if (next_x_ >= width_) {
                next_x_ = 0;
                ++next_y_;
            }
            if (next_y_ >= height_) {
                unit_count_.store(next_index_);
                last = true;
            }
        }
        UnitSlot& claimed = slot(unit.index);
        {
            std::lock_guard lock(claimed.mutex);
            claimed.unit = unit;
            if (claimed.writer_waits) claimed.ready.notify_one();
        }
        // The writer may wait for a unit beyond the last.
        if (last) wake_writer_at(unit.index + 1);
        return unit;
    }

    // The writer has left the trace; work in progress is dropped.
    bool stopping() const { return stopping_.load(std::memory_order_relaxed); }

    // Waits until unit k may hand on one more piece; false when the trace is stopping. The
    // unit the writer replays never waits, nor do the few after it while each holds less than
    // its share of the budget, so the trace always moves on every worker.
    bool wait_for_room(int64_t k, size_t held) {
        if (has_room(k, held)) return !stopping();
        std::unique_lock lock(room_mutex_);
        ++room_waiters_;
        room_.wait(lock, [&] { return stopping() || has_room(k, held); });
        --room_waiters_;
        return !stopping();
    }

    // An empty tape or colour list to fill, from the spares when there is one.
    std::vector<TapeNode> spare_tape() { return take_spare(spare_tapes_); }
    std::vector<ColorTriple> spare_colors() { return take_spare(spare_colors_); }
    std::vector<unsigned char> spare_bgr() { return take_spare(spare_bgr_); }

    // Replays `samples` of `tape` into `out`'s bytes (bgr) or colours, filling a spare.
    void replay_into(const std::vector<TapeNode>& tape, int64_t samples, Random& random,
                     TapePiece& out) {
        if (bgr_) {
            out.bgr = spare_bgr();
            replay_samples(tape, samples, random, out.bgr);
        } else {
            out.colors = spare_colors();
            replay_samples(tape, samples, random, out.colors);
        }
    }

    void publish(int64_t k, TapePiece&& piece) {
        pending_ += bytes_of(piece);
        UnitSlot& target = slot(k);
        std::lock_guard lock(target.mutex);
        target.pieces.push_back(std::move(piece));
        if (target.writer_waits) target.ready.notify_one();
    }

    // Unit k is traced (`nodes` of tape over its pixels, whose replay draws `draws` random
    // numbers) or has failed.
    void finish(const WorkUnit& unit, const RunStatistics& stats, std::exception_ptr failure,
                size_t nodes, uint64_t draws) {
        const bool failed = bool(failure);
        if (unit.x_end > unit.x_begin) {
            // Only a guide to the length of later units: an update lost to a race is harmless.
            const double measured = double(nodes) / (unit.x_end - unit.x_begin);
            const double old = nodes_per_pixel_.load(std::memory_order_relaxed);
            nodes_per_pixel_.store(std::max(0.5 * (old + measured), 1.0),
                                   std::memory_order_relaxed);
        }
        {
            UnitSlot& done = slot(unit.index);
            std::lock_guard lock(done.mutex);
            done.stats = stats;
            done.failure = std::move(failure);
            done.draws = draws;
            done.done = true;
            if (done.writer_waits) done.ready.notify_one();
        }
        place_traced_units(-1, 0);
        // Later units would never be written; earlier ones are still needed.
        if (failed) {
            failed_.store(true);
            wake_all();
        }
    }

    // The writer's unit k once it is claimed; none when the picture has no unit k. Throws
    // Interrupted when a stop is requested while it waits.
    WorkUnit wait_claimed(int64_t k, const StopRequest* stop) {
        UnitSlot& waited = slot(k);
        WorkUnit unit;
        {
            std::unique_lock lock(waited.mutex);
            while (waited.unit.index != k && !beyond_last(k)) wait_polling(waited, lock, stop);
            unit = waited.unit;
        }
        if (unit.index != k) return {};
        writer_unit_.store(k);
        wake_room();
        return unit;
    }

    // Whether next_piece(k) would return at once.
    bool piece_ready(int64_t k) {
        UnitSlot& waited = slot(k);
        std::lock_guard lock(waited.mutex);
        return waited.unit.index == k &&
               (front_ready(waited) || (waited.pieces.empty() && waited.done));
    }

    // The next piece of unit k into `piece`, waiting for it (and for its colours while a worker
    // replays it); false once the unit is traced and every piece taken. A piece nobody has
    // replayed comes with its tape, for the writer to replay. Throws Interrupted when a stop is
    // requested meanwhile.
    bool next_piece(int64_t k, TapePiece& piece, const StopRequest* stop) {
        UnitSlot& waited = slot(k);
        std::unique_lock lock(waited.mutex);
        while (!front_ready(waited) && !(waited.pieces.empty() && waited.done)) {
            wait_polling(waited, lock, stop);
        }
        if (waited.pieces.empty()) return false;
        piece = std::move(waited.pieces.front());
        waited.pieces.pop_front();
        return true;
    }

    // Replays the tape of one unit whose place in the dither sequence is known, piece by piece,
    // those the writer has not taken; false when there is none.
    bool replay_next() {
        if (replay_job_count_.load(std::memory_order_relaxed) == 0 || stopping()) return false;
        int64_t k = 0;
        {
            std::lock_guard lock(replay_mutex_);
            if (placed_jobs_.empty()) return false;
            k = placed_jobs_.front();
            placed_jobs_.pop_front();
            replay_job_count_.store(placed_jobs_.size());
        }
        UnitSlot& held = slot(k);
        for (;;) {
            TapePiece* piece = nullptr;
            Random random;
            {
                std::lock_guard lock(held.mutex);
                if (held.unit.index != k) return true;  // written meanwhile
                for (TapePiece& candidate : held.pieces) {
                    if (!candidate.taken && !candidate.replayed) {
                        piece = &candidate;
                        break;
                    }
                }
                if (piece == nullptr) return true;
                // The writer waits at a taken piece and takes nothing after it, so the piece
                // stays where it is.
                piece->taken = true;
                random.advance(held.first_draw + piece->first_draw);
            }
            TapePiece replayed;
            try {
                replay_into(piece->tape, piece->samples, random, replayed);
            } catch (const std::bad_alloc&) {
                // The writer replays it without taking memory.
                std::lock_guard lock(held.mutex);
                piece->taken = false;
                if (held.writer_waits) held.ready.notify_one();
                return true;
            }
            pending_ += bytes_of(replayed);
            std::lock_guard lock(held.mutex);
            piece->bgr = std::move(replayed.bgr);
            piece->colors = std::move(replayed.colors);
            piece->replayed = true;
            if (held.writer_waits) held.ready.notify_one();
        }
    }

    // The writer has replayed `piece`: its bytes leave the budget and its tape and colour list
    // are kept for reuse while the spares stay small.
    void release(TapePiece& piece) {
        pending_ -= bytes_of(piece);
        {
            std::lock_guard lock(spare_mutex_);
            keep_spare(spare_tapes_, piece.tape);
            keep_spare(spare_colors_, piece.colors);
            keep_spare(spare_bgr_, piece.bgr);
        }
        piece.tape = {};
        piece.bgr = {};
        piece.colors = {};
        wake_room();
    }

    // Unit k once next_piece has said it is traced: the writer's alone until mark_written.
    const UnitSlot& traced(int64_t k) { return slot(k); }

    // Unit k is written; its slot takes a new unit. The slot is emptied here, not when
    // claimed, so the writer never mistakes the old unit for the new one.
    void mark_written(int64_t k) {
        uint64_t draws = 0;
        {
            UnitSlot& freed = slot(k);
            std::lock_guard lock(freed.mutex);
            draws = freed.draws;
            freed.unit = WorkUnit{};
            freed.pieces.clear();
            freed.failure = nullptr;
            freed.done = false;
            freed.draws = 0;
        }
        // Its tracer may not have placed it yet; the slot no longer says it was traced.
        place_traced_units(k, draws);
        written_.store(k + 1);
        // A worker that found the window full sleeps until this; one that checks after the
        // store sees the slot free. Once every unit is claimed nobody waits for a slot, and
        // waking an idle worker for nothing took the writer a few microseconds a unit.
        if (claim_waiters_.load() > 0 && unit_count_.load() < 0) {
            { std::lock_guard lock(claim_mutex_); }
            claimable_.notify_one();
        }
    }

    void stop() {
        stopping_.store(true);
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
        std::lock_guard lock(spare_mutex_);
        if (spares.empty()) return {};
        std::vector<T> spare = std::move(spares.back());
        spares.pop_back();
        spare_bytes_ -= spare.capacity() * sizeof(T);
        return spare;
    }

    // Called with `spare_mutex_` held.
    template <typename T>
    void keep_spare(std::vector<std::vector<T>>& spares, std::vector<T>& kept) {
        const size_t bytes = kept.capacity() * sizeof(T);
        if (bytes == 0 || spares.size() >= slot_count_ || spare_bytes_ + bytes > kSpareBytes) {
            return;
        }
        kept.clear();
        spares.push_back(std::move(kept));
        spare_bytes_ += bytes;
    }
    UnitSlot& slot(int64_t k) { return slots_[size_t(k) % slot_count_]; }

    bool failed() const { return failed_.load(std::memory_order_relaxed); }

    // Whether the writer may take the front piece of a slot now: its colours are there, or
    // nobody is replaying its tape. Called with the slot's mutex held.
    static bool front_ready(const UnitSlot& waited) {
        if (waited.pieces.empty()) return false;
        const TapePiece& front = waited.pieces.front();
        return front.replayed || !front.taken;
    }

    // Every unit is claimed and has its place in the dither sequence.
    bool all_placed() const {
        const int64_t count = unit_count_.load();
        return count >= 0 && placed_count_.load() >= count;
    }

    // Gives the traced units from the first unplaced one on their place in the dither
    // sequence: the draws of all the units before them. `written` is a unit the writer has just
    // emptied, which draws `written_draws`, or -1. Each placed unit with tape left to replay
    // becomes a job for the workers.
    void place_traced_units(int64_t written, uint64_t written_draws) {
        bool woke = false;
        {
            std::lock_guard lock(replay_mutex_);
            if (placed_ == written) {
                placed_draws_ += written_draws;
                ++placed_;
            }
            for (;;) {
                UnitSlot& next = slot(placed_);
                std::lock_guard slot_lock(next.mutex);
                if (next.unit.index != placed_ || !next.done) break;
                next.first_draw = placed_draws_;
                placed_draws_ += next.draws;
                if (next.draws > 0) {
                    try {
                        placed_jobs_.push_back(placed_);
                        woke = true;
                    } catch (const std::bad_alloc&) {
                        // Left to the writer, which replays what no worker has taken.
                    }
                }
                ++placed_;
            }
            replay_job_count_.store(placed_jobs_.size());
            placed_count_.store(placed_);
            woke = woke || all_placed();
        }
        // Workers with nothing to claim wait for tape to replay, or for the last unit's place.
        if (woke && claim_waiters_.load() > 0) {
            { std::lock_guard lock(claim_mutex_); }
            claimable_.notify_all();
        }
    }

    // Whether every unit is claimed and unit k is not one of them.
    bool beyond_last(int64_t k) const {
        const int64_t count = unit_count_.load();
        return count >= 0 && k >= count;
    }

    bool has_room(int64_t k, size_t held) const {
        // Loads in order with the waiters' count (wake_room).
        const int64_t writer = writer_unit_.load();
        return pending_.load() <= limits_.pending_bytes || k == writer ||
               (k < writer + workers_ && held < limits_.pending_bytes / size_t(workers_));
    }

    void wait_polling(UnitSlot& waited, std::unique_lock<std::mutex>& lock,
                      const StopRequest* stop) {
        waited.writer_waits = true;
        waited.ready.wait_for(lock, kStopPoll);
        waited.writer_waits = false;
        if (stop_requested(stop)) {
            lock.unlock();
            throw_if_stopped(stop);
        }
    }

    // Wakes the writer if it waits for unit k's slot.
    void wake_writer_at(int64_t k) {
        UnitSlot& waited = slot(k);
        std::lock_guard lock(waited.mutex);
        if (waited.writer_waits) waited.ready.notify_one();
    }

    // The budget or the writer's unit has moved: a worker waiting for room may go on. The
    // counter is read after the change, and a waiter counts itself before it looks, so one of
    // the two sees the other.
    void wake_room() {
        if (room_waiters_.load() == 0) return;
        { std::lock_guard lock(room_mutex_); }
        room_.notify_all();
    }

    void wake_all() {
        { std::lock_guard lock(claim_mutex_); }
        claimable_.notify_all();
        { std::lock_guard lock(room_mutex_); }
        room_.notify_all();
    }

    // Every worker reads some of these members all the time and others change them often, so
    // they are grouped by who writes them, a cache line or more each: a worker looks at the
    // stop flag after every pixel, and a line shared with a counter the writer changes would
    // have to travel to its core every time (on fifteen cores that cost a twentieth of the
    // trace).
    static constexpr size_t kLine = 64;

    // Set once.
    const int32_t width_;
    const int32_t height_;
    const int64_t workers_;
    const TapeLimits limits_;
    const bool bgr_;
    const size_t slot_count_;
    const std::unique_ptr<UnitSlot[]> slots_;

    // Changed once, at the end or at a failure.
    alignas(kLine) std::atomic<bool> stopping_{false};  // the writer has left: everything stops
    std::atomic<bool> failed_{false};  // a unit failed: nothing after it is claimed

    // Claiming: the next unit's place; read and changed under claim_mutex_.
    alignas(kLine) std::mutex claim_mutex_;
    std::condition_variable claimable_;
    int64_t next_index_ = 0;
    int32_t next_y_ = 0;
    int32_t next_x_ = 0;
    std::atomic<int> claim_waiters_{0};
    std::atomic<int64_t> unit_count_{-1};  // known once the last unit is claimed
    std::atomic<double> nodes_per_pixel_{kAssumedNodesPerPixel};

    // The writer's progress.
    alignas(kLine) std::atomic<int64_t> written_{0};
    std::atomic<int64_t> writer_unit_{-1};

    // The budget, and waiting for room in it.
    alignas(kLine) std::atomic<size_t> pending_{0};
    std::atomic<int> room_waiters_{0};
    std::mutex room_mutex_;
    std::condition_variable room_;

    // The dither sequence's place of each unit, in order.
    alignas(kLine) std::mutex replay_mutex_;
    int64_t placed_ = 0;               // the first unit without its place
    uint64_t placed_draws_ = 0;        // what the units before it draw
    std::deque<int64_t> placed_jobs_;  // placed units with tape left to replay
    std::atomic<int64_t> placed_count_{0};
    std::atomic<size_t> replay_job_count_{0};

    alignas(kLine) std::mutex spare_mutex_;
    std::vector<std::vector<TapeNode>> spare_tapes_;
    std::vector<std::vector<ColorTriple>> spare_colors_;
    std::vector<std::vector<unsigned char>> spare_bgr_;
    size_t spare_bytes_ = 0;
};

}  // namespace vantrel
