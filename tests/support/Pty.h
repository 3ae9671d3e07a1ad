// A pseudo-terminal pair for tests: the component opens the slave's path, the test plays
// the device on the master. The test keeps a slave descriptor of its own open (in raw
// mode), so that the component closing the slave never hangs up the master.
#pragma once

#include <chrono>
#include <string>

#include "platform/linux/LinuxCommPort.h"
#include "tests/support/PtyPair.h"

namespace serial_test {

class Pty {
 public:
  Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const std::string& Path() const { return pair_.SlavePath(); }
  int Master() const { return pair_.Master(); }
  int KeptSlave() const { return pair_.Slave(); }

  // Writes all of `bytes` to the master (waiting while the line is full).
  void Write(const std::string& bytes);
  // Reads from the master until `count` bytes came or `limit` passed.
  std::string Read(std::size_t count, std::chrono::milliseconds limit);
  // The device goes away: the master closes, which hangs up the slave.
  void CloseMaster();
  // The slave's current terminal settings.
  platform::TtySettings Settings() const;

 private:
  pty::Pair pair_;
};

}  // namespace serial_test
