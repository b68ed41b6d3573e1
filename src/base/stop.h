// A request to stop the run, set from outside (a signal handler) and looked at wherever the
// run may spend long: reading, building the index, deep inside a pixel, writing the picture.
#pragma once

#include <signal.h>

#include <atomic>
#include <exception>

namespace vantrel {

// The number of the signal that asked the run to stop; 0 while none came.
using StopRequest = std::atomic<int>;
static_assert(StopRequest::is_always_lock_free, "written from a signal handler");

// The run stopped on a StopRequest before the picture was complete.
struct Interrupted : std::exception {
    explicit Interrupted(int signal_) : signal(signal_) {}
    const char* what() const noexcept override { return "interrupted"; }
    int signal;
};

inline bool stop_requested(const StopRequest* stop) {
    return stop != nullptr && stop->load(std::memory_order_relaxed) != 0;
}

inline void throw_if_stopped(const StopRequest* stop) {
    if (stop == nullptr) return;
    if (const int signal = stop->load(std::memory_order_relaxed); signal != 0) {
        throw Interrupted(signal);
    }
}

// While one lives, the calling thread takes no SIGINT, SIGTERM or SIGHUP; threads started
// meanwhile inherit that. Worker threads are started under one, so that a stop signal reaches
// the main thread and interrupts the call it may be blocked in (a console write, an open).
class StopSignalsBlocked {
  public:
    StopSignalsBlocked() {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGINT);
        sigaddset(&blocked, SIGTERM);
        sigaddset(&blocked, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
    }
    ~StopSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    StopSignalsBlocked(const StopSignalsBlocked&) = delete;
    StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

  private:
    sigset_t previous_{};
};

}  // namespace vantrel
