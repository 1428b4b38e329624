#include "platform/system/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/frameworks/cf_number.h"
#include "platform/frameworks/cf_ref.h"
#include "platform/frameworks/cf_string.h"
#include "platform/system/system_log.h"

using lumivar::CFRef;
using lumivar::LogLevel;

namespace {

struct Entry {
    LogLevel level;
    std::string subsystem;
    std::string category;
    std::string text;
};

class LogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        lumivar::setSystemLogCapture([this](LogLevel level, std::string_view subsystem,
                                            std::string_view category, std::string_view text) {
            std::lock_guard lock(mutex);
            entries.push_back(
                {level, std::string(subsystem), std::string(category), std::string(text)});
        });
    }
    void TearDown() override { lumivar::setSystemLogCapture({}); }

    static CFRef<CFStringRef> string(const char* text) {
        return CFRef<CFStringRef>::adopt(
            CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8));
    }

    std::mutex mutex;
    std::vector<Entry> entries;
};

TEST_F(LogTest, ThePlugInsEntryCarriesSubsystemCategoryAndBothPublicTexts) {
    os_log_t log = os_log_create("com.Quellbrook.Lumivar", "plugin");
    auto function = string("InitializeWithObjectID(plugin:objectID:)");
    auto message = string("error: -50");
    os_log_with_type(log, OS_LOG_TYPE_DEBUG, "%{PUBLIC}@: %{PUBLIC}@", function.get(),
                     message.get());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, LogLevel::debug);
    EXPECT_EQ(entries[0].subsystem, "com.Quellbrook.Lumivar");
    EXPECT_EQ(entries[0].category, "plugin");
    EXPECT_EQ(entries[0].text, "InitializeWithObjectID(plugin:objectID:): error: -50");
}

TEST_F(LogTest, HandlesAreOnePerSubsystemAndCategory) {
    os_log_t first = os_log_create("com.Quellbrook.Lumivar", "plugin");
    EXPECT_EQ(os_log_create("com.Quellbrook.Lumivar", "plugin"), first);
    EXPECT_NE(os_log_create("com.Quellbrook.Lumivar", "link"), first);
    EXPECT_NE(os_log_create("other", "plugin"), first);
    EXPECT_EQ(os_log_create(nullptr, nullptr), os_log_create("", ""));
    os_log_debug(OS_LOG_DEFAULT, "plain");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].subsystem, "");
    EXPECT_EQ(entries[0].text, "plain");
}

TEST_F(LogTest, EntryTypesMapToLogLevels) {
    struct Case {
        os_log_type_t type;
        LogLevel level;
    };
    const Case cases[] = {
        {OS_LOG_TYPE_DEBUG, LogLevel::debug},  {OS_LOG_TYPE_INFO, LogLevel::info},
        {OS_LOG_TYPE_DEFAULT, LogLevel::info}, {OS_LOG_TYPE_ERROR, LogLevel::error},
        {OS_LOG_TYPE_FAULT, LogLevel::error},
    };
    os_log_t log = os_log_create("com.Quellbrook.Lumivar", "test");
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        entries.clear();
        EXPECT_TRUE(os_log_type_enabled(log, c.type));
        os_log_with_type(log, c.type, "x");
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].level, c.level);
    }
}

TEST_F(LogTest, FormatsConversionsAndHidesUnmarkedText) {
    auto lens = string("wide");
    int32_t seven = 7;
    auto number = CFRef<CFNumberRef>::adopt(CFNumberCreate(nullptr, kCFNumberSInt32Type, &seven));
    os_log_t log = os_log_create("com.Quellbrook.Lumivar", "test");
    struct Case {
        const char* name;
        std::function<void()> write;
        const char* expected;
    };
    const Case cases[] = {
        {"integers", [&] { os_log_info(log, "%d items, %u, %x", -5, 7u, 255u); },
         "-5 items, 7, ff"},
        {"length marks", [&] { os_log_info(log, "%lld %zu %ld", -(1LL << 40), size_t{3}, -2L); },
         "-1099511627776 3 -2"},
        {"width and precision", [&] { os_log_info(log, "[%5.2f] [%-3d] [%*d]", 3.14159, 4, 3, 9); },
         "[ 3.14] [4  ] [  9]"},
        {"percent sign", [&] { os_log_info(log, "100%%"); }, "100%"},
        {"public C text", [&] { os_log_info(log, "%{public}s!", "hi"); }, "hi!"},
        {"unmarked C text is hidden", [&] { os_log_info(log, "%s!", "secret"); }, "<private>!"},
        {"unmarked object is hidden", [&] { os_log_info(log, "%@", lens.get()); }, "<private>"},
        {"private number is hidden", [&] { os_log_info(log, "%{private}d", 42); }, "<private>"},
        {"public null object", [&] { os_log_info(log, "%{public}@", nullptr); }, "(null)"},
        {"public number object", [&] { os_log_info(log, "%{public}@", number.get()); }, "7"},
        {"public boolean", [&] { os_log_info(log, "%{public}@", kCFBooleanTrue); }, "true"},
        {"unknown conversion ends formatting", [&] { os_log_info(log, "a %d %q %d", 1, 2); },
         "a 1 %q %d"},
        {"unterminated braces", [&] { os_log_info(log, "a %{public", 1); }, "a %{public"},
        {"trailing percent", [&] { os_log_info(log, "50%"); }, "50%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        entries.clear();
        c.write();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].text, c.expected);
    }
}

TEST_F(LogTest, NSLogWritesOneLineToStandardErrorShowingEverything) {
    auto message = string("lumivarPluginMain");
    ::testing::internal::CaptureStderr();
    NSLog("%@ %d", message.get(), 3);
    NSLog("ends with newline\n");
    const std::string written = ::testing::internal::GetCapturedStderr();

    const std::string tag =
        std::string(program_invocation_short_name) + "[" + std::to_string(getpid()) + ":";
    const size_t firstEnd = written.find('\n');
    ASSERT_NE(firstEnd, std::string::npos);
    const std::string first = written.substr(0, firstEnd);
    EXPECT_NE(first.find(tag), std::string::npos) << first;
    EXPECT_TRUE(first.ends_with("] lumivarPluginMain 3")) << first;
    const std::string second = written.substr(firstEnd + 1);
    EXPECT_EQ(std::count(second.begin(), second.end(), '\n'), 1) << second;
    EXPECT_NE(second.find("] ends with newline\n"), std::string::npos) << second;
    EXPECT_TRUE(entries.empty());  // not a system-log entry
}

}  // namespace
