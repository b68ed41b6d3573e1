#include "render/worker_pool.h"

#include <system_error>
#include <utility>

#include "base/stop.h"

namespace vantrel {

WorkerPool::WorkerPool(unsigned wanted) {
    const StopSignalsBlocked for_the_workers;
    threads_.reserve(wanted);
    for (unsigned i = 0; i < wanted; ++i) {
        try {
            threads_.emplace_back([this, i] { serve(i); });
        } catch (const std::system_error&) {
            break;  // the threads started take the work
        }
    }
}

WorkerPool::~WorkerPool() {
    close();
    for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::close() {
    wait();
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    work_.notify_all();
}

void WorkerPool::start(unsigned count, std::function<void(unsigned)> job) {
    {
        std::lock_guard lock(mutex_);
        job_ = std::move(job);
        job_threads_ = std::min(count, size());
        running_ = job_threads_;
        ++generation_;
    }
    work_.notify_all();
}

void WorkerPool::wait() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return running_ == 0; });
    job_ = nullptr;
}

void WorkerPool::serve(unsigned i) {
    uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [&] { return closing_ || generation_ != seen; });
        if (closing_) return;
        seen = generation_;
        if (i >= job_threads_) continue;
        lock.unlock();
        job_(i);
        lock.lock();
        if (--running_ == 0) idle_.notify_all();
    }
}

}  // namespace vantrel
