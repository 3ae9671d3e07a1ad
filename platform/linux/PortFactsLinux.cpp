#include "platform/PortFacts.h"
#include "platform/linux/MachineRegistryLinux.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

namespace platform {

namespace {

namespace fs = std::filesystem;

// The device node that `path` leads to: links are followed (a stable name, a registered
// port) until the path names an entry of the device folder itself.
fs::path DeviceOf(const std::string& path, const fs::path& dev) {
  fs::path p = fs::path(path).lexically_normal();
  for (int hop = 0; hop < 16; ++hop) {
    if (p.parent_path() == dev || p.parent_path() == dev / "pts") break;
    std::error_code error;
    if (!fs::is_symlink(p, error)) break;
    const fs::path target = fs::read_symlink(p, error);
    if (error) break;
    p = (target.is_absolute() ? target : p.parent_path() / target).lexically_normal();
  }
  return p;
}

std::string Resolved(const std::string& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// The first line of a sysfs attribute, without trailing blanks.
std::string Attribute(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t'))
    line.pop_back();
  return line;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// The USB device a tty belongs to: the nearest folder above its sysfs device that has a
// vendor id (the interface and, for usb-serial, the port lie below it).
std::string UsbDevice(const std::string& device_dir) {
  std::string dir = Resolved(device_dir);
  for (int level = 0; level < 5 && dir.size() > 1; ++level) {
    if (Exists(dir + "/idVendor")) return dir;
    dir = dir.substr(0, dir.find_last_of('/'));
  }
  return {};
}

void ReadUsb(const std::string& usb, PortFacts& facts) {
  facts.kind = PortFacts::Kind::Usb;
  facts.maker = Attribute(usb + "/manufacturer");
  facts.product = Attribute(usb + "/product");
  facts.serial = Attribute(usb + "/serial");
  facts.usb_id = Attribute(usb + "/idVendor") + ":" + Attribute(usb + "/idProduct");
}

// The names under <dev>/serial/by-id/ that lead to `device`, sorted.
std::vector<std::string> StableNames(const fs::path& dev, const fs::path& device) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dev / "serial" / "by-id", error)) {
    if (DeviceOf(entry.path().string(), dev) == device) names.push_back(entry.path().string());
  }
  std::ranges::sort(names);
  return names;
}

}  // namespace

PortFacts ExaminePort(const std::string& path, const MachinePortSources& sources) {
  PortFacts facts;
  const fs::path dev = fs::path(sources.dev).lexically_normal();
  const fs::path device = DeviceOf(path, dev);
  if (!Exists(device.string())) return facts;
  const std::string name = device.filename().string();
  const std::string tty_dir = sources.sysfs_tty + "/" + name;
  if (device.parent_path() == dev / "pts") {
    facts.kind = PortFacts::Kind::PseudoTerminal;
  } else if (device.parent_path() == dev && Exists(tty_dir + "/device")) {
    if (const std::string usb = UsbDevice(tty_dir + "/device"); !usb.empty()) {
      ReadUsb(usb, facts);
    } else if (name.starts_with("ttyS")) {
      facts.kind = PortFacts::Kind::BoardUart;
    } else {
      facts.kind = PortFacts::Kind::Serial;
      const std::string driver = Resolved(tty_dir + "/device/driver");
      if (!driver.empty()) facts.driver = driver.substr(driver.find_last_of('/') + 1);
    }
  }
  if (facts.kind == PortFacts::Kind::Unknown) return facts;
  const std::vector<std::string> stable = StableNames(dev, device);
  if (!stable.empty() && stable.front() != path)
    facts.found_as = stable.front();
  else if (device.string() != path)
    facts.found_as = device.string();  // a link, such as a registered port: where it leads
  return facts;
}

PortFacts ExaminePort(const std::string& path) { return ExaminePort(path, {}); }

}  // namespace platform
