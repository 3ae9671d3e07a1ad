// The Linux comm port: the translation of line descriptions into terminal settings, the
// received-byte filter, and the port itself over pseudo-terminals.
#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/CommPort.h"
#include "platform/linux/LinuxCommPort.h"
#include "platform/linux/UucpLock.h"
#include "tests/support/Pty.h"

using namespace platform;
using namespace platform::comm;
using serial_test::Pty;

namespace {

// Builds a line description that defaults to 9600 baud, 8 data bits, no parity, one stop bit and
// no flow control. The raw `flow` value is ORed straight into Flags, so tests can pass plain flag
// numbers. XonChar and XoffChar are fixed so that the flow-control test can compare them with
// vstart and vstop.
CommDcb Dcb(std::uint32_t baud = 9600, std::uint8_t size = 8, std::uint8_t parity = 0,
            std::uint8_t stop = 0, std::uint32_t flow = 0) {
  CommDcb dcb;
  dcb.BaudRate = baud;
  dcb.ByteSize = size;
  dcb.Parity = parity;
  dcb.StopBits = stop;
  // DCB_PARITY is set only with a nonzero parity mode, so every parity case also asks for parity
  // checking.
  dcb.Flags = DCB_BINARY | (parity ? DCB_PARITY : 0) | flow;
  dcb.XonChar = 17;
  dcb.XoffChar = 19;
  return dcb;
}

// Uses EXPECT rather than ASSERT, so a refused description is recorded as a failure but the
// settings are still returned for the caller's own checks.
TtySettings Tty(const CommDcb& dcb) {
  TtySettings tty;
  EXPECT_EQ(DcbToTty(dcb, tty), 0u);
  return tty;
}

// The filter keeps state between calls, so successive Decode calls on one filter stand for
// successive reads from the line.
std::string Decode(TtyInputFilter& filter, const std::string& raw) {
  std::string out;
  filter.Decode(raw.data(), raw.size(), out);
  return out;
}

}  // namespace

// --- Line description -> terminal -------------------------------------------------------

TEST(LineMapping, EveryOfferedRateBecomesACustomSpeed) {
  // Standard rates such as 9600 and 115200 are included on purpose: every rate is expected as
  // BOTHER with explicit ispeed and ospeed, never as a classic B-code.
  for (std::uint32_t baud : {110u, 300u, 600u, 1200u, 2400u, 4800u, 9600u, 14400u, 19200u, 38400u,
                             56000u, 57600u, 115200u, 128000u, 256000u}) {
    const TtySettings tty = Tty(Dcb(baud));
    // Masking with CBAUD isolates the speed field of cflag from the frame bits.
    EXPECT_EQ(tty.cflag & CBAUD, static_cast<std::uint32_t>(BOTHER)) << baud;
    EXPECT_EQ(tty.ospeed, baud);
    EXPECT_EQ(tty.ispeed, baud);
  }
}

TEST(LineMapping, SizeParityAndStopBits) {
  EXPECT_EQ(Tty(Dcb(9600, 8)).cflag & (CSIZE | PARENB | CSTOPB), static_cast<std::uint32_t>(CS8));
  EXPECT_EQ(Tty(Dcb(9600, 7, ODDPARITY)).cflag & (CSIZE | PARENB | PARODD | CMSPAR),
            static_cast<std::uint32_t>(CS7 | PARENB | PARODD));
  EXPECT_EQ(Tty(Dcb(9600, 7, EVENPARITY)).cflag & (PARENB | PARODD | CMSPAR),
            static_cast<std::uint32_t>(PARENB));
  // Mark parity is PARENB with PARODD and CMSPAR, which makes the parity bit stick at one. Space
  // parity at 205 drops PARODD so the bit sticks at zero.
  EXPECT_EQ(Tty(Dcb(9600, 6, MARKPARITY)).cflag & (CSIZE | PARENB | PARODD | CMSPAR),
            static_cast<std::uint32_t>(CS6 | PARENB | PARODD | CMSPAR));
  EXPECT_EQ(Tty(Dcb(9600, 8, SPACEPARITY)).cflag & (PARENB | PARODD | CMSPAR),
            static_cast<std::uint32_t>(PARENB | CMSPAR));
  EXPECT_TRUE(Tty(Dcb(9600, 8, 0, TWOSTOPBITS)).cflag & CSTOPB);
  // 1.5 stop bits are accepted only with 5 data bits and then map to CSTOPB. The refusals at 243
  // and 244 cover the other two pairings.
  EXPECT_TRUE(Tty(Dcb(9600, 5, 0, ONE5STOPBITS)).cflag & CSTOPB) << "1.5 stop bits at 5 bits";
  const TtySettings raw = Tty(Dcb());
  EXPECT_EQ(raw.lflag, 0u) << "no echo, no line editing, no signals";
  EXPECT_EQ(raw.oflag, 0u);
  EXPECT_TRUE(raw.cflag & CLOCAL);
  EXPECT_TRUE(raw.cflag & CREAD);
  // iflag must be exactly IGNBRK. With no INPCK or PARMRK, a byte with a parity error reaches the
  // reader unchanged.
  EXPECT_EQ(raw.iflag, static_cast<std::uint32_t>(IGNBRK))
      << "bytes with parity errors pass as received without replacement";
}

