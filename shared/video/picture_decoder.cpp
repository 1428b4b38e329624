#include "shared/video/picture_decoder.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/frameworks/cf_ref.h"
#include "platform/system/logger.h"
#include "platform/system/usable_cores.h"
#include "shared/video/nal_unit_type.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace lumivar {

namespace {

constexpr Logger videoLog("video");

using Bytes = std::vector<uint8_t>;

// One thread decodes about 90 pictures of 1920 x 1080 a second on the machines this runs on;
// each extra frame thread adds about three quarters of one. A choice keeps up with a tenth to
// spare (the same machine also scales, copies and serves the pictures) and takes no thread
// beyond that: each extra frame thread holds every picture back by one frame.
constexpr double kOneThreadPixelsPerSecond = 1920.0 * 1080.0 * 90.0;
constexpr double kFrameThreadShare = 0.75;
constexpr double kMargin = 1.1;
constexpr int kMostFrameThreads = 16;  // libavcodec's own ceiling

// As many threads as there are cores, up to libavcodec's ceiling.
int mostThreadsFor(unsigned cores) {
    return static_cast<int>(std::min<unsigned>(cores, kMostFrameThreads));
}
constexpr double kRateWithoutTiming = 30.0;
// Decode times are averaged over about this many pictures (an IDR picture every second or two
// takes several times a P picture's) before they may add a thread.
constexpr int kTimesWindow = 30;
// A decoder that takes frame threads only while it falls behind also takes them after this many
// pictures that each took longer than a period on one thread (IDR pictures of detailed video,
// which keep the pictures behind them waiting although the average keeps up). With frame threads
// a call waits only for the oldest picture inside, which says how far the threads fall behind
// but not what one thread would need; so the threads go at the next IDR picture once no call has
// waited more than this share of a period for this many seconds of video, and each time one
// thread falls behind again after that, it waits twice as long before it tries again.
constexpr int kSlowPicturesToBehind = 2;
constexpr double kKeptUpWaitShare = 0.5;
constexpr double kKeptUpSeconds = 10;
constexpr double kMostKeptUpSeconds = 160;

std::string millisecondsText(double seconds) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.1f", seconds * 1000);
    return text.data();
}

// How long a decode call takes, on average, since the decoder was last made, and how many took
// longer than a period.
struct DecodeTimes {
    double average = 0;  // seconds
    int measured = 0;
    int slow = 0;
};

struct ContextFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using ContextPointer = std::unique_ptr<AVCodecContext, ContextFree>;
using PacketPointer = std::unique_ptr<AVPacket, PacketFree>;

// The parameter sets of an H.264 description, sequence sets and picture sets apart, and the
// size of the length field before each NAL unit of its samples.
struct ParameterSets {
    std::vector<Bytes> sps;
    std::vector<Bytes> pps;
    int lengthFieldSize = 0;
};

std::optional<ParameterSets> parameterSetsOf(CMFormatDescriptionRef format) {
    size_t count = 0;
    ParameterSets sets;
    if (CMVideoFormatDescriptionGetH264ParameterSetAtIndex(format, 0, nullptr, nullptr, &count,
                                                           &sets.lengthFieldSize) != noErr) {
        return std::nullopt;
    }
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* set = nullptr;
        size_t size = 0;
        if (CMVideoFormatDescriptionGetH264ParameterSetAtIndex(format, i, &set, &size, nullptr,
                                                               nullptr) != noErr ||
            size < 1 || size > 0xFFFF) {
            return std::nullopt;
        }
        const uint8_t type = nalUnitType(set[0]);
        if (type == kNALUTypeSPS) {
            sets.sps.emplace_back(set, set + size);
        } else if (type == kNALUTypePPS) {
            sets.pps.emplace_back(set, set + size);
        }
    }
    // The record's counts are 5 and 8 bits wide; the profile comes from the first SPS.
    if (sets.sps.empty() || sets.sps.size() > 31 || sets.pps.empty() || sets.pps.size() > 255 ||
        sets.sps[0].size() < 4) {
        return std::nullopt;
    }
    return sets;
}

