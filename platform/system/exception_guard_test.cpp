/*
 * Checks guardExceptions with bodies that return, throw a std::exception or throw something else:
 * what the caller gets and what is reported. The first test uses the Logger overload and reads the
 * lines back through LoggedLines; the others bring their own categories, with and without a
 * fallback. As guardExceptions is noexcept, an exception that got out would end the whole program
 * instead of failing one case.
 */
#include "platform/system/exception_guard.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/system/system_log.h"

namespace lumivar {
namespace {

// The lines logged while it lives, as "category level: message".
class LoggedLines {
  public:
    LoggedLines() {
        setSystemLogCapture([this](LogLevel level, std::string_view, std::string_view category,
                                   std::string_view message) {
            // Levels other than error get no mark, so a line logged at the wrong level does not
            // match.
            lines.push_back(std::string(category) + (level == LogLevel::error ? " error: " : ": ") +
                            std::string(message));
        });
    }
    // The capture writes to lines through this, so it is removed before lines is destroyed; a copy
    // would remove it too early.
    ~LoggedLines() { setSystemLogCapture({}); }
    LoggedLines(const LoggedLines&) = delete;
    LoggedLines& operator=(const LoggedLines&) = delete;

    std::vector<std::string> lines;
};

TEST(ExceptionGuard, WhatABodyThrowsEndsThereWithOneLineInItsCategory) {
    struct Case {
        const char* name;
        std::function<void()> body;
        bool returns;
        std::vector<std::string> logged;
    };
    const Case cases[] = {
        {"a body that returns", [] {}, true, {}},
        {"a standard exception",
         [] { throw std::runtime_error("boom"); },
         false,
         {"link error: delegate callback failed: boom"}},
        {"anything else",
         [] { throw 42; },
         false,
         {"link error: delegate callback failed: an exception of unknown type"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so its lines start empty.
        LoggedLines logged;
        EXPECT_EQ(guardExceptions(Logger("link"), "delegate callback", c.body), c.returns);
        EXPECT_EQ(logged.lines, c.logged);
    }
}

// A C entry point gives its status, or the category's fallback status when its body throws; the
// report sees whether what was thrown was a standard exception.
TEST(ExceptionGuard, AThrowingBodyGivesTheFallbackOfItsCategory) {
    struct Case {
        const char* name;
        std::function<int()> body;
        int result;
        std::vector<std::string> reported;
    };
    // The fallback -50 differs from the body's 7, so the result shows which of the two was given.
    const Case cases[] = {
        {"the body's own result", [] { return 7; }, 7, {}},
        {"a standard exception",
         []() -> int { throw std::out_of_range("index"); },
         -50,
         {"known: index"}},
        {"anything else", []() -> int { throw "text"; }, -50, {"unknown"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> reported;
        const auto report = [&](const EscapedException& escaped) {
            reported.push_back(escaped.knownType() ? "known: " + std::string(escaped.reason())
                                                   : "unknown");
        };
        EXPECT_EQ(guardExceptions(ExceptionCategory{report, -50}, c.body), c.result);
        EXPECT_EQ(reported, c.reported);
    }
}

// A report that throws (no memory for its line) must not let the failure out either.
TEST(ExceptionGuard, AReportThatThrowsIsGivenUp) {
    // Throws while the body's exception is being handled; tell swallows it, and the fallback 3
    // still comes back.
    const auto report = [](const EscapedException&) { throw std::bad_alloc(); };
    EXPECT_EQ(guardExceptions(ExceptionCategory{report, 3},
                              []() -> int { throw std::runtime_error("first"); }),
              3);
    // Without a fallback the same path ends in false.
    EXPECT_FALSE(
        guardExceptions(ExceptionCategory{report}, [] { throw std::runtime_error("first"); }));
}

}  // namespace
}  // namespace lumivar
