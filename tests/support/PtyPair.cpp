/*
 * Owns both descriptors of a pseudo-terminal pair. Open builds the pair step by step, and when any
 * step fails it writes the error text and returns an empty pair; the half-built local pair then
 * closes what was already opened.
 */
#include "tests/support/PtyPair.h"

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace pty {

// The source is left at -1, so its destructor closes nothing that now belongs to this pair.
Pair::Pair(Pair&& other) noexcept
    : master_(std::exchange(other.master_, -1)),
      slave_(std::exchange(other.slave_, -1)),
      path_(std::move(other.path_)) {}

Pair& Pair::operator=(Pair&& other) noexcept {
  if (this != &other) {
    // This pair's own descriptors are closed before it takes the other's. The self-move guard
    // keeps them from being closed under itself.
    Close();
    master_ = std::exchange(other.master_, -1);
    slave_ = std::exchange(other.slave_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

void Pair::CloseMaster() {
  if (master_ >= 0) close(master_);
  // Reset to -1 so that a second call or the destructor never closes the same number again.
  master_ = -1;
}

void Pair::Close() {
  if (slave_ >= 0) close(slave_);
  slave_ = -1;
  CloseMaster();
}

Pair Open(const Options& options, std::string& error) {
  Pair pair;
  auto fail = [&](const char* what) {
    // errno is read at once, before any other call can change it.
    error = std::string(what) + ": " + std::strerror(errno);
    return Pair();
  };
  const int cloexec = options.close_on_exec ? O_CLOEXEC : 0;
  // O_NOCTTY keeps the test process from taking the terminal as its controlling terminal.
  pair.master_ = posix_openpt(O_RDWR | O_NOCTTY | cloexec);
  if (pair.master_ < 0) return fail("cannot create a pseudo-terminal");
  // The slave path cannot be opened until grantpt and unlockpt succeed.
  if (grantpt(pair.master_) != 0 || unlockpt(pair.master_) != 0)
    return fail("cannot unlock the pseudo-terminal");
  char name[128];
  if (ptsname_r(pair.master_, name, sizeof name) != 0)
    return fail("cannot name the pseudo-terminal");
  pair.path_ = name;
  if (options.nonblocking_master) {
    const int flags = fcntl(pair.master_, F_GETFL);
    if (flags < 0 || fcntl(pair.master_, F_SETFL, flags | O_NONBLOCK) != 0)
      return fail("cannot make the pseudo-terminal non-blocking");
  }
  if (!options.keep_slave) return pair;
  pair.slave_ = open(name, O_RDWR | O_NOCTTY | cloexec);
  if (pair.slave_ < 0) return fail("cannot open the pseudo-terminal's slave side");
  if (!options.raw) return pair;
  termios tio{};
  if (tcgetattr(pair.slave_, &tio) != 0) return fail("cannot read the pseudo-terminal's settings");
  tio.c_iflag = 0;
  tio.c_oflag = 0;
  tio.c_lflag = 0;
  // Clears size and parity, then sets 8 data bits, turns the receiver on and ignores the modem
  // control lines. With VMIN 1 and VTIME 0 a read returns as soon as one byte is there.
  tio.c_cflag = (tio.c_cflag & ~(CSIZE | PARENB)) | CS8 | CREAD | CLOCAL;
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (tcsetattr(pair.slave_, TCSANOW, &tio) != 0)
    return fail("cannot set the pseudo-terminal to raw mode");
  return pair;
}

}  // namespace pty
