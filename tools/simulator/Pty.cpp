/*
 * Gives the simulator one terminal descriptor to poll. That descriptor is either a new
 * pseudo-terminal pair whose slave side stays open, or an existing terminal set to raw mode.
 * Attached() decides which descriptor Master() and Unread() use, and Close() releases both.
 */
#include "tools/simulator/Pty.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

bool Pty::Open(std::string& error) {
  // The master is polled with the simulator's other sources: it must never block.
  pair_ = pty::Open({.close_on_exec = true, .nonblocking_master = true}, error);
  if (!pair_) return false;
  path_ = pair_.SlavePath();
  return true;
}

bool Pty::Attach(const std::string& path, std::string& error) {
  auto fail = [&](const std::string& what) {
    error = what + " " + path + ": " + std::strerror(errno);
    // Any failed Attach closes everything, so attached_ is back at -1 and Attached() reports
    // false.
    Close();
    return false;
  };
  attached_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (attached_ < 0) return fail("cannot open");
  termios tio{};
  if (tcgetattr(attached_, &tio) != 0) return fail("not a terminal:");
  cfmakeraw(&tio);
  // CLOCAL ignores the modem control lines, so reads do not wait for carrier; CREAD turns the
  // receiver on.
  tio.c_cflag |= CLOCAL | CREAD;
  if (tcsetattr(attached_, TCSANOW, &tio) != 0) return fail("cannot set raw mode on");
  path_ = path;
  return true;
}

int Pty::Unread() const {
  int n = 0;
  // On an attached terminal, TIOCOUTQ counts output not yet sent. On the pair, FIONREAD on the
  // slave counts bytes the flasher has not read. A failing ioctl counts as 0.
  if (Attached()) return ioctl(attached_, TIOCOUTQ, &n) == 0 ? n : 0;
  return pair_.Slave() >= 0 && ioctl(pair_.Slave(), FIONREAD, &n) == 0 ? n : 0;
}

void Pty::Close() {
  pair_.Close();
  if (attached_ >= 0) close(attached_);
  attached_ = -1;
}

}  // namespace sim
