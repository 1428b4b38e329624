// The PipeWire part of the camera-service benchmark's floor: a bare camera node of this process
// that, for each frame the phone sends, copies a ready I420 picture of the clip's size into its
// next free buffer, draws the frame's number into it and hands it to PipeWire, as any raw camera
// must at least do. Consumers of it measure what PipeWire's hand-over and one copy cost, with no
// link, plug-in or decoder in the way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/system/expected.h"

namespace lumivar::bench {

class PipeWireFloorNode {
  public:
    // A Video/Source node with the Camera role named name, offering I420 at width x height and
    // 30 fps; why not when PipeWire cannot be reached.
    [[nodiscard]] static Expected<std::unique_ptr<PipeWireFloorNode>> start(const std::string& name,
                                                                            int width, int height);
    ~PipeWireFloorNode();
    PipeWireFloorNode(const PipeWireFloorNode&) = delete;
    PipeWireFloorNode& operator=(const PipeWireFloorNode&) = delete;

    // The picture of frame number into the next free buffer; false when none is free or no
    // consumer streams. Any thread.
    bool push(int number);

  private:
    struct State;
    explicit PipeWireFloorNode(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace lumivar::bench