TEST(LineMapping, FlowControlValues) {
  EXPECT_FALSE(Tty(Dcb(9600, 8, 0, 0, 0)).cflag & CRTSCTS);
  // The flag value 896 is expected to turn on both software flow directions and to carry the
  // description's XON and XOFF characters into vstart and vstop.
  const TtySettings xon = Tty(Dcb(9600, 8, 0, 0, 896));
  EXPECT_EQ(xon.iflag & (IXON | IXOFF), static_cast<std::uint32_t>(IXON | IXOFF));
  EXPECT_EQ(xon.vstart, 17);
  EXPECT_EQ(xon.vstop, 19);
  // The flag value 8196 is expected to give hardware CTS/RTS flow control.
  EXPECT_TRUE(Tty(Dcb(9600, 8, 0, 0, 8196)).cflag & CRTSCTS);
  // 4240 only raises the control lines, so it must turn on neither hardware nor software flow.
  const TtySettings enable = Tty(Dcb(9600, 8, 0, 0, 4240));
  EXPECT_FALSE(enable.cflag & CRTSCTS) << "raised DTR and RTS are no handshake";
  EXPECT_FALSE(enable.iflag & (IXON | IXOFF));
  // Error-character replacement with parity turns on INPCK and PARMRK. The kernel then prefixes
  // each bad byte with FF 00, which the input filter below replaces.
  CommDcb replace = Dcb(9600, 8, EVENPARITY);
  replace.Flags |= DCB_ERROR_CHAR;
  EXPECT_EQ(Tty(replace).iflag & (INPCK | PARMRK), static_cast<std::uint32_t>(INPCK | PARMRK));
}

// Each refusal comes back as the errno value EINVAL, and nothing is partly applied.
TEST(LineMapping, WhatATerminalCannotDoIsRefused) {
  TtySettings tty;
  EXPECT_EQ(DcbToTty(Dcb(9600, 4), tty), static_cast<std::uint32_t>(EINVAL)) << "4 data bits";
  EXPECT_EQ(DcbToTty(Dcb(9600, 9), tty), static_cast<std::uint32_t>(EINVAL));
  EXPECT_EQ(DcbToTty(Dcb(9600, 8, 0, 0, 40), tty), static_cast<std::uint32_t>(EINVAL))
      << "DSR-DTR handshake";
  EXPECT_EQ(DcbToTty(Dcb(9600, 8, 0, 0, DCB_DSR_SENSITIVITY), tty),
            static_cast<std::uint32_t>(EINVAL));
  EXPECT_EQ(DcbToTty(Dcb(9600, 8, 0, 0, DCB_RTS_CONTROL_TOGGLE), tty),
            static_cast<std::uint32_t>(EINVAL));
  EXPECT_EQ(DcbToTty(Dcb(9600, 8, 0, ONE5STOPBITS), tty), static_cast<std::uint32_t>(EINVAL));
  EXPECT_EQ(DcbToTty(Dcb(9600, 5, 0, TWOSTOPBITS), tty), static_cast<std::uint32_t>(EINVAL));
  // Parity value 5 lies outside the known parity modes.
  EXPECT_EQ(DcbToTty(Dcb(9600, 8, 5), tty), static_cast<std::uint32_t>(EINVAL));
  // A rate of zero is refused rather than taken as hang-up.
  EXPECT_EQ(DcbToTty(Dcb(0), tty), static_cast<std::uint32_t>(EINVAL));
}

