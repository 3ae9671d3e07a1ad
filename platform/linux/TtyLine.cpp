// The terminal line: translations, the received-byte filter and the ioctl wrappers.
#include "platform/linux/TtyLine.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>

namespace platform {

using namespace comm;

namespace {

// Pairs a fixed-speed code of the cflag with its rate, for reading back settings that do not use
// BOTHER.
struct StandardRate {
  std::uint32_t code;
  std::uint32_t rate;
};
constexpr StandardRate kStandardRates[] = {
    {B0, 0},           {B50, 50},         {B75, 75},         {B110, 110},         {B134, 134},
    {B150, 150},       {B200, 200},       {B300, 300},       {B600, 600},         {B1200, 1200},
    {B1800, 1800},     {B2400, 2400},     {B4800, 4800},     {B9600, 9600},       {B19200, 19200},
    {B38400, 38400},   {B57600, 57600},   {B115200, 115200}, {B230400, 230400},   {B460800, 460800},
    {B500000, 500000}, {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000},
};

// Checks that the rate is within 2% of the request, as diff*50 <= requested. For 115200 the limit
// is 2304, so 117647 (diff 2447) fails. The 64-bit diff keeps the product from overflowing.
bool WithinTolerance(std::uint32_t rate, std::uint32_t requested) {
  const std::uint64_t diff = rate > requested ? rate - requested : requested - rate;
  return diff * 50 <= requested;
}

// The one conversion of the kernel's record into the line record.
TtySettings FromTermios(const termios2& t) {
  // Only these fields reach TtySettings; the rest of termios2 stays with the kernel.
  return {t.c_iflag,  t.c_oflag,  t.c_cflag,      t.c_lflag,
          t.c_ispeed, t.c_ospeed, t.c_cc[VSTART], t.c_cc[VSTOP]};
}

int Result(int r) {
  // errno is read only on failure, where the ioctl set it.
  return r == 0 ? 0 : errno;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Line description <-> terminal settings

std::uint32_t DcbToTty(const CommDcb& dcb, TtySettings& tty) {
  // Every check runs before tty is written, so a refused description leaves it untouched.
  const std::uint32_t dtr = dcb.Flags & DCB_DTR_CONTROL_MASK;
  const std::uint32_t rts = dcb.Flags & DCB_RTS_CONTROL_MASK;
  if (dcb.BaudRate == 0) return EINVAL;
  if (dcb.ByteSize < 5 || dcb.ByteSize > 8) return EINVAL;
  if (dcb.Parity > SPACEPARITY) return EINVAL;
  if (dcb.StopBits > TWOSTOPBITS) return EINVAL;
  // A UART gives 1.5 stop bits only at 5 data bits, where "two" stop bits mean 1.5.
  if (dcb.StopBits == ONE5STOPBITS && dcb.ByteSize != 5) return EINVAL;
  if (dcb.StopBits == TWOSTOPBITS && dcb.ByteSize == 5) return EINVAL;
  // DSR flow, DSR sensitivity, DTR handshake, the DTR mask's full value and RTS toggle have no
  // terminal setting here and are refused.
  if ((dcb.Flags & (DCB_OUTX_DSR_FLOW | DCB_DSR_SENSITIVITY)) || dtr == DCB_DTR_CONTROL_HANDSHAKE ||
      dtr == DCB_DTR_CONTROL_MASK || rts == DCB_RTS_CONTROL_TOGGLE)
    return EINVAL;

  // Starting from zero leaves oflag and lflag empty: no output processing, no echo, no canonical
  // mode and no signal characters.
  tty = TtySettings{};
  static constexpr std::uint32_t kSizes[] = {CS5, CS6, CS7, CS8};
  // ByteSize was checked to be 5..8, so the index is 0..3. BOTHER for output, and shifted by
  // IBSHIFT for input, makes the kernel take ispeed and ospeed as plain rates.
  tty.cflag = CREAD | CLOCAL | kSizes[dcb.ByteSize - 5] | BOTHER | (BOTHER << IBSHIFT);
  // Both 1.5 and two stop bits set CSTOPB; at 5 data bits the UART makes it 1.5.
  if (dcb.StopBits != ONESTOPBIT) tty.cflag |= CSTOPB;
  switch (dcb.Parity) {
    case ODDPARITY:
      tty.cflag |= PARENB | PARODD;
      break;
    case EVENPARITY:
      tty.cflag |= PARENB;
      break;
    // CMSPAR turns odd/even into a fixed parity bit: with PARODD it is mark, without it space.
    case MARKPARITY:
      tty.cflag |= PARENB | CMSPAR | PARODD;
      break;
    case SPACEPARITY:
      tty.cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  // The terminal layer couples both directions of hardware flow control.
  if ((dcb.Flags & DCB_OUTX_CTS_FLOW) || rts == DCB_RTS_CONTROL_HANDSHAKE) tty.cflag |= CRTSCTS;
  tty.ispeed = tty.ospeed = dcb.BaudRate;

  // Breaks are counted, not queued as zero bytes. Without error replacement a byte with a
  // parity error is queued as received; with it, the kernel marks the byte for the filter.
  tty.iflag = IGNBRK;
  if ((dcb.Flags & DCB_PARITY) && (dcb.Flags & DCB_ERROR_CHAR)) tty.iflag |= INPCK | PARMRK;
  if (dcb.Flags & DCB_OUTX) tty.iflag |= IXON;
  if (dcb.Flags & DCB_INX) tty.iflag |= IXOFF;
  // The XON/XOFF characters are stored even when software flow control is off.
  tty.vstart = static_cast<std::uint8_t>(dcb.XonChar);
  tty.vstop = static_cast<std::uint8_t>(dcb.XoffChar);
  return 0;
}

void TtyToDcb(const TtySettings& tty, CommDcb& dcb) {
  // Example: a cflag with B9600 in CBAUD gives 9600. A code missing from the table leaves BaudRate
  // as it was.
  if ((tty.cflag & CBAUD) == BOTHER) {
    dcb.BaudRate = tty.ospeed;
  } else {
    for (const auto& r : kStandardRates)
      if ((tty.cflag & CBAUD) == r.code) dcb.BaudRate = r.rate;
  }
  // CS8 and any unlisted size read as 8.
  switch (tty.cflag & CSIZE) {
    case CS5:
      dcb.ByteSize = 5;
      break;
    case CS6:
      dcb.ByteSize = 6;
      break;
    case CS7:
      dcb.ByteSize = 7;
      break;
    default:
      dcb.ByteSize = 8;
      break;
  }
  // Mirrors DcbToTty: CSTOPB at 5 data bits reads back as 1.5.
  if (tty.cflag & CSTOPB)
    dcb.StopBits = dcb.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
  else
    dcb.StopBits = ONESTOPBIT;
  if (!(tty.cflag & PARENB))
    dcb.Parity = NOPARITY;
  else if (tty.cflag & CMSPAR)
    dcb.Parity = (tty.cflag & PARODD) ? MARKPARITY : SPACEPARITY;
  else
    dcb.Parity = (tty.cflag & PARODD) ? ODDPARITY : EVENPARITY;
  // The flow bits are cleared before being set from the terminal, so flow control that is off
  // reads as off. Other Flags bits, such as DTR control and parity checking, keep the caller's
  // values.
  dcb.Flags &= ~(DCB_OUTX_CTS_FLOW | DCB_RTS_CONTROL_MASK | DCB_OUTX | DCB_INX);
  if (tty.cflag & CRTSCTS) dcb.Flags |= DCB_OUTX_CTS_FLOW | DCB_RTS_CONTROL_HANDSHAKE;
  if (tty.iflag & IXON) dcb.Flags |= DCB_OUTX;
  if (tty.iflag & IXOFF) dcb.Flags |= DCB_INX;
  dcb.XonChar = static_cast<char>(tty.vstart);
  dcb.XoffChar = static_cast<char>(tty.vstop);
}

std::uint32_t RunningRate(std::uint32_t requested, std::uint32_t baud_base,
                          std::uint32_t read_back) {
  // With no baud base (TIOCGSERIAL unavailable) or no requested rate, the read-back rate is
  // trusted.
  if (baud_base == 0 || requested == 0) return read_back;
  // The divisor is rounded to nearest and kept at least 1. With base 115200, a request of 9600
  // gives (115200+4800)/9600 = 12 and runs at 9600. A request of 100000 gives divisor 1 and runs
  // at 115200, which WithinTolerance then rejects.
  const std::uint64_t divisor =
      std::max<std::uint64_t>((std::uint64_t{baud_base} + requested / 2) / requested, 1);
  return static_cast<std::uint32_t>(baud_base / divisor);
}

bool LineTaken(const TtySettings& wanted, const TtySettings& got, std::uint32_t baud_base) {
  // The frame bits must match exactly; only the rate may differ.
  constexpr std::uint32_t kFrame = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR;
  if ((wanted.cflag & kFrame) != (got.cflag & kFrame)) return false;
  CommDcb read_back;
  TtyToDcb(got, read_back);
  const std::uint32_t requested = wanted.ospeed;
  // Both the kernel's reported rate and the rate the divisor actually yields must be within 2% of
  // the request.
  return WithinTolerance(read_back.BaudRate, requested) &&
         WithinTolerance(RunningRate(requested, baud_base, read_back.BaudRate), requested);
}

std::uint32_t BitsPerChar(const CommDcb& dcb) {
  // Counts the start, data, parity and stop bits, with 1.5 stop bits counted as 2. 8N1 gives 10,
  // and 7E2 gives 11.
  return 1u + dcb.ByteSize + (dcb.Parity != NOPARITY ? 1u : 0u) +
         (dcb.StopBits == ONESTOPBIT ? 1u : 2u);
}

// ---------------------------------------------------------------------------------------
// Received-byte filter

void TtyInputFilter::Configure(bool marks, char error_char, bool strip_nulls) {
  marks_ = marks;
  error_char_ = error_char;
  strip_nulls_ = strip_nulls;
  // A mark left half-read under the old settings is dropped.
  state_ = State::Plain;
}

void TtyInputFilter::Put(char c, std::string& out) const {
  // Stripping applies to every byte put out, including an error character that is NUL.
  if (c == '\0' && strip_nulls_) return;
  out.push_back(c);
}

// The state carries across calls, so a mark sequence split between two reads is completed in the
// next call.
void TtyInputFilter::Decode(const char* raw, std::size_t size, std::string& out) {
  for (std::size_t i = 0; i < size; ++i) {
    const char c = raw[i];
    switch (state_) {
      case State::Plain:
        // With PARMRK the kernel sends 0xFF 0xFF for a received 0xFF, and 0xFF 0x00 followed by
        // the byte for a byte with an error. Without marks, 0xFF is ordinary data.
        if (marks_ && c == '\xFF')
          state_ = State::Mark;
        else
          Put(c, out);
        break;
      case State::Mark:
        if (c == '\0') {
          state_ = State::MarkZero;
        } else {
          // 0xFF 0xFF is a received 0xFF; anything else cannot follow a mark, keep it.
          if (c != '\xFF') Put('\xFF', out);
          Put(c, out);
          state_ = State::Plain;
        }
        break;
      case State::MarkZero:
        // The byte after 0xFF 0x00 is the damaged one; it is replaced by the error character, not
        // kept.
        Put(error_char_, out);
        state_ = State::Plain;
        break;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Modem lines and errors

std::uint32_t ModemBits(int tiocm) {
  std::uint32_t bits = 0;
  // Only the input lines are reported, because DTR and RTS are outputs.
  if (tiocm & TIOCM_CTS) bits |= MS_CTS_ON;
  if (tiocm & TIOCM_DSR) bits |= MS_DSR_ON;
  if (tiocm & TIOCM_RNG) bits |= MS_RING_ON;
  if (tiocm & TIOCM_CAR) bits |= MS_RLSD_ON;
  return bits;
}

bool Unsupported(int error) {
  // These errors mean the driver lacks the request, not that the device failed.
  return error == ENOTTY || error == EINVAL || error == ENOSYS;
}

bool Vanished(int error) {
  // These errors are read as the device having gone, as distinct from the errors Unsupported()
  // accepts.
  return error == EIO || error == ENXIO || error == ENODEV;
}

bool IsPtySlave(int fd) {
  struct stat st {};
  // fstat works on the open descriptor, so the test holds even when the port was opened through a
  // link.
  if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  const unsigned major_number = major(st.st_rdev);
  return major_number >= 136 && major_number <= 143;
}

// ---------------------------------------------------------------------------------------
// The requests

namespace tty {

int GetSettings(int fd, TtySettings& settings) {
  // termios2 with TCGETS2 carries the rates as plain numbers, which BOTHER needs.
  termios2 t{};
  if (ioctl(fd, TCGETS2, &t) != 0) return errno;
  settings = FromTermios(t);
  return 0;
}

int SetSettings(int fd, const TtySettings& settings) {
  termios2 t{};
  // Reads first so that fields TtySettings does not carry, such as the other control characters,
  // keep their values.
  if (ioctl(fd, TCGETS2, &t) != 0) return errno;
  t.c_iflag = settings.iflag;
  t.c_oflag = settings.oflag;
  t.c_cflag = settings.cflag;
  t.c_lflag = settings.lflag;
  t.c_ispeed = settings.ispeed;
  t.c_ospeed = settings.ospeed;
  t.c_cc[VSTART] = settings.vstart;
  t.c_cc[VSTOP] = settings.vstop;
  // VMIN and VTIME of 0 make read() return at once with whatever is queued.
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  return Result(ioctl(fd, TCSETS2, &t));
}

LineApplied ApplyLine(int fd, const CommDcb& dcb, bool read_back) {
  LineApplied line;
  TtySettings tty;
  // A description that DcbToTty refuses sets refused and writes nothing.
  if ((line.refused = DcbToTty(dcb, tty)) != 0) return line;
  if ((line.error = SetSettings(fd, tty)) != 0) return line;
  // From here on the terminal has been changed, whatever the read-back finds.
  line.set = true;
  line.marks = (tty.iflag & PARMRK) != 0;
  line.hardware_flow = (tty.cflag & CRTSCTS) != 0;
  line.running = dcb;
  // TCSETS2 succeeds when the driver took any part of the change. A pseudo-terminal
  // keeps whatever it is given and carries none of it out: nothing to compare there.
  if (!read_back) return line;
  TtySettings got;
  if ((line.error = GetSettings(fd, got)) != 0) return line;
  const std::uint32_t baud_base = BaudBase(fd);
  // If the driver runs something else, running reports what it runs, with the rate the divisor
  // yields. refused is then EINVAL while set stays true.
  if (LineTaken(tty, got, baud_base)) return line;
  TtyToDcb(got, line.running);
  line.running.BaudRate = RunningRate(dcb.BaudRate, baud_base, line.running.BaudRate);
  line.refused = EINVAL;
  return line;
}

std::uint32_t BaudBase(int fd) {
  serial_struct serial{};
  // 0 means no baud base is known: either the request failed or the driver reports none.
  return ioctl(fd, TIOCGSERIAL, &serial) == 0 && serial.baud_base > 0
             ? static_cast<std::uint32_t>(serial.baud_base)
             : 0;
}

int InputQueue(int fd, std::uint32_t& bytes) {
  int n = 0;
  // FIONREAD counts received bytes waiting in the kernel; TIOCOUTQ below counts bytes still to be
  // sent.
  if (ioctl(fd, FIONREAD, &n) != 0) return errno;
  bytes = static_cast<std::uint32_t>(n);
  return 0;
}

int OutputQueue(int fd, std::uint32_t& bytes) {
  int n = 0;
  if (ioctl(fd, TIOCOUTQ, &n) != 0) return errno;
  bytes = static_cast<std::uint32_t>(n);
  return 0;
}

int Counters(int fd, LineCounters& counters) {
  serial_icounter_struct c{};
  // The counters are cumulative, so events show as differences between readings.
  if (ioctl(fd, TIOCGICOUNT, &c) != 0) return errno;
  counters = {c.cts, c.dsr, c.rng, c.dcd, c.frame, c.overrun, c.parity, c.brk, c.buf_overrun};
  return 0;
}

int ModemLines(int fd, std::uint32_t& bits) {
  int tiocm = 0;
  if (ioctl(fd, TIOCMGET, &tiocm) != 0) return errno;
  bits = ModemBits(tiocm);
  return 0;
}

int SetOutputLine(int fd, std::uint32_t function) {
  // SETDTR and CLRDTR pick DTR, and anything else picks RTS. SETDTR and SETRTS set the bit, and
  // anything else clears it.
  int bits = function == SETDTR || function == CLRDTR ? TIOCM_DTR : TIOCM_RTS;
  const unsigned long request = function == SETDTR || function == SETRTS ? TIOCMBIS : TIOCMBIC;
  return Result(ioctl(fd, request, &bits));
}

int FlowControl(int fd, bool on) {
  // TCOOFF suspends output as if XOFF had arrived; TCOON resumes it.
  return Result(ioctl(fd, TCXONC, on ? TCOON : TCOOFF));
}

int Break(int fd, bool on) {
  // The break stays on the line until Break(false) is called.
  return Result(ioctl(fd, on ? TIOCSBRK : TIOCCBRK));
}

int FlushOutput(int fd) {
  // TCOFLUSH discards output not yet sent; TCIFLUSH below discards received bytes not yet read.
  return Result(ioctl(fd, TCFLSH, TCOFLUSH));
}

int FlushInput(int fd) {
  return Result(ioctl(fd, TCFLSH, TCIFLUSH));
}

bool HasModemLines(int fd) {
  int tiocm = 0;
  // Only an "unsupported" error means there are no modem lines; any other failure still counts as
  // having them.
  return ioctl(fd, TIOCMGET, &tiocm) == 0 || !Unsupported(errno);
}

bool HasCounters(int fd) {
  serial_icounter_struct icount{};
  // Same rule as HasModemLines(): only an "unsupported" error means there are no counters.
  return ioctl(fd, TIOCGICOUNT, &icount) == 0 || !Unsupported(errno);
}

int Exclusive(int fd, bool on) {
  // TIOCNXCL ends the exclusive mode that TIOCEXCL set.
  return Result(ioctl(fd, on ? TIOCEXCL : TIOCNXCL));
}

}  // namespace tty

}  // namespace platform
