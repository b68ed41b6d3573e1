// Ctrl-C, SIGTERM and SIGHUP: the run stops where it is and keeps what it has, instead of
// dying with half a file. A second one ends the process at once.
#pragma once

#include <signal.h>

#include <array>

#include "base/stop.h"

namespace vantrel {

// Installs the handlers for its lifetime and restores the previous ones after. Only one may
// exist at a time.
class StopSignals {
  public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Holds the number of the first signal that came, 0 before.
    const StopRequest& request() const;

  private:
    std::array<struct sigaction, 3> previous_{};  // SIGINT, SIGTERM, SIGHUP
};

// "SIGINT" and so on, for the signals StopSignals handles.
const char* signal_name(int signal);

}  // namespace vantrel
