/*
 * Registers serial ports by name in a per-user folder and lists the live ones. Create() checks the
 * name and device path, makes the folder, and takes an exclusive flock on a hidden lock file
 * before it replaces the symbolic link. The object keeps that lock's descriptor open, and its
 * destructor removes the link and the lock file. ListRegisteredPorts() accepts a name only when
 * its link leads to a character device and another open description still holds its lock, so
 * registrations whose process died are skipped.
 */
#include "platform/linux/PortRegistration.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// The leading-dot rule keeps the hidden lock files out of listings. The character set excludes
// '/', so a name cannot leave the folder.
bool ValidName(const std::string& name) {
  if (name.empty() || name[0] == '.' || name.size() > 64) return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  });
}

std::string LockPath(const std::string& dir, const std::string& name) {
  return dir + "/." + name + ".lock";
}

// True when another open description holds the registration's lock.
bool LockHeld(const std::string& lock_path) {
  // A missing lock file means no live owner.
  int fd = open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // flock locks an open description regardless of its open mode, so a read-only descriptor serves.
  // A shared request fails with EWOULDBLOCK only while another description holds the exclusive
  // lock.
  const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);  // also drops a shared lock we may just have taken
  return held;
}

bool MakeDirs(const std::string& dir) {
  // Creates each prefix ending before a '/' and then the whole path: "/run/u/q" makes "/run",
  // "/run/u" and "/run/u/q". Starting at 1 skips the root's slash, and folders that already exist
  // are accepted.
  for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    const std::string part = dir.substr(0, pos);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  // EEXIST is also returned when a non-folder has the name, so the final stat confirms a folder.
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string RegisteredPortsDir() {
  // An empty variable counts as unset.
  if (const char* dir = std::getenv("QUENZHAL_PORTS_DIR"); dir && *dir) return dir;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    return std::string(runtime) + "/quenzhal-ports";
  // The uid keeps different users' folders in /tmp apart.
  return "/tmp/quenzhal-ports-" + std::to_string(getuid());
}

std::unique_ptr<PortRegistration> PortRegistration::Create(const std::string& name,
                                                           const std::string& device,
                                                           std::string& error,
                                                           const std::string& dir) {
  if (!ValidName(name)) {
    error = "invalid port name '" + name + "'";
    return nullptr;
  }
  if (device.empty() || device[0] != '/') {
    error = "device path must be absolute: '" + device + "'";
    return nullptr;
  }
  if (!MakeDirs(dir)) {
    error = "cannot create " + dir + ": " + std::strerror(errno);
    return nullptr;
  }
  const std::string lock = LockPath(dir, name);
  int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot create " + lock + ": " + std::strerror(errno);
    return nullptr;
  }
  // The request is nonblocking, so a name held by a live process fails at once instead of waiting.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    error = "the port name '" + name + "' is registered by another process";
    close(fd);
    return nullptr;
  }
  const std::string link = dir + "/" + name;
  // Only the lock holder reaches this, so any link here belongs to no live holder. An unlink
  // error, such as there being no link, is ignored.
  unlink(link.c_str());  // a dead process's leftover
  if (symlink(device.c_str(), link.c_str()) != 0) {
    error = "cannot create " + link + ": " + std::strerror(errno);
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<PortRegistration>(new PortRegistration(link, lock, fd));
}

PortRegistration::~PortRegistration() {
  // The descriptor is closed last, so the lock is released only after both files are gone.
  unlink(link_.c_str());
  unlink(lock_.c_str());
  close(lock_fd_);
}

std::vector<RegisteredPort> ListRegisteredPorts(const std::string& dir) {
  std::vector<RegisteredPort> ports;
  DIR* d = opendir(dir.c_str());
  if (!d) return ports;
  while (dirent* entry = readdir(d)) {
    const std::string name = entry->d_name;
    if (!ValidName(name)) continue;
    const std::string link = dir + "/" + name;
    struct stat st {};
    // lstat requires the entry itself to be a link. The following stat resolves it and requires a
    // character device, so a link to a removed device is dropped.
    if (lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
    if (stat(link.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
    if (!LockHeld(LockPath(dir, name))) continue;
    ports.push_back({name, link});
  }
  closedir(d);
  // The list is sorted by name because readdir order is unspecified.
  std::ranges::sort(ports, {}, &RegisteredPort::name);
  return ports;
}

}  // namespace platform
