// The comm port on Linux terminals: its factory with its lock folder and its clock, and
// the port on an opened terminal.
//
// The port keeps its own input queue, filled from the terminal whenever it is polled: that
// makes "data arrived" an edge the event wait can sleep on (poll() on the descriptor only
// wakes for bytes nobody has taken yet), lets the queue strip zero bytes and replace bytes
// with parity errors as the line description asks, and leaves the kernel's flow control in
// charge once the queue holds its configured size. Line errors and modem line changes come
// from the line query (LineQuery.h), a thread of the port's own that asks the device and
// never holds the mutex during a request; devices without counters and modem lines
// (pseudo-terminals) get an emulation that never fails: modem outputs are accepted, the
// inputs read as a ready device (CTS, DSR and carrier on), and no line error ever occurs.
//
// A write is done when its bytes have left (OutputDrain.h): when the kernel has taken all
// of it and its output queue (TIOCOUTQ) is empty. Only then may closing purge without
// losing any of it.
//
// A device that vanishes (EIO, hang-up) is given up once: the first failed call reports
// it, and from then on nothing more is asked of the device; closing it succeeds.
//
// One mutex guards the state; it is never held while poll() sleeps. A wake descriptor ends
// a sleeping wait when the main thread changes something the wait depends on.
//
// The port is made of parts, each in its own file: the terminal line's translations and
// requests (TtyLine.h), the line query with its thread (LineQuery.h), the output drain
// (OutputDrain.h), the input queue (InputQueue.h), the emulated event wait (CommEvents.h),
// the write slot (WriteSlot.h), the poll sleep (PollWait.h); the port (LinuxCommPort.cpp)
// composes them and keeps the vanished device and the wait's loop; the factory
// (LinuxCommPortFactory.cpp) opens terminals. TtyLine.h is included here for the tests of
// the translations.
//
// Thread safety: the factory is used on the main thread only; a port as CommPort.h says.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/CommPort.h"
#include "platform/linux/SteadyClock.h"
#include "platform/linux/TtyLine.h"
#include "platform/linux/UucpLock.h"

namespace platform {

// Terminals as SystemCommPorts() opens them, with the UUCP lock files kept in `lock_dir`
// (none at all when it is empty); the system's ports use /run/lock. The ports read `clock`
// (the steady clock when it is empty).
std::unique_ptr<CommPortFactory> MakeLinuxCommPorts(const std::string& lock_dir,
                                                    SteadyClock clock = {});

// A terminal the factory has opened (exclusively, non-blocking), with a wake descriptor
// (an eventfd) for the port's waits, what the device implements, and its line.
struct OpenedTty {
  int fd = -1;
  int wake_fd = -1;
  bool modem_lines = false;  // TIOCMGET and the other modem-line requests
  bool counters = false;     // TIOCGICOUNT
  CommDcb dcb;
};

// The port on an opened terminal; it owns both descriptors and the lock file.
std::shared_ptr<CommPort> MakeLinuxCommPort(const OpenedTty& tty, UucpLock lock, SteadyClock clock);

}  // namespace platform
