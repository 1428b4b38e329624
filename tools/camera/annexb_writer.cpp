#include "tools/camera/annexb_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shared/video/annex_b.h"
#include "tools/camera/compressed_sample.h"

namespace lumivar {

bool AnnexBWriter::writeAll(const std::vector<uint8_t>& bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error_ = errno == EPIPE
                         ? std::string("the player closed the pipe")
                         : std::string("cannot write the stream: ") + std::strerror(errno);
            return false;
        }
        written += static_cast<size_t>(n);
    }
    return true;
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
            appendWithStartCode(buffer_, sps);
        }
        for (const auto& pps : sets->pps) {
            appendWithStartCode(buffer_, pps);
        }
        format_ = CFRef<CMFormatDescriptionRef>::retain(format);
    }
    for (const auto& unit : *units) {
        appendWithStartCode(buffer_, unit);
    }
    if (writeAll(buffer_)) {
        ++framesWritten_;
    }
}

}  // namespace lumivar
