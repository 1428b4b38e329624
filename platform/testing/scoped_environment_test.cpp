/*
 * Runs ScopedEnvironment against the real environment of the process and looks at the variables
 * with getenv, both inside the scope and after it. The first test goes through a table of changes
 * to one variable, the second gives the constructor a list over two, and the third uses names the
 * system rejects. The first two share variable names, so both leave them unset at the end.
 */
#include "platform/testing/scoped_environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace lumivar::testing {
namespace {

// Names no other test uses, so that the cases see only their own changes.
constexpr const char* kFirst = "LUMIVAR_SCOPED_ENVIRONMENT_TEST_FIRST";
constexpr const char* kSecond = "LUMIVAR_SCOPED_ENVIRONMENT_TEST_SECOND";

// Keeps an empty value apart from an unset variable; the "set to empty" row depends on the
// difference.
std::optional<std::string> variable(const char* name) {
    const char* value = ::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// Returns void because ASSERT_EQ needs it. A failed assertion leaves this function only, and the
// calling test goes on.
void put(const char* name, const std::optional<std::string>& value) {
    if (value) {
        ASSERT_EQ(::setenv(name, value->c_str(), 1), 0);
    } else {
        ASSERT_EQ(::unsetenv(name), 0);
    }
}

TEST(ScopedEnvironment, ChangesHoldForTheScopeAndTheFirstValueComesBackAfterIt) {
    // Every kind of change, from a variable that was set and from one that was not; the ones
    // changed twice must come back to what they were before the first change, not the second.
    struct Case {
        const char* name;
        std::optional<std::string> before;
        // A plain function pointer will do, since the lambdas capture nothing and kFirst is a
        // constant at namespace scope.
        void (*change)(ScopedEnvironment&);
        std::optional<std::string> during;
    };
    const Case cases[] = {
        {"set an unset variable", std::nullopt, [](ScopedEnvironment& e) { e.set(kFirst, "new"); },
         "new"},
        {"set a set variable", "old", [](ScopedEnvironment& e) { e.set(kFirst, "new"); }, "new"},
        {"set to empty", "old", [](ScopedEnvironment& e) { e.set(kFirst, ""); }, ""},
        {"unset a set variable", "old", [](ScopedEnvironment& e) { e.unset(kFirst); },
         std::nullopt},
        {"unset an unset variable", std::nullopt, [](ScopedEnvironment& e) { e.unset(kFirst); },
         std::nullopt},
        {"set twice", "old",
         [](ScopedEnvironment& e) {
             // The first set saves "old"; the second finds the name already saved and adds
             // nothing. So the scope shows "two", and "old" comes back after it, not "one".
             e.set(kFirst, "one");
             e.set(kFirst, "two");
         },
         "two"},
        {"set then unset", std::nullopt,
         [](ScopedEnvironment& e) {
             e.set(kFirst, "one");
             e.unset(kFirst);
         },
         std::nullopt},
        {"assign a value", std::nullopt, [](ScopedEnvironment& e) { e.assign(kFirst, "new"); },
         "new"},
        {"assign null", "old", [](ScopedEnvironment& e) { e.assign(kFirst, nullptr); },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must come before the change, which is the moment the scope records the value to restore.
        put(kFirst, c.before);
        {
            // The inner block ends the object's life, so that the check after it sees the restored
            // value.
            ScopedEnvironment environment;
            c.change(environment);
            EXPECT_EQ(variable(kFirst), c.during);
        }
        EXPECT_EQ(variable(kFirst), c.before);
    }
    put(kFirst, std::nullopt);
}

TEST(ScopedEnvironment, ListedChangesAreMadeInOrderAndEachVariableIsRestored) {
    put(kFirst, "first before");
    put(kSecond, std::nullopt);
    {
        // kFirst is unset and then set, but is saved once, as "first before". Had the list been
        // applied in another order, kFirst would end up unset inside the scope.
        const ScopedEnvironment environment{
            {kFirst, std::nullopt}, {kSecond, "second"}, {kFirst, "first during"}};
        EXPECT_EQ(variable(kFirst), "first during");
        EXPECT_EQ(variable(kSecond), "second");
    }
    EXPECT_EQ(variable(kFirst), "first before");
    EXPECT_EQ(variable(kSecond), std::nullopt);
    put(kFirst, std::nullopt);
}

TEST(ScopedEnvironment, NameTheSystemRefusesThrowsAndLeavesTheEnvironmentAlone) {
    ScopedEnvironment environment;
    // setenv and unsetenv refuse a name that is empty or contains '=', and the wrapper turns that
    // into an exception.
    EXPECT_THROW(environment.set("LUMIVAR=BAD", "x"), std::system_error);
    EXPECT_THROW(environment.unset(""), std::system_error);
    // Taken literally, the refused change would have made the entry LUMIVAR=BAD=x, which reads as
    // a variable named LUMIVAR.
    EXPECT_EQ(variable("LUMIVAR"), std::nullopt);
}

}  // namespace
}  // namespace lumivar::testing
