/*
 * Finds the receive-latency setting of a serial port in sysfs. The port is first reduced to its
 * device name. The tty's UART trigger level is tried before the USB device's latency timer, and
 * the first readable file sets kind, value and file. When neither reads, those keep their
 * defaults.
 */
#include <filesystem>
#include <fstream>

#include "platform/ReceiveLatency.h"

namespace platform {

namespace {

bool ReadNumber(const std::string& file, unsigned& value) {
  std::ifstream in(file);
  return static_cast<bool>(in >> value);
}

// The name below /dev that `port` stands for, following links such as /dev/serial/by-id.
std::string DeviceName(const std::string& port) {
  // A bare name such as "ttyUSB0" is taken under /dev. canonical() follows links such as those
  // under /dev/serial/by-id, and on failure the path is used as given.
  std::string path = port.find('/') == std::string::npos ? "/dev/" + port : port;
  std::error_code error;
  if (const auto real = std::filesystem::canonical(path, error); !error) path = real.string();
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

ReceiveLatency ReadReceiveLatency(const std::string& port, const std::string& sysfs) {
  ReceiveLatency latency;
  latency.port = DeviceName(port);
  const std::string tty = sysfs + "/class/tty/" + latency.port;
  if (ReadNumber(tty + "/rx_trig_bytes", latency.value)) {
    latency.kind = ReceiveLatency::Kind::UartTrigger;
    latency.file = tty + "/rx_trig_bytes";
  } else if (ReadNumber(tty + "/device/latency_timer", latency.value)) {
    latency.kind = ReceiveLatency::Kind::UsbLatencyTimer;
    latency.file = tty + "/device/latency_timer";
  }
  return latency;
}

}  // namespace platform
