// What the remover asks of the machine it runs on: files, registry,
// initialisation files, message boxes, the program group, delayed deletion and
// restart. The removal logic reaches the system only through this record, so
// it runs against the real system in remover.exe and against a fake in tests.
//
// Every operation that can fail returns a Windows error number (0 success,
// 2 file not found, 3 path not found, 5 access denied, ...), the number whose
// system text the remover shows.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace remover {

// Windows error numbers the removal tells apart.
inline constexpr uint32_t kErrFileNotFound = 2;
inline constexpr uint32_t kErrPathNotFound = 3;
inline constexpr uint32_t kErrAccessDenied = 5;
inline constexpr uint32_t kErrInvalidParameter = 87;
inline constexpr uint32_t kErrBadPathName = 161;
inline constexpr uint32_t kErrResourceNotFound = 1814;
inline constexpr uint32_t kErrPrivilegeNotHeld = 1314;

// File attribute bits, as Windows numbers them.
inline constexpr uint32_t kAttrReadOnly = 0x1;
inline constexpr uint32_t kAttrHidden = 0x2;
inline constexpr uint32_t kAttrSystem = 0x4;
inline constexpr uint32_t kAttrDirectory = 0x10;
inline constexpr uint32_t kAttrReparsePoint = 0x400;

// One name found in a directory ("." and ".." may be among them).
struct DirEntry {
  std::string name;
  uint32_t attributes = 0;
};

enum class Buttons { Ok, AbortRetryIgnore, YesNo };
enum class Icon { Stop, Exclamation, Information };
// None: the box could not be shown.
enum class Answer { None, Ok, Abort, Retry, Ignore, Yes, No };

struct Box {
  std::string text;
  Buttons buttons = Buttons::Ok;
  Icon icon = Icon::Information;
  bool default_second = false;  // the second button is the default one
  // Owned by the active window with the system's default caption, instead of
  // the main window with the product name as caption.
  bool active_window_owner = false;
  // Left unanswered for 10 seconds, the box ends the program with exit code 4.
  bool exit_timer = false;
};

// What a directory is, whatever path reached it.
struct DirectoryIdentity {
  std::string final_path;  // the path the system resolves it to, links followed
  uint64_t volume = 0;      // the volume's serial number
  uint64_t index = 0;       // the directory's file index on that volume
  bool volume_root = false;
};

enum class Hive { ClassesRoot, CurrentUser, LocalMachine, Users };

struct Host {
  // A text of the resource module; nothing when it is missing.
  std::function<std::optional<std::string>(unsigned id)> load_text;
  // The system's text for an error number, in the user's language.
  std::function<std::string(uint32_t error)> system_error_text;
  std::function<Answer(const Box&)> message_box;
  // Opens (true) or closes (false) the progress dialog.
  std::function<void(bool)> progress;
  // Whether the process token holds the Administrators group.
  std::function<bool()> is_administrator;

  std::function<std::string()> windows_directory;
  std::function<std::string()> system_directory;

  // Files. Listing a directory asks for "*.*"; the entries keep their
  // attributes as the listing reports them, so links are recognised without
  // being opened.
  std::function<uint32_t(const std::string& path, uint32_t& attributes)> get_attributes;
  std::function<uint32_t(const std::string& path, uint32_t attributes)> set_attributes;
  std::function<uint32_t(const std::string& path)> delete_file;
  // Removes an empty directory, or a directory link itself (never its target).
  std::function<uint32_t(const std::string& path)> remove_directory;
  std::function<uint32_t(const std::string& dir, std::vector<DirEntry>& entries)> list_directory;
  std::function<uint32_t(const std::string& path)> change_directory;
  // Opens the directory (following links and junctions) and tells what it is.
  std::function<uint32_t(const std::string& path, DirectoryIdentity& id)> identify_directory;
  std::function<uint32_t(const std::string& path, std::string& bytes)> read_file;
  // Creates or truncates the file and writes every byte to the disk.
  std::function<uint32_t(const std::string& path, const std::string& bytes)> write_file;
  // Puts `from` in the place of `to`, replacing it in one step.
  std::function<uint32_t(const std::string& from, const std::string& to)> replace_file;
  std::function<uint32_t(const std::string& path, std::string& short_path)> short_path_name;

  // Registry. A value read is a string value; a key deleted has no subkeys.
  std::function<uint32_t(Hive, const std::string& key, std::vector<std::string>& subkeys)> reg_subkeys;
  std::function<uint32_t(Hive, const std::string& key, const std::string& value, std::string& data)>
      reg_read_string;
  std::function<uint32_t(Hive, const std::string& key)> reg_delete_key;

  // Initialisation files. Reading a missing key or section gives kErrFileNotFound.
  std::function<uint32_t(const std::string& file, const std::string& section,
                         const std::string& key, std::string& value)>
      ini_read;
  // The section's lines ("key=value"), in order.
  std::function<uint32_t(const std::string& file, const std::string& section,
                         std::vector<std::string>& lines)>
      ini_read_section;
  std::function<uint32_t(const std::string& file, const std::string& section,
                         const std::vector<std::string>& lines)>
      ini_write_section;
  std::function<uint32_t(const std::string& file, const std::string& section,
                         const std::string& key, const std::string& value)>
      ini_write;
  std::function<uint32_t(const std::string& file, const std::string& section)> ini_delete_section;

  // Asks the Program Manager to delete the group. Only a failure to start the
  // conversation is an error; a command it rejects is not.
  std::function<uint32_t(const std::string& group)> delete_program_group;
  // Marks the file for deletion when the machine restarts.
  std::function<uint32_t(const std::string& path)> delete_at_restart;
  std::function<uint32_t()> enable_shutdown_privilege;
  std::function<uint32_t()> restart;
};

}  // namespace remover
