// The media layer in one include: media times, block buffers, format descriptions and sample
// buffers.
#pragma once

#include "platform/block_buffer.h"
#include "platform/cm_time.h"
#include "platform/format_description.h"
#include "platform/sample_buffer.h"
