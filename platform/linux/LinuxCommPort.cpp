// The comm port on Linux terminals: the parts composed (see LinuxCommPort.h).
#include "platform/linux/LinuxCommPort.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <type_traits>
#include <utility>

#include "platform/linux/CommEvents.h"
#include "platform/linux/InputQueue.h"
#include "platform/linux/LineQuery.h"
#include "platform/linux/OutputDrain.h"
#include "platform/linux/PollWait.h"
#include "platform/linux/UucpLock.h"
#include "platform/linux/WriteSlot.h"

namespace platform {

using namespace comm;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

namespace {

class LinuxCommPort final : public CommPort {
 public:
  LinuxCommPort(const OpenedTty& tty, UucpLock lock, SteadyClock clock)
      : fd_(tty.fd),
        poll_(tty.wake_fd),
        modem_lines_(tty.modem_lines),
        pty_(IsPtySlave(tty.fd)),
        lock_(std::move(lock)),
        clock_(std::move(clock)),
        device_(tty.fd),
        query_(device_, mutex_, tty.counters, tty.modem_lines, clock_),
        dcb_(tty.dcb) {
    drain_.SetLine(dcb_.BaudRate, 10);
    query_.Start([this](const LineFinding& found, bool last) { Take(found, last); });
  }

  ~LinuxCommPort() override {
    {
      std::unique_lock lock(mutex_);
      query_.Stop(lock);
    }
    if (fd_ >= 0) {
      tty::Exclusive(fd_, false);
      close(fd_);
    }
  }

  std::uint32_t SetupComm(std::uint32_t in_queue, std::uint32_t /*out_queue*/) override {
    return IfOpen([&] {
      input_.SetCapacity(in_queue);
      return 0u;
    });
  }

  std::uint32_t GetCommState(CommDcb& dcb) override {
    return IfLive([&] {
      TtySettings tty;
      if (const int error = tty::GetSettings(fd_, tty)) return DeviceError(error);
      dcb = dcb_;
      TtyToDcb(tty, dcb);
      return 0u;
    });
  }

  std::uint32_t SetCommState(const CommDcb& dcb) override {
    return IfLive([&]() -> std::uint32_t {
      const tty::LineApplied line = tty::ApplyLine(fd_, dcb, !pty_);
      if (line.set) {
        // The drain's estimates follow the line as it runs.
        dcb_ = line.running;
        input_.Filter().Configure(line.marks, dcb.ErrorChar, (dcb.Flags & DCB_NULL) != 0);
        hardware_flow_ = line.hardware_flow;
        drain_.SetLine(dcb_.BaudRate, BitsPerChar(dcb));
      }
      return line.error != 0 ? DeviceError(line.error) : line.refused;
    });
  }

  std::uint32_t GetCommTimeouts(CommTimeouts& timeouts) override {
    return IfOpen([&] {
      timeouts = timeouts_;
      return 0u;
    });
  }

  // Reads never wait (the descriptor is non-blocking) and a write that has not drained
  // stays outstanding until the worker gives it up, so the timeouts are kept for the
  // record only.
  std::uint32_t SetCommTimeouts(const CommTimeouts& timeouts) override {
    return IfOpen([&] {
      timeouts_ = timeouts;
      return 0u;
    });
  }

  std::uint32_t SetCommMask(std::uint32_t mask) override {
    return IfOpen([&] {
      events_.Select(mask);
      Wake();
      return 0u;
    });
  }

  std::uint32_t WaitCommEvent(std::uint32_t& mask) override {
    return IfOpen([&]() -> std::uint32_t {
      if (events_.Busy()) return EBUSY;
      Check();
      return events_.Wait(mask);
    });
  }

  std::uint32_t ReadFile(void* buffer, std::uint32_t size, std::uint32_t& read) override {
    read = 0;
    return IfOpen([&] {
      // A read takes all it asks for, also what lies in the kernel beyond the queue's size.
      TakeInput(std::max<std::size_t>(input_.Capacity(), size));
      if (input_.Empty() && input_error_ != 0) return std::exchange(input_error_, 0);
      read = input_.Take(buffer, size);
      return 0u;
    });
  }

  std::uint32_t WriteFile(const void* data, std::uint32_t size, std::uint32_t& written) override {
    written = 0;
    return IfLive([&]() -> std::uint32_t {
      if (write_.Pending()) return EBUSY;
      write_.Start(data, size);
      Push();
      if (write_.Failed()) return write_.Forget();
      Wake();  // a waiting worker sees the write (or its end) at once
      if (!write_.Finished()) return kErrorIoPending;
      return write_.Collect(written);
    });
  }