// AVCDecoderConfigurationRecord (ISO/IEC 14496-15 5.3.3.1): how libavcodec learns the
// parameter sets and the length-field size of length-prefixed samples.
Bytes avcDecoderConfiguration(const ParameterSets& sets) {
    const Bytes& firstSps = sets.sps[0];
    Bytes record{
        1,                                                        // configurationVersion
        firstSps[1],                                              // AVCProfileIndication
        firstSps[2],                                              // profile_compatibility
        firstSps[3],                                              // AVCLevelIndication
        static_cast<uint8_t>(0xFC | (sets.lengthFieldSize - 1)),  // lengthSizeMinusOne
        static_cast<uint8_t>(0xE0 | sets.sps.size()),             // numOfSequenceParameterSets
    };
    const auto append = [&record](const Bytes& set) {
        record.push_back(static_cast<uint8_t>(set.size() >> 8));
        record.push_back(static_cast<uint8_t>(set.size()));
        record.insert(record.end(), set.begin(), set.end());
    };
    std::for_each(sets.sps.begin(), sets.sps.end(), append);
    record.push_back(static_cast<uint8_t>(sets.pps.size()));  // numOfPictureParameterSets
    std::for_each(sets.pps.begin(), sets.pps.end(), append);
    return record;
}

int64_t milliseconds(CMTime time) {
    if ((time.flags & kCMTimeFlags_Valid) == 0 || time.timescale <= 0) {
        return 0;
    }
    return time.value * 1000 / time.timescale;
}

double framesPerSecondOf(CMSampleBufferRef sample) {
    const CMTime duration = CMSampleBufferGetDuration(sample);
    if ((duration.flags & kCMTimeFlags_Valid) == 0 || duration.value <= 0 ||
        duration.timescale <= 0) {
        return kRateWithoutTiming;
    }
    return static_cast<double>(duration.timescale) / static_cast<double>(duration.value);
}

// The NAL unit types of a length-prefixed sample, or nothing when the lengths do not add up
// to the sample's size (a cut or damaged sample libavcodec should not see).
std::optional<std::vector<uint8_t>> unitTypesOf(std::span<const uint8_t> data,
                                                int lengthFieldSize) {
    std::vector<uint8_t> types;
    size_t at = 0;
    while (at < data.size()) {
        if (data.size() - at < static_cast<size_t>(lengthFieldSize)) {
            return std::nullopt;
        }
        size_t length = 0;
        for (int i = 0; i < lengthFieldSize; ++i) {
            length = (length << 8) | data[at++];
        }
        if (length == 0 || length > data.size() - at) {
            return std::nullopt;
        }
        types.push_back(nalUnitType(data[at]));
        at += length;
    }
    if (types.empty()) {
        return std::nullopt;
    }
    return types;
}

}  // namespace

struct PictureDecoder::Codec {
    unsigned cores = 1;
    DecoderThreading threading = DecoderThreading::framesToKeepUp;
    CFRef<CMFormatDescriptionRef> format;
    int lengthFieldSize = 0;
    ContextPointer context;
    PacketPointer packet{av_packet_alloc()};
    // Set by a new description, a flush or a refused sample: P pictures before the next IDR
    // picture would decode against pictures the decoder does not have.
    bool awaitingIdr = true;
    Bytes record;  // the description as avcC, for reopening with more threads
    int width = 0;
    int height = 0;
    int frameThreads = 0;
    // The most frame threads this size and rate may take, and how many to take from the next
    // IDR picture on (0: as now).
    int threadCeiling = 1;
    int threadsAtNextIdr = 0;
    DecodeTimes times;
    // framesWhileBehind: the seconds of video in which no call waited long on the frame
    // threads, and how many it takes to let them go.
    double keptUpFor = 0;
    double letGoAfter = kKeptUpSeconds;
    bool letGoBefore = false;
    uint64_t decoded = 0;
    uint64_t refused = 0;

    DecodedPicture refuse() {
        ++refused;
        awaitingIdr = true;
        return {};
    }

