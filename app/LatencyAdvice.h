// What the receive latency of a port's driver (platform/ReceiveLatency.h) costs a flash, in
// the traffic log and as German advice at the end of a run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ReceiveLatency.h"
#include "util/ByteString.h"


// The traffic log's line about the setting; empty where none is known.
std::string LatencyLogLine(const platform::ReceiveLatency& latency);

// One German line that tells how to lower the setting, where the waits of these blocks
// cost more than a tenth of their line time and a lower value exists; otherwise empty.
std::string LatencyAdvice(const platform::ReceiveLatency& latency, std::uint32_t baud,
                          const std::vector<ByteString>& blocks);
