#include "platform/testing/lazy_memory.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

namespace lumivar::testing {
namespace {

const size_t kPage = static_cast<size_t>(::sysconf(_SC_PAGESIZE));

// The bytes of [data, data + size) that have memory behind them; -1 when part of the range is
// not mapped at all.
long long residentBytes(const uint8_t* data, size_t size) {
    std::vector<unsigned char> pages((size + kPage - 1) / kPage);
    if (::mincore(const_cast<uint8_t*>(data), size, pages.data()) != 0) {
        return -1;
    }
    long long resident = 0;
    for (const unsigned char page : pages) {
        resident += (page & 1) != 0 ? static_cast<long long>(kPage) : 0;
    }
    return resident;
}

TEST(LazyMemory, GigabytesOfZerosTakeMemoryOnlyWhereTouchedAndGoWithTheObject) {
    // More than a 32-bit length can say, the size code under test must not read through.
    const size_t size = (size_t{1} << 32) + 64;
    std::optional<LazyMemory> memory = LazyMemory::allocate(size);
    if (!memory) {
        GTEST_SKIP() << "no 4 GiB of address space";
    }
    ASSERT_EQ(memory->size(), size);
    uint8_t* const data = memory->data();
    EXPECT_EQ(data[0], 0);
    EXPECT_EQ(data[size / 2], 0);
    EXPECT_EQ(data[size - 1], 0);
    std::memcpy(data, "head", 4);
    data[size - 1] = 0x7F;
    EXPECT_EQ(std::memcmp(data, "head", 4), 0);
    EXPECT_EQ(data[size - 1], 0x7F);
    // A few pages, or a few huge pages where the system hands those out: far from 4 GiB.
    const long long resident = residentBytes(data, size);
    EXPECT_GE(resident, 0);
    EXPECT_LT(resident, 64LL << 20);

    LazyMemory moved(std::move(*memory));
    EXPECT_EQ(memory->data(), nullptr);
    EXPECT_EQ(memory->size(), 0u);
    EXPECT_EQ(moved.data(), data);
    EXPECT_EQ(moved.data()[size - 1], 0x7F);
    memory.reset();  // the moved-from object lets go of nothing
    EXPECT_EQ(moved.data()[0], 'h');

    std::optional<LazyMemory> small = LazyMemory::allocate(kPage);
    ASSERT_TRUE(small);
    moved = std::move(*small);
    EXPECT_EQ(moved.size(), kPage);
    EXPECT_EQ(residentBytes(data, size), -1);  // the large block is unmapped
    EXPECT_EQ(errno, ENOMEM);
}

TEST(LazyMemory, NoSizeOrMoreThanTheAddressSpaceGivesNone) {
    EXPECT_FALSE(LazyMemory::allocate(0));
    EXPECT_FALSE(LazyMemory::allocate(std::numeric_limits<size_t>::max() - kPage));
}

}  // namespace
}  // namespace lumivar::testing
