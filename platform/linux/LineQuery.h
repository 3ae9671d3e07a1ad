// The line query of a comm port: a thread that asks the device for its interrupt counters
// (TIOCGICOUNT) every kPeriod and for its modem lines (TIOCMGET) when the counters show a
// line change, or once per kModemRefresh for drivers that do not count line changes, and
// what it found: the modem lines as last read, and per request the events (EV_ bits) and
// line errors (CE_ bits) that turned up. On a USB adapter each request is a control
// transfer of about a millisecond, so the port's own calls never make one: they take what
// this found.
//
// The device is reached through LineDevice, so that a test can give it a fake one, and the
// time comes in as an argument (Query) or from the injected clock (the thread), so that its
// decisions are tested without a device and without sleeping.
//
// Thread safety: the owner's mutex guards the query. Its thread holds that mutex except
// while it sleeps and while a request is out; the owner calls Query(), End(), Stop() and
// ModemStatus() with it held, and `take` runs with it held. Only the constructor runs
// without it (nothing else runs yet).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/linux/SteadyClock.h"
#include "platform/linux/TtyLine.h"

namespace platform {

// The two requests of a line query; each returns 0 or an errno.
class LineDevice {
 public:
  virtual ~LineDevice() = default;
  virtual int Counters(LineCounters& counters) = 0;
  virtual int ModemLines(std::uint32_t& status) = 0;  // MS_ bits
};

// The two requests on a terminal's descriptor, which stays open until the query has
// stopped.
class TtyLineDevice final : public LineDevice {
 public:
  explicit TtyLineDevice(int fd) : fd_(fd) {}
  int Counters(LineCounters& counters) override { return tty::Counters(fd_, counters); }
  int ModemLines(std::uint32_t& status) override { return tty::ModemLines(fd_, status); }

 private:
  const int fd_;
};

// What one request found.
struct LineFinding {
  std::uint32_t events = 0;  // EV_ bits, before any event mask
  std::uint32_t errors = 0;  // CE_ bits
  int error = 0;             // the errno of a failed request
  bool operator==(const LineFinding&) const = default;
};

class LineQuery {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Gets what a request found, as soon as it is known; `last` with the final one of a query.
  using Take = std::function<void(const LineFinding& found, bool last)>;

  // The line is asked this often: as often as the worker's idle passes look at it, so a
  // change shows as soon, and each query costs the thread a wake-up of its own.
  static constexpr std::chrono::milliseconds kPeriod{75};
  // Drivers that do not count modem line changes still have their lines read this often.
  static constexpr std::chrono::milliseconds kModemRefresh{1000};

  // Asks the counters and the modem lines once (those the device has) for a start.
  LineQuery(LineDevice& device, std::mutex& mutex, bool counters, bool modem_lines,
            SteadyClock clock);
  ~LineQuery();  // the owner has called Stop()
  LineQuery(const LineQuery&) = delete;
  LineQuery& operator=(const LineQuery&) = delete;

  // Starts the thread, where there is anything to ask (a pseudo-terminal has nothing): a
  // Query() every kPeriod until End() or Stop().
  void Start(Take take);
  // One query at `now`: the counters, then the modem lines when they are due. `lock` holds
  // the owner's mutex; it is released during each request.
  void Query(std::unique_lock<std::mutex>& lock, TimePoint now, const Take& take);
  // The device has gone: the thread asks nothing more.
  void End();
  // Ends the thread and waits for a request that is out (`lock` released meanwhile).
  void Stop(std::unique_lock<std::mutex>& lock);
  // The modem lines (MS_ bits) as last read; a ready device's until then.
  std::uint32_t ModemStatus() const { return modem_; }

 private:
  using Tick = std::chrono::time_point<std::chrono::steady_clock, std::chrono::milliseconds>;
  void Loop();

  LineDevice& device_;
  std::mutex& mutex_;
  const bool counters_;
  const bool modem_lines_;
  const SteadyClock clock_;
  Take take_;
  LineCounters count_;
  // The counters when the modem lines were last read.
  LineCounters count_seen_lines_;
  std::uint32_t modem_ = kEmulatedModemStatus;
  Tick lines_read_at_;
  bool stop_ = false;
  bool ended_ = false;
  std::condition_variable wake_;
  std::thread thread_;  // joined before the device goes
};

}  // namespace platform
