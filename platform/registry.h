// The system registry: keys holding subkeys and named values.
//
// Windows: the real registry. POSIX: a stand-in directory tree with the same
// behaviour, so registry code paths run everywhere. Its root is the directory
// named by TAV_REGISTRY_ROOT, else $XDG_CONFIG_HOME/tav/registry, else
// ~/.config/tav/registry. Under the root each predefined key is a directory
// ("HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER"), each key a directory, and each
// value a file "@name" (the default value: "@") holding its type number, a
// newline and the data bytes. Key and value names are matched without regard
// to case, as Windows does; subkeys enumerate in case-blind name order.
//
// Results are Windows error numbers on every platform: 0 success, 2 not found,
// 5 access denied, 87 bad name, 259 no more items.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

enum class RegRoot { LocalMachine, CurrentUser };

inline constexpr long kRegOk = 0;
inline constexpr long kRegNotFound = 2;
inline constexpr long kRegAccessDenied = 5;
inline constexpr long kRegBadName = 87;
inline constexpr long kRegNoMoreItems = 259;

// Value types, numbered as Windows numbers them.
inline constexpr uint32_t kRegTypeNone = 0;
inline constexpr uint32_t kRegTypeString = 1;
inline constexpr uint32_t kRegTypeExpandString = 2;
inline constexpr uint32_t kRegTypeBinary = 3;
inline constexpr uint32_t kRegTypeDword = 4;

// An open key. Close it with reg_close_key.
struct RegKey {
  void* handle = nullptr;  // Windows
  std::string dir;         // POSIX stand-in: the key's directory
  bool open = false;
};

// Key paths use backslashes between names ("Software\\Corvane\\ZDB").
// Opens an existing key for reading.
long reg_open_key(RegRoot root, const std::string& path, RegKey& key);
// Opens the key for reading and writing, creating it and any missing parents.
// Values are set and deleted through keys opened this way.
long reg_create_key(RegRoot root, const std::string& path, RegKey& key);
void reg_close_key(RegKey& key);

long reg_subkey_count(const RegKey& key, uint32_t& count);
// The name of the index-th subkey; kRegNoMoreItems past the last.
long reg_enum_subkey(const RegKey& key, uint32_t index, std::string& name);

// Value data as bytes; string values without their terminating NUL.
long reg_query_value(const RegKey& key, const std::string& name, uint32_t& type,
                     std::string& data);
long reg_set_value(const RegKey& key, const std::string& name, uint32_t type,
                   const std::string& data);
long reg_delete_value(const RegKey& key, const std::string& name);

// Deletes the key with all its subkeys and values.
long reg_delete_tree(RegRoot root, const std::string& path);

// The stand-in's root directory (POSIX); empty on Windows.
std::string registry_root_dir();

}  // namespace platform