  // The completion polls also answer after closing: how the operations ended.
  std::uint32_t GetOverlappedResult(CommSlot slot, std::uint32_t& transferred) override {
    std::lock_guard lock(mutex_);
    transferred = 0;
    switch (slot) {
      case CommSlot::Write:
        if (write_.Pending() && !closed_) Push();
        if (write_.Pending()) {
          transferred = write_.Transferred();
          return kErrorIoPending;
        }
        return write_.Collect(transferred);
      case CommSlot::Read:
        return 0;  // reads never stay outstanding
      case CommSlot::Status:
        if (events_.Waiting() && !closed_) Check();
        if (events_.Collect(transferred)) return 0;
        return events_.Waiting() ? kErrorIoIncomplete : 0;
    }
    return 0;
  }

  std::uint32_t ResetOverlapped(CommSlot slot) override {
    std::lock_guard lock(mutex_);
    if (slot == CommSlot::Write) write_.Reset();
    if (slot == CommSlot::Status) events_.Reset();
    return 0;
  }

  std::uint32_t WaitForSlots(std::initializer_list<CommSlot> slots,
                             std::uint32_t timeout_ms) override {
    std::unique_lock lock(mutex_);
    // The wait ends as the tick count reaches the deadline, not up to a millisecond later:
    // a cluster that is due at a tick is cut at that tick.
    const auto deadline = std::chrono::floor<milliseconds>(clock_()) + milliseconds(timeout_ms);
    for (;;) {
      if (!closed_) Check();
      std::uint32_t index = 0;
      for (CommSlot slot : slots) {
        if (Signalled(slot)) return index;
        ++index;
      }
      if (write_.Announce()) return kWaitTimeout;
      if (closed_) return kWaitTimeout;
      const auto now = clock_();
      nanoseconds timeout = deadline - now;
      if (timeout <= nanoseconds(0)) return kWaitTimeout;
      // Output draining is not a poll() condition; look again when it should be done.
      if (!gone_ && write_.Unsent().empty() && (drain_.Active() || write_.Pending()))
        timeout = std::min<nanoseconds>(timeout, drain_.Recheck(now));
      short events = 0;
      if (!gone_ && input_.Size() < input_.Capacity()) events |= POLLIN;
      if (!gone_ && write_.Pending() && !write_.Unsent().empty()) events |= POLLOUT;
      ++polling_;
      lock.unlock();
      const PollWait::Woke woke = poll_.Sleep(fd_, events, timeout);
      lock.lock();
      if (--polling_ == 0 && closed_) idle_.notify_all();
      if (woke.failed) return kWaitFailed;
      if (woke.wake) poll_.TakeWake();
      if (woke.hang_up) {
        // What arrived before the hang-up is still taken; then the device is given up.
        TakeInput(input_.Capacity());
        MarkGone(EIO);
      }
    }
  }

  // A failed poll leaves the caller's last values as they were.
  std::uint32_t ClearCommError(std::uint32_t& errors, CommStat& stat) override {
    return IfOpen([&]() -> std::uint32_t {
      if (const std::uint32_t error = TakeQueryError()) return error;
      if (const std::uint32_t error = Check()) return error;
      if (gone_) return gone_error_;
      std::uint32_t in_kernel = 0;
      std::uint32_t out_kernel = 0;
      if (const int error = tty::InputQueue(fd_, in_kernel)) return DeviceError(error);
      if (const int error = tty::OutputQueue(fd_, out_kernel)) return DeviceError(error);
      errors = std::exchange(errors_, 0);
      stat = CommStat{};
      stat.cbInQue = static_cast<std::uint32_t>(input_.Size() + in_kernel);
      stat.cbOutQue = static_cast<std::uint32_t>(write_.Unsent().size() + out_kernel);
      if (hardware_flow_ && modem_lines_ && !(query_.ModemStatus() & MS_CTS_ON))
        stat.Flags |= fCtsHold;
      return 0;
    });
  }

  std::uint32_t GetCommModemStatus(std::uint32_t& status) override {
    return IfOpen([&]() -> std::uint32_t {
      if (!modem_lines_) {
        status = kEmulatedModemStatus;
        return 0;
      }
      if (gone_) return gone_error_;
      if (const std::uint32_t error = TakeQueryError()) return error;
      status = query_.ModemStatus();
      return 0;
    });
  }

