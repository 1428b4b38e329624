/*
 * Converts one coded sample at a time into buffer_ and writes it out within the patience. A
 * non-empty buffer_ is a unit not yet fully written, and consume() must finish it before
 * converting another, or the stream would break off inside a unit. If it cannot, the new sample is
 * dropped and the converter restarted.
 */
#include "tools/camera/host/annexb_writer.h"

#include <span>

#include "platform/system/file_descriptor.h"
#include "tools/camera/compressed_sample.h"

namespace lumivar {

bool AnnexBWriter::drain() {
    const std::span<const uint8_t> rest = std::span<const uint8_t>(buffer_).subspan(buffered_);
    const WriteOutcome outcome = writeWithin(fd_, rest, patience_);
    buffered_ += outcome.written;
    if (outcome.error) {
        error_ = outcome.error == std::errc::broken_pipe
                     ? std::string("the player closed the pipe")
                     : "cannot write the stream: " + outcome.error.message();
        failed_ = true;
        return false;
    }
    if (buffered_ < buffer_.size()) {
        return false;
    }
    buffer_.clear();
    buffered_ = 0;
    ++framesWritten_;
    return true;
}

void AnnexBWriter::drop() {
    ++framesDropped_;
    if (!resuming_) {
        resuming_ = true;
        converter_.restart();
    }
}

void AnnexBWriter::consume(CMSampleBufferRef sample) {
    if (error_ || isPictureSample(sample)) {
        return;
    }
    if (!buffer_.empty() && !drain()) {
        if (!error_) {
            drop();
        }
        return;
    }
    const AnnexBConverter::Result result = converter_.convert(sample, buffer_);
    if (result != AnnexBConverter::Result::converted) {
        // Samples skipped before the first IDR picture of the stream are not counted, as resuming_
        // is still false then.
        if (resuming_ && result == AnnexBConverter::Result::skipped) {
            ++framesDropped_;  // lost to the stall as much as the one that met it
        }
        buffer_.clear();
        return;
    }
    resuming_ = false;
    buffered_ = 0;
    drain();
}

}  // namespace lumivar