TEST(LineMapping, TerminalSettingsReadBackAsTheLineDescription) {
  for (const CommDcb& dcb :
       {Dcb(256000, 7, MARKPARITY, TWOSTOPBITS, 8196), Dcb(1200, 5, SPACEPARITY, ONE5STOPBITS, 896),
        Dcb(14400, 6, ODDPARITY)}) {
    // The target starts at rate 1, so a field that TtyToDcb failed to fill shows up as a mismatch
    // instead of passing by chance.
    CommDcb back = Dcb(1, 8);
    TtyToDcb(Tty(dcb), back);
    EXPECT_EQ(back.BaudRate, dcb.BaudRate);
    EXPECT_EQ(back.ByteSize, dcb.ByteSize);
    EXPECT_EQ(back.Parity, dcb.Parity);
    EXPECT_EQ(back.StopBits, dcb.StopBits);
    EXPECT_EQ(back.Flags & (DCB_OUTX | DCB_INX), dcb.Flags & (DCB_OUTX | DCB_INX));
    // CTS flow is compared only as on or off, because reading back may set related output-flow
    // bits that the original lacked.
    EXPECT_EQ((back.Flags & DCB_OUTX_CTS_FLOW) != 0, (dcb.Flags & DCB_OUTX_CTS_FLOW) != 0);
  }
  // Only the classic B115200 code is set in cflag, so TtyToDcb must decode classic speed codes as
  // well as BOTHER speeds.
  TtySettings standard;
  standard.cflag = B115200 | CS8;
  CommDcb back;
  TtyToDcb(standard, back);
  EXPECT_EQ(back.BaudRate, 115200u);
}

// Guards against line settings that the driver took only in part counting as set: an 8250
// (base clock 115200) runs 56000 as 57600 and 100000 as 115200, though it reads back what
// was asked; a driver that reads back another rate or frame did not take the request.
TEST(LineMapping, SettingsTheDriverDidNotTakeAreTold) {
  // read_back_rate stands for what the driver reports after setting, and baud_base for the UART
  // clock, with 0 meaning unknown. cflag_change is XORed onto the requested flags to model a
  // driver that changed the frame.
  struct Row {
    CommDcb wanted;
    std::uint32_t read_back_rate;  // 0: as asked
    std::uint32_t cflag_change;    // bits the driver flipped
    std::uint32_t baud_base;
    bool taken;
  };
  // At base 115200, 56000 runs as 57600, about 2.9% high, and 100000 runs as 115200, 15% high, so
  // neither counts as taken. A 24 MHz base lets 128000 run close enough. Without a base, a
  // read-back of 57000 is within 2% of 56000, but 57600 is not.
  const Row rows[] = {
      {Dcb(9600), 0, 0, 0, true},
      {Dcb(9600), 0, 0, 115200, true},
      {Dcb(56000), 0, 0, 115200, false},
      {Dcb(100000), 0, 0, 115200, false},
      {Dcb(128000), 0, 0, 24000000, true},
      {Dcb(56000), 57000, 0, 0, true},  // within 2%
      {Dcb(56000), 57600, 0, 0, false},
      {Dcb(9600, 7, EVENPARITY), 0, PARENB, 0, false},
      {Dcb(9600, 7), 0, CS7 ^ CS8, 0, false},
      {Dcb(9600, 8, NOPARITY, TWOSTOPBITS), 0, CSTOPB, 0, false},
  };
  for (const Row& row : rows) {
    const TtySettings wanted = Tty(row.wanted);
    TtySettings got = wanted;
    if (row.read_back_rate) got.ispeed = got.ospeed = row.read_back_rate;
    // Flipping any single frame bit (parity, size or stop bits) must make the setting count as not
    // taken, whatever the rate.
    got.cflag ^= row.cflag_change;
    EXPECT_EQ(LineTaken(wanted, got, row.baud_base), row.taken)
        << row.wanted.BaudRate << " base " << row.baud_base << " read back " << got.ospeed;
  }
  // RunningRate takes the requested rate, the base clock and the read-back rate: 56000 at base
  // 115200 runs as 57600.
  EXPECT_EQ(RunningRate(56000, 115200, 56000), 57600u);
  // A request above the base clock is capped at the base clock.
  EXPECT_EQ(RunningRate(300000, 115200, 300000), 115200u) << "at most the base clock";
  // With no base clock known, the read-back rate is the best answer.
  EXPECT_EQ(RunningRate(56000, 0, 55800), 55800u) << "no base clock: the read-back";
}

