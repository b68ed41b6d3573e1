// The render's threads: started once, before the cast index is built, and used by the build
// (its tasks) and then by the screen trace (its workers), so that one place starts and joins
// threads and blocks the stop signals in them.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel {

class WorkerPool {
  public:
    // Starts up to `wanted` threads with the stop signals blocked (see StopSignalsBlocked), so
    // that a stop signal reaches the main thread. The first starts the others, so that the
    // caller goes on (reading the scene) meanwhile. The system may refuse some: size() tells.
    explicit WorkerPool(unsigned wanted);
    // Waits for the job in progress, then ends the threads and joins them.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The threads started, once all are (waits for that).
    unsigned size() const;

    // Runs job(i) on threads i = 0 .. count - 1 (count at most size()) without waiting. The
    // job must not throw; one job at a time.
    void start(unsigned count, std::function<void(unsigned)> job);
    // Waits until every thread of the last job has returned from it.
    void wait();
    // Waits for the job in progress, then lets the threads end without waiting for them (the
    // destructor joins them), so that they end while the caller goes on. No job may follow.
    void close();

  private:
    void start_others(unsigned wanted);
    void serve(unsigned i);

    mutable std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable idle_;
    mutable std::condition_variable started_;
    std::function<void(unsigned)> job_;
    unsigned job_threads_ = 0;
    uint64_t generation_ = 0;  // of the last job started
    unsigned running_ = 0;     // threads still in the last job
    bool closing_ = false;
    bool all_started_ = false;
    std::vector<std::thread> threads_;
};

// Runs task(0) .. task(count - 1) and rethrows the first failure. A pool of n threads stands for
// n-way work: the calling thread takes part, with n - 1 of the pool's (none without a pool).
template <typename Task>
void run_tasks(size_t count, WorkerPool* pool, const Task& task) {
    std::atomic<size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_mutex;
    auto work = [&] {
        for (size_t k = next++; k < count; k = next++) {
            try {
                task(k);
            } catch (...) {
                std::lock_guard lock(failure_mutex);
                if (!failure) failure = std::current_exception();
            }
        }
    };
    const size_t helpers = pool == nullptr || pool->size() == 0 || count < 2
                               ? 0
                               : std::min<size_t>(pool->size() - 1, count - 1);
    if (helpers > 0) pool->start(unsigned(helpers), [&](unsigned) { work(); });
    work();
    if (helpers > 0) pool->wait();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace vantrel
