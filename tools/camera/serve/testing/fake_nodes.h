// Test-only: PipeWire's side played by the test. A FakeNode keeps the formats offered and every
// buffer pushed, lets the test say what is negotiated, how many consumers there are and whether
// buffers are free; FakeCameras makes such nodes and tells the test which listener each has.
#pragma once

#include <condition_variable>
#include <mutex>
#include <vector>

#include "tools/camera/pipewire/camera_node.h"
#include "tools/camera/pipewire/pipewire_cameras.h"

namespace lumivar::testing {

class FakeNode : public CameraNode {
  public:
    FakeNode(NodeProperties properties, std::vector<NodeFormat> formats,
             CameraNodeListener& listener);

    void setFormats(std::vector<NodeFormat> formats) override;
    [[nodiscard]] std::optional<NodeFormat> negotiated() const override;
    bool push(const std::function<size_t(std::span<uint8_t> buffer)>& write) override;
    [[nodiscard]] uint64_t framesServed() const override;
    [[nodiscard]] uint64_t framesDropped() const override;
    [[nodiscard]] int consumers() const override;

    // What PipeWire would do: negotiate (telling the listener), link consumers (telling it when
    // the first comes and the last goes), run out of buffers.
    void negotiate(std::optional<NodeFormat> format);
    void setConsumers(int consumers);
    void setBuffersFree(bool free);
    void setBufferCapacity(size_t bytes);

    [[nodiscard]] std::vector<std::vector<uint8_t>> pushed() const;
    [[nodiscard]] std::vector<NodeFormat> formats() const;
    [[nodiscard]] const NodeProperties& properties() const { return properties_; }
    // Waits up to a minute for count buffers pushed.
    bool waitForPushed(size_t count) const;

  private:
    const NodeProperties properties_;
    CameraNodeListener& listener_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<NodeFormat> formats_;
    std::optional<NodeFormat> negotiated_;
    std::vector<std::vector<uint8_t>> pushed_;
    int consumers_ = 0;
    bool buffersFree_ = true;
    size_t capacity_ = 64u << 20;
    uint64_t dropped_ = 0;
};

class FakeCameras : public PipeWireCameras {
  public:
    std::shared_ptr<CameraNode> addNode(NodeProperties properties, std::vector<NodeFormat> formats,
                                        CameraNodeListener& listener) override;
    [[nodiscard]] bool isConnected() const override { return true; }

    // The nodes made and still alive.
    [[nodiscard]] std::vector<std::shared_ptr<FakeNode>> nodes() const;
    bool waitForNodes(size_t count) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::weak_ptr<FakeNode>> nodes_;
};

}  // namespace lumivar::testing
