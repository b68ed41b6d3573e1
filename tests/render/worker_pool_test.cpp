#include "render/worker_pool.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vantrel {
namespace {

bool stop_signals_blocked() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1 &&
           sigismember(&mask, SIGHUP) == 1;
}

// Every task runs once, on the calling thread and at most size - 1 of the pool's: a pool of n
// threads stands for n-way work, as the index build takes it.
TEST(WorkerPool, RunsEveryTaskOnceOnTheThreadsItStandsFor) {
    struct Case {
        unsigned threads;
        size_t tasks;
    };
    const Case cases[] = {{0, 0}, {0, 5}, {1, 1}, {1, 9}, {3, 1}, {3, 2}, {3, 200}, {5, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.threads << " threads, " << c.tasks << " tasks");
        WorkerPool pool(c.threads);
        EXPECT_EQ(pool.size(), c.threads);
        std::vector<std::atomic<int>> runs(c.tasks);
        std::mutex mutex;
        std::set<std::thread::id> used;
        run_tasks(c.tasks, &pool, [&](size_t k) {
            ++runs[k];
            std::lock_guard lock(mutex);
            used.insert(std::this_thread::get_id());
        });
        for (size_t k = 0; k < c.tasks; ++k) EXPECT_EQ(runs[k], 1) << "task " << k;
        EXPECT_LE(used.size(), std::max(c.threads, 1u));
    }
}

// A failing task is rethrown to the caller once the others are done; they all still run.
TEST(WorkerPool, RethrowsAFailureAfterTheOtherTasks) {
    for (unsigned threads : {0u, 2u, 4u}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        WorkerPool pool(threads);
        std::vector<std::atomic<int>> runs(50);
        EXPECT_THROW(run_tasks(runs.size(), &pool,
                               [&](size_t k) {
                                   ++runs[k];
                                   if (k % 10 == 3) throw std::runtime_error("task failed");
                               }),
                     std::runtime_error);
        for (size_t k = 0; k < runs.size(); ++k) EXPECT_EQ(runs[k], 1) << "task " << k;
        // The pool serves the next job as if nothing had happened.
        std::atomic<int> later{0};
        run_tasks(10, &pool, [&](size_t) { ++later; });
        EXPECT_EQ(later, 10);
    }
}

// The index build and then the trace use the same threads: job after job, thread i of each runs
// it once, with the stop signals blocked, and the calling thread's own mask is left as it was.
TEST(WorkerPool, ServesJobAfterJobWithStopSignalsBlocked) {
    const bool blocked_before = stop_signals_blocked();
    WorkerPool pool(4);
    EXPECT_EQ(stop_signals_blocked(), blocked_before);
    for (unsigned count : {4u, 1u, 3u, 0u, 4u}) {
        SCOPED_TRACE(::testing::Message() << "job on " << count << " threads");
        std::vector<std::atomic<int>> calls(pool.size());
        std::atomic<int> unblocked{0};
        pool.start(count, [&](unsigned i) {
            ++calls[i];
            if (!stop_signals_blocked()) ++unblocked;
        });
        pool.wait();
        for (unsigned i = 0; i < pool.size(); ++i) {
            EXPECT_EQ(calls[i], i < count ? 1 : 0) << "thread " << i;
        }
        EXPECT_EQ(unblocked, 0);
    }
}

// Job after short job, with threads left out of some: each job runs once on each of its threads
// and on no other.
TEST(WorkerPool, ManyShortJobsRunOnceOnTheirThreads) {
    WorkerPool pool(7);
    ASSERT_EQ(pool.size(), 7u);
    for (int round = 0; round < 400; ++round) {
        const unsigned count = unsigned(round * 5 % 8);  // 0 to 7, in a shuffled order
        std::vector<std::atomic<int>> calls(pool.size());
        pool.start(count, [&](unsigned i) { ++calls[i]; });
        pool.wait();
        for (unsigned i = 0; i < pool.size(); ++i) {
            ASSERT_EQ(calls[i], i < count ? 1 : 0) << "round " << round << ", thread " << i;
        }
    }
}

// Closing waits for the job in progress and lets the threads end (each wakes the next); the
// pool is joined later, which hangs if one was never woken.
TEST(WorkerPool, CloseWaitsForTheJobAndEndsTheThreads) {
    for (unsigned threads : {0u, 3u, 9u}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        WorkerPool pool(threads);
        std::atomic<int> finished{0};
        pool.start(threads, [&](unsigned) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ++finished;
        });
        pool.close();
        EXPECT_EQ(finished, int(threads));
    }
    // Threads that never ran a job, some perhaps still starting, end as well.
    for (int k = 0; k < 20; ++k) {
        WorkerPool pool(6);
        pool.close();
    }
}

}  // namespace
}  // namespace vantrel
