/*
 * Builds an in-memory registry snapshot of the machine's serial ports. It lists the tty entries
 * under the sysfs folder in natural order and keeps those with a sysfs device link and a character
 * device node. ttyS entries that read as real UARTs are filed under the UART key, and the rest
 * under the serialcomm key. The live run-time registrations are appended after them.
 */
#include "platform/linux/MachineRegistryLinux.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <fstream>

namespace platform {

namespace {

// ttyS2 before ttyS10: compare the letters, then the trailing number.
bool NaturalLess(const std::string& a, const std::string& b) {
  // Splits a name into its prefix and trailing number: "ttyS10" gives ("ttyS", 10), and "ttyS"
  // gives ("ttyS", -1), so a bare name sorts before any numbered one. Only the first nine digits
  // are parsed, which keeps std::stol within the range of a 32-bit long.
  auto split = [](const std::string& s) {
    std::size_t i = s.size();
    while (i > 0 && std::isdigit(static_cast<unsigned char>(s[i - 1]))) --i;
    const std::string digits = s.substr(i);
    return std::pair{s.substr(0, i), digits.empty() ? -1L : std::stol(digits.substr(0, 9))};
  };
  return split(a) < split(b);
}

std::vector<std::string> TtyNames(const std::string& sysfs_tty) {
  std::vector<std::string> names;
  DIR* d = opendir(sysfs_tty.c_str());
  // An unreadable folder yields no ports rather than an error.
  if (!d) return names;
  while (dirent* entry = readdir(d)) {
    // Skips "." and "..", and any hidden entry.
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  }
  closedir(d);
  std::ranges::sort(names, NaturalLess);
  return names;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

bool IsCharDevice(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// An 8250-style port whose type reads 0 is a placeholder without hardware.
bool RealUart(const std::string& tty_dir) {
  std::ifstream type(tty_dir + "/type");
  int value = 0;
  // A missing or unparsable type file also counts as no hardware.
  return static_cast<bool>(type >> value) && value != 0;
}

}  // namespace

std::unique_ptr<MemoryRegistry> ScanMachineRegistry(const MachinePortSources& sources) {
  auto registry = std::make_unique<MemoryRegistry>();
  for (const std::string& name : TtyNames(sources.sysfs_tty)) {
    const std::string tty_dir = sources.sysfs_tty + "/" + name;
    const std::string device = sources.dev + "/" + name;
    // Sysfs entries without a device link, and names with no character device under dev, are left
    // out.
    if (!Exists(tty_dir + "/device") || !IsCharDevice(device)) continue;
    if (name.starts_with("ttyS")) {
      if (!RealUart(tty_dir)) continue;
      // Each UART gets its own subkey, named after the tty, holding the device path as PortName.
      registry->WriteValue(std::string(kUartKey) + "\\" + name, "PortName", RegValue::Text(device));
    } else {
      registry->WriteValue(kSerialCommKey, "\\Device\\" + name, RegValue::Text(device));
    }
  }
  // Registrations are written after the scanned ttys, with the same value-name prefix; their data
  // is the link path, not the device it leads to.
  for (const RegisteredPort& port : ListRegisteredPorts(sources.registered)) {
    registry->WriteValue(kSerialCommKey, "\\Device\\" + port.name, RegValue::Text(port.path));
  }
  // A key exists only when it has something to list, as on a machine without such ports.
  return registry;
}

std::unique_ptr<RegistryReader> ScanMachineRegistry() {
  return ScanMachineRegistry(MachinePortSources{});
}

}  // namespace platform
