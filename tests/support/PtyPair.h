// A pseudo-terminal pair: the master plays the device, the slave's path is the port the
// flasher opens. Shared by the tests, the device simulator and the benchmarks (Linux).
#pragma once

#include <string>

namespace pty {

struct Options {
  // O_CLOEXEC on both sides, for programs that start others.
  bool close_on_exec = false;
  bool nonblocking_master = false;
  // A slave descriptor of our own: the component closing the port then never hangs up
  // the master. Without it only the master and the slave's path are kept.
  bool keep_slave = true;
  // The kept slave in raw mode (no echo, no line editing, no translation, 8 bits), so
  // that bytes pass unchanged before the port's user sets its own line settings.
  bool raw = true;
};

// Owns both descriptors; moves, never copies. Empty (false) when opening failed.
class Pair {
 public:
  Pair() = default;
  ~Pair() { Close(); }
  Pair(Pair&& other) noexcept;
  Pair& operator=(Pair&& other) noexcept;
  Pair(const Pair&) = delete;
  Pair& operator=(const Pair&) = delete;

  explicit operator bool() const { return master_ >= 0; }
  int Master() const { return master_; }
  // -1 without Options::keep_slave.
  int Slave() const { return slave_; }
  const std::string& SlavePath() const { return path_; }

  // The device goes away: the master closes, which hangs up the slave.
  void CloseMaster();
  void Close();

 private:
  friend Pair Open(const Options&, std::string&);
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// Opens a pair as `options` say. On failure: an empty pair, and in `error` what failed.
Pair Open(const Options& options, std::string& error);

}  // namespace pty
