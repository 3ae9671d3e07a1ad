// Stored settings against hostile or unlucky stores and inputs, as a user meets them: each
// row plants one input, does what the user does (load, save, open the dialog) and checks
// that it ends with a report or with the data: no hang, no crash, no exception, and no byte
// changed in a file the operation did not mean to write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTest>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/fakes/RecordingMessages.h"
#include "protocol/TRiVadaroverEza.h"
#include "serial/TDaDudaroDevIza.h"
#include "tests/support/FakePortFixture.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/SettingsStores.h"

namespace fs = std::filesystem;

namespace {

// The key name passed to ReadSettings and WriteSettings, and the full key as it stands in the
// file's section header.
constexpr const char* kSubKey = "DaVevureRezDefaultSettings";
constexpr const char* kKey = "Software\\Quenzhal\\DaVevureRezDefaultSettings";
// The section the protocol component reads its settings from.
constexpr const char* kProtocolKey = "Software\\Quenzhal\\RiVadaroverEzaDefaultSettings";
// Longer than any bounded wait of the store; a call still busy then would wait for ever.
constexpr auto kForEver = std::chrono::seconds(5);

// The whole file as bytes; empty if it cannot be opened.
std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates missing parent folders first, then writes text as the whole file.
void PutFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Builds one section in the store's text format: a header line with the key in brackets, then one
// line per value. For example, Section(kKey, {{"BaudRate", "19200"}}) gives the header followed by
// "BaudRate"=sz:"19200".
std::string Section(const char* key,
                    std::initializer_list<std::pair<const char*, const char*>> values) {
  std::string text = std::string("[") + key + "]\n";
  for (const auto& [name, value] : values)
    text += std::string("\"") + name + "\"=sz:\"" + value + "\"\n";
  return text;
}

// Counts inotify events on the store's file name in its folder while it lives.
class FileEvents {
 public:
  // Watches the parent folder rather than the file, so events stay visible when the file is
  // replaced by a rename; only events on the file's name are counted.
  FileEvents(const std::string& path, std::uint32_t mask)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), name_(fs::path(path).filename().string()) {
    inotify_add_watch(fd_, fs::path(path).parent_path().c_str(), mask);
  }
  ~FileEvents() { close(fd_); }
  int Count() {
    alignas(inotify_event) char buffer[64 * 1024];
    ssize_t n;
    // The descriptor is non-blocking, so reading stops once no event is pending; count_ keeps
    // growing across calls.
    while ((n = read(fd_, buffer, sizeof buffer)) > 0)
      for (char* p = buffer; p < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        if (event->len && name_ == event->name) ++count_;
        // Each event record is its fixed header followed by len bytes of name.
        p += sizeof(inotify_event) + event->len;
      }
    return count_;
  }

 private:
  int fd_;
  std::string name_;
  int count_ = 0;
};

