/*
 * Turns H.264 sample buffers into MP4 files through libavformat, opening a file only once a
 * picture that can be decoded arrives. consume() filters each sample, closes the open file if the
 * format changed, has startFile() open one at an IDR picture, then writes the sample's bytes as
 * one packet. Output holds the libavformat state of one file and closes it on destruction, so
 * error paths only have to drop it. The first error stays in error_ and makes later consume()
 * calls return at once.
 */
#include "tools/camera/host/mp4_writer.h"

#include <limits>

#include "platform/system/file_access.h"
#include "tools/camera/compressed_sample.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

namespace lumivar {
namespace {

std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The AVCDecoderConfigurationRecord (ISO/IEC 14496-15) that MP4 keeps in place of in-band
// parameter sets: profile, compatibility and level from the first SPS, the length-field size,
// then every SPS and PPS behind a 16-bit length.
std::optional<std::vector<uint8_t>> avcConfiguration(const H264ParameterSets& sets) {
    // The caller must pass at least one SPS, whose bytes 1 to 3 are copied below. The record has
    // five bits for the SPS count and eight for the PPS count, hence the limits 31 and 255.
    if (sets.sps[0].size() < 4 || sets.sps.size() > 31 || sets.pps.size() > 255) {
        return std::nullopt;
    }
    // The reserved upper bits of the last two bytes are ones: a length size of 4 gives 0xFC | 3 =
    // 0xFF, and one SPS gives 0xE0 | 1 = 0xE1.
    std::vector<uint8_t> record = {
        1,                                                   // configurationVersion
        sets.sps[0][1],                                      // AVCProfileIndication
        sets.sps[0][2],                                      // profile_compatibility
        sets.sps[0][3],                                      // AVCLevelIndication
        static_cast<uint8_t>(0xFC | (sets.lengthSize - 1)),  // lengthSizeMinusOne
        static_cast<uint8_t>(0xE0 | sets.sps.size()),        // numOfSequenceParameterSets
    };
    // Adds a unit behind its big-endian length, so 300 bytes follow 0x01 0x2C. A longer unit than
    // 65535 bytes is refused, as its length would be cut off.
    auto append = [&record](std::span<const uint8_t> unit) {
        if (unit.size() > std::numeric_limits<uint16_t>::max()) {
            return false;
        }
        record.push_back(static_cast<uint8_t>(unit.size() >> 8));
        record.push_back(static_cast<uint8_t>(unit.size()));
        record.insert(record.end(), unit.begin(), unit.end());
        return true;
    };
    for (const auto& sps : sets.sps) {
        if (!append(sps)) {
            return std::nullopt;
        }
    }
    record.push_back(static_cast<uint8_t>(sets.pps.size()));  // numOfPictureParameterSets
    for (const auto& pps : sets.pps) {
        if (!append(pps)) {
            return std::nullopt;
        }
    }
    return record;
}

// Equal content in another object counts as the same format, so a recreated description does not
// split the recording.
bool sameFormat(CMFormatDescriptionRef a, CMFormatDescriptionRef b) {
    return a == b || CMFormatDescriptionEqual(a, b);
}

}  // namespace

// Owns the context of one file; stream belongs to the context and is freed with it. lastDts starts
// at -1 so that the first packet can have time 0.
struct Mp4Writer::Output {
    AVFormatContext* context = nullptr;
    AVStream* stream = nullptr;
    int lengthSize = 4;
    int64_t origin = 0;    // presentation time of the first packet, in the stream's time base
    int64_t lastDts = -1;  // in the stream's time base
    bool headerWritten = false;

