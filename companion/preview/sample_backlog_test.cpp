// The preview's backlog: bounded, dropping to the next IDR picture when decoding falls behind;
// and the IDR test on the phone's samples.
#include "companion/preview/sample_backlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/video/decoder.h"
#include "shared/video/testing/h264_encoder.h"
#include "shared/video/testing/picture_bytes.h"

namespace lumivar {
namespace {

using Bytes = std::vector<uint8_t>;

// Pushes a picture sequence written as letters ('I' an IDR picture, 'P' any other) into a
// backlog of three; the pictures still waiting, by their position in the sequence.
struct Pushed {
    std::vector<uint64_t> waiting;
    uint64_t dropped = 0;
    bool awaitingIdr = false;
};

Pushed push(const std::string& pictures) {
    SampleBacklog backlog(3);
    for (size_t i = 0; i < pictures.size(); ++i) {
        backlog.push({CFRef<CMSampleBufferRef>(), {}, i, pictures[i] == 'I'});
    }
    Pushed result{{}, backlog.dropped(), backlog.awaitingIdr()};
    while (auto entry = backlog.pop()) {
        result.waiting.push_back(entry->generation);
    }
    return result;
}

TEST(SampleBacklogTest, FullBacklogDropsToTheNextIdrPictureAndCounts) {
    struct Case {
        const char* name;
        const char* pictures;
        std::vector<uint64_t> waiting;
        uint64_t dropped;
        bool awaitingIdr;
    };
    const Case cases[] = {
        {"within the bound nothing goes", "IPP", {0, 1, 2}, 0, false},
        {"a P picture over the bound drops all and waits", "IPPP", {}, 4, true},
        {"P pictures while waiting are dropped too", "IPPPPP", {}, 6, true},
        {"the next IDR picture ends the wait", "IPPPPI", {5}, 5, false},
        {"an IDR picture over the bound replaces what waits", "IPPI", {3}, 3, false},
        {"from a waiting IDR picture on, the rest decodes", "PIPP", {1, 2, 3}, 1, false},
        {"decoding on after the wait", "IPPPIPP", {4, 5, 6}, 4, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const Pushed result = push(row.pictures);
        EXPECT_EQ(result.waiting, row.waiting);
        EXPECT_EQ(result.dropped, row.dropped);
        EXPECT_EQ(result.awaitingIdr, row.awaitingIdr);
    }
}

TEST(SampleBacklogTest, ClearForgetsUncountedAndEndsTheWait) {
    SampleBacklog backlog(2);
    for (uint64_t i = 0; i < 3; ++i) {
        backlog.push({CFRef<CMSampleBufferRef>(), {}, i, i == 0});
    }
    ASSERT_TRUE(backlog.awaitingIdr());
    const uint64_t dropped = backlog.dropped();
    backlog.clear();
    EXPECT_FALSE(backlog.awaitingIdr());
    EXPECT_EQ(backlog.dropped(), dropped);
    backlog.push({CFRef<CMSampleBufferRef>(), {}, 7, false});
    EXPECT_EQ(backlog.size(), 1u);
}

TEST(SampleBacklogTest, IdrSamplesAreKnownByTheirSliceType) {
    Decoder phone;
    const auto& clip = testing::smallPhoneClip();
    const CFRef<CMSampleBufferRef> idr = phone.decode(clip[0]);
    const CFRef<CMSampleBufferRef> p = phone.decode(clip[1]);
    ASSERT_TRUE(idr && p);
    EXPECT_TRUE(isIdrSample(idr.get()));
    EXPECT_FALSE(isIdrSample(p.get()));

    CMFormatDescriptionRef format = CMSampleBufferGetFormatDescription(idr.get());
    struct Case {
        const char* name;
        Bytes data;
        bool idr;
    };
    const Case cases[] = {
        // 4-byte length, NAL header (nal_unit_type), a payload byte
        {"SEI then an IDR slice", {0, 0, 0, 2, 0x06, 0x80, 0, 0, 0, 2, 0x65, 0x88}, true},
        {"a non-IDR slice", {0, 0, 0, 2, 0x41, 0x9A}, false},
        {"a length past the end", {0, 0, 0, 9, 0x65, 0x88}, false},
        {"a zero length", {0, 0, 0, 0, 0x65}, false},
        {"a length field cut short", {0, 0}, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(isIdrSample(testing::sampleWithData(row.data, format).get()), row.idr);
    }
    EXPECT_FALSE(isIdrSample(testing::sampleWithData({0, 0, 0, 2, 0x65, 0x88}, nullptr).get()))
        << "no description";
}

}  // namespace
}  // namespace lumivar