// --- Received-byte filter ---------------------------------------------------------------

TEST(InputFilter, ReplacesMarkedBytesAndUndoublesFF) {
  // Configure's arguments, as used here, are: replace marked bytes, the replacement character, and
  // drop zero bytes.
  TtyInputFilter filter;
  filter.Configure(true, '?', false);
  // Trace: "a" passes; FF 00 z is a marked bad byte and becomes '?'; "b" passes; FF FF is a
  // doubled literal FF and becomes one FF.
  EXPECT_EQ(Decode(filter, std::string("a\xFF\x00zb\xFF\xFF", 7)), "a?b\xFF");
  // A mark split across reads is completed by the next one.
  EXPECT_EQ(Decode(filter, "c\xFF"), "c");
  // FF then 00 is still incomplete, so nothing comes out until the bad byte itself arrives.
  EXPECT_EQ(Decode(filter, std::string("\x00", 1)), "");
  // The 'q' completes the mark begun in earlier reads and is replaced, then 'd' passes.
  EXPECT_EQ(Decode(filter, "qd"), "?d");
}

TEST(InputFilter, PassesEverythingUnlessAsked) {
  TtyInputFilter filter;
  // A freshly built filter returns the input unchanged.
  const std::string raw("\xFF\x00z\x00", 4);
  EXPECT_EQ(Decode(filter, raw), raw);
  // With replacement off, FF 00 is not treated as a mark, so both zero bytes are dropped and FF
  // and 'z' remain.
  filter.Configure(false, '?', true);
  EXPECT_EQ(Decode(filter, raw), "\xFFz") << "zero bytes dropped";
  // With zero as the replacement character and zero bytes dropped, the marked 'z' and the trailing
  // zero both disappear, leaving nothing.
  filter.Configure(true, '\0', true);
  EXPECT_EQ(Decode(filter, raw), "") << "a replacement by zero is dropped as well";
}

// --- Opening ----------------------------------------------------------------------------

TEST(LinuxPort, OnlyTerminalsOpen) {
  // Open reports why it failed as an errno value: a missing path, a directory, a regular file and
  // a non-terminal device each give their own code.
  std::uint32_t error = 0;
  auto& ports = SystemCommPorts();
  EXPECT_EQ(ports.Open("/nonexistent/ttyX", error), nullptr);
  EXPECT_EQ(error, static_cast<std::uint32_t>(ENOENT));
  EXPECT_EQ(ports.Open("/tmp", error), nullptr);
  EXPECT_EQ(error, static_cast<std::uint32_t>(EISDIR));
  // The process id in the file name keeps parallel test processes from sharing one file.
  const auto file = std::filesystem::temp_directory_path() / ("port-" + std::to_string(getpid()));
  std::ofstream(file) << "not a line";
  EXPECT_EQ(ports.Open(file.string(), error), nullptr);
  EXPECT_EQ(error, static_cast<std::uint32_t>(ENOTTY));
  std::filesystem::remove(file);
  EXPECT_EQ(ports.Open("/dev/null", error), nullptr) << "a device, but not a terminal";
  EXPECT_EQ(error, static_cast<std::uint32_t>(ENOTTY));
}

TEST(LinuxPort, OpeningIsExclusiveUntilClosed) {
  Pty pty;
  std::uint32_t error = 0;
  auto first = SystemCommPorts().Open(pty.Path(), error);
  ASSERT_NE(first, nullptr) << error;
  EXPECT_EQ(SystemCommPorts().Open(pty.Path(), error), nullptr);
  // The refusal must not depend on file permissions, which root would bypass.
  EXPECT_EQ(error, static_cast<std::uint32_t>(EBUSY)) << "also for root";
  EXPECT_EQ(first->CloseHandle(), 0u);
  // After CloseHandle every call on the handle returns EBADF.
  EXPECT_EQ(first->SetCommMask(EV_ALL), static_cast<std::uint32_t>(EBADF));
  auto second = SystemCommPorts().Open(pty.Path(), error);
  EXPECT_NE(second, nullptr) << "closing gives the port back: " << error;
}

