// For the camera's end-to-end tests: PipeWire, WirePlumber and the consumers they run (and what
// else a test names) must be there. Where they are not, the test fails when the run requires
// PipeWire (LUMIVAR_REQUIRE_PIPEWIRE, as make test sets it) and is skipped otherwise; the caller
// then returns: ASSERT_NO_FATAL_FAILURE(requireCameraPrograms()); if (IsSkipped()) return;
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/child_process.h"
#include "tools/camera/testing/camera_portal_session.h"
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

// The same for a test with a browser through the camera portal: the portal's programs and
// chromium too, and a display for the portal's GTK backend (a failure without one where the run
// requires a display, LUMIVAR_REQUIRE_DISPLAY, a skip otherwise).
inline void requireBrowserCameraPrograms() {
    std::vector<std::string> alsoMissing;
    if (const auto program = CameraPortalSession::missingProgram()) {
        alsoMissing.push_back(*program);
    }
    if (ChildProcess("sh", {"-c", "command -v chromium"}).wait(std::chrono::seconds(60)) !=
        std::optional<int>(0)) {
        alsoMissing.push_back("chromium");
    }
    requireCameraPrograms(alsoMissing);
    if (::testing::Test::HasFatalFailure() || ::testing::Test::IsSkipped()) {
        return;
    }
    if (std::getenv("DISPLAY") == nullptr) {
        if (std::getenv("LUMIVAR_REQUIRE_DISPLAY") != nullptr) {
            FAIL() << "no display for the portal's GTK backend";
        }
        GTEST_SKIP() << "no display for the portal's GTK backend";
    }
}

}  // namespace lumivar::testing
