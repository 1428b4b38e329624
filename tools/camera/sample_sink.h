// SampleSink: where the stream reader hands each sample the client takes from the stream's
// queue. Calls come from the reader's consumer thread, one at a time; the sample is valid only
// during the call (a sink that keeps it retains it).
#pragma once

#include "platform/frameworks/sample_buffer.h"

namespace lumivar {

class SampleSink {
  public:
    virtual ~SampleSink() = default;
    virtual void consume(CMSampleBufferRef sample) = 0;
    // Each time the consumer thread wakes (a new sample or its poll, every few milliseconds),
    // after the samples it took: a sink that repeats a picture while no video comes does it here.
    virtual void idle() {}
    // After the last sample, on the thread that stopped the reader.
    virtual void finish() {}
};

}  // namespace lumivar
