// What a serial port is, as far as the system tells without opening it: for a USB adapter
// its maker, product, serial number and ids, for an on-board UART that it is one, for a
// pseudo-terminal (the device simulator's port) that it is one, and the name it is best
// found under. util/PortText.h makes the words a technician reads of it.
//
// Linux (linux/PortFactsLinux.cpp) reads sysfs and /dev; Windows
// (win32/PortFactsWin32.cpp) the serial map of the registry. Reads each time it is called;
// never fails. Any thread.
#pragma once

#include <string>

namespace platform {

struct PortFacts {
  enum class Kind {
    Unknown,         // nothing known: no such port, or nothing to say
    PseudoTerminal,  // a pseudo-terminal, such as the device simulator's
    Usb,             // a USB serial adapter
    BoardUart,       // a UART of the main board
    Serial,          // another serial port
  };
  Kind kind = Kind::Unknown;
  // A USB adapter's descriptors; empty where the adapter has none.
  std::string maker;
  std::string product;
  std::string serial;
  std::string usb_id;  // "0403:6001"
  // The driver (Linux) or the driver's device name (Windows, "\Device\Serial0"), where known.
  std::string driver;
  // Where the port is found for good, when that is not the path asked about: its stable
  // name (/dev/serial/by-id/...), else the device a link leads to.
  std::string found_as;
};

// The facts of the port that `path` opens.
PortFacts ExaminePort(const std::string& path);

}  // namespace platform
