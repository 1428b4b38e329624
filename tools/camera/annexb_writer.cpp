#include "tools/camera/annexb_writer.h"

#include "platform/file_descriptor.h"
#include "tools/camera/compressed_sample.h"

namespace lumivar {
namespace {

constexpr uint8_t kStartCode[] = {0, 0, 0, 1};

void appendUnit(std::vector<uint8_t>& out, std::span<const uint8_t> unit) {
    out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
    out.insert(out.end(), unit.begin(), unit.end());
}

}  // namespace

bool AnnexBWriter::writeBuffer() {
    const std::error_code error = writeAll(fd_, buffer_);
    if (!error) {
        return true;
    }
    error_ = error == std::errc::broken_pipe ? std::string("the player closed the pipe")
                                             : "cannot write the stream: " + error.message();
    failed_ = true;
    return false;
}

void AnnexBWriter::consume(CMSampleBufferRef sample) {
    if (error_ || isPictureSample(sample)) {
        return;
    }
    CMFormatDescriptionRef format = CMSampleBufferGetFormatDescription(sample);
    const auto sets = parameterSetsOf(format);
    if (!sets) {
        return;
    }
    const auto units = splitLengthPrefixed(sampleBytes(sample), sets->lengthSize);
    if (!units || units->empty()) {
        return;
    }
    const bool key = startsSequence(*units);
    const bool newFormat =
        !format_ || (format_.get() != format && !CMFormatDescriptionEqual(format_.get(), format));
    if (!format_ && !key) {
        return;  // a player cannot start before an IDR picture
    }

    buffer_.clear();
    if (key || newFormat) {
        for (const auto& sps : sets->sps) {
            appendUnit(buffer_, sps);
        }
        for (const auto& pps : sets->pps) {
            appendUnit(buffer_, pps);
        }
        format_ = CFRef<CMFormatDescriptionRef>::retain(format);
    }
    for (const auto& unit : *units) {
        appendUnit(buffer_, unit);
    }
    if (writeBuffer()) {
        ++framesWritten_;
    }
}

}  // namespace lumivar
