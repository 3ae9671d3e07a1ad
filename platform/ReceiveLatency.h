// What a port's driver makes the flasher wait before it passes on a lone received byte:
// the receive trigger of an 8250 UART's FIFO (a lone byte waits for the FIFO's time-out of
// four character times unless the trigger is 1 byte) or the latency timer of an FTDI USB
// adapter (a lone byte waits up to that many milliseconds). Every block costs two such
// waits, for the device's DLE to the STX and for its final DLE.
//
// The settings are only read (Linux: linux/ReceiveLatencyLinux.cpp, from sysfs; Windows tells
// none). app/LatencyAdvice.h says what they cost. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

struct ReceiveLatency {
  enum class Kind { None, UartTrigger, UsbLatencyTimer };
  Kind kind = Kind::None;
  std::string port;  // the device's name below /dev, "ttyS0"
  std::string file;  // the sysfs file the value came from
  unsigned value = 0;

  static constexpr double kBitsPerChar = 10;  // 8N1, as the flasher's line runs
  // A UART's FIFO passes a lone byte on after this many character times without another.
  static constexpr double kUartTimeoutChars = 4;

  // What one lone byte is held, in microseconds, on a line at `baud` with 10-bit characters.
  double HoldMicros(std::uint32_t baud) const {
    switch (kind) {
      case Kind::UartTrigger:
        return value > 1 && baud > 0 ? kUartTimeoutChars * kBitsPerChar * 1e6 / baud : 0;
      case Kind::UsbLatencyTimer:
        return value * 1000.0;
      case Kind::None:
        break;
    }
    return 0;
  }
  // Whether a lower value exists (trigger 1 byte, timer 1 ms).
  bool Lowerable() const { return kind != Kind::None && value > 1; }
};

// Reads the setting for `port` (a path or a bare name below /dev) under `sysfs`.
ReceiveLatency ReadReceiveLatency(const std::string& port, const std::string& sysfs = "/sys");

}  // namespace platform