  std::uint32_t EscapeCommFunction(std::uint32_t function) override {
    return IfOpen([&]() -> std::uint32_t {
      // The lines of a device that has gone are down already.
      if (gone_) return function == CLRDTR || function == CLRRTS ? 0 : gone_error_;
      switch (function) {
        case SETRTS:
        case CLRRTS:
        case SETDTR:
        case CLRDTR:
          return modem_lines_ ? Checked(tty::SetOutputLine(fd_, function)) : 0;
        case SETXOFF:
        case SETXON:
          return Checked(tty::FlowControl(fd_, function == SETXON));
        case SETBREAK:
        case CLRBREAK:
          return Break(function == SETBREAK);
        default:
          return EINVAL;
      }
    });
  }

  std::uint32_t SetCommBreak() override {
    return IfLive([&] { return Break(true); });
  }

  std::uint32_t ClearCommBreak() override {
    return IfLive([&] { return Break(false); });
  }

  std::uint32_t PurgeComm(std::uint32_t flags) override {
    return IfOpen([&]() -> std::uint32_t {
      if ((flags & PURGE_TXABORT) && write_.Abort()) Wake();
      if (flags & PURGE_RXCLEAR) input_.Clear();
      // Nothing is left to purge on a device that has gone.
      if (gone_) return 0;
      if (flags & PURGE_TXCLEAR) {
        std::uint32_t out_kernel = 0;
        if (const int error = tty::OutputQueue(fd_, out_kernel)) return DeviceError(error);
        // An empty output queue has nothing to discard; flushing it anyway would throw away
        // what a pseudo-terminal's other side has not read yet. A UART's transmitter FIFO
        // still sends for a while after the drain (a pseudo-terminal has none).
        if (out_kernel != 0) {
          if (const int error = tty::FlushOutput(fd_)) return DeviceError(error);
        } else if (!pty_) {
          PollWait::Pause(drain_.FifoLeft(clock_()));
        }
      }
      if (flags & PURGE_RXCLEAR) return Checked(tty::FlushInput(fd_));
      return 0;
    });
  }

  std::uint32_t CloseHandle() override {
    return IfOpen([&](std::unique_lock<std::mutex>& lock) -> std::uint32_t {
      closed_ = true;
      events_.End();
      write_.Abort();
      Wake();
      // A wait sleeping in poll() returns at once, and a line query ends with its request;
      // only then may the descriptor go.
      query_.Stop(lock);
      idle_.wait(lock, [&] { return polling_ == 0; });
      if (!gone_) tty::Exclusive(fd_, false);
      const int r = close(fd_);
      fd_ = -1;
      lock_.Release();
      // Closing a device that has gone has nothing left to fail on.
      return r == 0 || gone_ ? 0 : static_cast<std::uint32_t>(errno);
    });
  }

 private:
  // The one guard of the calls on an open port: the mutex, and EBADF once it is closed. A
  // call may take the lock (to release it while it waits).
  template <class Call>
  std::uint32_t IfOpen(Call&& call) {
    std::unique_lock lock(mutex_);
    if (closed_) return EBADF;
    if constexpr (std::is_invocable_v<Call&, std::unique_lock<std::mutex>&>)
      return call(lock);
    else
      return call();
  }

  // The same for the calls that ask the device: what a device that has gone gave.
  template <class Call>
  std::uint32_t IfLive(Call&& call) {
    return IfOpen([&]() -> std::uint32_t { return gone_ ? gone_error_ : call(); });
  }

  void Wake() { poll_.Wake(); }

  // The error of a failed device call; an error that says the device has gone gives it up.
  std::uint32_t DeviceError(int error) {
    if (Vanished(error)) MarkGone(error);
    return static_cast<std::uint32_t>(error);
  }

  // The result of a device call: 0, or its error as DeviceError() takes it.
  std::uint32_t Checked(int error) { return error == 0 ? 0 : DeviceError(error); }

  void MarkGone(int error) {
    if (gone_) return;
    gone_ = true;
    gone_error_ = static_cast<std::uint32_t>(error);
    if (write_.Pending()) {
      // A device that restarts as soon as it has taken its last acknowledgement must not
      // turn that write into a failure (a second, wrong verdict): what the driver took is
      // counted as sent, and the loss of the line is reported once by the status poll.
      if (write_.Unsent().empty())
        write_.Finish();
      else
        write_.Fail(gone_error_);
    }
    drain_.Lost();
    query_.End();
  }

  bool Signalled(CommSlot slot) const {
    if (slot == CommSlot::Status) return events_.Done();
    return slot == CommSlot::Write && write_.Ended();
  }

