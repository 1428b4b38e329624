#include "platform/system/expected.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace lumivar {
namespace {

Expected<int> parsedDigit(char c) {
    if (c < '0' || c > '9') {
        return Unexpected(std::string("not a digit: ") + c);
    }
    return c - '0';
}

TEST(Expected, AValueOrWhyThereIsNone) {
    struct Case {
        const char* name;
        char input;
        bool hasValue;
        int value;
        const char* error;
    };
    const Case cases[] = {
        {"a digit gives its value", '7', true, 7, ""},
        {"zero is a value, not a failure", '0', true, 0, ""},
        {"anything else says why", 'x', false, 0, "not a digit: x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Expected<int> result = parsedDigit(c.input);
        EXPECT_EQ(result.has_value(), c.hasValue);
        EXPECT_EQ(static_cast<bool>(result), c.hasValue);
        if (c.hasValue) {
            EXPECT_EQ(*result, c.value);
            EXPECT_EQ(result.value(), c.value);
        } else {
            EXPECT_EQ(result.error(), c.error);
            EXPECT_THROW(static_cast<void>(result.value()), std::logic_error);
        }
    }
}

TEST(Expected, AMoveOnlyValueIsTakenOut) {
    Expected<std::unique_ptr<std::string>> made = std::make_unique<std::string>("kept");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->get()->size(), 4u);
    const std::unique_ptr<std::string> taken = std::move(made).value();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(*taken, "kept");
}

// A text value is a value: only Unexpected makes a failure, so a function returning a name
// cannot have its name read as an error.
TEST(Expected, ATextValueIsNotAnError) {
    const Expected<std::string> name = std::string("camera");
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(*name, "camera");
    const Expected<std::string> failed = Unexpected("no name");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "no name");
}

// An aggregate can be made from a text in parentheses (its first member); a returned text must
// still not turn into such a value: only Unexpected makes a failure, and the text is refused.
struct Options {
    std::optional<std::string> folder;
    bool quiet = false;
};
static_assert(std::is_constructible_v<Expected<Options>, std::string>);
static_assert(!std::is_convertible_v<std::string, Expected<Options>>);
static_assert(std::is_convertible_v<Options, Expected<Options>>);
static_assert(std::is_convertible_v<std::unique_ptr<int>, Expected<std::unique_ptr<int>>>);

TEST(ExpectedVoid, SucceedsOrSaysWhy) {
    const Expected<void> done;
    EXPECT_TRUE(done.has_value());
    EXPECT_NO_THROW(done.value());

    Expected<void> failed = Unexpected("disk full");
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.error(), "disk full");
    EXPECT_THROW(failed.value(), std::logic_error);
    const std::string why = std::move(failed).error();
    EXPECT_EQ(why, "disk full");
}

}  // namespace
}  // namespace lumivar
