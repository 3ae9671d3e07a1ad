// The Linux comm ports' factory: opens terminals, exclusively, after the lock files of
// other serial programs.
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/linux/LinuxCommPort.h"
#include "platform/linux/UucpLock.h"

namespace platform {

namespace {

std::uint32_t Errno() {
  return static_cast<std::uint32_t>(errno);
}

class LinuxCommPortFactory final : public CommPortFactory {
 public:
  LinuxCommPortFactory(std::string lock_dir, SteadyClock clock)
      : lock_dir_(std::move(lock_dir)), clock_(OrRealClock(std::move(clock))) {}

  std::shared_ptr<CommPort> Open(const std::string& path, std::uint32_t& error) override {
    error = 0;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return Fail(error, Errno());
    // Only character devices are opened at all: opening other files can block or have
    // side effects, and none of them is a serial line.
    if (S_ISDIR(st.st_mode)) return Fail(error, EISDIR);
    if (!S_ISCHR(st.st_mode)) return Fail(error, ENOTTY);
    // Other serial programs are asked before the device is touched: opening it already
    // raises DTR, which restarts many devices.
    UucpLock lock;
    if (!lock_dir_.empty()) {
      if (const std::uint32_t busy = lock.Acquire(lock_dir_, path)) return Fail(error, busy);
    }

    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Fail(error, Errno());
    TtySettings tty;
    if (tty::GetSettings(fd, tty) != 0) return Fail(error, ENOTTY, fd);
    // TIOCEXCL keeps other users out, but not root; the lock keeps out every program that
    // opens ports this way, root included.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
      return Fail(error, errno == EWOULDBLOCK ? EBUSY : Errno(), fd);
    if (const int e = tty::Exclusive(fd, true))
      return Fail(error, static_cast<std::uint32_t>(e), fd);
    const int wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd < 0) {
      const std::uint32_t e = Errno();
      tty::Exclusive(fd, false);
      return Fail(error, e, fd);
    }
    const bool modem_lines = tty::HasModemLines(fd);
    const bool counters = tty::HasCounters(fd);
    CommDcb dcb;
    TtyToDcb(tty, dcb);
    return MakeLinuxCommPort({fd, wake_fd, modem_lines, counters, dcb}, std::move(lock), clock_);
  }

 private:
  const std::string lock_dir_;
  const SteadyClock clock_;

  static std::shared_ptr<CommPort> Fail(std::uint32_t& error, std::uint32_t code, int fd = -1) {
    if (fd >= 0) close(fd);
    error = code;
    return nullptr;
  }
};

}  // namespace

std::unique_ptr<CommPortFactory> MakeLinuxCommPorts(const std::string& lock_dir,
                                                    SteadyClock clock) {
  return std::make_unique<LinuxCommPortFactory>(lock_dir, std::move(clock));
}

CommPortFactory& SystemCommPorts() {
  static LinuxCommPortFactory factory(kUucpLockDir, {});
  return factory;
}

}  // namespace platform