// Unless the operation ended within kForEver, runs `unblock` on its own thread, again every
// 20 ms until the operation ends: it ends waits that would otherwise last for ever, so a
// regression fails instead of hanging.
class Watchdog {
 public:
  // With no unblock, no thread starts and Stop returns false.
  explicit Watchdog(std::function<void()> unblock) {
    if (!unblock) return;
    thread_ = std::thread([this, unblock = std::move(unblock)] {
      std::unique_lock lock(mutex_);
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kForEver);
      // wait_for with a predicate returns false only when the time ran out while done_ was still
      // false: the first time after kForEver, then every 20 ms.
      while (!done_cv_.wait_for(lock, wait, [this] { return done_; })) {
        fired_ = true;
        wait = std::chrono::milliseconds(20);
        // The lock is released while unblock runs, so Stop can set done_ meanwhile.
        lock.unlock();
        unblock();
        lock.lock();
      }
    });
  }
  ~Watchdog() { Stop(); }
  // True when it had to step in.
  bool Stop() {
    {
      // done_ is set under the lock, so the thread cannot miss it between its check and its wait.
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    // Joins only once; when the destructor calls Stop again, it finds the thread no longer
    // joinable.
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    return fired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

// Gives each test a private root folder under the temporary directory, and each row a fresh file
// store inside it.
class HostileStore : public serial_test::FakePortFixture {
 protected:
  void SetUp() override {
    FakePortFixture::SetUp();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The pid and the test name keep the roots of parallel runs and of different tests apart.
    root = fs::temp_directory_path() / ("hostile-" + std::to_string(getpid()) + "-" + info->name());
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override {
    // The dialog was built on the component, so it is destroyed first.
    dialog.reset();
    std::error_code ignored;
    // A row may leave the folder without owner rights; they are restored so remove_all can empty
    // it. Errors are ignored because the folder may not exist.
    fs::permissions(root / "quenzhal", fs::perms::owner_all, ignored);
    fs::remove_all(root, ignored);
    FakePortFixture::TearDown();
  }

  std::string Path() const { return (root / "quenzhal" / "registry.reg").string(); }
  // A scratch store of this row: its folder private, as the store makes it.
  void Reset() {
    std::error_code ignored;
    // Rights are restored as in TearDown before wiping the files of the last row.
    fs::permissions(root / "quenzhal", fs::perms::owner_all, ignored);
    fs::remove_all(root, ignored);
    fs::create_directories(root / "quenzhal");
    // An owner-only folder, as the store creates it; rows that test refused folders change it
    // themselves.
    fs::permissions(root / "quenzhal", fs::perms::owner_all);
    // A new store on the same path for each row; the component is pointed at it and set back to
    // 9600 baud before the row runs.
    store.emplace(Path());
    com->SetRegistry(&*store);
    com->SetErrorNoise(2);
    com->SetBaudRate(9600);
    reports.clear();
    guarded.clear();
    released.clear();
  }
  // The file must keep every byte it has now.
  void Guard(const std::string& path) { guarded[path] = FileBytes(path); }

  std::string LastMessage() const { return reports.empty() ? "<none>" : reports.back().msg; }
  std::uint32_t LastPlace() const { return reports.empty() ? 0 : reports.back().place; }

  // The dialog is kept in the fixture, so it stays shown for the row's check; the row loop and
  // TearDown reset it.
  TDaDudaroDevIza& Show(std::vector<std::string> ports_found) {
    dialog = std::make_unique<TDaDudaroDevIza>(*com, nullptr, &messages, std::move(ports_found));
    dialog->show();
    return *dialog;
  }

  fs::path root;
  std::optional<platform::FileRegistry> store;
  std::map<std::string, std::string> guarded;
  std::vector<int> released;  // descriptors the row holds (a lock), closed by the watchdog
  platform::RecordingMessages messages;
  std::unique_ptr<TDaDudaroDevIza> dialog;
};

struct Row {
  const char* input;  // as the table of stored-settings faults names it
  std::function<void()> plant;
  std::function<void()> act;
  std::function<void()> check;
  // Rows that cannot hang leave unblock empty and get no watchdog thread.
  std::function<void()> unblock = nullptr;
};

// A serial section with a port and 19200 baud, planted by rows that need a store to read or keep.
const std::string kSerial = Section(kKey, {{"ComPort", "/dev/ttyUSB3"}, {"BaudRate", "19200"}});

}  // namespace

TEST_F(HostileStore, EveryInputEndsWithAReportOrTheDataAndTouchesNoOtherFile) {
  // In each row: plant one input in a fresh store, act as a user would, then check the report or
  // the data.
  const std::vector<Row> rows = {
      {"registry.reg a symlink to /dev/zero", [this] { fs::create_symlink("/dev/zero", Path()); },
       [this] { com->ReadSettings(kRegkey, kSubKey); },
       [this] {
         // /dev/zero yields zero bytes without end; the read must end in a report, and the link
         // must stay pointing there.
         EXPECT_EQ(LastPlace(), 0x1212u);
         EXPECT_NE(LastMessage().find("keine gewöhnliche Datei"), std::string::npos)
             << LastMessage();
         EXPECT_EQ(fs::read_symlink(Path()), "/dev/zero");
       }},
      {"registry.reg a FIFO", [this] { mkfifo(Path().c_str(), 0600); },
       [this] { com->ReadSettings(kRegkey, kSubKey); },
       [this] {
         // Opening a FIFO for reading waits for a writer; if the read still waits after kForEver,
         // the unblock below opens one.
         EXPECT_EQ(LastPlace(), 0x1212u);
         EXPECT_NE(LastMessage().find(Path()), std::string::npos) << LastMessage();
       },
       [this] {
         // A writer that opens and closes lets a reader waiting in the opening go on.
         if (const int fd = open(Path().c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) close(fd);
       }},
      {"another process holds registry.reg.lock",
       [this] {
         // The lock file is held exclusively through a descriptor of the test's own, so the save
         // meets a held lock.
         PutFile(Path(), kSerial);
         Guard(Path());
         const int fd = open((Path() + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
         ASSERT_EQ(flock(fd, LOCK_EX), 0);  // an open file of its own: as another program's
         released.push_back(fd);
       },
       [this] {
         com->SetBaudRate(38400);
         com->WriteSettings(kRegkey, kSubKey);
       },
       [this] {
         // The save is refused with a report naming another program; the row's descriptors are
         // closed here.
         EXPECT_EQ(LastPlace(), 0x1202u);
         EXPECT_NE(LastMessage().find("anderes Programm"), std::string::npos) << LastMessage();
         for (int fd : released) close(fd);
       },
       [this] {
         // Unlocking lets a save that waits on the lock go on.
         for (int fd : released) flock(fd, LOCK_UN);
       }},
      {"a symlink planted at registry.reg.tmp.<pid>",
       [this] {
         // A victim file outside the store, and a symlink to it at the temporary name a save by
         // this process would use.
         const std::string victim = (root / "victim").string();
         PutFile(victim, "precious\n");
         Guard(victim);
         fs::create_symlink(victim, Path() + ".tmp." + std::to_string(getpid()));
       },
       [this] { com->WriteSettings(kRegkey, kSubKey); },
       [this] {
         // The save must succeed into the store itself, so the new file holds 9600; the guard
         // checks that the victim kept every byte.
         EXPECT_EQ(LastPlace(), 0x1201u);
         EXPECT_EQ(Stored(platform::FileRegistry(Path()), kKey, "BaudRate"), "9600");
       }},
      {"no HOME: the fallback /tmp/quenzhal", [] {},
       [this] {
         // Keeps each variable's value, or the fact that it was unset, so the three can be
         // restored after reading the default path.
         std::map<std::string, std::optional<std::string>> saved;
         for (const char* name : {"QUENZHAL_REGISTRY_FILE", "XDG_CONFIG_HOME", "HOME"}) {
           const char* value = std::getenv(name);
           saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
           unsetenv(name);
         }
         // With none of the three set, the default path must lie under the account's home folder
         // from the password database.
         const std::string path = platform::DefaultUserRegistryPath();
         // Only the variables that were set are set again; the others stay unset.
         for (const auto& [name, value] : saved)
           if (value) setenv(name.c_str(), value->c_str(), 1);
         const passwd* account = getpwuid(getuid());
         ASSERT_NE(account, nullptr);
         EXPECT_EQ(path, std::string(account->pw_dir) + "/.config/quenzhal/registry.reg");
         // A folder that others may write (or that another user owns) is refused, and
         // what was planted there is not taken.
         PutFile(Path(), Section(kKey, {{"BaudRate", "110"}}));
         Guard(Path());
         // The folder is opened to writing by everyone. Reading and writing the store must both be
         // refused, the planted 110 must not be taken so the baud rate stays 9600, and the guard
         // checks the file kept its bytes.
         fs::permissions(root / "quenzhal", fs::perms::all);
         com->ReadSettings(kRegkey, kSubKey);
         EXPECT_EQ(LastPlace(), 0x1212u);
         com->WriteSettings(kRegkey, kSubKey);
         EXPECT_EQ(LastPlace(), 0x1202u);
         EXPECT_NE(LastMessage().find("alle schreiben"), std::string::npos) << LastMessage();
         // Only root may hand the folder to another owner; it is given back to root after the
         // check.
         if (getuid() == 0) {
           fs::permissions(root / "quenzhal", fs::perms::owner_all);
           ASSERT_EQ(chown((root / "quenzhal").c_str(), 65534, 65534), 0);
           com->ReadSettings(kRegkey, kSubKey);
           EXPECT_EQ(LastPlace(), 0x1212u);
           EXPECT_NE(LastMessage().find("anderen Benutzer"), std::string::npos) << LastMessage();
           ASSERT_EQ(chown((root / "quenzhal").c_str(), 0, 0), 0);
         }
       },
       [this] { EXPECT_EQ(com->BaudRate(), 9600u); }},
      {"registry.reg is a symlink (dotfile managers)",
       [this] {
         // The store's file is a link into a separate dotfiles folder.
         const std::string target = (root / "dotfiles" / "quenzhal.reg").string();
         PutFile(target, kSerial);
         fs::create_symlink(target, Path());
       },
       [this] {
         com->SetBaudRate(38400);
         com->WriteSettings(kRegkey, kSubKey);
       },
       [this] {
         EXPECT_EQ(LastPlace(), 0x1201u);
         // The save must go through the link into its target and leave the link itself in place.
         ASSERT_TRUE(fs::is_symlink(Path())) << "the link stays a link";
         const platform::FileRegistry target((root / "dotfiles" / "quenzhal.reg").string());
         EXPECT_EQ(Stored(target, kKey, "BaudRate"), "38400") << "written through to the target";
       }},
      {"a read-only registry.reg (0444)",
       [this] {
         PutFile(Path(), kSerial);
         // Read-only for everyone; the save must be refused and leave these rights as they were.
         fs::permissions(Path(),
                         fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         Guard(Path());
       },
       [this] {
         com->SetBaudRate(38400);
         com->WriteSettings(kRegkey, kSubKey);
       },
       [this] {
         EXPECT_EQ(LastPlace(), 0x1202u);
         EXPECT_NE(LastMessage().find("schreibgeschützt"), std::string::npos) << LastMessage();
         EXPECT_EQ(fs::status(Path()).permissions() & fs::perms::all,
                   fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       }},
      {"one bad line anywhere",
       [this] {
         PutFile(Path(), kSerial +
                             "[Software\\Quenzhal\\DoVuverUveDefaultSettings]\n"
                             "\"TeleNummer\"=sz:\"unterminated\n");
         Guard(Path());
       },
       [this] {
         com->ReadSettings(kRegkey, kSubKey);
         // The serial section still reads, with a report for the bad line; the write after it is
         // refused with a message naming the path and the line.
         EXPECT_EQ(LastPlace(), 0x1211u) << LastMessage();
         com->WriteSettings(kRegkey, kSubKey);
       },
       [this] {
         EXPECT_EQ(com->BaudRate(), 19200u) << "the section that parses stays readable";
         EXPECT_EQ(LastPlace(), 0x1202u);
         EXPECT_NE(LastMessage().find(Path() + ", Zeile 5"), std::string::npos) << LastMessage();
       }},
      {"WriteSettings with a key name holding a newline",
       [this] {
         PutFile(Path(), kSerial);
         Guard(Path());
       },
       [this] { com->WriteSettings(kRegkey, "DaVevureRez\nDefaultSettings"); },
       [this] {
         // The key name holding a newline must be refused before anything is written; reading
         // afterwards must still work, and the guard shows the file unchanged.
         EXPECT_EQ(LastPlace(), 0x1202u);
         EXPECT_NE(LastMessage().find("Zeilenumbruch"), std::string::npos) << LastMessage();
         com->ReadSettings(kRegkey, kSubKey);
         EXPECT_EQ(LastPlace(), 0x1211u) << "the store stays readable";
       }},
      {"two programs saving at once", [this] { PutFile(Path(), kSerial); },
       [this] {
         // Each replacement of the file is a moment in which a reader can see a mix.
         FileEvents replaced(Path(), IN_MOVED_TO | IN_CLOSE_WRITE);
         // Two values change in one save. The events on registry.reg must count exactly one; a
         // temporary file under another name adds none.
         com->SetBaudRate(38400);
         com->SetComPort("/dev/ttyACM0");
         com->WriteSettings(kRegkey, kSubKey);
         EXPECT_EQ(replaced.Count(), 1) << "one save, one replacement";
       },
       [this] { EXPECT_EQ(LastPlace(), 0x1201u); }},
      {"a 1 MB file",
       [this] {
         // Sections of other keys are added until the text passes 1,000,000 bytes; the serial
         // section is appended last.
         std::string text;
         for (int key = 0; text.size() < 1000000; ++key)
           text += Section(("Software\\Other\\K" + std::to_string(key)).c_str(),
                           {{"Name", "a value of some length"}, {"Other", "0123456789"}});
         text += kSerial;
         PutFile(Path(), text);
       },
       [this] {
         const std::string before = FileBytes(Path());
         // IN_OPEN counts every opening of registry.reg, cumulatively.
         FileEvents opened(Path(), IN_OPEN);
         com->ReadSettings(kRegkey, kSubKey);
         EXPECT_EQ(opened.Count(), 1) << "ReadSettings reads the file once";
         EXPECT_EQ(com->BaudRate(), 19200u);
         com->SetBaudRate(38400);
         com->WriteSettings(kRegkey, kSubKey);
         EXPECT_EQ(opened.Count(), 2) << "WriteSettings reads it once";
         // Every other byte stays: only the changed value's line differs, and the values
         // the file lacked are added after the section's last one.
         const std::string after = FileBytes(Path());
         // The value starts 15 bytes into its line: one quote, the eight letters of BaudRate, a
         // quote, the equals sign, sz: and a quote. Its five digits then become 38400.
         const std::size_t at = before.find("\"BaudRate\"=sz:\"19200\"\n");
         ASSERT_NE(at, std::string::npos);
         std::string expected = before;
         expected.replace(at + 15, 5, "38400");
         // Only the prefix is compared, because values the file lacked may follow it.
         EXPECT_EQ(after.substr(0, expected.size()), expected);
       },
       [this] { EXPECT_EQ(LastPlace(), 0x1201u); }},
      {"a killed save",
       [this] {
         PutFile(Path(), kSerial);
         // A process number above the system's highest belongs to no running process.
         std::ifstream max("/proc/sys/kernel/pid_max");
         // pid_max + 1 is a pid no running process has, so the temporary file is left from a save
         // that cannot still be running.
         long pid_max = 0;
         max >> pid_max;
         PutFile(Path() + ".tmp." + std::to_string(pid_max + 1), "half a sav");
       },
       [this] { com->WriteSettings(kRegkey, kSubKey); },
       [this] {
         EXPECT_EQ(LastPlace(), 0x1201u);
         // After the save, no temporary file remains in the folder, the stale one included.
         for (const auto& entry : fs::directory_iterator(root / "quenzhal"))
           EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos)
               << entry.path();
       }},
      {"\"$4B00\", \"+5\", \"3000000000\" as a number",
       [this] {
         // Three texts that must not be read as the numbers they spell.
         PutFile(Path(), Section(kKey, {{"BaudRate", "$4B00"}, {"StopBits", "+5"}}) +
                             Section(kProtocolKey, {{"WaitForAnswer3964R", "3000000000"}}));
       },
       [this] {
         com->ReadSettings(kRegkey, kSubKey);
         TRiVadaroverEza protocol(&owner, loop);
         protocol.SetRegistry(&*store);
         // Set to 2000 beforehand, so reading 1000 afterwards shows the protocol fell back to its
         // default rather than keeping its current value.
         protocol.SetWaitForAnswer3964R(2000);
         protocol.ReadSettings(kRegkey, "RiVadaroverEzaDefaultSettings");
         EXPECT_EQ(protocol.WaitForAnswer3964R(), 1000) << "not a number: the default";
       },
       [this] {
         EXPECT_EQ(LastPlace(), 0x1211u);
         // BaudRate keeps the 9600 set by Reset, and StopBits ends at 0.
         EXPECT_EQ(com->BaudRate(), 9600u);
         EXPECT_EQ(com->StopBits(), 0);
       }},
      {"\"$10\" typed into a dialog's number field", [this] { com->SetXTOAuto(false); },
       [this] {
         TDaDudaroDevIza& d = Show({"/dev/ttyS0"});
         // On OK, $10 in the field must be rejected with one message, the dialog must stay open
         // and the component must keep its earlier value.
         d.WTOCharDelayEdit->setText("$10");
         QTest::mouseClick(d.OKBtn, Qt::LeftButton);
       },
       [this] {
         ASSERT_EQ(messages.shown.size(), 1u);
         EXPECT_EQ(messages.shown[0].text, "'$10' ist kein gültiger Integerwert");
         EXPECT_TRUE(dialog->isVisible());
         EXPECT_EQ(com->WTOCharDelayTime(), 1100u);
       }},
      {"the serial dialog on a fresh component",
       [this] {
         // A component built with the fixture's port list and pointed at the row's store, its
         // settings never read.
         com = std::make_unique<TDaVevureRez>(&owner, loop, ports);
         com->SetRegistry(&*store);
       },
       [this] {
         TDaDudaroDevIza& d = Show({"/dev/ttyS0", "/dev/ttyUSB0"});
         // The dialog must preselect COM2 although the ports found carry other names, and OK must
         // keep it rather than store an empty name.
         EXPECT_EQ(d.CBPort->currentText().toStdString(), "COM2");
         QTest::mouseClick(d.OKBtn, Qt::LeftButton);
       },
       [this] { EXPECT_EQ(com->ComPort(), "COM2") << "OK stores no empty name"; }},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.input);
    // Each row starts from an empty private store and no shown messages.
    Reset();
    messages.shown.clear();
    row.plant();
    const auto start = std::chrono::steady_clock::now();
    bool stepped_in = false;
    {
      // Built before act, so it watches the whole call; leaving the block joins its thread.
      Watchdog watchdog(row.unblock);
      try {
        // An exception counts as a failure but does not end the loop, so the later rows still run.
        row.act();
      } catch (const std::exception& e) {
        ADD_FAILURE() << "exception: " << e.what();
      }
      stepped_in = watchdog.Stop();
    }
    // If the watchdog stepped in, act would have waited without end.
    EXPECT_FALSE(stepped_in) << "waited "
                             << std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count()
                             << " ms: it would have waited for ever";
    row.check();
    // Every file a row guarded must still hold the bytes it had when it was guarded.
    for (const auto& [path, bytes] : guarded) EXPECT_EQ(FileBytes(path), bytes) << path;
    // Closes the dialog before the next row resets the store.
    dialog.reset();
  }
}
