/*
 * Converts samples into one reused buffer and writes it to the descriptor; the first write error
 * is kept and turns later calls into no-ops.
 */
#include "tools/camera/annexb_writer.h"

#include "platform/file_descriptor.h"

namespace lumivar {

bool AnnexBWriter::writeBuffer() {
    const std::error_code error = writeAll(fd_, buffer_);
    if (!error) {
        return true;
    }
    error_ = error == std::errc::broken_pipe ? std::string("the player closed the pipe")
                                             : "cannot write the stream: " + error.message();
    // Stored after error_, so a thread that reads true finds the reason already set.
    failed_ = true;
    return false;
}

void AnnexBWriter::consume(CMSampleBufferRef sample) {
    if (error_) {
        return;
    }
    if (converter_.convert(sample, buffer_) != AnnexBConverter::Result::converted) {
        return;
    }
    if (writeBuffer()) {
        ++framesWritten_;
    }
}

}  // namespace lumivar
