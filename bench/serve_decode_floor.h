// What any camera that hands out decoded pictures must spend on each frame, whoever builds it,
// measured frame by frame beside the path it bounds: libavcodec decoding the very access units
// the phone sends, as it sends them, with the decoder settings of the service (its thread count
// and type), and writing each picture once into memory as a raw consumer's buffer holds it
// (tight I420). A frame's floor runs from the phone's send to that write.
//
// It is a lower bound by construction: its own thread's wake-up is not counted (each access
// unit's decode starts, on the floor's time line, at its send or when the previous one ended,
// whichever is later); with one decoding thread a decode counts the processor time it took, not
// the time it waited for a processor; and it has no link, no plug-in and no PipeWire hand-over.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <thread>

namespace lumivar::bench {

class DecodeFloor {
  public:
    struct Summary {
        std::map<uint64_t, int64_t> latencyBySequence;  // nanoseconds, each picture decoded
        uint64_t offered = 0;                           // access units offered
        int64_t cpuNanos = 0;  // of the floor's thread and its decoder's threads
        int threads = 1;       // the frame threads it decoded with last
        bool failed = false;   // libavcodec refused the decoder or an access unit
    };

    // Starts the floor's thread with one decoding thread and low delay, as the service starts.
    DecodeFloor();
    ~DecodeFloor();
    DecodeFloor(const DecodeFloor&) = delete;
    DecodeFloor& operator=(const DecodeFloor&) = delete;

    // Decodes with this many frame threads (1: one thread, low delay) from the next IDR picture
    // on, as the service does when its decoder adds a thread. Any thread.
    void useThreads(int threads);
    // An access unit (Annex B; borrowed until drain) sent at sentNanos (steady clock). Returns
    // at once: the sending thread calls it just before the first byte goes out.
    void offer(std::span<const uint8_t> unit, uint64_t sequence, int64_t sentNanos);
    // Waits until every access unit offered is decoded, then forgets the decoder's pictures:
    // the next access unit must be an IDR picture (another clip may follow).
    void drain();

    // Frames decoded while measuring are kept; setting it anew starts an empty summary.
    void setMeasuring(bool measuring);
    [[nodiscard]] Summary summary() const;

  private:
    struct Unit {
        std::span<const uint8_t> bytes;
        uint64_t sequence = 0;
        int64_t sentNanos = 0;
    };
    struct Decoder;

    void run();
    // The CPU time of this thread and the threads it made, each read from /proc.
    [[nodiscard]] int64_t threadsCpuNanos() const;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Unit> queue_;
    bool busy_ = false;
    bool flush_ = false;
    bool stopping_ = false;
    int threadsWanted_ = 1;
    bool measuring_ = false;
    Summary summary_;
    int64_t cpuAtStart_ = 0;
    // CPU of the decoder threads that are gone, which /proc no longer lists.
    int64_t cpuOfEndedThreads_ = 0;
    std::thread thread_;
};

}  // namespace lumivar::bench
