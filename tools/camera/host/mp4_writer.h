// Mp4Writer: records the coded H.264 samples of a camera stream into an MP4 file with
// libavformat. The description's parameter sets become the track's avcC record, each sample's
// length-prefixed data one packet, timed by its presentation time (the file starts at 0).
//
// Writing starts at the first sample that begins a picture sequence (an IDR slice); earlier ones
// cannot be decoded and are skipped. Pictures (the black picture) are not written. When the
// stream's format description changes (new picture size or parameter sets), the file is finished
// and the samples go on into a new one named <stem>-2<ext>, <stem>-3<ext>, ...: every file is a
// plain single-format MP4 that any player reads. No frames, no file.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/frameworks/cf_ref.h"
#include "platform/system/expected.h"
#include "tools/camera/sample_sink.h"

namespace lumivar {

class Mp4Writer : public SampleSink {
  public:
    // Checks that path can be written (its folder exists and takes files, it is not a folder);
    // the file itself is made at the first frame. The reason in one line otherwise.
    [[nodiscard]] static Expected<std::unique_ptr<Mp4Writer>> create(std::filesystem::path path);
    ~Mp4Writer() override;

    void consume(CMSampleBufferRef sample) override;
    // Finishes the current file. Further samples are ignored.
    void finish() override;

    // Read once the reader has stopped (they belong to the consumer thread before).
    const std::vector<std::filesystem::path>& files() const { return files_; }
    uint64_t framesWritten() const { return framesWritten_; }
    uint64_t framesSkipped() const { return framesSkipped_; }
    // The first write error; nothing is written after it.
    const std::optional<std::string>& error() const { return error_; }
    // Whether writing has ended on an error (any thread).
    bool failed() const { return failed_.load(); }

  private:
    struct Output;
    explicit Mp4Writer(std::filesystem::path path);
    std::filesystem::path nextPath() const;
    bool startFile(CMFormatDescriptionRef format, int64_t firstPtsMicros);
    void finishFile();
    void fail(std::string message);

    std::filesystem::path path_;
    std::unique_ptr<Output> output_;
    CFRef<CMFormatDescriptionRef> format_;  // of the open file
    std::vector<std::filesystem::path> files_;
    uint64_t framesWritten_ = 0;
    uint64_t framesSkipped_ = 0;
    std::optional<std::string> error_;
    std::atomic<bool> failed_{false};
    bool finished_ = false;
};

}  // namespace lumivar
