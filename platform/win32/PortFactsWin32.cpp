#include <memory>
#include <string>
#include <vector>

#include "platform/PortFacts.h"
#include "platform/Registry.h"

namespace platform {

// The serial map names the driver's device behind each port (\Device\Serial0 for an
// on-board UART, \Device\VCP0 or \Device\USBSER000 for USB adapters): that much is known
// without opening anything.
PortFacts ExaminePort(const std::string& path) {
  PortFacts facts;
  const std::unique_ptr<RegistryReader> machine = ScanMachineRegistry();
  std::vector<std::string> names;
  if (machine->ValueNames(kSerialCommKey, names) != RegStatus::Ok) return facts;
  for (const std::string& name : names) {
    RegValue value;
    if (machine->ReadValue(kSerialCommKey, name, value) != RegStatus::Ok) continue;
    if (value.type != RegType::String || value.data != path) continue;
    facts.kind = name.starts_with("\\Device\\Serial") ? PortFacts::Kind::BoardUart
                                                        : PortFacts::Kind::Serial;
    facts.driver = name;
    break;
  }
  return facts;
}

}  // namespace platform
