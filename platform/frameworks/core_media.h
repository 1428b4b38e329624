// The media layer in one include: media times, block buffers, format descriptions and sample
// buffers.
#pragma once

#include "platform/frameworks/block_buffer.h"
#include "platform/frameworks/cm_time.h"
#include "platform/frameworks/format_description.h"
#include "platform/frameworks/sample_buffer.h"
