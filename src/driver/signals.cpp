#include "driver/signals.h"

#include <csignal>

namespace vantrel {

namespace {

constexpr std::array<int, 3> kStopSignals = {SIGINT, SIGTERM, SIGHUP};

// A signal handler can reach nothing but a static object; this is the only one, and all it
// ever holds is the number of the signal.
StopRequest stop_request{0};

extern "C" void record_stop(int signal) {
    int none = 0;
    if (stop_request.compare_exchange_strong(none, signal)) return;
    // A second stop: the user will not wait for the clean one. The signal is blocked while
    // its handler runs, so the process ends by it as soon as this returns.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

StopSignals::StopSignals() {
    static_assert(kStopSignals.size() == std::tuple_size_v<decltype(previous_)>);
    stop_request.store(0);
    struct sigaction action {};
    action.sa_handler = record_stop;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a call blocked on a FIFO, a stalled console or the scene's input returns
    // with EINTR, so the one who made it can look at the request.
    action.sa_flags = 0;
    for (size_t i = 0; i < kStopSignals.size(); ++i) {
        sigaction(kStopSignals[i], &action, &previous_[i]);
    }
}

StopSignals::~StopSignals() {
    for (size_t i = 0; i < kStopSignals.size(); ++i) {
        sigaction(kStopSignals[i], &previous_[i], nullptr);
    }
}

const StopRequest& StopSignals::request() const {
    return stop_request;
}

const char* signal_name(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal";
    }
}

}  // namespace vantrel
