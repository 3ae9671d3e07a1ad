#include "platform/ReceiveLatency.h"

namespace platform {

// A COM port's driver keeps its receive latency to itself (an FTDI adapter's lies in the
// device manager's advanced settings): nothing to read.
ReceiveLatency ReadReceiveLatency(const std::string& port, const std::string& /*sysfs*/) {
  ReceiveLatency latency;
  latency.port = port;
  return latency;
}

}  // namespace platform
