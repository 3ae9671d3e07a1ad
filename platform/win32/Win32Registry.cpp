/*
 * Implements the registry seam on the Windows registry API. Each call builds a wide path from the
 * base key and the given key, then opens a key through Key, which closes it on every return. It
 * turns the system's result into Ok, NotFound or Failed. Values read have their type mapped to the
 * seam's types, and their text turned from wide strings into UTF-8; writing does the reverse and
 * adds the terminator. ScanMachineRegistry copies the machine keys that discovery reads into an
 * in-memory registry, so later reads see one fixed snapshot.
 */
#include "platform/win32/Win32Registry.h"

#include <windows.h>

#include <memory>

#include "platform/MemoryRegistry.h"
#include "platform/win32/Win32Text.h"

namespace platform {

namespace {

HKEY RootKey(RegistryRoot root) {
  return root == RegistryRoot::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// A missing file and a missing path both become NotFound, so a missing key and a missing value
// read the same; every other error is Failed.
RegStatus Status(LSTATUS result) {
  if (result == ERROR_SUCCESS) return RegStatus::Ok;
  if (result == ERROR_FILE_NOT_FOUND || result == ERROR_PATH_NOT_FOUND) return RegStatus::NotFound;
  return RegStatus::Failed;
}

// An open key, closed when it goes.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY* Out() { return &key_; }
  HKEY Get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

RegStatus Open(HKEY root, const std::wstring& path, REGSAM access, Key& key) {
  return Status(RegOpenKeyExW(root, path.c_str(), 0, access, key.Out()));
}

// Every other type, REG_QWORD among them, becomes Binary, so its raw bytes are passed on
// unchanged.
RegType TypeOf(DWORD type) {
  switch (type) {
    case REG_SZ:
      return RegType::String;
    case REG_EXPAND_SZ:
      return RegType::ExpandString;
    case REG_DWORD:
      return RegType::Dword;
    case REG_MULTI_SZ:
      return RegType::MultiString;
    default:
      return RegType::Binary;
  }
}

DWORD WinType(RegType type) {
  switch (type) {
    case RegType::String:
      return REG_SZ;
    case RegType::ExpandString:
      return REG_EXPAND_SZ;
    case RegType::Dword:
      return REG_DWORD;
    case RegType::MultiString:
      return REG_MULTI_SZ;
    case RegType::Binary:
      break;
  }
  return REG_BINARY;
}

bool IsText(RegType type) {
  return type == RegType::String || type == RegType::ExpandString || type == RegType::MultiString;
}

}  // namespace

Win32Registry::Win32Registry(RegistryRoot root, std::string base)
    : root_(root), base_(std::move(base)) {}

// The segments SplitKeyPath yields, first for the base and then for the key, are joined with one
// backslash each and none leading. For example, base "A" and key "B\C" give "A\B\C"; a base with
// no segments adds nothing.
std::wstring Win32Registry::Path(std::string_view key) const {
  std::string path;
  for (const std::string& part : SplitKeyPath(base_)) path += (path.empty() ? "" : "\\") + part;
  for (const std::string& part : SplitKeyPath(key)) path += (path.empty() ? "" : "\\") + part;
  return WideFromUtf8(path);
}

RegStatus Win32Registry::KeyExists(std::string_view key) const {
  Key k;
  return Open(RootKey(root_), Path(key), KEY_READ, k);
}

RegStatus Win32Registry::SubKeyNames(std::string_view key,
                                       std::vector<std::string>& names) const {
  names.clear();
  Key k;
  if (const RegStatus s = Open(RootKey(root_), Path(key), KEY_READ, k); s != RegStatus::Ok)
    return s;
  // Key names are at most 255 characters.
  std::wstring name(256, L'\0');
  // Size is reset to the buffer's length before each call because RegEnumKeyExW overwrites it with
  // the name's length, terminator excluded. ERROR_NO_MORE_ITEMS ends the loop as Ok; any other
  // error returns Failed, and names keeps what was read before it.
  for (DWORD i = 0;; ++i) {
    DWORD size = static_cast<DWORD>(name.size());
    const LSTATUS r =
        RegEnumKeyExW(k.Get(), i, name.data(), &size, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) return RegStatus::Ok;
    if (r != ERROR_SUCCESS) return RegStatus::Failed;
    names.push_back(Utf8FromWide(std::wstring_view(name.data(), size)));
  }
}

RegStatus Win32Registry::ValueNames(std::string_view key, std::vector<std::string>& names) const {
  names.clear();
  Key k;
  if (const RegStatus s = Open(RootKey(root_), Path(key), KEY_READ, k); s != RegStatus::Ok)
    return s;
  // The longest value name comes back in characters without its terminator, hence the one extra
  // character in the buffer.
  DWORD longest = 0;
  if (RegQueryInfoKeyW(k.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       &longest, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return RegStatus::Failed;
  std::wstring name(longest + 1, L'\0');
  for (DWORD i = 0;; ++i) {
    DWORD size = static_cast<DWORD>(name.size());
    const LSTATUS r =
        RegEnumValueW(k.Get(), i, name.data(), &size, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) return RegStatus::Ok;
    if (r != ERROR_SUCCESS) return RegStatus::Failed;
    names.push_back(Utf8FromWide(std::wstring_view(name.data(), size)));
  }
}

RegStatus Win32Registry::ReadValue(std::string_view key, std::string_view name,
                                     RegValue& value) const {
  Key k;
  if (const RegStatus s = Open(RootKey(root_), Path(key), KEY_READ, k); s != RegStatus::Ok)
    return s;
  const std::wstring wname = WideFromUtf8(name);
  // The first query learns the type and size, and the second reads the data. If the data grew in
  // between, ERROR_MORE_DATA starts over; after four tries the read gives up as Failed.
  for (int attempt = 0; attempt < 4; ++attempt) {  // the value may grow between the calls
    DWORD type = 0;
    DWORD size = 0;
    LSTATUS r = RegQueryValueExW(k.Get(), wname.c_str(), nullptr, &type, nullptr, &size);
    if (r != ERROR_SUCCESS) return Status(r);
    std::string data(size, '\0');
    r = RegQueryValueExW(k.Get(), wname.c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(data.data()), &size);
    if (r == ERROR_MORE_DATA) continue;
    if (r != ERROR_SUCCESS) return Status(r);
    // After the second call, size holds the bytes actually written, which may be fewer than the
    // size learned first.
    data.resize(size);
    value.type = TypeOf(type);
    if (IsText(value.type)) {
      // The bytes are taken as wchar_t. An odd trailing byte is dropped by the division, for
      // example 7 bytes give 3 characters. A multi-string keeps its terminators, so its separators
      // and final null pass into the UTF-8 text.
      std::wstring wide(data.size() / sizeof(wchar_t), L'\0');
      std::copy_n(data.data(), wide.size() * sizeof(wchar_t), reinterpret_cast<char*>(wide.data()));
      // The stored terminator is not part of the text (a string stored without one is whole).
      if (value.type != RegType::MultiString && !wide.empty() && wide.back() == L'\0')
        wide.pop_back();
      value.data = Utf8FromWide(wide);
    } else {
      value.data = std::move(data);
    }
    return RegStatus::Ok;
  }
  return RegStatus::Failed;
}

RegStatus Win32Registry::CreateKey(std::string_view key) {
  Key k;
  return Status(RegCreateKeyExW(RootKey(root_), Path(key).c_str(), 0, nullptr, 0, KEY_WRITE,
                                nullptr, k.Out(), nullptr));
}

RegStatus Win32Registry::WriteValue(std::string_view key, std::string_view name,
                                      const RegValue& value) {
  Key k;
  const LSTATUS r = RegCreateKeyExW(RootKey(root_), Path(key).c_str(), 0, nullptr, 0, KEY_WRITE,
                                    nullptr, k.Out(), nullptr);
  if (r != ERROR_SUCCESS) return Status(r);
  std::string data = value.data;
  if (IsText(value.type)) {
    std::wstring wide = WideFromUtf8(value.data);
    // Only single strings get a terminator added. A multi-string is stored as given, so the
    // caller's text must already hold its separators and terminators.
    if (value.type != RegType::MultiString) wide += L'\0';
    data.assign(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
  }
  return Status(RegSetValueExW(k.Get(), WideFromUtf8(name).c_str(), 0, WinType(value.type),
                               reinterpret_cast<const BYTE*>(data.data()),
                               static_cast<DWORD>(data.size())));
}

RegStatus Win32Registry::DeleteValue(std::string_view key, std::string_view name) {
  Key k;
  if (const RegStatus s = Open(RootKey(root_), Path(key), KEY_SET_VALUE, k); s != RegStatus::Ok)
    return s;
  return Status(RegDeleteValueW(k.Get(), WideFromUtf8(name).c_str()));
}

RegStatus Win32Registry::DeleteTree(std::string_view key) {
  // Only a Failed tree deletion stops here. Otherwise, including NotFound, the result is what
  // RegDeleteKeyW reports for the key itself.
  return Status(RegDeleteTreeW(RootKey(root_), Path(key).c_str())) == RegStatus::Failed
             ? RegStatus::Failed
             : Status(RegDeleteKeyW(RootKey(root_), Path(key).c_str()));
}

Registry& UserRegistry() {
  // One shared instance rooted at the current user with no base key.
  static Win32Registry registry(RegistryRoot::CurrentUser);
  return registry;
}

// A snapshot of the two keys port discovery reads, in the registry's own order.
std::unique_ptr<RegistryReader> ScanMachineRegistry() {
  auto snapshot = std::make_unique<MemoryRegistry>();
  const Win32Registry machine(RegistryRoot::LocalMachine);
  std::vector<std::string> names;
  // Each subkey is created in the snapshot even when its PortName cannot be read, so the snapshot
  // lists the same subkeys in the same order.
  if (machine.SubKeyNames(kUartKey, names) == RegStatus::Ok) {
    for (const std::string& sub : names) {
      const std::string key = std::string(kUartKey) + "\\" + sub;
      RegValue value;
      if (machine.ReadValue(key, "PortName", value) == RegStatus::Ok)
        snapshot->WriteValue(key, "PortName", value);
      else
        snapshot->CreateKey(key);
    }
  }
  // The names vector is reused here, and ValueNames clears it first. The key is created before its
  // values so that it exists in the snapshot even when it has none.
  if (machine.ValueNames(kSerialCommKey, names) == RegStatus::Ok) {
    snapshot->CreateKey(kSerialCommKey);
    for (const std::string& name : names) {
      RegValue value;
      if (machine.ReadValue(kSerialCommKey, name, value) == RegStatus::Ok)
        snapshot->WriteValue(kSerialCommKey, name, value);
    }
  }
  return snapshot;
}

}  // namespace platform
