#include "shared/link/channel/internal/exception_guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/system/system_log.h"

namespace lumivar {
namespace {

TEST(ExceptionGuard, WhatABodyThrowsEndsThereWithOneLineInTheLinksLog) {
    struct Case {
        const char* name;
        std::function<void()> body;
        bool returns;
        std::vector<std::string> logged;  // "category: message"
    };
    const Case cases[] = {
        {"a body that returns", [] {}, true, {}},
        {"a standard exception",
         [] { throw std::runtime_error("boom"); },
         false,
         {"link: delegate callback failed: boom"}},
        {"anything else",
         [] { throw 42; },
         false,
         {"link: delegate callback failed: an exception of unknown type"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> logged;
        setSystemLogCapture(
            [&](LogLevel, std::string_view, std::string_view category, std::string_view message) {
                logged.push_back(std::string(category) + ": " + std::string(message));
            });
        EXPECT_EQ(guardExceptions("delegate callback", c.body), c.returns);
        setSystemLogCapture({});
        EXPECT_EQ(logged, c.logged);
    }
}

}  // namespace
}  // namespace lumivar
