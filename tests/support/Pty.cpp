/*
 * Opens the pair with default options (a kept slave in raw mode, a blocking master) and throws the
 * error text on failure, so a test never runs on an empty pair. Settings come from the kept slave,
 * which stays open after the component closes its own descriptor.
 */
#include "tests/support/Pty.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <stdexcept>

namespace serial_test {

Pty::Pty() {
  std::string error;
  pair_ = pty::Open({}, error);
  if (!pair_) throw std::runtime_error(error);
}

void Pty::CloseMaster() {
  pair_.CloseMaster();
}

void Pty::Write(const std::string& bytes) {
  std::size_t done = 0;
  // A write may take only part of the bytes, so the loop goes on from where the last one stopped.
  while (done < bytes.size()) {
    const ssize_t n = ::write(Master(), bytes.data() + done, bytes.size() - done);
    if (n < 0) throw std::runtime_error("write to the master failed");
    done += static_cast<std::size_t>(n);
  }
}

std::string Pty::Read(std::size_t count, std::chrono::milliseconds limit) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (out.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    // The time left is measured again on each pass, so the result can hold fewer than count bytes
    // once the deadline has passed.
    if (left.count() <= 0) break;
    pollfd fd{Master(), POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(Master(), buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

platform::TtySettings Pty::Settings() const {
  termios2 t{};
  // termios2, read through TCGETS2, gives the input and output speeds as plain numbers in c_ispeed
  // and c_ospeed.
  ioctl(KeptSlave(), TCGETS2, &t);
  return {t.c_iflag,  t.c_oflag,  t.c_cflag,      t.c_lflag,
          t.c_ispeed, t.c_ospeed, t.c_cc[VSTART], t.c_cc[VSTOP]};
}

}  // namespace serial_test
