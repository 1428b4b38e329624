#include "platform/frameworks/block_buffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/frameworks/cf_ref.h"
#include "platform/frameworks/cf_string.h"

namespace lumivar {
namespace {

// Records what the buffer allocates and frees through a custom block source.
struct BlockLedger {
    int allocations = 0;
    int frees = 0;
    void* freedBlock = nullptr;
    size_t freedSize = 0;
};

CMBlockBufferCustomBlockSource ledgerSource(BlockLedger& ledger) {
    return CMBlockBufferCustomBlockSource{
        0,
        [](void* refCon, size_t size) -> void* {
            ++static_cast<BlockLedger*>(refCon)->allocations;
            return std::malloc(size);
        },
        [](void* refCon, void* block, size_t size) {
            auto* l = static_cast<BlockLedger*>(refCon);
            ++l->frees;
            l->freedBlock = block;
            l->freedSize = size;
            std::free(block);
        },
        &ledger,
    };
}

TEST(BlockBufferTest, AdoptsTheBlockAndFreesItOnceWithTheLastReference) {
    BlockLedger ledger;
    const CMBlockBufferCustomBlockSource source = ledgerSource(ledger);
    void* block = std::malloc(64);
    CFRef<CMBlockBufferRef> buffer;
    ASSERT_EQ(CMBlockBufferCreateWithMemoryBlock(nullptr, block, 64, nullptr, &source, 0, 64, 0,
                                                 buffer.out()),
              noErr);
    EXPECT_EQ(ledger.allocations, 0);  // the block was given
    CFRetain(buffer.get());
    CFRelease(buffer.get());
    EXPECT_EQ(ledger.frees, 0);
    buffer.reset();
    EXPECT_EQ(ledger.frees, 1);
    EXPECT_EQ(ledger.freedBlock, block);
    EXPECT_EQ(ledger.freedSize, 64u);
}

TEST(BlockBufferTest, AllocatesTheBlockWhenNoneIsGiven) {
    BlockLedger ledger;
    const CMBlockBufferCustomBlockSource source = ledgerSource(ledger);
    CFRef<CMBlockBufferRef> fromSource;
    ASSERT_EQ(
        CMBlockBufferCreateWithMemoryBlock(nullptr, nullptr, 100, nullptr, &source, 0, 100,
                                           kCMBlockBufferAssureMemoryNowFlag, fromSource.out()),
        noErr);
    EXPECT_EQ(ledger.allocations, 1);
    fromSource.reset();
    EXPECT_EQ(ledger.frees, 1);

    // With the default allocator the block is writable memory of the full length.
    CFRef<CMBlockBufferRef> fromAllocator;
    ASSERT_EQ(CMBlockBufferCreateWithMemoryBlock(nullptr, nullptr, 100, kCFAllocatorDefault,
                                                 nullptr, 0, 100, kCMBlockBufferAssureMemoryNowFlag,
                                                 fromAllocator.out()),
              noErr);
    char* data = nullptr;
    ASSERT_EQ(CMBlockBufferGetDataPointer(fromAllocator.get(), 0, nullptr, nullptr, &data), noErr);
    std::memset(data, 0xAB, 100);

    // kCFAllocatorNull allocates nothing, so there is no block to wrap.
    CMBlockBufferRef none = nullptr;
    EXPECT_EQ(CMBlockBufferCreateWithMemoryBlock(nullptr, nullptr, 100, kCFAllocatorNull, nullptr,
                                                 0, 100, kCMBlockBufferAssureMemoryNowFlag, &none),
              kCMBlockBufferBlockAllocationFailedErr);
    EXPECT_EQ(none, nullptr);
}

TEST(BlockBufferTest, WrapsCallerMemoryWithTheNullAllocatorAndFreesNothing) {
    char memory[16] = "0123456789abcde";
    CFRef<CMBlockBufferRef> buffer;
    ASSERT_EQ(CMBlockBufferCreateWithMemoryBlock(nullptr, memory, sizeof memory, kCFAllocatorNull,
                                                 nullptr, 4, 8, 0, buffer.out()),
              noErr);
    EXPECT_EQ(CMBlockBufferGetDataLength(buffer.get()), 8u);
    buffer.reset();  // a free of stack memory here would abort under the sanitizers
    EXPECT_EQ(memory[0], '0');
}

// The forms a block buffer is made in: data filling its block, data at an offset inside it, and
// no data at all. Each accessor is read against every form.
class BlockBufferAccessors : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(CMBlockBufferCreateWithMemoryBlock(nullptr, memory_, 16, kCFAllocatorNull,
                                                     nullptr, 0, 16, 0, whole_.out()),
                  noErr);
        ASSERT_EQ(CMBlockBufferCreateWithMemoryBlock(nullptr, memory_, 16, kCFAllocatorNull,
                                                     nullptr, 4, 8, 0, inside_.out()),
                  noErr);
        ASSERT_EQ(CMBlockBufferCreateWithMemoryBlock(nullptr, memory_, 16, kCFAllocatorNull,
                                                     nullptr, 16, 0, 0, empty_.out()),
                  noErr);
        notABuffer_ = CFRef<CFStringRef>::adopt(
            CFStringCreateWithCString(nullptr, "not a buffer", kCFStringEncodingUTF8));
    }
    CMBlockBufferRef stringAsBuffer() const {
        return static_cast<CMBlockBufferRef>(const_cast<void*>(CFTypeRef(notABuffer_.get())));
    }