    // Writes the index and closes the file; the first failing status, or 0.
    int close() {
        // A null context marks a closed file, which lets the destructor call close() again after
        // finishFile().
        if (context == nullptr) {
            return 0;
        }
        // libavformat allows a trailer only after a header was written. If both the trailer and
        // the close fail, the trailer's status is the one returned.
        int status = headerWritten ? av_write_trailer(context) : 0;
        const int closed = avio_closep(&context->pb);
        if (status >= 0 && closed < 0) {
            status = closed;
        }
        avformat_free_context(context);
        context = nullptr;
        return status;
    }
    ~Output() { close(); }
};

Expected<std::unique_ptr<Mp4Writer>> Mp4Writer::create(std::filesystem::path path) {
    std::error_code error;
    if (path.empty()) {
        return Unexpected("no file name given");
    }
    if (std::filesystem::is_directory(path, error)) {
        return Unexpected(path.string() + " is a folder");
    }
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
    if (!std::filesystem::is_directory(folder, error)) {
        return Unexpected("the folder " + folder.string() + " does not exist");
    }
    const bool exists = std::filesystem::exists(path, error);
    if (!isWritable(exists ? path : folder)) {
        return Unexpected("cannot write " + path.string());
    }
    return std::unique_ptr<Mp4Writer>(new Mp4Writer(std::move(path)));
}

Mp4Writer::Mp4Writer(std::filesystem::path path) : path_(std::move(path)) {}

Mp4Writer::~Mp4Writer() {
    finish();
}

std::filesystem::path Mp4Writer::nextPath() const {
    if (files_.empty()) {
        return path_;
    }
    // The number is added to path_, not to the last name used: after clip.mp4 and clip-2.mp4,
    // files_ holds 2 and the next is clip-3.mp4.
    std::filesystem::path next = path_;
    next.replace_filename(path_.stem().string() + "-" + std::to_string(files_.size() + 1) +
                          path_.extension().string());
    return next;
}

// Dropping output_ still tries to write the index of an open file, but the status of that attempt
// is not reported.
void Mp4Writer::fail(std::string message) {
    if (!error_) {
        error_ = std::move(message);
    }
    failed_ = true;
    output_.reset();
    format_.reset();
}

// Sets the file up in a local Output and moves it to output_ only after the header is written, so
// an early return closes and frees what exists so far.
bool Mp4Writer::startFile(CMFormatDescriptionRef format, int64_t firstPtsMicros) {
    const auto sets = parameterSetsOf(format);
    const auto configuration = sets ? avcConfiguration(*sets) : std::nullopt;
    if (!configuration) {
        fail("the stream's format description holds no usable H.264 parameter sets");
        return false;
    }
    const std::filesystem::path file = nextPath();
    auto output = std::make_unique<Output>();
    output->lengthSize = sets->lengthSize;
    int status = avformat_alloc_output_context2(&output->context, nullptr, "mp4", file.c_str());
    if (status < 0 || output->context == nullptr) {
        fail("cannot set up an MP4 file: " + avError(status));
        return false;
    }
    output->stream = avformat_new_stream(output->context, nullptr);
    if (output->stream == nullptr) {
        fail("cannot add a video track");
        return false;
    }
    const CMVideoDimensions size = CMVideoFormatDescriptionGetDimensions(format);
    AVCodecParameters* parameters = output->stream->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = AV_CODEC_ID_H264;
    parameters->width = size.width;
    parameters->height = size.height;
    // The context frees this buffer later, so it must come from FFmpeg's own allocator. The zeroed
    // padding is for parsers that read past the end.
    parameters->extradata =
        static_cast<uint8_t*>(av_mallocz(configuration->size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (parameters->extradata == nullptr) {
        fail("out of memory");
        return false;
    }
    std::copy(configuration->begin(), configuration->end(), parameters->extradata);
    parameters->extradata_size = static_cast<int>(configuration->size());
    output->stream->time_base = AVRational{1, 90000};

    status = avio_open(&output->context->pb, file.c_str(), AVIO_FLAG_WRITE);
    if (status < 0) {
        fail("cannot open " + file.string() + ": " + avError(status));
        return false;
    }
    // Listed once it is open, so a file whose header fails is still named by files() and counted
    // by nextPath().
    files_.push_back(file);
    status = avformat_write_header(output->context, nullptr);
    if (status < 0) {
        fail("cannot write the header of " + file.string() + ": " + avError(status));
        return false;
    }
    output->headerWritten = true;
    // The muxer may have chosen its own time base for the track.
    output->origin = av_rescale_q(firstPtsMicros, AV_TIME_BASE_Q, output->stream->time_base);
    output_ = std::move(output);
    format_ = CFRef<CMFormatDescriptionRef>::retain(format);
    return true;
}

void Mp4Writer::finishFile() {
    if (output_) {
        // Closed here and not by the destructor because the status is needed. files_.back() is the
        // open file, since startFile() lists it before setting output_.
        const int status = output_->close();
        if (status < 0 && !error_) {
            error_ = "cannot finish " + files_.back().string() + ": " + avError(status);
            failed_ = true;
        }
    }
    output_.reset();
    format_.reset();
}

void Mp4Writer::consume(CMSampleBufferRef sample) {
    if (finished_ || error_ || isPictureSample(sample)) {
        return;
    }
    CMFormatDescriptionRef format = CMSampleBufferGetFormatDescription(sample);
    const auto sets = parameterSetsOf(format);
    const auto units =
        sets ? splitLengthPrefixed(sampleBytes(sample), sets->lengthSize) : std::nullopt;
    // The upper limit is there because AVPacket::size is an int.
    if (!units || units->empty() ||
        sampleBytes(sample).size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        ++framesSkipped_;
        return;
    }
    const bool key = startsSequence(*units);
    // This comes before the key test: a new format closes the file even at a sample without an IDR
    // picture, and samples are then skipped until one opens the next file.
    if (output_ && !sameFormat(format_.get(), format)) {
        finishFile();
    }
    const CMTime pts = CMSampleBufferGetPresentationTimeStamp(sample);
    const bool timed = (pts.flags & kCMTimeFlags_Valid) != 0 && pts.timescale > 0;
    const int64_t ptsMicros =
        timed ? av_rescale_q(pts.value, AVRational{1, pts.timescale}, AV_TIME_BASE_Q) : 0;
    if (!output_) {
        if (!key) {
            ++framesSkipped_;  // nothing can be decoded before the next IDR picture
            return;
        }
        if (!startFile(format, ptsMicros)) {
            return;
        }
    }

    const std::span<const uint8_t> bytes = sampleBytes(sample);
    const AVRational timeBase = output_->stream->time_base;
    // A picture 33 ms after the first is 33000 microseconds on, or 2970 ticks of 1/90000 s.
    // Subtracting origin puts the first at 0.
    int64_t dts = av_rescale_q(ptsMicros, AV_TIME_BASE_Q, timeBase) - output_->origin;
    // Times must rise from packet to packet: after 2970, a sample at 2970 or earlier gets 2971.
    if (!timed || dts <= output_->lastDts) {
        dts = output_->lastDts + 1;  // samples without time, or with the same time, still follow
    }
    const CMTime duration = CMSampleBufferGetDuration(sample);

    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) {
        fail("out of memory");
        return;
    }
    // The packet borrows the sample's bytes, so the sample must stay alive until av_write_frame()
    // returns; av_packet_free() does not free them. The length prefixes stay in, as the avcC
    // record states their size.
    packet->data = const_cast<uint8_t*>(bytes.data());
    packet->size = static_cast<int>(bytes.size());
    packet->pts = dts;  // samples come in presentation order: decode time is presentation time
    packet->dts = dts;
    packet->stream_index = output_->stream->index;
    if ((duration.flags & kCMTimeFlags_Valid) != 0 && duration.timescale > 0) {
        packet->duration =
            av_rescale_q(duration.value, AVRational{1, duration.timescale}, timeBase);
    }
    if (key) {
        packet->flags |= AV_PKT_FLAG_KEY;
    }
    const int status = av_write_frame(output_->context, packet);
    av_packet_free(&packet);
    if (status < 0) {
        fail("cannot write to " + files_.back().string() + ": " + avError(status));
        return;
    }
    output_->lastDts = dts;
    ++framesWritten_;
}

// The destructor calls this again after an explicit finish(), which then finds no open file.
void Mp4Writer::finish() {
    finished_ = true;
    finishFile();
}

}  // namespace lumivar
