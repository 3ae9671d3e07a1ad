// The terminal line as the kernel shows it: the pure translations between the line
// description and the terminal settings (termios2), the received-byte filter, the modem-bit
// conversion, and thin wrappers of the ioctl requests the comm port makes. The pure pieces
// are tested without a device; the wrappers only call the kernel.
//
// Thread safety: the functions keep no state and may be called from any thread; a wrapper
// is as safe as its request on the descriptor. A TtyInputFilter belongs to one thread at a
// time (the comm port uses it under its mutex).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/CommPort.h"

namespace platform {

// The fields of the kernel's termios2 record that the line description decides. The flag
// words use the kernel's bit values.
struct TtySettings {
  std::uint32_t iflag = 0;
  std::uint32_t oflag = 0;
  std::uint32_t cflag = 0;
  std::uint32_t lflag = 0;
  std::uint32_t ispeed = 0;
  std::uint32_t ospeed = 0;
  std::uint8_t vstart = 0;
  std::uint8_t vstop = 0;
};

// Raw 8-bit line with the DCB's speed (any rate, as a custom speed), size, parity (mark and
// space too), stop bits and flow control. Returns EINVAL for what the terminal layer cannot
// do, as a serial driver refuses a line description it cannot carry out: 4 data bits, 1.5
// stop bits other than with 5 data bits, 2 stop bits with 5 data bits, DSR/DTR handshake,
// DSR sensitivity, RTS toggling, rate 0.
std::uint32_t DcbToTty(const CommDcb& dcb, TtySettings& tty);

// The line description a terminal's settings stand for (speed, size, parity, stop bits and
// flow control; the fields the terminal does not know stay as they are in `dcb`).
void TtyToDcb(const TtySettings& tty, CommDcb& dcb);

// The rate a line really runs at when `requested` was asked for: with a base clock (the
// driver's baud_base, as a UART has) the base divided by the nearest whole divisor, which
// read-back alone does not show (an 8250 runs 56000 as 57600); without one, the rate the
// driver reports back.
std::uint32_t RunningRate(std::uint32_t requested, std::uint32_t baud_base,
                          std::uint32_t read_back);

// Whether the driver took what was asked: size, parity and stop bits as requested and the
// rate within 2% (the tolerance of an asynchronous line), judged by the read-back settings
// and, where there is one, the base clock.
bool LineTaken(const TtySettings& wanted, const TtySettings& got, std::uint32_t baud_base);

// Bits on the line per character: start bit, data bits, parity bit, stop bits (1.5 count
// as 2).
std::uint32_t BitsPerChar(const CommDcb& dcb);

// What the driver does to received bytes before queueing them: undoes the kernel's marking
// of bytes received with a parity or framing error (0xFF 0x00 c; a real 0xFF arrives as
// 0xFF 0xFF), replacing such a byte by the error character, and drops zero bytes when asked.
// A mark split across two reads is completed by the next one.
class TtyInputFilter {
 public:
  void Configure(bool marks, char error_char, bool strip_nulls);
  void Reset() { state_ = State::Plain; }
  // Appends the decoded bytes to `out`.
  void Decode(const char* raw, std::size_t size, std::string& out);

 private:
  enum class State { Plain, Mark, MarkZero };
  void Put(char c, std::string& out) const;
  bool marks_ = false;
  char error_char_ = 0;
  bool strip_nulls_ = false;
  State state_ = State::Plain;
};

// What a ready device shows on a line without modem signals.
inline constexpr std::uint32_t kEmulatedModemStatus =
    comm::MS_CTS_ON | comm::MS_DSR_ON | comm::MS_RLSD_ON;

// The MS_ bits of the kernel's TIOCM_ modem-line bits.
std::uint32_t ModemBits(int tiocm);

// The driver's interrupt counters (TIOCGICOUNT): line errors and modem-line changes.
struct LineCounters {
  int cts = 0, dsr = 0, rng = 0, dcd = 0;
  int frame = 0, overrun = 0, parity = 0, brk = 0, buf_overrun = 0;
  bool operator==(const LineCounters&) const = default;
};

// An error that says the device does not implement a request at all (as opposed to one
// that failed).
bool Unsupported(int error);
// An error that says the device itself has gone (unplugged, re-enumerated, the other side
// of a pseudo-terminal closed).
bool Vanished(int error);
// Unix98 pseudo-terminal slaves ignore line settings and have no transmitter.
bool IsPtySlave(int fd);

// The requests. Each returns 0 or the errno of the failed request.
namespace tty {
// TCGETS2, as the line record.
int GetSettings(int fd, TtySettings& settings);
// TCGETS2, the record's fields replaced (reads never wait: VMIN and VTIME 0), TCSETS2.
int SetSettings(int fd, const TtySettings& settings);
// What setting a line description did (ApplyLine).
struct LineApplied {
  bool set = false;            // the settings reached the terminal
  bool marks = false;          // received bytes with errors come marked (PARMRK)
  bool hardware_flow = false;  // CRTSCTS
  CommDcb running;             // the line as it runs, where it was set
  std::uint32_t refused = 0;   // EINVAL: not to be carried out, or not taken by the driver
  int error = 0;               // the errno of a failed request
};
// Sets the line `dcb` describes and, with `read_back` (a driver that carries settings out,
// not a pseudo-terminal), reads back whether the driver took it; where it did not, the
// line runs as the driver set it (at the rate it really runs).
LineApplied ApplyLine(int fd, const CommDcb& dcb, bool read_back);
// The driver's base clock (TIOCGSERIAL), 0 where it has none or does not tell.
std::uint32_t BaudBase(int fd);
int InputQueue(int fd, std::uint32_t& bytes);   // FIONREAD
int OutputQueue(int fd, std::uint32_t& bytes);  // TIOCOUTQ
int Counters(int fd, LineCounters& counters);   // TIOCGICOUNT
int ModemLines(int fd, std::uint32_t& bits);    // TIOCMGET, as MS_ bits
// DTR or RTS (SETDTR, CLRDTR, SETRTS, CLRRTS) with TIOCMBIS / TIOCMBIC.
int SetOutputLine(int fd, std::uint32_t function);
int FlowControl(int fd, bool on);  // TCXONC: TCOON or TCOOFF
int Break(int fd, bool on);        // TIOCSBRK / TIOCCBRK
int FlushOutput(int fd);           // TCFLSH TCOFLUSH
int FlushInput(int fd);            // TCFLSH TCIFLUSH
// Whether the device implements TIOCMGET, TIOCGICOUNT (a failure other than "not
// implemented" counts as implemented).
bool HasModemLines(int fd);
bool HasCounters(int fd);
// TIOCEXCL / TIOCNXCL.
int Exclusive(int fd, bool on);
}  // namespace tty

}  // namespace platform
