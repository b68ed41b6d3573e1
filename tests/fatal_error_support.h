// The fatal error an action raises, for tests of the failure paths.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "base/diagnostics.h"

namespace vantrel::testing {

// The error `action` raises; a test failure when it raises none.
inline FatalError fatal_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const FatalError& error) {
        return error;
    }
    ADD_FAILURE() << "no fatal error raised";
    return FatalError(0, 0);
}

// Expects `action` to stop with the given class and code.
inline void expect_fatal(const std::function<void()>& action, int error_class, int code) {
    const FatalError error = fatal_of(action);
    EXPECT_EQ(error.error_class, error_class);
    EXPECT_EQ(error.code, code);
}

}  // namespace vantrel::testing
