// The file store's file system on Linux.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/FileRegistryIo.h"

namespace platform::file_store {

namespace {

// Returns the folder part of a path: "a/b/c" gives "a/b", "/x" gives "/", and a bare "x" gives
// ".", so a relative store name is taken from the current folder.
std::string Directory(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Returns everything after the last slash, or the whole path when it has none.
std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string SystemText(int error) {
  return std::strerror(error);
}

// Owns a descriptor and closes it when destroyed unless Release() handed it on. A negative value
// means no descriptor, so the result of a failed open can be wrapped directly.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Holds the descriptor that carries the flock; closing it in the destructor releases the lock.
class FlockLock final : public Lock {
 public:
  explicit FlockLock(int fd) : fd_(fd) {}
  ~FlockLock() override { close(fd_); }  // releases the lock

 private:
  int fd_;
};

// Makes every prefix that ends at a slash or at the end with mode 0700. For "/a/b" it tries "/a",
// then "/a/b". Starting at 1 skips the root of an absolute path, and EEXIST is accepted, so
// existing parents are kept.
bool MakeDirs(const std::string& dir) {
  for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    if (mkdir(dir.substr(0, pos).c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

std::string ResolveLinks(const std::string& path, std::string& why) {
  std::string current = path;
  // At most 40 hops. Any lstat failure, such as a target that does not exist yet, ends the walk
  // with the current path.
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    // A link's st_size is its target's length; 255 is used when it reports zero. The extra byte
    // lets a filled buffer reveal a target that no longer fits.
    std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = readlink(current.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return current;
    std::string next(target.data(), static_cast<std::size_t>(n));
    // A relative target is resolved against the folder that holds the link, not the current
    // folder.
    current = next.starts_with('/') ? next : Directory(current) + "/" + next;
  }
  why = path + ": zu viele symbolische Verknüpfungen hintereinander";
  return {};
}

bool CheckFolder(const std::string& dir, bool create, bool& missing, std::string& why) {
  missing = false;
  struct stat st {};
  // Only ENOENT counts as missing; any other stat error fails the check.
  if (stat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      why = dir + ": " + SystemText(errno);
      return false;
    }
    if (!create) {
      missing = true;
      return true;
    }
    // Stats again after creating, so the type and owner checks below apply to what now exists.
    if (!MakeDirs(dir) || stat(dir.c_str(), &st) != 0) {
      why = "Ordner " + dir + " kann nicht angelegt werden: " + SystemText(errno);
      return false;
    }
  }
  if (!S_ISDIR(st.st_mode)) {
    why = dir + " ist kein Ordner";
    return false;
  }
  if (st.st_uid != getuid()) {
    why = "Ordner " + dir + " gehört einem anderen Benutzer; die Einstellungen bleiben dort nicht";
    return false;
  }
  // Only the write bit for others is refused; group write is allowed.
  if (st.st_mode & S_IWOTH) {
    why = "in den Ordner " + dir + " dürfen alle schreiben; die Einstellungen bleiben dort nicht";
    return false;
  }
  return true;
}

ReadResult ReadStore(const std::string& path, std::size_t limit, std::string& text,
                     std::string& why) {
  text.clear();
  // Looked at before it is opened: opening a device or a FIFO can itself wait or act.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return ReadResult::Missing;
    why = path + ": " + SystemText(errno);
    return ReadResult::Failed;
  }
  auto not_regular = [&] {
    why = path + " ist keine gewöhnliche Datei und wird nicht gelesen";
    return ReadResult::Failed;
  };
  auto too_large = [&] {
    why = path + " ist größer als " + std::to_string(limit / 1024) + " KiB und wird nicht gelesen";
    return ReadResult::Failed;
  };
  if (!S_ISREG(st.st_mode)) return not_regular();
  // The size is judged before opening, so an oversized file is never read.
  if (static_cast<std::size_t>(st.st_size) > limit) return too_large();
  // O_NONBLOCK: should a FIFO have taken the file's place since, the opening does not wait.
  FdCloser fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.Get() < 0) {
    if (errno == ENOENT) return ReadResult::Missing;
    why = path + ": " + SystemText(errno);
    return ReadResult::Failed;
  }
  // The path may have been replaced between stat and open, so the opened descriptor is checked
  // again.
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return not_regular();
  // One byte beyond the limit is requested, so a file that grew past the limit since stat shows
  // up. With the 1 MiB limit, reading 1048577 bytes is refused.
  text.resize(limit + 1);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = read(fd.Get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = path + ": " + SystemText(errno);
      text.clear();
      return ReadResult::Failed;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (done > limit) {
    text.clear();
    return too_large();
  }
  text.resize(done);
  return ReadResult::Ok;
}

std::unique_ptr<Lock> LockStore(const std::string& path, std::chrono::milliseconds wait,
                                std::string& why) {
  const std::string name = path + ".lock";
  // The lock file is created 0600 and is never removed here. O_NOFOLLOW refuses a symbolic link
  // put in its place.
  FdCloser fd(open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600));
  if (fd.Get() < 0) {
    why = name + ": " + SystemText(errno);
    return nullptr;
  }
  // flock cannot wait with a bound: try, then sleep a little, until the bound has passed.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Retries back off 2, 4, 8 ms and so on up to 50 ms, each sleep cut to the time left. EINTR
  // simply retries.
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    if (flock(fd.Get(), LOCK_EX | LOCK_NB) == 0) return std::make_unique<FlockLock>(fd.Release());
    if (errno != EWOULDBLOCK && errno != EINTR) {
      why = name + ": " + SystemText(errno);
      return nullptr;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  why = "ein anderes Programm speichert gerade " + path + " (Sperre " + name + ")";
  return nullptr;
}

// Temporaries are named "<base>.tmp.<pid>", as ReplaceStore makes them. Only 1 to 9 digits are
// taken, which keeps stol within range.
void RemoveStaleTemporaries(const std::string& path) {
  const std::string dir = Directory(path);
  const std::string prefix = BaseName(path) + ".tmp.";
  DIR* folder = opendir(dir.c_str());
  if (!folder) return;
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(folder)) {
    const std::string name = entry->d_name;
    if (!name.starts_with(prefix) || name.size() == prefix.size() ||
        name.size() > prefix.size() + 9)
      continue;
    const std::string digits = name.substr(prefix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    // One's own number is always stale here, since ReplaceStore removes its temporary before
    // returning. A process that exists but belongs to someone else fails kill with EPERM, not
    // ESRCH, so its file is kept.
    if (pid == getpid() || (kill(pid, 0) != 0 && errno == ESRCH)) stale.push_back(name);
  }
  closedir(folder);
  // Names are collected first and removed after closedir, so the folder is not changed while it is
  // being read.
  for (const std::string& name : stale) unlink((dir + "/" + name).c_str());
}

bool ReplaceStore(const std::string& path, const std::string& text, int& fsyncs, std::string& why) {
  const std::string dir = Directory(path);
  mode_t mode = 0600;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      why = path + " ist keine gewöhnliche Datei und wird nicht überschrieben";
      return false;
    }
    if (!(st.st_mode & S_IWUSR)) {
      why = path + " ist schreibgeschützt und bleibt, wie sie ist";
      return false;
    }
    // Keeps all mode bits of the existing file; a new store gets 0600.
    mode = st.st_mode & 07777;
  }
  // One temporary name per process; the caller's lock keeps other savers away from it.
  const std::string temp = path + ".tmp." + std::to_string(getpid());
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
  int raw = open(temp.c_str(), flags, 0600);
  if (raw < 0 && errno == EEXIST) {
    // Left by an earlier process of this number, or planted: under the lock nobody uses it.
    // Removing a link removes the link only.
    unlink(temp.c_str());
    raw = open(temp.c_str(), flags, 0600);
  }
  if (raw < 0) {
    why = temp + ": " + SystemText(errno);
    return false;
  }
  FdCloser fd(raw);
  // fchmod on the descriptor sets the mode exactly, unaffected by the umask.
  bool ok = fchmod(fd.Get(), mode) == 0;
  std::size_t done = 0;
  while (ok && done < text.size()) {
    const ssize_t n = write(fd.Get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (ok) {
    ++fsyncs;
    ok = fsync(fd.Get()) == 0;
  }
  // Saved before close, so the message names the write or fsync error rather than a later one.
  const int error = errno;
  // A close failure also fails the replacement, and the temporary is then unlinked.
  if (close(fd.Release()) != 0) ok = false;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    why = path + " kann nicht geschrieben werden: " + SystemText(ok ? errno : error);
    unlink(temp.c_str());
    return false;
  }
  // Makes the renaming itself durable.
  if (const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir_fd >= 0) {
    ++fsyncs;
    fsync(dir_fd);
    close(dir_fd);
  }
  return true;
}

std::string AccountHomeFolder() {
  // Buffer size comes from sysconf, or 16384 when no limit is given. The entry of the real user id
  // is used, so $HOME plays no part.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir)
    return {};
  return found->pw_dir;
}

}  // namespace platform::file_store
