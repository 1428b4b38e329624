// The bound on JSON text from a peer: text up to maxJSONTextBytes is read, longer text is refused
// before any of it is parsed, so one message cannot make the reader build gigabytes of values.
// This executable counts what operator new hands out, to see how much a read builds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <span>
#include <string>

#include "shared/records/record_json.h"

namespace {

std::atomic<size_t> liveBytes{0};
std::atomic<size_t> peakBytes{0};

// Each block carries its size in front of what the caller gets, kept at the alignment new
// promises.
constexpr size_t kHeader = alignof(std::max_align_t);

void* allocate(size_t size) {
    auto* block = static_cast<unsigned char*>(std::malloc(kHeader + std::max<size_t>(size, 1)));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    *reinterpret_cast<size_t*>(block) = size;
    const size_t now = liveBytes += size;
    size_t peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return block + kHeader;
}

void release(void* pointer) noexcept {
    if (pointer != nullptr) {
        auto* block = static_cast<unsigned char*>(pointer) - kHeader;
        liveBytes -= *reinterpret_cast<size_t*>(block);
        std::free(block);
    }
}

}  // namespace

void* operator new(size_t size) {
    return allocate(size);
}
void* operator new[](size_t size) {
    return allocate(size);
}
void operator delete(void* block) noexcept {
    release(block);
}
void operator delete[](void* block) noexcept {
    release(block);
}
void operator delete(void* block, size_t) noexcept {
    release(block);
}
void operator delete[](void* block, size_t) noexcept {
    release(block);
}

namespace lumivar {
namespace {

std::span<const uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Settings text padded with spaces, which JSON ignores, to the given length.
std::string paddedSettings(size_t length) {
    Settings settings;
    settings.name = "Padded";
    std::string text = encodeJSON(settings);
    text.resize(length, ' ');
    return text;
}

// Empty objects in one array, as long as a frame may carry.
std::string emptyObjects(size_t length) {
    std::string chunk;
    for (int i = 0; i < 4096; ++i) {
        chunk += "{},";
    }
    std::string text = "[";
    text.reserve(length);
    while (text.size() + chunk.size() + 3 <= length) {
        text += chunk;
    }
    return text + "{}]";
}

TEST(JSONTextBound, TextUpToTheBoundIsReadAndLongerTextIsRefusedUnparsed) {
    const struct {
        const char* name;
        std::string text;
        bool reads;
    } cases[] = {
        {"settings padded to exactly the bound", paddedSettings(maxJSONTextBytes), true},
        {"one byte more", paddedSettings(maxJSONTextBytes + 1), false},
        {"64 MiB of empty objects", emptyObjects(64u << 20), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = liveBytes.load();
        peakBytes = before;
        const auto settings = decodeSettings(bytesOf(c.text));
        const size_t built = peakBytes.load() - before;
        EXPECT_EQ(settings != nullptr, c.reads);
        if (settings) {
            EXPECT_EQ(settings->name, "Padded");
        } else {
            // Refused unread: a handful of bytes at most, never a value per element.
            EXPECT_LT(built, 4096u) << built << " bytes built";
        }
    }
}

}  // namespace
}  // namespace lumivar
