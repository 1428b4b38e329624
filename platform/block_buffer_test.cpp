/*
 * Checks who frees the memory behind a block buffer and when, and which ranges the create and data
 * pointer calls accept. Ownership is watched through a custom block source whose callbacks count
 * into a ledger, while the range checks wrap stack arrays with kCFAllocatorNull so that nothing is
 * freed. Buffers sit in CFRef, and reset() drops the reference at a chosen point so that the
 * ledger can be checked right after it.
 */
#include "platform/block_buffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/cf_ref.h"

namespace lumivar {
namespace {

// Records what the buffer allocates and frees through a custom block source.
struct BlockLedger {
    int allocations = 0;
    int frees = 0;
    void* freedBlock = nullptr;
    size_t freedSize = 0;
};

// The lambdas must convert to plain function pointers and so capture nothing; the ledger reaches
// them through refCon. It has to outlive the buffer, which is why the tests declare it before the
// CFRef, even for an assertion that returns early.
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
    // This pairs with the extra retain, so one reference remains and the block must still be
    // there.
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
    // The source allocated this block, so the same source has to free it, once.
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
    // Touches all 100 bytes, so a shorter block would show up as an overflow under the sanitizers.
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
    // Offset 4 and length 8 select the characters '4' to 'b' of the 16-byte array, so the data
    // length is 8 and not 16.
    ASSERT_EQ(CMBlockBufferCreateWithMemoryBlock(nullptr, memory, sizeof memory, kCFAllocatorNull,
                                                 nullptr, 4, 8, 0, buffer.out()),
              noErr);
    EXPECT_EQ(CMBlockBufferGetDataLength(buffer.get()), 8u);
    buffer.reset();  // a free of stack memory here would abort under the sanitizers
    EXPECT_EQ(memory[0], '0');
}

TEST(BlockBufferTest, DataPointerAtAnOffsetWithinTheData) {
    char memory[16] = "0123456789abcde";
    CFRef<CMBlockBufferRef> buffer;
    ASSERT_EQ(CMBlockBufferCreateWithMemoryBlock(nullptr, memory, sizeof memory, kCFAllocatorNull,
                                                 nullptr, 4, 8, 0, buffer.out()),
              noErr);
    struct Case {
        size_t offset;
        OSStatus status;
        size_t lengthAtOffset;
        const char* data;
    };
    // The data start at memory + 4 and run for 8 bytes, so offset 7 gives memory + 11 with 8 - 7 =
    // 1 byte left. Adding SIZE_MAX before checking it would wrap round to memory + 3.
    const Case cases[] = {
        {0, noErr, 8, memory + 4},
        {7, noErr, 1, memory + 11},
        {8, kCMPlatformParamErr, 0, nullptr},  // one past the data
        {SIZE_MAX, kCMPlatformParamErr, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        size_t lengthAtOffset = 0;
        size_t total = 0;
        // Starts non-null so that the failing cases show the call itself setting the pointer to
        // null.
        char* data = memory;
        EXPECT_EQ(
            CMBlockBufferGetDataPointer(buffer.get(), c.offset, &lengthAtOffset, &total, &data),
            c.status);
        EXPECT_EQ(data, c.data);
        if (c.status == noErr) {
            EXPECT_EQ(lengthAtOffset, c.lengthAtOffset);
            EXPECT_EQ(total, 8u);
        }
    }
}

TEST(BlockBufferTest, RejectsBadArgumentsAndLeavesTheBlockWithTheCaller) {
    char memory[16] = {};
    // Null functions are allowed, so the version is the one reason to refuse this source.
    const CMBlockBufferCustomBlockSource versionOne{1, nullptr, nullptr, nullptr};
    struct Case {
        const char* name;
        size_t blockLength;
        const CMBlockBufferCustomBlockSource* source;
        size_t offset;
        size_t length;
    };
    // In a 16-byte block, 4 + 13 = 17 is one byte too far, and offset 17 is outside even with no
    // data. 8 + SIZE_MAX wraps to 7, which a check on the plain sum would let through.
    const Case cases[] = {
        {"data past the block", 16, nullptr, 4, 13},
        {"offset past the block", 16, nullptr, 17, 0},
        {"offset and length that wrap", 16, nullptr, 8, SIZE_MAX},
        {"empty block", 0, nullptr, 0, 0},
        {"custom block source of an unknown version", 16, &versionOne, 0, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A non-null marker, never dereferenced, which proves that a failed create overwrites the
        // output with null.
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
