// PipeWire's view of a camera node's formats: the EnumFormat pod offered for each NodeFormat, the
// NodeFormat a negotiated Format pod stands for, and the Buffers param that sizes the buffers for
// it (the tight raw layout, or room for one large H.264 access unit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tools/camera/pipewire/camera_node.h"

struct spa_pod;
struct spa_pod_builder;

namespace lumivar {

// Room for one H.264 access unit: an IDR picture of a 4K stream stays well below it.
inline constexpr size_t kH264BufferBytes = size_t{4} << 20;

// Bytes of one frame in a buffer: the tight raw layout's size, or kH264BufferBytes.
[[nodiscard]] size_t frameBytes(const NodeFormat& format);
// Bytes from one row of the first plane to the next (0 for H.264, which has no rows).
[[nodiscard]] int32_t frameStride(const NodeFormat& format);

// One fixed EnumFormat object (no ranges, no choices), built into builder; null when the
// builder's memory ran out or the format has no size.
[[nodiscard]] spa_pod* buildFormatPod(spa_pod_builder& builder, const NodeFormat& format);
// The NodeFormat of a negotiated Format object; none for media this node never offers.
[[nodiscard]] std::optional<NodeFormat> parseFormatPod(const spa_pod& pod);
// The Buffers param for a negotiated format: a few buffers of frameBytes each, one block.
[[nodiscard]] spa_pod* buildBuffersPod(spa_pod_builder& builder, const NodeFormat& format);
// The Meta param asking for a header on every buffer: its presentation time is what lets a
// consumer timestamp, mux and pace the frames without a clock of its own.
[[nodiscard]] spa_pod* buildHeaderMetaPod(spa_pod_builder& builder);

}  // namespace lumivar