    char memory_[17] = "0123456789abcdef";
    CFRef<CMBlockBufferRef> whole_;   // "0123456789abcdef"
    CFRef<CMBlockBufferRef> inside_;  // "456789ab"
    CFRef<CMBlockBufferRef> empty_;
    CFRef<CFStringRef> notABuffer_;
};

TEST_F(BlockBufferAccessors, DataLengthIsTheDataNotTheBlock) {
    EXPECT_EQ(CMBlockBufferGetDataLength(whole_.get()), 16u);
    EXPECT_EQ(CMBlockBufferGetDataLength(inside_.get()), 8u);
    EXPECT_EQ(CMBlockBufferGetDataLength(empty_.get()), 0u);
    EXPECT_EQ(CMBlockBufferGetDataLength(nullptr), 0u);
    EXPECT_EQ(CMBlockBufferGetDataLength(stringAsBuffer()), 0u);
}

TEST_F(BlockBufferAccessors, DataPointerAtAnOffsetWithinTheData) {
    struct Case {
        const char* name;
        CMBlockBufferRef buffer;
        size_t offset;
        OSStatus status;
        const char* data;  // expected pointer
        size_t lengthAtOffset;
        size_t total;
    };
    const Case cases[] = {
        {"start of a whole block", whole_.get(), 0, noErr, memory_, 16, 16},
        {"start of data inside the block", inside_.get(), 0, noErr, memory_ + 4, 8, 8},
        {"last data byte", inside_.get(), 7, noErr, memory_ + 11, 1, 8},
        {"one past the data", inside_.get(), 8, kCMBlockBufferBadOffsetParameterErr, nullptr, 0, 0},
        {"inside the block but past the data", inside_.get(), 10,
         kCMBlockBufferBadOffsetParameterErr, nullptr, 0, 0},
        {"largest offset", inside_.get(), SIZE_MAX, kCMBlockBufferBadOffsetParameterErr, nullptr, 0,
         0},
        {"an empty buffer has no offset", empty_.get(), 0, kCMBlockBufferBadOffsetParameterErr,
         nullptr, 0, 0},
        {"no buffer", nullptr, 0, kCMBlockBufferBadPointerParameterErr, nullptr, 0, 0},
        {"another type", stringAsBuffer(), 0, kCMBlockBufferBadPointerParameterErr, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t lengthAtOffset = 99;
        size_t total = 99;
        char* data = memory_;
        EXPECT_EQ(CMBlockBufferGetDataPointer(c.buffer, c.offset, &lengthAtOffset, &total, &data),
                  c.status);
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(lengthAtOffset, c.lengthAtOffset);
        EXPECT_EQ(total, c.total);
        // Every output may be left out.
        EXPECT_EQ(CMBlockBufferGetDataPointer(c.buffer, c.offset, nullptr, nullptr, nullptr),
                  c.status);
    }
}

TEST_F(BlockBufferAccessors, CopyDataBytesCopiesTheRangeOrSaysWhichArgumentIsBad) {
    struct Case {
        const char* name;
        CMBlockBufferRef buffer;
        size_t offset;
        size_t length;
        bool toDestination;
        OSStatus status;
        std::string copied;
    };
    const Case cases[] = {
        {"all data of a whole block", whole_.get(), 0, 16, true, noErr, "0123456789abcdef"},
        {"all data inside the block", inside_.get(), 0, 8, true, noErr, "456789ab"},
        {"a middle range", inside_.get(), 2, 3, true, noErr, "678"},
        {"the last byte", inside_.get(), 7, 1, true, noErr, "b"},
        {"a length of 0", inside_.get(), 0, 0, true, kCMBlockBufferBadLengthParameterErr, ""},
        {"one byte past the end", inside_.get(), 0, 9, true, kCMBlockBufferBadLengthParameterErr,
         ""},
        {"a range that wraps", inside_.get(), 2, SIZE_MAX, true,
         kCMBlockBufferBadLengthParameterErr, ""},
        {"an offset past the data", inside_.get(), 8, 1, true, kCMBlockBufferBadOffsetParameterErr,
         ""},
        {"an empty buffer", empty_.get(), 0, 1, true, kCMBlockBufferBadOffsetParameterErr, ""},
        {"no destination", inside_.get(), 0, 8, false, kCMBlockBufferBadPointerParameterErr, ""},
        {"no buffer", nullptr, 0, 1, true, kCMBlockBufferBadPointerParameterErr, ""},
        {"another type", stringAsBuffer(), 0, 1, true, kCMBlockBufferBadPointerParameterErr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string destination(32, '-');
        EXPECT_EQ(CMBlockBufferCopyDataBytes(c.buffer, c.offset, c.length,
                                             c.toDestination ? destination.data() : nullptr),
                  c.status);
        // Exactly the range, and nothing at all on error.
        EXPECT_EQ(destination, c.copied + std::string(32 - c.copied.size(), '-'));
    }
}

TEST_F(BlockBufferAccessors, EveryRangeInsideTheDataIsContiguous) {
    struct Range {
        CMBlockBufferRef buffer;
        size_t offset;
        size_t length;
    };
    const std::pair<const char*, Range> contiguous[] = {
        {"all data", {inside_.get(), 0, 8}},
        {"length 0 is the rest from the offset", {inside_.get(), 3, 0}},
        {"the last byte", {inside_.get(), 7, 1}},
        {"a whole block", {whole_.get(), 0, 16}},
    };
    for (const auto& [name, range] : contiguous) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(CMBlockBufferIsRangeContiguous(range.buffer, range.offset, range.length));
        // What a client does next: one pointer reaches the whole range.
        size_t lengthAtOffset = 0;
        ASSERT_EQ(CMBlockBufferGetDataPointer(range.buffer, range.offset, &lengthAtOffset, nullptr,
                                              nullptr),
                  noErr);
        EXPECT_GE(lengthAtOffset, range.length);
    }
    const std::pair<const char*, Range> outside[] = {
        {"past the end", {inside_.get(), 4, 5}},
        {"an offset past the data", {inside_.get(), 8, 0}},
        {"a range that wraps", {inside_.get(), 1, SIZE_MAX}},
        {"an empty buffer", {empty_.get(), 0, 0}},
        {"no buffer", {nullptr, 0, 0}},
        {"another type", {stringAsBuffer(), 0, 1}},
    };
    for (const auto& [name, range] : outside) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(CMBlockBufferIsRangeContiguous(range.buffer, range.offset, range.length));
    }
}