    [[nodiscard]] bool useFormat(CMFormatDescriptionRef next, CMSampleBufferRef sample);
    [[nodiscard]] bool open(CMFormatDescriptionRef next, double framesPerSecond);
    [[nodiscard]] bool makeContext(int threads);
    void noteDecodeTime(std::chrono::steady_clock::duration took, CMSampleBufferRef sample);
    void noteKeptUp(double seconds, double period);
    void changeThreadsAtIdr(std::vector<DecodedPicture>& pictures);
    [[nodiscard]] bool readData(CMSampleBufferRef sample);
    void decode(CMSampleBufferRef sample, std::vector<DecodedPicture>& pictures);
    DecodedPicture receive();
};

bool PictureDecoder::Codec::useFormat(CMFormatDescriptionRef next, CMSampleBufferRef sample) {
    if (next == format.get() && context) {
        return true;
    }
    // The plug-in makes a new description object for the same parameter sets at times; only new
    // content is worth a new decoder.
    if (context && CMFormatDescriptionEqual(format.get(), next)) {
        format = CFRef<CMFormatDescriptionRef>::retain(next);
        return true;
    }
    return open(next, framesPerSecondOf(sample));
}

bool PictureDecoder::Codec::open(CMFormatDescriptionRef next, double framesPerSecond) {
    context.reset();
    format.reset();
    frameThreads = 0;
    threadsAtNextIdr = 0;
    times = {};
    keptUpFor = 0;
    letGoAfter = kKeptUpSeconds;
    letGoBefore = false;
    awaitingIdr = true;
    if (CMFormatDescriptionGetMediaSubType(next) != kCMVideoCodecType_H264) {
        return false;
    }
    const std::optional<ParameterSets> sets = parameterSetsOf(next);
    if (!sets) {
        return false;
    }
    record = avcDecoderConfiguration(*sets);
    const CMVideoDimensions size = CMVideoFormatDescriptionGetDimensions(next);
    width = size.width;
    height = size.height;
    const bool slicesOnly = threading == DecoderThreading::slicesOnly;
    threadCeiling = slicesOnly ? 1
                    : threading == DecoderThreading::framesWhileBehind
                        ? mostThreadsFor(cores)
                        : frameThreadsFor(width, height, framesPerSecond, cores);
    // One thread first, with no picture held back; more only once decoding falls behind.
    if (!makeContext(1)) {
        return false;
    }
    format = CFRef<CMFormatDescriptionRef>::retain(next);
    lengthFieldSize = sets->lengthFieldSize;
    videoLog.info("H.264 decoder for " + std::to_string(width) + " x " + std::to_string(height) +
                  " at " + std::to_string(static_cast<int>(std::lround(framesPerSecond))) +
                  " fps: " +
                  (slicesOnly ? std::string("no frame threads, slice threads")
                              : "1 frame thread, up to " + std::to_string(threadCeiling)) +
                  " on " + std::to_string(cores) + " cores" +
                  (slicesOnly ? "" : " when decoding falls behind"));
    return true;
}

