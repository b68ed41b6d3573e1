#include "driver/signals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

namespace vantrel {
namespace {

// The first stop signal is only recorded, so the run can end cleanly; a second one, of any of
// the three kinds, ends the process at once by that signal.
TEST(StopSignalsDeathTest, TheFirstIsRecordedTheSecondEndsTheProcess) {
    for (const int first : {SIGINT, SIGTERM, SIGHUP}) {
        for (const int second : {SIGINT, SIGTERM, SIGHUP}) {
            EXPECT_EXIT(
                {
                    const StopSignals signals;
                    std::raise(first);
                    if (signals.request().load() != first) _exit(3);
                    std::raise(second);
                    _exit(4);  // not reached
                },
                ::testing::KilledBySignal(second), "")
                << first << " then " << second;
        }
    }
}

TEST(StopSignals, OneStopLeavesTheProcessRunningAndTheHandlersGoWithTheObject) {
    struct sigaction before {};
    sigaction(SIGTERM, nullptr, &before);
    {
        const StopSignals signals;
        EXPECT_EQ(signals.request().load(), 0);
        std::raise(SIGTERM);
        EXPECT_EQ(signals.request().load(), SIGTERM);
    }
    struct sigaction after {};
    sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace vantrel