TEST(LinuxPort, LockFilesOfOtherSerialProgramsAreHonouredAndOursRemoved) {
  namespace fs = std::filesystem;
  // Each process gets its own lock directory, handed to MakeLinuxCommPorts, so real system locks
  // are never touched.
  const fs::path dir = fs::temp_directory_path() / ("uucp-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const auto ports = MakeLinuxCommPorts(dir.string());
  Pty pty;
  // Opened by a long stable name, locked by the device's own name as other programs lock it.
  const fs::path link = dir / ("usb-Prolific_Technology_Inc._USB-Serial_Controller_D_" +
                               std::string(40, 'B') + "-if00-port0");
  fs::create_symlink(pty.Path(), link);
  const fs::path lock = dir / UucpLockName(pty.Path());
  auto read_lock = [&] {
    std::ifstream in(lock);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto pid_text = [](int pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", pid);
    return std::string(text);
  };
  // The child exits at once and is reaped, so its pid names a process that is gone.
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  waitpid(dead, nullptr, 0);

  // Only a readable pid of a live process blocks the open. Pid 1 always exists on Linux. An empty
  // file, text without a pid, zero bytes and a dead pid all count as stale and are replaced.
  const std::pair<std::string, bool> planted[] = {
      {"", false},              // no lock file
      {pid_text(1), true},      // a live process holds the port
      {pid_text(dead), false},  // stale: its process is gone
      {"garbage\n", false},     // no pid at all: nobody could ever clear it
      {std::string("\0\0\0\0", 4), false}};
  for (const auto& [content, busy] : planted) {
    // The empty case writes no file, relying on the previous case having left none.
    if (!content.empty()) std::ofstream(lock, std::ios::binary) << content;
    std::uint32_t error = 0;
    auto port = ports->Open(link.string(), error);
    if (busy) {
      EXPECT_EQ(port, nullptr) << content;
      EXPECT_EQ(error, static_cast<std::uint32_t>(EBUSY)) << "busy, not missing: " << content;
      // A lock held by someone else must be left byte for byte as it was.
      EXPECT_EQ(read_lock(), content) << "another program's lock stays";
      // Removed here so the next case starts without a lock file.
      fs::remove(lock);
      continue;
    }
    ASSERT_NE(port, nullptr) << content << ": " << error;
    EXPECT_EQ(read_lock(), pid_text(getpid())) << content;
    EXPECT_EQ(ports->Open(pty.Path(), error), nullptr);
    EXPECT_EQ(error, static_cast<std::uint32_t>(EBUSY));
    EXPECT_EQ(port->CloseHandle(), 0u);
    // A lock the port wrote itself is deleted by CloseHandle.
    EXPECT_FALSE(fs::exists(lock)) << "removed at close";
  }

  // Where no lock file can be written the port opens all the same.
  auto unlocked = MakeLinuxCommPorts((dir / "missing").string());
  std::uint32_t error = 0;
  EXPECT_NE(unlocked->Open(pty.Path(), error), nullptr) << error;
  fs::remove_all(dir);
}

// --- The open port ----------------------------------------------------------------------

class OpenPty : public ::testing::Test {
 protected:
  // Each test gets a freshly opened pseudo-terminal at 115200 baud with every event selected, so
  // event waits can complete.
  void SetUp() override {
    std::uint32_t error = 0;
    port = SystemCommPorts().Open(pty.Path(), error);
    ASSERT_NE(port, nullptr) << error;
    ASSERT_EQ(port->SetCommState(Dcb(115200)), 0u);
    ASSERT_EQ(port->SetCommMask(EV_ALL), 0u);
  }

  Pty pty;
  std::shared_ptr<CommPort> port;
};

TEST_F(OpenPty, ModemLinesAndCountersAreEmulatedWithoutFailures) {
  std::uint32_t status = 0;
  EXPECT_EQ(port->GetCommModemStatus(status), 0u);
  // A pseudo-terminal has no modem lines, so CTS, DSR and RLSD are reported as on, and the line
  // functions below succeed instead of failing.
  EXPECT_EQ(status, MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON);
  for (std::uint32_t f : {SETDTR, CLRDTR, SETRTS, CLRRTS})
    EXPECT_EQ(port->EscapeCommFunction(f), 0u);
  EXPECT_EQ(port->SetCommBreak(), 0u);
  EXPECT_EQ(port->ClearCommBreak(), 0u);
  // errors starts nonzero to prove that ClearCommError overwrites it.
  std::uint32_t errors = 1;
  CommStat stat;
  EXPECT_EQ(port->ClearCommError(errors, stat), 0u);
  EXPECT_EQ(errors, 0u);
  EXPECT_EQ(stat.Flags, 0);
  EXPECT_EQ(port->SetupComm(4096, 4096), 0u);
  EXPECT_EQ(port->PurgeComm(15), 0u);

  // Failed polls leave the last values for the caller to keep using.
  pty.Write("abc");
  // Polls for up to about five seconds until the three bytes written at the other end are counted
  // as queued.
  for (int i = 0; i < 5000 && stat.cbInQue < 3; ++i) {
    ASSERT_EQ(port->ClearCommError(errors, stat), 0u);
    usleep(1000);
  }
  ASSERT_EQ(stat.cbInQue, 3u);
  ASSERT_EQ(port->CloseHandle(), 0u);
  // Preset so the test can see that a failing call leaves both the errors and the queue counts
  // untouched.
  errors = CE_FRAME;
  EXPECT_EQ(port->ClearCommError(errors, stat), static_cast<std::uint32_t>(EBADF));
  EXPECT_EQ(stat.cbInQue, 3u);
  EXPECT_EQ(errors, static_cast<std::uint32_t>(CE_FRAME));
  EXPECT_EQ(port->GetCommModemStatus(status), static_cast<std::uint32_t>(EBADF));
  EXPECT_EQ(status, MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON);
}

TEST_F(OpenPty, SettingsReachTheTerminal) {
  EXPECT_EQ(port->SetCommState(Dcb(256000, 7, MARKPARITY, TWOSTOPBITS, 8196)), 0u);
  // Reads the settings as the terminal itself holds them, not as the port remembers them.
  const TtySettings tty = pty.Settings();
  EXPECT_EQ(tty.ospeed, 256000u);
  // A pseudo-terminal keeps 8 bits and decides the parity bits itself; the rest it keeps.
  EXPECT_EQ(tty.cflag & (CMSPAR | CSTOPB | CRTSCTS),
            static_cast<std::uint32_t>(CMSPAR | CSTOPB | CRTSCTS));
  CommDcb back;
  EXPECT_EQ(port->GetCommState(back), 0u);
  EXPECT_EQ(back.BaudRate, 256000u);
  EXPECT_EQ(back.StopBits, TWOSTOPBITS);
  EXPECT_EQ(port->SetCommState(Dcb(9600, 4)), static_cast<std::uint32_t>(EINVAL));
  EXPECT_EQ(pty.Settings().ospeed, 256000u) << "a refused description changes nothing";
}

TEST_F(OpenPty, EventWaitEndsWhenDataArrive) {
  std::uint32_t mask = 0;
  // No events are waiting yet, so the event wait goes pending and is completed later through the
  // Status slot.
  ASSERT_EQ(port->WaitCommEvent(mask), kErrorIoPending);
  std::uint32_t result = 0;
  // The wait is bounded at 60 s, so a missed wake-up fails the test instead of hanging it.
  std::thread waiter([&] { result = port->WaitForSlots({CommSlot::Status}, 60000); });
  pty.Write("hi\r");
  waiter.join();
  EXPECT_EQ(result, 0u) << "not the timeout";
  ASSERT_EQ(port->GetOverlappedResult(CommSlot::Status, mask), 0u);
  EXPECT_TRUE(mask & EV_RXCHAR);

  std::uint32_t errors = 0;
  CommStat stat;
  ASSERT_EQ(port->ClearCommError(errors, stat), 0u);
  EXPECT_EQ(stat.cbInQue, 3u);
  char buffer[8] = {};
  std::uint32_t read = 0;
  // A read returns at once with whatever is queued; the second read returns zero bytes rather than
  // staying pending.
  EXPECT_EQ(port->ReadFile(buffer, sizeof buffer, read), 0u) << "reads never stay outstanding";
  EXPECT_EQ(std::string(buffer, read), "hi\r") << "raw: no line editing";
  EXPECT_EQ(port->ReadFile(buffer, sizeof buffer, read), 0u);
  EXPECT_EQ(read, 0u);
}

// The 64-byte queue size is far smaller than the 1000 bytes sent, yet all of them must be counted
// as waiting and returned by a single read.
TEST_F(OpenPty, QueueSizeBoundsTheQueueButNotARead) {
  ASSERT_EQ(port->SetupComm(64, 64), 0u);
  const std::string data(1000, 'q');
  pty.Write(data);
  std::uint32_t errors = 0;
  CommStat stat;
  for (int i = 0; i < 5000 && stat.cbInQue < data.size(); ++i) {
    ASSERT_EQ(port->ClearCommError(errors, stat), 0u);
    usleep(1000);
  }
  ASSERT_EQ(stat.cbInQue, data.size()) << "what lies beyond the queue counts as waiting";
  std::string buffer(stat.cbInQue, '\0');
  std::uint32_t read = 0;
  EXPECT_EQ(port->ReadFile(buffer.data(), stat.cbInQue, read), 0u);
  EXPECT_EQ(read, data.size());
  EXPECT_EQ(buffer, data);
}

TEST_F(OpenPty, EventCharacterAndEventsWaitingBeforeTheWait) {
  CommDcb dcb = Dcb(115200);
  // EvtChar makes the arrival of '\n' raise EV_RXFLAG alongside EV_RXCHAR.
  dcb.EvtChar = '\n';
  ASSERT_EQ(port->SetCommState(dcb), 0u);
  pty.Write("line\n");
  std::uint32_t errors = 0;
  CommStat stat;
  // The bytes are allowed to arrive before WaitCommEvent is called, which is the case under test.
  for (int i = 0; i < 500 && stat.cbInQue < 5; ++i) {
    port->ClearCommError(errors, stat);
    usleep(1000);
  }
  std::uint32_t mask = 0;
  EXPECT_EQ(port->WaitCommEvent(mask), 0u) << "events that came first end the wait at once";
  EXPECT_EQ(mask & (EV_RXCHAR | EV_RXFLAG), EV_RXCHAR | EV_RXFLAG);
}

TEST_F(OpenPty, WriteTheKernelCannotTakeStaysPendingUntilTheLineDrains) {
  // 256 KiB is more than the terminal takes in one go, so the write goes pending after a partial
  // transfer.
  const std::string big(256 * 1024, 'x');
  std::uint32_t written = 0;
  ASSERT_EQ(port->WriteFile(big.data(), static_cast<std::uint32_t>(big.size()), written),
            kErrorIoPending);
  std::uint32_t transferred = 0;
  // While the write is pending, transferred still reports the progress so far, neither zero nor
  // everything.
  EXPECT_EQ(port->GetOverlappedResult(CommSlot::Write, transferred), kErrorIoPending);
  EXPECT_GT(transferred, 0u);
  EXPECT_LT(transferred, big.size());
  // The device reads; the port finishes the write on its own while it waits.
  std::thread reader(
      [&] { EXPECT_EQ(pty.Read(big.size(), std::chrono::seconds(60)).size(), big.size()); });
  std::uint32_t result = kErrorIoPending;
  // The empty slot list makes WaitForSlots a 50 ms pause in which the port keeps writing. The loop
  // is bounded at about 100 s.
  for (int i = 0; i < 2000 && result == kErrorIoPending; ++i) {
    port->WaitForSlots({}, 50);
    result = port->GetOverlappedResult(CommSlot::Write, transferred);
  }
  reader.join();
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(transferred, big.size());
}

// Guards against the purge of closing throwing away what the other side of a
// pseudo-terminal had not read yet, although the write had ended.
TEST_F(OpenPty, PurgeAfterAWriteEndedKeepsWhatTheOtherSideHasNotRead) {
  std::uint32_t written = 0;
  // A single byte is accepted at once, so the write has already ended before the purge and the
  // close.
  ASSERT_EQ(port->WriteFile("\x10", 1, written), 0u);
  EXPECT_EQ(port->PurgeComm(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR), 0u);
  EXPECT_EQ(port->CloseHandle(), 0u);
  // The byte must still be readable at the other end after the purge and the close.
  EXPECT_EQ(pty.Read(1, std::chrono::seconds(5)), "\x10");
}

// Guards against a device that has gone failing every call after it: it is reported by the
// status poll, and closing it succeeds.
TEST_F(OpenPty, AVanishedDeviceFailsThePollAndClosesCleanly) {
  // Closing the controlling end leaves the port's side hung up.
  pty.CloseMaster();
  std::uint32_t errors = 0;
  CommStat stat;
  // A hung-up line must not report data as readable.
  EXPECT_EQ(port->WaitForSlots({CommSlot::Read}, 100), kWaitTimeout);
  // The status poll is where the loss is reported, as EIO.
  EXPECT_EQ(port->ClearCommError(errors, stat), static_cast<std::uint32_t>(EIO));
  // The cleanup calls a caller makes on shutdown still succeed, so closing is not blocked by the
  // lost device.
  EXPECT_EQ(port->PurgeComm(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR), 0u);
  EXPECT_EQ(port->EscapeCommFunction(CLRDTR), 0u);
  EXPECT_EQ(port->EscapeCommFunction(CLRRTS), 0u);
  EXPECT_EQ(port->CloseHandle(), 0u);
}

TEST_F(OpenPty, PurgeAbortsAPendingWrite) {
  const std::string big(256 * 1024, 'x');
  std::uint32_t written = 0;
  ASSERT_EQ(port->WriteFile(big.data(), static_cast<std::uint32_t>(big.size()), written),
            kErrorIoPending);
  // Purging output aborts the pending write; the Write slot is then signalled with
  // kErrorOperationAborted.
  EXPECT_EQ(port->PurgeComm(PURGE_TXABORT | PURGE_TXCLEAR), 0u);
  EXPECT_EQ(port->WaitForSlots({CommSlot::Write}, 60000), 0u);
  std::uint32_t transferred = 0;
  EXPECT_EQ(port->GetOverlappedResult(CommSlot::Write, transferred), kErrorOperationAborted);
  // The abort is reported once; a second collection finds nothing outstanding and returns 0.
  EXPECT_EQ(port->GetOverlappedResult(CommSlot::Write, transferred), 0u) << "collected once";
}

TEST_F(OpenPty, ClosingEndsAWaitAndItsEventWait) {
  std::uint32_t mask = 0;
  ASSERT_EQ(port->WaitCommEvent(mask), kErrorIoPending);
  std::uint32_t result = 0;
  std::thread waiter([&] { result = port->WaitForSlots({CommSlot::Status}, 60000); });
  // Gives the waiter time to block in WaitForSlots before the close, so the close has to wake it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(port->CloseHandle(), 0u);
  waiter.join();
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(port->GetOverlappedResult(CommSlot::Status, mask), 0u);
  // A wait ended by closing completes successfully but with no events.
  EXPECT_EQ(mask, 0u) << "no events";
  // A second close sees the handle already gone and returns EBADF.
  EXPECT_EQ(port->CloseHandle(), static_cast<std::uint32_t>(EBADF));
}

TEST_F(OpenPty, MaskChangeEndsTheEventWaitWithoutEvents) {
  std::uint32_t mask = 0;
  ASSERT_EQ(port->WaitCommEvent(mask), kErrorIoPending);
  // Changing the mask completes the pending event wait with an empty mask.
  EXPECT_EQ(port->SetCommMask(0), 0u);
  EXPECT_EQ(port->WaitForSlots({CommSlot::Status}, 60000), 0u);
  EXPECT_EQ(port->GetOverlappedResult(CommSlot::Status, mask), 0u);
  EXPECT_EQ(mask, 0u);
  // With no events selected, WaitCommEvent returns 0 at once instead of going pending.
  EXPECT_EQ(port->WaitCommEvent(mask), 0u) << "with no events selected nothing waits";
}
