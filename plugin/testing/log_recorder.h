// For tests: the lines the plug-in logs (category "plugin"), as "<function>: <message>",
// captured while the recorder lives.
#pragma once

#include "platform/testing/system_log_recorder.h"

namespace lumivar::testing {

class LogRecorder : public SystemLogRecorder {
  public:
    LogRecorder() : SystemLogRecorder("plugin") {}
};

}  // namespace lumivar::testing
