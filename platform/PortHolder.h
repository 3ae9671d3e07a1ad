// Who holds a serial port that another program has open, where the system can tell: on
// Linux the live pid of the port's UUCP lock file, else a process whose open descriptors
// (under /proc) include the device (linux/UucpLock.cpp). Windows tells no holder of a COM
// port, and the Windows build defines none.
//
// Any thread.
#pragma once

#include <optional>
#include <string>

namespace platform {

// Where serial programs on Linux keep their lock files.
inline constexpr const char* kUucpLockDir = "/run/lock";

struct PortHolder {
  int pid = 0;
  std::string program;  // its command name, empty when it cannot be read
};

// Who holds `device`, looking at the lock files in `lock_dir` and the processes under `proc`.
std::optional<PortHolder> FindPortHolder(const std::string& device,
                                         const std::string& lock_dir = kUucpLockDir,
                                         const std::string& proc = "/proc");

}  // namespace platform