TEST(BlockBufferTest, RejectsBadArgumentsAndLeavesTheBlockWithTheCaller) {
    char memory[16] = {};
    const CMBlockBufferCustomBlockSource versionOne{1, nullptr, nullptr, nullptr};
    struct Case {
        const char* name;
        size_t blockLength;
        const CMBlockBufferCustomBlockSource* source;
        size_t offset;
        size_t length;
    };
    const Case cases[] = {
        {"data past the block", 16, nullptr, 4, 13},
        {"offset past the block", 16, nullptr, 17, 0},
        {"offset and length that wrap", 16, nullptr, 8, SIZE_MAX},
        {"empty block", 0, nullptr, 0, 0},
        {"custom block source of an unknown version", 16, &versionOne, 0, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMBlockBufferRef buffer = reinterpret_cast<CMBlockBufferRef>(0x1);
        EXPECT_EQ(
            CMBlockBufferCreateWithMemoryBlock(nullptr, memory, c.blockLength, kCFAllocatorNull,
                                               c.source, c.offset, c.length, 0, &buffer),
            kCMPlatformParamErr);
        EXPECT_EQ(buffer, nullptr);
    }
    EXPECT_EQ(CMBlockBufferCreateWithMemoryBlock(nullptr, memory, 16, kCFAllocatorNull, nullptr, 0,
                                                 16, 0, nullptr),
              kCMPlatformParamErr);
    EXPECT_EQ(CMBlockBufferGetDataLength(nullptr), 0u);
}

}  // namespace
}  // namespace lumivar
