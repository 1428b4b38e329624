/*
 * Decodes queued H.264 access units on one thread of its own and charges each picture the time
 * from its send to its copy in I420 memory. Callers add units under mutex_; run takes them one at
 * a time, works outside the lock, then books the results under it again. The one condition
 * changed_ serves both directions: it wakes the thread for work and wakes drain once the work is
 * done. The bytes of a unit are not copied on queueing, so their memory must last until drain
 * returns.
 */
#include "bench/serve_decode_floor.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace lumivar::bench {
namespace {

// Threads inherit their maker's name, so libavcodec's frame threads carry the floor's: that is
// how its CPU time is told from the rest of the benchmark's.
constexpr const char* kThreadName = "bench-floor";

int64_t nowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Advances only while the calling thread is on a processor, so both readings of a span must come
// from the same thread.
int64_t threadCpuNanos() {
    timespec time{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// True when the Annex B access unit holds an IDR slice (nal_unit_type 5).
bool holdsIdr(std::span<const uint8_t> unit) {
    // The bound keeps the byte after a start code readable, and units under four bytes never enter
    // the loop. A four-byte start code matches from its second zero: in 00 00 00 01 65 the match
    // is at i = 1, and 0x65 & 0x1f is 5.
    for (size_t i = 0; i + 3 < unit.size(); ++i) {
        if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) {
            if ((unit[i + 3] & 0x1f) == 5) {
                return true;
            }
            // With the loop's own step this passes the three start code bytes and goes on at the
            // NAL header.
            i += 2;
        }
    }
    return false;
}

// The libavcodec free functions take the address of a pointer and null it; here that is the
// deleter's own parameter.
struct CodecFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

}  // namespace

// libavcodec as the service's decoder sets it up: one thread with low delay, or frame threads
// without it; and the memory each picture is written into.
struct DecodeFloor::Decoder {
    std::unique_ptr<AVCodecContext, CodecFree> context;
    std::unique_ptr<AVFrame, FrameFree> frame{av_frame_alloc()};
    std::unique_ptr<AVPacket, PacketFree> packet{av_packet_alloc()};
    std::vector<uint8_t> picture;
    int threads = 0;
    bool awaitingIdr = true;

    // Frees the old decoder first, so a failure leaves context null and run tries again at the
    // next IDR picture.
    [[nodiscard]] bool open(int count) {
        context.reset();
        threads = 0;
        awaitingIdr = true;
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        std::unique_ptr<AVCodecContext, CodecFree> made(
            codec == nullptr ? nullptr : avcodec_alloc_context3(codec));
        if (!made) {
            return false;
        }
        // Thread count, type and flags must be set before avcodec_open2, which starts the threads
        // from them.
        made->thread_count = count;
        if (count > 1) {
            made->thread_type = FF_THREAD_FRAME;
        } else {
            made->thread_type = 0;
            made->flags |= AV_CODEC_FLAG_LOW_DELAY;
        }
        if (avcodec_open2(made.get(), codec, nullptr) < 0) {
            return false;
        }
        context = std::move(made);
        threads = count;
        return true;
    }

    // The picture once into tight I420 memory, plane by plane.
    void write(const AVFrame& decoded) {
        const int width = decoded.width;
        const int height = decoded.height;
        const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
        // At 320 x 240 luma is 76800 bytes and each chroma plane 19200, 115200 in all. The halving
        // relies on even sides. The memory is kept between pictures, so a steady size allocates
        // once.
        picture.resize(luma + luma / 2);
        uint8_t* at = picture.data();
        av_image_copy_plane(at, width, decoded.data[0], decoded.linesize[0], width, height);
        at += luma;
        av_image_copy_plane(at, width / 2, decoded.data[1], decoded.linesize[1], width / 2,
                            height / 2);
        at += luma / 4;
        av_image_copy_plane(at, width / 2, decoded.data[2], decoded.linesize[2], width / 2,
                            height / 2);
    }

