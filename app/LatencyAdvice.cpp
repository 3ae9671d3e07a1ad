/*
 * Turns a port's receive latency setting into a log line and, when it matters, a German advice
 * line. The advice weighs the line time of the blocks against the driver's hold on the two lone
 * bytes of each block's handshake, and speaks only above a tenth.
 */
#include "app/LatencyAdvice.h"

#include <cstdio>

namespace {

constexpr int kLoneBytesPerBlock = 2;  // the DLE to our STX and the final DLE

}  // namespace

std::string LatencyLogLine(const platform::ReceiveLatency& latency) {
  switch (latency.kind) {
    case platform::ReceiveLatency::Kind::UartTrigger:
      return "Empfangslatenz " + latency.port + ": rx_trig_bytes " + std::to_string(latency.value) +
             " (" + latency.file + ")";
    case platform::ReceiveLatency::Kind::UsbLatencyTimer:
      return "Empfangslatenz " + latency.port + ": latency_timer " + std::to_string(latency.value) +
             " ms (" + latency.file + ")";
    case platform::ReceiveLatency::Kind::None:
      break;
  }
  return "";
}

std::string LatencyAdvice(const platform::ReceiveLatency& latency, std::uint32_t baud,
                          const std::vector<ByteString>& blocks) {
  if (!latency.Lowerable() || baud == 0 || blocks.empty()) return "";
  double chars = 0;
  for (const ByteString& block : blocks) {
    chars += 6;  // STX, DLE, DLE ETX BCC, final DLE
    // Each DLE (0x10) in a block is sent doubled: a block of 4 bytes with one DLE counts 6 + 5 =
    // 11 characters.
    for (const char c : block) chars += c == '\x10' ? 2 : 1;
  }
  const double lineMicros = chars * platform::ReceiveLatency::kBitsPerChar * 1e6 / baud;
  const double waitMicros =
      static_cast<double>(blocks.size()) * kLoneBytesPerBlock * latency.HoldMicros(baud);
  // Waits of 300 microseconds against 1000 of line time (30 %) give advice; 100 against 1000 gives
  // none.
  if (waitMicros * 10 <= lineMicros) return "";
  char share[16];
  std::snprintf(share, sizeof share, "%.0f", 100 * waitMicros / lineMicros);
  const std::string cost = " (kostet etwa " + std::string(share) + " % der Übertragungszeit)";
  if (latency.kind == platform::ReceiveLatency::Kind::UartTrigger) {
    return "Hinweis: " + latency.port + " gibt einzelne Bytes verzögert weiter" + cost +
           "; schneller mit \"echo 1 > " + latency.file +
           "\" als root oder der udev-Regel aus der README.";
  }
  return "Hinweis: Der USB-Adapter " + latency.port + " hält einzelne Bytes bis zu " +
         std::to_string(latency.value) + " ms zurück" + cost + "; schneller mit \"echo 1 > " +
         latency.file + "\" als root oder der udev-Regel aus der README.";
}
