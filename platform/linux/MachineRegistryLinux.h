// The read-only machine view of the registry on Linux, as far as the components read it:
// the serial ports of the PC, under the two keys that port discovery reads.
//
//   \Enum\BIOS\*PNP0501\<ttyS name>   value "PortName": the on-board UARTs that exist
//                                      (ttyS* whose sysfs port type is not "unknown")
//   \hardware\devicemap\serialcomm     one value per other serial tty with a device
//                                      behind it (ttyUSB*, ttyACM*, ttyAMA*, ...), then one
//                                      per port registered at run time
//
// Port names are absolute paths that open the device. The view is a snapshot taken when
// it is made.
#pragma once

#include <memory>
#include <string>

#include "platform/MemoryRegistry.h"
#include "platform/PortFacts.h"
#include "platform/linux/PortRegistration.h"

namespace platform {

struct MachinePortSources {
  std::string sysfs_tty = "/sys/class/tty";
  std::string dev = "/dev";
  std::string registered = RegisteredPortsDir();
};


std::unique_ptr<MemoryRegistry> ScanMachineRegistry(const MachinePortSources& sources);

// ExaminePort() over the given sources: the port's tty under `sysfs_tty`, its device and
// stable names under `dev`.
PortFacts ExaminePort(const std::string& path, const MachinePortSources& sources);

}  // namespace platform
