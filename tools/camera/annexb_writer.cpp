#include "tools/camera/annexb_writer.h"

<<<<<<< HEAD
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shared/video/annex_b.h"
=======
#include "platform/file_descriptor.h"
>>>>>>> wt-oscam
#include "tools/camera/compressed_sample.h"

namespace lumivar {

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
    if (writeBuffer()) {
        ++framesWritten_;
    }
}

}  // namespace lumivar