bool PictureDecoder::Codec::makeContext(int threads) {
    context.reset();
    frameThreads = 0;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    ContextPointer made(codec == nullptr ? nullptr : avcodec_alloc_context3(codec));
    if (!made) {
        return false;
    }
    made->extradata =
        static_cast<uint8_t*>(av_mallocz(record.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (made->extradata == nullptr) {
        return false;
    }
    std::copy(record.begin(), record.end(), made->extradata);
    made->extradata_size = static_cast<int>(record.size());
    made->thread_count = threads;
    if (threads > 1) {
        made->thread_type = FF_THREAD_FRAME;
    } else if (threading != DecoderThreading::framesToKeepUp) {
        // Slice threads return each picture as soon as its last slice is in; they only help a
        // stream whose pictures have several slices.
        made->thread_count = mostThreadsFor(cores);
        made->thread_type = FF_THREAD_SLICE;
        made->flags |= AV_CODEC_FLAG_LOW_DELAY;
    } else {
        // libavcodec turns frame threading off under this flag, so it goes with one thread
        // only; frame threads hold a picture back per extra thread anyway.
        made->thread_type = 0;
        made->flags |= AV_CODEC_FLAG_LOW_DELAY;
    }
    made->pkt_timebase = AVRational{1, 1000};
    // libavcodec would print each damaged macroblock row; the counters say it once instead.
    made->log_level_offset = AV_LOG_DEBUG - AV_LOG_PANIC;
    if (avcodec_open2(made.get(), codec, nullptr) < 0) {
        return false;
    }
    context = std::move(made);
    frameThreads = threads;
    return true;
}

void PictureDecoder::Codec::noteDecodeTime(std::chrono::steady_clock::duration took,
                                           CMSampleBufferRef sample) {
    const double seconds = std::chrono::duration<double>(took).count();
    times.average =
        times.measured == 0 ? seconds : times.average + (seconds - times.average) / kTimesWindow;
    ++times.measured;
    const double period = 1.0 / framesPerSecondOf(sample);
    const bool whileBehind = threading == DecoderThreading::framesWhileBehind;
    times.slow += whileBehind && frameThreads == 1 && seconds > period ? 1 : 0;
    noteKeptUp(seconds, period);
    const bool slow = times.slow >= kSlowPicturesToBehind;
    if (times.measured < kTimesWindow || frameThreads >= threadCeiling || threadsAtNextIdr != 0 ||
        (times.average * kMargin <= period && !slow)) {
        return;
    }
    if (frameThreads == 1 && std::exchange(letGoBefore, false)) {
        letGoAfter = std::min(letGoAfter * 2, kMostKeptUpSeconds);
    }
    threadsAtNextIdr = frameThreads + 1;
    videoLog.info("H.264 decoder for " + std::to_string(width) + " x " + std::to_string(height) +
                  ": " + millisecondsText(times.average) + " ms a picture" +
                  (whileBehind ? ", " + std::to_string(times.slow) + " longer than" : " against") +
                  " a period of " + millisecondsText(period) + " ms; " +
                  std::to_string(threadsAtNextIdr) + " frame threads from the next IDR picture");
}

void PictureDecoder::Codec::noteKeptUp(double seconds, double period) {
    if (threading != DecoderThreading::framesWhileBehind || frameThreads <= 1 ||
        threadsAtNextIdr != 0) {
        return;
    }
    keptUpFor = seconds > period * kKeptUpWaitShare ? 0 : keptUpFor + period;
    if (keptUpFor < letGoAfter) {
        return;
    }
    threadsAtNextIdr = 1;
    letGoBefore = true;
    videoLog.info("H.264 decoder for " + std::to_string(width) + " x " + std::to_string(height) +
                  ": kept up on " + std::to_string(frameThreads) + " frame threads for " +
                  std::to_string(std::lround(keptUpFor)) +
                  " s; 1 thread from the next IDR picture");
}

// At an IDR picture nothing before it is needed, so a new context loses nothing once the
// pictures the old one's frame threads still hold are let out.
void PictureDecoder::Codec::changeThreadsAtIdr(std::vector<DecodedPicture>& pictures) {
    const int threads = std::exchange(threadsAtNextIdr, 0);
    times = {};
    keptUpFor = 0;
    if (frameThreads > 1 && avcodec_send_packet(context.get(), nullptr) >= 0) {
        for (DecodedPicture held = receive(); held.frame; held = receive()) {
            pictures.push_back(std::move(held));
        }
    }
    if (!makeContext(threads) && !makeContext(1)) {
        format.reset();  // the next sample opens a decoder afresh
    }
}

// The sample's bytes into the packet, which pads them as libavcodec's readers need.
bool PictureDecoder::Codec::readData(CMSampleBufferRef sample) {
    CMBlockBufferRef block = CMSampleBufferGetDataBuffer(sample);
    const size_t length = CMBlockBufferGetDataLength(block);
    if (length == 0 || length > static_cast<size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE) ||
        av_new_packet(packet.get(), static_cast<int>(length)) < 0) {
        return false;
    }
    if (CMBlockBufferCopyDataBytes(block, 0, length, packet->data) != noErr) {
        av_packet_unref(packet.get());
        return false;
    }
    return true;
}

void PictureDecoder::Codec::decode(CMSampleBufferRef sample,
                                   std::vector<DecodedPicture>& pictures) {
    CMFormatDescriptionRef next = CMSampleBufferGetFormatDescription(sample);
    if (next == nullptr || !useFormat(next, sample) || !readData(sample)) {
        refuse();
        return;
    }
    const std::optional<std::vector<uint8_t>> types =
        unitTypesOf({packet->data, static_cast<size_t>(packet->size)}, lengthFieldSize);
    const bool idr =
        types && std::find(types->begin(), types->end(), kNALUTypeIDRSlice) != types->end();
    if (!types || (awaitingIdr && !idr)) {
        av_packet_unref(packet.get());
        if (!types) {
            refuse();
        }
        return;
    }
    if (idr && threadsAtNextIdr != 0) {
        changeThreadsAtIdr(pictures);
        if (!context) {
            av_packet_unref(packet.get());
            refuse();
            return;
        }
    }
    packet->pts = milliseconds(CMSampleBufferGetPresentationTimeStamp(sample));
    packet->dts = packet->pts;
    const auto started = std::chrono::steady_clock::now();
    const int sent = avcodec_send_packet(context.get(), packet.get());
    av_packet_unref(packet.get());
    if (sent < 0) {
        // Frame threads may still hold good pictures, but what follows needs a new IDR anyway.
        avcodec_flush_buffers(context.get());
        refuse();
        return;
    }
    awaitingIdr = false;
    DecodedPicture picture = receive();
    noteDecodeTime(std::chrono::steady_clock::now() - started, sample);
    if (picture.frame) {
        pictures.push_back(std::move(picture));
    }
}

DecodedPicture PictureDecoder::Codec::receive() {
    AVFrame* frame = av_frame_alloc();
    if (frame == nullptr) {
        return {};
    }
    std::shared_ptr<const AVFrame> picture(frame, [](const AVFrame* done) {
        AVFrame* owned = const_cast<AVFrame*>(done);
        av_frame_free(&owned);
    });
    const int received = avcodec_receive_frame(context.get(), frame);
    // EOF: a drained decoder has let out every picture it held.
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
        return {};
    }
    // libavcodec conceals damage into a picture and says so; a camera shows no such picture.
    if (received < 0 || frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT)) {
        avcodec_flush_buffers(context.get());
        return refuse();
    }
    ++decoded;
    return {std::move(picture), frame->pts == AV_NOPTS_VALUE ? 0 : frame->pts};
}