    // Decodes one access unit; the sequences of the pictures it completed go into done.
    // False when libavcodec refuses it.
    [[nodiscard]] bool decode(std::span<const uint8_t> unit, uint64_t sequence,
                              std::vector<uint64_t>& done) {
        // Allocates the padding that libavcodec's bitstream readers need behind the data, which
        // the borrowed unit does not promise.
        if (av_new_packet(packet.get(), static_cast<int>(unit.size())) < 0) {
            return false;
        }
        std::memcpy(packet->data, unit.data(), unit.size());
        // The sequence travels as the timestamp and comes back on the picture, which is how a
        // picture handed out later finds its own send.
        packet->pts = static_cast<int64_t>(sequence);
        const int sent = avcodec_send_packet(context.get(), packet.get());
        av_packet_unref(packet.get());
        if (sent < 0) {
            return false;
        }
        // Takes out every picture that is ready, so the next send finds room. Ending with no
        // picture at all is normal while frame threads fill up.
        while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
            write(*frame);
            done.push_back(static_cast<uint64_t>(frame->pts));
            av_frame_unref(frame.get());
        }
        return true;
    }
};

// thread_ is the last member declared, so all that run uses is constructed before the thread
// starts.
DecodeFloor::DecodeFloor() : thread_([this] { run(); }) {}

DecodeFloor::~DecodeFloor() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Units still queued are dropped; only the one being decoded is finished before the join.
        queue_.clear();
    }
    changed_.notify_all();
    thread_.join();
}

void DecodeFloor::useThreads(int threads) {
    std::lock_guard lock(mutex_);
    threadsWanted_ = std::clamp(threads, 1, 16);
}

void DecodeFloor::offer(std::span<const uint8_t> unit, uint64_t sequence, int64_t sentNanos) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({unit, sequence, sentNanos});
    }
    changed_.notify_all();
}

void DecodeFloor::drain() {
    std::unique_lock lock(mutex_);
    flush_ = true;
    changed_.notify_all();
    // run clears flush_ only once the queue is empty, so this waits for the units and the flush
    // behind them. stopping_ lets it return when the thread has ended on an exception.
    changed_.wait(lock, [this] { return stopping_ || (!flush_ && queue_.empty() && !busy_); });
}

void DecodeFloor::setMeasuring(bool measuring) {
    // Read before locking, so that the walk through /proc does not hold up offer.
    const int64_t cpu = threadsCpuNanos();
    std::lock_guard lock(mutex_);
    if (measuring) {
        // Kept over the reset because run writes it only when it opens a decoder, which may not
        // happen again during the measurement.
        const int threads = summary_.threads;
        summary_ = {};
        summary_.threads = threads;
        cpuAtStart_ = cpu + cpuOfEndedThreads_;
    } else if (measuring_) {
        summary_.cpuNanos = cpu + cpuOfEndedThreads_ - cpuAtStart_;
    }
    measuring_ = measuring;
}

DecodeFloor::Summary DecodeFloor::summary() const {
    std::lock_guard lock(mutex_);
    return summary_;
}

int64_t DecodeFloor::threadsCpuNanos() const {
    int64_t total = 0;
    std::error_code error;
    // With the error argument a directory that cannot be opened gives an empty walk. A thread that
    // ends meanwhile yields no name or no number and adds nothing.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != kThreadName) {
            continue;
        }
        // The first field of schedstat: nanoseconds spent on a processor.
        std::ifstream schedstat(task.path() / "schedstat");
        long long onCpu = 0;
        if (schedstat >> onCpu) {
            total += onCpu;
        }
    }
    return total;
}

