// The line query: counters every period, modem lines when they changed or are due.
#include "platform/linux/LineQuery.h"

namespace platform {

using namespace comm;

namespace {

// The events and line errors between two readings of the counters.
LineFinding Compare(const LineCounters& was, const LineCounters& now) {
  LineFinding found;
  if (now.frame != was.frame) found.errors |= CE_FRAME;
  if (now.overrun != was.overrun || now.buf_overrun != was.buf_overrun) found.errors |= CE_OVERRUN;
  if (now.parity != was.parity) found.errors |= CE_RXPARITY;
  if (now.brk != was.brk) {
    found.errors |= CE_BREAK;
    found.events |= EV_BREAK;
  }
  // Break raises EV_BREAK, not EV_ERR; frame, overrun and parity changes raise EV_ERR.
  if (now.frame != was.frame || now.overrun != was.overrun || now.buf_overrun != was.buf_overrun ||
      now.parity != was.parity)
    found.events |= EV_ERR;
  if (now.cts != was.cts) found.events |= EV_CTS;
  if (now.dsr != was.dsr) found.events |= EV_DSR;
  if (now.rng != was.rng) found.events |= EV_RING;
  if (now.dcd != was.dcd) found.events |= EV_RLSD;
  return found;
}

bool LinesChanged(const LineCounters& was, const LineCounters& now) {
  return now.cts != was.cts || now.dsr != was.dsr || now.rng != was.rng || now.dcd != was.dcd;
}

// The events of a change of the modem lines.
std::uint32_t LineEvents(std::uint32_t was, std::uint32_t now) {
  // XOR keeps the bits that differ: CTS on before and DSR on now gives EV_CTS and EV_DSR.
  const std::uint32_t changed = now ^ was;
  std::uint32_t events = 0;
  if (changed & MS_CTS_ON) events |= EV_CTS;
  if (changed & MS_DSR_ON) events |= EV_DSR;
  if (changed & MS_RING_ON) events |= EV_RING;
  if (changed & MS_RLSD_ON) events |= EV_RLSD;
  return events;
}

}  // namespace

LineQuery::LineQuery(LineDevice& device, std::mutex& mutex, bool counters, bool modem_lines,
                     SteadyClock clock)
    : device_(device),
      mutex_(mutex),
      counters_(counters),
      modem_lines_(modem_lines),
      clock_(std::move(clock)) {
  if (counters_) device_.Counters(count_);
  if (modem_lines_) device_.ModemLines(modem_);
  // With equal baselines, the first query reads the lines only on a counted change or after
  // kModemRefresh.
  count_seen_lines_ = count_;
  lines_read_at_ = std::chrono::floor<std::chrono::milliseconds>(clock_());
}

LineQuery::~LineQuery() {
  if (thread_.joinable()) thread_.join();
}

void LineQuery::Start(Take take) {
  // With nothing to ask, no thread starts, so the destructor and Stop find nothing to join.
  if (!counters_ && !modem_lines_) return;
  take_ = std::move(take);
  thread_ = std::thread([this] { Loop(); });
}

void LineQuery::Loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait_for(lock, kPeriod, [&] { return stop_ || ended_; });
    if (stop_ || ended_) return;
    Query(lock, clock_(), take_);
  }
}

void LineQuery::Query(std::unique_lock<std::mutex>& lock, TimePoint now, const Take& take) {
  const Tick tick = std::chrono::floor<std::chrono::milliseconds>(now);
  LineCounters count = count_;
  int error = 0;
  if (counters_) {
    // The mutex is released during the request so the owner's calls do not wait on a slow device.
    lock.unlock();
    error = device_.Counters(count);
    lock.lock();
  }
  LineFinding found;
  if (error != 0) {
    found.error = error;
  } else if (counters_) {
    found = Compare(count_, count);
    // The baseline moves only on success, so after a failed read the next comparison covers both
    // periods.
    count_ = count;
  }
  // stop_ is checked again because Stop may have run while the lock was released. With the lines
  // last read at tick 1000, a query at 1999 skips them unless the counters moved, and one at 2000
  // reads them.
  const bool ask_lines = error == 0 && !stop_ && modem_lines_ &&
                         (!counters_ || LinesChanged(count_seen_lines_, count) ||
                          tick - lines_read_at_ >= kModemRefresh);
  if (!ask_lines) return take(found, true);
  // The counters' finding goes out first, not marked last, so the owner has it before the slower
  // line request.
  take(found, false);
  // These are set before the request, so with counters a failed read is not retried until the
  // counters change again or kModemRefresh passes.
  lines_read_at_ = tick;
  count_seen_lines_ = count;
  std::uint32_t status = 0;
  lock.unlock();
  error = device_.ModemLines(status);
  lock.lock();
  found = LineFinding{};
  if (error != 0) {
    found.error = error;
  } else {
    found.events = LineEvents(modem_, status);
    modem_ = status;
  }
  take(found, true);
}

void LineQuery::End() {
  ended_ = true;
  wake_.notify_all();
}

void LineQuery::Stop(std::unique_lock<std::mutex>& lock) {
  stop_ = true;
  wake_.notify_all();
  // The join happens unlocked because the thread must retake the mutex to finish its query.
  if (!thread_.joinable()) return;
  lock.unlock();
  thread_.join();
  lock.lock();
}

}  // namespace platform