  // Hands as much of the outstanding write to the kernel as it takes now; the write is
  // done once all of it has also left the kernel's output queue.
  void Push() {
    if (!write_.Pending()) return;
    if (gone_) return write_.Fail(gone_error_);
    while (!write_.Unsent().empty()) {
      const ssize_t n = ::write(fd_, write_.Unsent().data(), write_.Unsent().size());
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) break;
        return write_.Fail(DeviceError(errno));
      }
      if (n == 0) break;
      write_.Sent(static_cast<std::uint32_t>(n));
      drain_.Took(static_cast<std::uint32_t>(n), clock_());
    }
    if (!write_.Unsent().empty()) return;
    if (const std::uint32_t error = LookAtOutput()) {
      if (write_.Pending()) write_.Fail(error);
      return;
    }
    if (!drain_.Active()) write_.Finish();
  }

  // Asks the kernel's output queue when the drain wants it; its emptying is EV_TXEMPTY.
  std::uint32_t LookAtOutput() {
    if (!drain_.AskNow(clock_())) return 0;
    std::uint32_t queued = 0;
    if (const int error = tty::OutputQueue(fd_, queued)) return DeviceError(error);
    if (drain_.Answer(queued, clock_())) events_.Record(EV_TXEMPTY);
    return 0;
  }

  std::uint32_t Break(bool on) {
    const int error = tty::Break(fd_, on);
    if (error == 0 || (!modem_lines_ && Unsupported(error))) return 0;
    return DeviceError(error);
  }

  // Moves what the kernel holds into the queue, until the queue holds `limit` bytes.
  void TakeInput(std::size_t limit) {
    if (gone_) return;
    std::uint32_t events = 0;
    const int error = input_.Fill(fd_, limit, dcb_.EvtChar, events);
    events_.Record(events);
    // A device that has gone is reported once, by the status poll.
    if (error == 0) return;
    const std::uint32_t failed = DeviceError(error);
    if (!gone_) input_error_ = failed;
  }

  // What a request of the line query found (on its thread, with the mutex held): events
  // and line errors for the worker; a failure is handed to the worker's next status poll.
  void Take(const LineFinding& found, bool last) {
    errors_ |= found.errors;
    events_.Record(found.events);
    if (found.error != 0) {
      const std::uint32_t error = DeviceError(found.error);
      // A device that has gone is reported by every call from now on, not by this one.
      if (!gone_) query_error_ = error;
    }
    // The worker may be asleep in poll(): what ended its event wait must wake it.
    if (last && !closed_ && events_.Deliver()) Wake();
  }

  std::uint32_t TakeQueryError() {
    if (gone_) return gone_error_;
    return std::exchange(query_error_, 0);
  }

  // Brings the queue, the event state and the outstanding write up to date from what the
  // kernel knows; asks the device nothing. Returns the error of a failed read, if any.
  std::uint32_t Check() {
    std::uint32_t error = 0;
    TakeInput(input_.Capacity());
    if (input_error_ != 0 && input_.Empty()) error = std::exchange(input_error_, 0);
    if (!gone_) {
      if (write_.Pending())
        Push();
      else if (const std::uint32_t output_error = LookAtOutput(); error == 0)
        error = output_error;
    }
    events_.Deliver();
    return error;
  }

  std::mutex mutex_;
  std::condition_variable idle_;  // CloseHandle waits here for sleeping waits to return
  int fd_;
  PollWait poll_;  // the sleep of a wait, and its wake descriptor
  const bool modem_lines_;
  const bool pty_;
  UucpLock lock_;  // the lock file other serial programs see while the port is open
  const SteadyClock clock_;
  bool closed_ = false;
  // The device has gone; `gone_error_` is what every further request of it would give.
  bool gone_ = false;
  std::uint32_t gone_error_ = 0;
  int polling_ = 0;

  TtyLineDevice device_;
  LineQuery query_;  // stopped before the descriptor closes
  std::uint32_t query_error_ = 0;
  std::uint32_t errors_ = 0;

  CommDcb dcb_;
  CommTimeouts timeouts_;
  bool hardware_flow_ = false;
  InputQueue input_;
  std::uint32_t input_error_ = 0;
  CommEvents events_;
  WriteSlot write_;
  OutputDrain drain_;
};

}  // namespace

std::shared_ptr<CommPort> MakeLinuxCommPort(const OpenedTty& tty, UucpLock lock,
                                            SteadyClock clock) {
  return std::make_shared<LinuxCommPort>(tty, std::move(lock), std::move(clock));
}

}  // namespace platform