PictureDecoder::PictureDecoder(unsigned cores, DecoderThreading threading)
    : codec_(std::make_unique<Codec>()) {
    codec_->cores = cores != 0 ? cores : usableCores();
    codec_->threading = threading;
}

PictureDecoder::~PictureDecoder() = default;

DecodedPicture PictureDecoder::decode(CMSampleBufferRef sample) {
    std::vector<DecodedPicture> pictures = decodePictures(sample);
    if (pictures.empty()) {
        return {};
    }
    return std::move(pictures.back());
}

std::vector<DecodedPicture> PictureDecoder::decodePictures(CMSampleBufferRef sample) {
    std::vector<DecodedPicture> pictures;
    if (sample == nullptr || !codec_->packet) {
        codec_->refuse();
        return pictures;
    }
    codec_->decode(sample, pictures);
    return pictures;
}

void PictureDecoder::flush() {
    if (codec_->context) {
        avcodec_flush_buffers(codec_->context.get());
    }
    codec_->awaitingIdr = true;
}

uint64_t PictureDecoder::picturesDecoded() const {
    return codec_->decoded;
}

uint64_t PictureDecoder::samplesRefused() const {
    return codec_->refused;
}

int PictureDecoder::frameThreads() const {
    return codec_->frameThreads;
}

int PictureDecoder::frameThreadsFor(int width, int height, double framesPerSecond, unsigned cores) {
    const double pixels = static_cast<double>(std::max(width, 0)) * std::max(height, 0);
    if (pixels <= 1920.0 * 1080.0 || cores <= 1) {
        return 1;
    }
    if (!std::isfinite(framesPerSecond) || framesPerSecond <= 0) {
        framesPerSecond = kRateWithoutTiming;
    }
    const double needed = kMargin * framesPerSecond * pixels / kOneThreadPixelsPerSecond;
    if (needed <= 1.0) {
        return 1;
    }
    // N threads decode 1 + share * (N - 1) times what one does.
    const double threads = 1.0 + std::ceil((needed - 1.0) / kFrameThreadShare);
    const int ceiling = mostThreadsFor(cores);
    return threads >= ceiling ? ceiling : std::max(2, static_cast<int>(threads));
}

}  // namespace lumivar
