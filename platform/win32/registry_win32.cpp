/*
 * Wraps the Windows registry calls around a RegKey that holds the system handle and an open flag.
 * Opening or creating a key fills the RegKey, the value and subkey functions work on it, and
 * reg_close_key releases and resets it. Functions that return a code pass on the Windows error,
 * give kRegNotFound for a RegKey that is not open, and change their output parameters only on
 * success.
 */
#include <windows.h>

#include <vector>

#include "platform/registry.h"

namespace platform {
namespace {

HKEY root_key(RegRoot root) {
  return root == RegRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

HKEY handle_of(const RegKey& key) { return static_cast<HKEY>(key.handle); }

}  // namespace

std::string registry_root_dir() { return {}; }

// The key is opened for reading only; setting or deleting values needs one from reg_create_key. A
// handle already in key is overwritten, not closed, so close it first.
long reg_open_key(RegRoot root, const std::string& path, RegKey& key) {
  HKEY h = nullptr;
  LONG rc = ::RegOpenKeyExA(root_key(root), path.c_str(), 0, KEY_READ, &h);
  if (rc != ERROR_SUCCESS) return rc;
  key = RegKey{};
  key.handle = h;
  key.open = true;
  return kRegOk;
}

// Opens the key if it exists already, and creates missing parent keys on the way.
long reg_create_key(RegRoot root, const std::string& path, RegKey& key) {
  HKEY h = nullptr;
  LONG rc = ::RegCreateKeyExA(root_key(root), path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_READ | KEY_WRITE, nullptr, &h, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  key = RegKey{};
  key.handle = h;
  key.open = true;
  return kRegOk;
}

void reg_close_key(RegKey& key) {
  if (key.open && key.handle != nullptr) ::RegCloseKey(handle_of(key));
  // The reset clears the handle, so closing twice does not release it twice.
  key = RegKey{};
}

long reg_subkey_count(const RegKey& key, uint32_t& count) {
  if (!key.open) return kRegNotFound;
  DWORD n = 0;
  LONG rc = ::RegQueryInfoKeyA(handle_of(key), nullptr, nullptr, nullptr, &n, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  count = n;
  return kRegOk;
}

long reg_enum_subkey(const RegKey& key, uint32_t index, std::string& name) {
  if (!key.open) return kRegNotFound;
  // A key name has at most 255 characters, which leaves room for the final zero.
  char buf[256];
  DWORD size = sizeof buf;
  LONG rc = ::RegEnumKeyExA(handle_of(key), index, buf, &size, nullptr, nullptr, nullptr, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  name.assign(buf, size);
  return kRegOk;
}

long reg_query_value(const RegKey& key, const std::string& name, uint32_t& type,
                     std::string& data) {
  if (!key.open) return kRegNotFound;
  // Size and data are read in two calls, and another process may enlarge the value between them,
  // so the pair is repeated up to four times.
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD t = 0, size = 0;
    LONG rc = ::RegQueryValueExA(handle_of(key), name.c_str(), nullptr, &t, nullptr, &size);
    if (rc != ERROR_SUCCESS) return rc;
    // The extra bytes keep the buffer non-empty for a value of size 0; a null pointer would turn
    // the second call into another size query.
    std::vector<BYTE> buf(size + 2);
    DWORD got = size;
    rc = ::RegQueryValueExA(handle_of(key), name.c_str(), nullptr, &t, buf.data(), &got);
    if (rc == ERROR_MORE_DATA) continue;  // the value grew in between
    if (rc != ERROR_SUCCESS) return rc;
    data.assign(reinterpret_cast<const char*>(buf.data()), got);
    // Strings are normally stored with their final zero: abc takes 4 bytes and comes back as 3.
    // Just one zero is removed, and other types keep all their bytes.
    if ((t == REG_SZ || t == REG_EXPAND_SZ) && !data.empty() && data.back() == '\0')
      data.pop_back();
    type = t;
    return kRegOk;
  }
  return ERROR_MORE_DATA;
}

long reg_set_value(const RegKey& key, const std::string& name, uint32_t type,
                   const std::string& data) {
  if (!key.open) return kRegNotFound;
  std::string bytes = data;
  // Counterpart of the removal in reg_query_value: abc is stored as 4 bytes.
  if (type == kRegTypeString || type == kRegTypeExpandString) bytes.push_back('\0');
  return ::RegSetValueExA(handle_of(key), name.c_str(), 0, type,
                          reinterpret_cast<const BYTE*>(bytes.data()),
                          static_cast<DWORD>(bytes.size()));
}

long reg_delete_value(const RegKey& key, const std::string& name) {
  if (!key.open) return kRegNotFound;
  return ::RegDeleteValueA(handle_of(key), name.c_str());
}

long reg_delete_tree(RegRoot root, const std::string& path) {
  // An empty path would mean the root key itself, so it is refused before anything is deleted.
  if (path.empty()) return kRegAccessDenied;
  return ::RegDeleteTreeA(root_key(root), path.c_str());
}

}  // namespace platform