void DecodeFloor::run() {
    try {
        // Must come before the first decoder is opened, or its threads would inherit another name
        // and be left out of the CPU sum.
        pthread_setname_np(pthread_self(), kThreadName);
        Decoder decoder;
        // When the previous access unit's decode ended on the floor's time line.
        int64_t lastEnd = 0;
        // Send times of the access units the decoder may still hold (frame threads).
        std::map<uint64_t, int64_t> sentBySequence;
        std::vector<uint64_t> done;
        for (;;) {
            Unit unit;
            int threads = 1;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return stopping_ || flush_ || !queue_.empty(); });
                if (stopping_) {
                    return;
                }
                // Reached with an empty queue only for a flush, so units offered before drain are
                // decoded first.
                if (queue_.empty()) {
                    flush_ = false;
                    if (decoder.context) {
                        avcodec_flush_buffers(decoder.context.get());
                    }
                    decoder.awaitingIdr = true;
                    sentBySequence.clear();
                    lock.unlock();
                    changed_.notify_all();
                    continue;
                }
                unit = queue_.front();
                queue_.pop_front();
                // Set under the same lock as the pop; otherwise drain could see an empty queue
                // while this unit is still being decoded.
                busy_ = true;
                threads = threadsWanted_;
            }
            const bool idr = holdsIdr(unit.bytes);
            bool failed = false;
            // A change of thread count waits for an IDR picture because a new decoder holds no
            // reference pictures.
            if (idr && (!decoder.context || decoder.threads != threads)) {
                const int64_t before = threadsCpuNanos();
                decoder.context.reset();
                // Freeing the context joins its threads, and their time leaves /proc. If the sum
                // falls from 900 ms to 200 ms, 700 ms is carried over. With no threads to end,
                // this thread's own progress makes the difference negative, hence the clamp to 0.
                const int64_t ended = before - threadsCpuNanos();
                failed = !decoder.open(threads);
                sentBySequence.clear();
                std::lock_guard lock(mutex_);
                cpuOfEndedThreads_ += std::max<int64_t>(ended, 0);
                summary_.threads = threads;
            }
            done.clear();
            // One thread decodes on this thread alone, so its processor time is the decode with
            // no wait for a processor in it; frame threads work while this thread waits for
            // them, so there it is the time that passed.
            const bool alone = decoder.threads <= 1;
            const int64_t started = alone ? threadCpuNanos() : nowNanos();
            // Units ahead of the first IDR picture are skipped, yet still count as offered.
            if (decoder.context && !(decoder.awaitingIdr && !idr)) {
                decoder.awaitingIdr = false;
                sentBySequence[unit.sequence] = unit.sentNanos;
                failed = !decoder.decode(unit.bytes, unit.sequence, done) || failed;
            }
            const int64_t took = (alone ? threadCpuNanos() : nowNanos()) - started;
            // Sends at 0 and 33 ms that take 50 and 20 ms end at 50 and 70 ms, so the second has a
            // latency of 37 ms, its wait behind the first included.
            const int64_t end = std::max(unit.sentNanos, lastEnd) + took;
            lastEnd = end;
            {
                std::lock_guard lock(mutex_);
                busy_ = false;
                summary_.failed = summary_.failed || failed;
                if (measuring_) {
                    ++summary_.offered;
                }
                // With three frame threads done usually holds the picture of two units earlier, so
                // its latency runs from that unit's send to the end of this one.
                for (const uint64_t sequence : done) {
                    const auto sent = sentBySequence.find(sequence);
                    if (sent == sentBySequence.end()) {
                        continue;
                    }
                    if (measuring_) {
                        summary_.latencyBySequence[sequence] = end - sent->second;
                    }
                    sentBySequence.erase(sent);
                }
            }
            // A picture the decoder dropped leaves its send behind; none is held back this long.
            std::erase_if(sentBySequence,
                          [&](const auto& entry) { return entry.first + 64 < unit.sequence; });
            changed_.notify_all();
        }
    } catch (const std::exception&) {
        // Setting stopping_ releases a drain that is waiting now or called later, as no thread is
        // left to empty the queue.
        std::lock_guard lock(mutex_);
        summary_.failed = true;
        busy_ = false;
        flush_ = false;
        queue_.clear();
        stopping_ = true;
        changed_.notify_all();
    }
}

}  // namespace lumivar::bench
