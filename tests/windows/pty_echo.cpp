// The other side of a line for the Windows comm-port tests under Wine: a pseudo-terminal
// whose master sends back every byte it reads. Prints the slave's path as its first line,
// then echoes until its standard input ends. A slave descriptor is kept open, so that the
// master never sees the line hang up while Wine closes and reopens the port.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/PtyPair.h"

int main() {
  std::string error;
  const pty::Pair line = pty::Open({.close_on_exec = true}, error);
  if (!line) {
    std::fprintf(stderr, "pty_echo: %s\n", error.c_str());
    return 1;
  }
  const int master = line.Master();
  std::printf("%s\n", line.SlavePath().c_str());
  std::fflush(stdout);
  char buffer[4096];
  for (;;) {
    pollfd fds[2] = {{master, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (fds[1].revents != 0) {
      const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0) return 0;
    }
    if (fds[0].revents & POLLIN) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return 0;
      for (ssize_t done = 0; done < n;) {
        const ssize_t w = write(master, buffer + done, static_cast<std::size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return 1;
        done += w;
      }
    }
  }
}
