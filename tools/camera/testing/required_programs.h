// For the camera's end-to-end tests: PipeWire, WirePlumber and the consumers they run (and what
// else a test names) must be there. Where they are not, the test fails when the run requires
// PipeWire (LUMIVAR_REQUIRE_PIPEWIRE, as make test sets it) and is skipped otherwise; the caller
// then returns: ASSERT_NO_FATAL_FAILURE(requireCameraPrograms()); if (IsSkipped()) return;
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tools/camera/testing/pipewire_consumer.h"
#include "tools/camera/testing/pipewire_session.h"

namespace lumivar::testing {

inline void requireCameraPrograms(const std::vector<std::string>& alsoMissing = {}) {
    std::vector<std::string> missing = missingConsumerPrograms();
    if (const auto program = PipeWireSession::missingProgram()) {
        missing.push_back(*program);
    }
    missing.insert(missing.end(), alsoMissing.begin(), alsoMissing.end());
    if (missing.empty()) {
        return;
    }
    const std::string list = ::testing::PrintToString(missing);
    if (std::getenv("LUMIVAR_REQUIRE_PIPEWIRE") != nullptr) {
        FAIL() << "PipeWire, a consumer or a browser is missing: " << list;
    }
    GTEST_SKIP() << "not installed (make deps installs them): " << list;
}

}  // namespace lumivar::testing
