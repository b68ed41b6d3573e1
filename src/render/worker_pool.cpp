/*
 * Runs one job at a time on threads that sleep between jobs. A new job is published under the
 * mutex with a new generation number, which each thread compares with the last one it saw; the
 * last participant to finish wakes the waiter. The thread list is complete only once all_started_
 * is set, so sizing or joining it waits for that.
 */
#include "render/worker_pool.h"

#include <system_error>
#include <utility>

#include "base/stop.h"

namespace vantrel {

WorkerPool::WorkerPool(unsigned wanted) {
    // With room reserved, push_back in start_others cannot fail to allocate and so destroy the
    // handle of a running thread, which would terminate the program.
    threads_.reserve(wanted);
    if (wanted == 0) {
        all_started_ = true;
        return;
    }
    const StopSignalsBlocked for_the_workers;
    // Held until the first thread's handle is stored, so that start_others cannot append before
    // it.
    std::lock_guard lock(mutex_);
    try {
        // Starting a thread takes tens of microseconds, so the first starts the others.
        threads_.emplace_back([this, wanted] {
            start_others(wanted);
            serve(0);
        });
    } catch (const std::system_error&) {
        all_started_ = true;
    }
}

WorkerPool::~WorkerPool() {
    close();
    std::unique_lock lock(mutex_);
    started_.wait(lock, [&] { return all_started_; });
    // Workers need the mutex to leave serve, so joining while holding it would deadlock.
    lock.unlock();
    for (std::thread& thread : threads_) thread.join();
}

void WorkerPool::start_others(unsigned wanted) {
    for (unsigned i = 1; i < wanted; ++i) {
        try {
            std::thread thread([this, i] { serve(i); });
            std::lock_guard lock(mutex_);
            threads_.push_back(std::move(thread));
        } catch (...) {
            break;  // the threads started take the work
        }
    }
    {
        std::lock_guard lock(mutex_);
        all_started_ = true;
    }
    started_.notify_all();
}

unsigned WorkerPool::size() const {
    std::unique_lock lock(mutex_);
    started_.wait(lock, [&] { return all_started_; });
    return unsigned(threads_.size());
}

void WorkerPool::close() {
    wait();
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    // One thread at a time: each wakes the next as it ends, so that the caller does not wait
    // for every wake-up.
    work_.notify_one();
}

void WorkerPool::start(unsigned count, std::function<void(unsigned)> job) {
    {
        std::unique_lock lock(mutex_);
        started_.wait(lock, [&] { return all_started_; });
        job_ = std::move(job);
        job_threads_ = std::min(count, unsigned(threads_.size()));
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
        if (closing_) {
            lock.unlock();
            work_.notify_one();
            return;
        }
        seen = generation_;
        // With four threads and a job for two, threads 2 and 3 sleep again; running_ starts at 2
        // and does not count them.
        if (i >= job_threads_) continue;
        lock.unlock();
        // Called unlocked so that participants run in parallel; wait clears job_ only once
        // running_ is 0.
        job_(i);
        lock.lock();
        if (--running_ == 0) idle_.notify_all();
    }
}

}  // namespace vantrel
