/*
 * Carries out the remover's operations with Win32 calls and hands them out as a Host record whose
 * members make_win32_host fills in. File, registry, ini and restart operations return 0 for
 * success or a Windows error number, and pass results back through reference parameters. Message
 * boxes, texts and the progress dialog work on the caller's Win32Ui, which the record refers to
 * and does not copy, so it has to outlive the record. The open progress dialog is remembered there
 * between the call that opens it and the one that closes it.
 */
#include "remover/win32/host_win32.h"

#include <ddeml.h>

#include <vector>

#include "remover/rm_removal.h"
#include "remover/rm_texts.h"
#include "remover/win32/remover_ids.h"

namespace remover {

namespace {

constexpr DWORD kMaxFileBytes = 64u * 1024u * 1024u;  // larger than any configuration file

HKEY hive_key(Hive hive) {
  switch (hive) {
    case Hive::ClassesRoot: return HKEY_CLASSES_ROOT;
    case Hive::CurrentUser: return HKEY_CURRENT_USER;
    case Hive::Users: return HKEY_USERS;
    default: return HKEY_LOCAL_MACHINE;
  }
}

// Zero means success to the callers, so a failed call that left no error number is reported as
// ERROR_GEN_FAILURE. Call it directly after the failing function, before another API call can
// overwrite the number.
uint32_t last_error() {
  DWORD e = ::GetLastError();
  return e == 0 ? ERROR_GEN_FAILURE : e;
}

// Asks for the message in the given language first, then with language 0, which lets the system
// search its default languages. Trailing line breaks and blanks are cut so that the text can be
// placed inside a longer message. If nothing is left, error 5 reads "System error 5.".
std::string system_text(DWORD error, LANGID language) {
  char* buffer = nullptr;
  DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER;
  DWORD n = ::FormatMessageA(flags, nullptr, error, language, reinterpret_cast<char*>(&buffer), 0, nullptr);
  if (n == 0 && language != 0)
    n = ::FormatMessageA(flags, nullptr, error, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = n != 0 && buffer != nullptr ? std::string(buffer, n) : std::string();
  // FormatMessage allocated this buffer itself, so it has to be released with LocalFree.
  if (buffer != nullptr) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  if (text.empty()) text = "System error " + std::to_string(error) + ".";
  return text;
}

// Ends the whole process from inside the open message box, so nothing after the MessageBoxExA call
// in show_box runs once the timer has fired.
void CALLBACK exit_on_timer(HWND, UINT, UINT_PTR, DWORD) { ::ExitProcess(kExitTimedOut); }

// Translates the box description into MessageBox flags and the button pressed back into an Answer.
// A box that could not be shown returns 0 and ends up as Answer::None.
Answer show_box(Win32Ui& ui, const Box& box) {
  UINT flags = MB_OK;
  if (box.buttons == Buttons::AbortRetryIgnore) flags = MB_ABORTRETRYIGNORE;
  else if (box.buttons == Buttons::YesNo) flags = MB_YESNO;
  if (box.icon == Icon::Stop) flags |= MB_ICONSTOP;
  else if (box.icon == Icon::Exclamation) flags |= MB_ICONEXCLAMATION;
  else flags |= MB_ICONINFORMATION;
  if (box.default_second) flags |= MB_DEFBUTTON2;
  HWND owner = box.active_window_owner ? ::GetActiveWindow() : ui.main_window;
  // With a null caption the system puts its own default title on the box.
  const char* caption = box.active_window_owner ? nullptr : ui.product.c_str();
  // The timer belongs to the thread, not to a window, and the message box's own message loop
  // dispatches it after 10000 ms. Because the system chooses the timer's number, the returned
  // value is needed to stop it; an answered box must not leave it running, or the process would
  // still be ended later.
  UINT_PTR timer = box.exit_timer ? ::SetTimer(nullptr, 0, 10000, exit_on_timer) : 0;
  int answer = ::MessageBoxExA(owner, box.text.c_str(), caption, flags, ui.language);
  if (timer != 0) ::KillTimer(nullptr, timer);
  switch (answer) {
    case IDOK: return Answer::Ok;
    case IDABORT: return Answer::Abort;
    case IDRETRY: return Answer::Retry;
    case IDIGNORE: return Answer::Ignore;
    case IDYES: return Answer::Yes;
    case IDNO: return Answer::No;
    default: return Answer::None;
  }
}

// TRUE for WM_INITDIALOG lets the system set the initial focus; FALSE leaves other messages to the
// default dialog handling.
INT_PTR CALLBACK progress_proc(HWND, UINT message, WPARAM, LPARAM) {
  return message == WM_INITDIALOG ? TRUE : FALSE;
}

// The dialog is modeless, so the removal continues while it is on screen and it must be closed
// with DestroyWindow, not EndDialog. Closing when none is open does nothing.
void show_progress(Win32Ui& ui, bool open) {
  if (!open) {
    if (ui.dialog != nullptr) ::DestroyWindow(ui.dialog);
    ui.dialog = nullptr;
    return;
  }
  HWND dialog = ::CreateDialogParamA(ui.resources, MAKEINTRESOURCEA(IDD_REMOVER_PROGRESS),
                                     ui.main_window, progress_proc, 0);
  // The dialog is only information: when it cannot be created, the work goes on without it.
  if (dialog == nullptr) return;
  std::string pattern;
  if (load_resource_text(ui.resources, kTextProcessing, pattern))
    ::SetDlgItemTextA(dialog, IDC_REMOVER_PROGRESS_TEXT, format_message(pattern, {ui.product}).c_str());
  ui.dialog = dialog;
  // Placed before it is shown, so that it does not visibly jump.
  centre_in_main_window(dialog, ui.main_window);
  ::ShowWindow(dialog, SW_SHOW);
  ::UpdateWindow(dialog);
}

// Looks for the built-in Administrators group among the groups of the process token. A failure of
// any call on the way counts as "not an administrator".
bool is_administrator() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  // The first GetTokenInformation call, without a buffer, is expected to fail and only delivers
  // the size needed.
  DWORD size = 0;
  ::GetTokenInformation(token, TokenGroups, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  bool member = false;
  SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
  PSID admins = nullptr;
  if (size != 0 && ::GetTokenInformation(token, TokenGroups, buffer.data(), size, &size) &&
      ::AllocateAndInitializeSid(&nt_authority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                 DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &admins)) {
    auto* groups = reinterpret_cast<TOKEN_GROUPS*>(buffer.data());
    for (DWORD i = 0; i < groups->GroupCount && !member; ++i)
      member = ::EqualSid(groups->Groups[i].Sid, admins) != FALSE;
    ::FreeSid(admins);
  }
  ::CloseHandle(token);
  return member;
}

// Wraps the two directory queries, which share one signature. They return 0 on failure and the
// required size when the buffer is too small; both cases give an empty string.
std::string directory_of(UINT (WINAPI* query)(LPSTR, UINT)) {
  char buffer[MAX_PATH + 1] = {};
  UINT n = query(buffer, MAX_PATH);
  if (n == 0 || n > MAX_PATH) return {};
  return std::string(buffer, n);
}

// Entries are handed on unfiltered, including "." and ".." where the system reports them, so a
// caller that descends has to skip these. After an error part way through, `entries` holds what
// was read until then.
uint32_t list_directory(const std::string& dir, std::vector<DirEntry>& entries) {
  entries.clear();
  std::string pattern = dir;
  // "C:\Data" becomes "C:\Data\*.*", while "C:\" gets no second separator.
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  pattern += "*.*";
  WIN32_FIND_DATAA data;
  HANDLE find = ::FindFirstFileA(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return last_error();
  do {
    entries.push_back({data.cFileName, data.dwFileAttributes});
  } while (::FindNextFileA(find, &data));
  // Read before FindClose, which may change the last error. Only ERROR_NO_MORE_FILES means that
  // the listing is complete.
  DWORD err = ::GetLastError();
  ::FindClose(find);
  return err == ERROR_NO_MORE_FILES ? 0 : err;
}

// Opens a directory for its attributes only; the handle follows links and
// junctions to the directory they lead to.
HANDLE open_directory(const std::string& path) {
  // Windows gives out a handle to a directory only with FILE_FLAG_BACKUP_SEMANTICS.
  return ::CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The volume serial number and the file index together identify a file or directory however its
// path is spelled. The index comes in two 32-bit halves: high 1 and low 2 give 0x100000002.
uint32_t volume_and_index(HANDLE h, uint64_t& volume, uint64_t& index) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) return last_error();
  volume = info.dwVolumeSerialNumber;
  index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return 0;
}

// Fills in the identity, the resolved path and whether the directory is the root of its volume. An
// error is returned only when the directory cannot be opened or its numbers cannot be read; the
// later steps have fallbacks.
uint32_t identify_directory(const std::string& path, DirectoryIdentity& id) {
  HANDLE h = open_directory(path);
  if (h == INVALID_HANDLE_VALUE) return last_error();
  uint32_t err = volume_and_index(h, id.volume, id.index);
  // Large enough for the longest extended path Windows handles, about 32767 characters.
  std::vector<char> final_path(32768);
  DWORD n = err == 0 ? ::GetFinalPathNameByHandleA(h, final_path.data(), static_cast<DWORD>(final_path.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS)
                     : 0;
  ::CloseHandle(h);
  if (err != 0) return err;
  // A volume that has no drive letter has no such name; its identity still counts.
  id.final_path = n > 0 && n < final_path.size() ? std::string(final_path.data(), n) : path;

  // The root of the volume the directory lies on, compared by identity.
  std::vector<char> root(32768);
  id.volume_root = false;
  // The query starts from the resolved path, so for a junction it finds the volume of the target
  // and not that of the junction. The flag becomes true only if the root can be opened and both
  // numbers match.
  if (::GetVolumePathNameA(id.final_path.c_str(), root.data(), static_cast<DWORD>(root.size()))) {
    HANDLE r = open_directory(root.data());
    if (r != INVALID_HANDLE_VALUE) {
      uint64_t volume = 0, index = 0;
      if (volume_and_index(r, volume, index) == 0)
        id.volume_root = volume == id.volume && index == id.index;
      ::CloseHandle(r);
    }
  }
  return 0;
}

uint32_t read_whole_file(const std::string& path, std::string& bytes) {
  // Sharing for reading and writing lets the file be read while another program has it open,
  // provided that program shares it too.
  HANDLE f = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return last_error();
  bytes.clear();
  uint32_t err = 0;
  char buffer[16384];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(f, buffer, sizeof buffer, &got, nullptr)) {
      err = last_error();
      break;
    }
    if (got == 0) break;
    // Checked before appending, so `bytes` never grows beyond the limit; a file of exactly that
    // size is still accepted.
    if (bytes.size() + got > kMaxFileBytes) {
      err = ERROR_FILE_TOO_LARGE;
      break;
    }
    bytes.append(buffer, got);
  }
  ::CloseHandle(f);
  return err;
}

// Replaces any existing content at once through CREATE_ALWAYS, so a failure later on leaves a
// partly written file. Callers that must not lose the old content should write to another name and
// use replace_file.
uint32_t write_whole_file(const std::string& path, const std::string& bytes) {
  HANDLE f = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  if (f == INVALID_HANDLE_VALUE) return last_error();
  uint32_t err = 0;
  size_t done = 0;
  while (done < bytes.size() && err == 0) {
    // WriteFile takes a 32-bit count; pieces of at most 1 MiB stay well within it.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
    DWORD wrote = 0;
    // A write that succeeds with no bytes is treated as an error, since the loop would otherwise
    // never end.
    if (!::WriteFile(f, bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0) err = last_error();
    done += wrote;
  }
  // Forces the data to disk before success is reported. Closing can fail as well, but the first
  // error is the one kept.
  if (err == 0 && !::FlushFileBuffers(f)) err = last_error();
  if (!::CloseHandle(f) && err == 0) err = last_error();
  return err;
}

uint32_t reg_subkeys(Hive hive, const std::string& key, std::vector<std::string>& subkeys) {
  subkeys.clear();
  HKEY k = nullptr;
  LONG err = ::RegOpenKeyExA(hive_key(hive), key.c_str(), 0, KEY_READ, &k);
  if (err != ERROR_SUCCESS) return static_cast<uint32_t>(err);
  for (DWORD i = 0;; ++i) {
    // Registry key names have at most 255 characters, which leaves room for the terminating zero.
    char name[256];
    // Set anew in each pass, because RegEnumKeyExA overwrites it with the length of the name
    // found.
    DWORD size = sizeof name;
    err = ::RegEnumKeyExA(k, i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (err != ERROR_SUCCESS) break;
    subkeys.emplace_back(name, size);
  }
  ::RegCloseKey(k);
  return err == ERROR_NO_MORE_ITEMS ? 0 : static_cast<uint32_t>(err);
}

// Asks for type and size first and then for the data. `data` is changed only on success, and a
// REG_EXPAND_SZ value is returned with its variables unexpanded.
uint32_t reg_read_string(Hive hive, const std::string& key, const std::string& value, std::string& data) {
  HKEY k = nullptr;
  LONG err = ::RegOpenKeyExA(hive_key(hive), key.c_str(), 0, KEY_READ, &k);
  if (err != ERROR_SUCCESS) return static_cast<uint32_t>(err);
  DWORD type = 0, size = 0;
  err = ::RegQueryValueExA(k, value.c_str(), nullptr, &type, nullptr, &size);
  // The additional byte also keeps the buffer non-empty for a value of size 0.
  std::string buffer(size + 1, '\0');
  if (err == ERROR_SUCCESS)
    err = ::RegQueryValueExA(k, value.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
  ::RegCloseKey(k);
  if (err != ERROR_SUCCESS) return static_cast<uint32_t>(err);
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
  // A stored string may end with no zero, one or several, so the size cannot be taken as its
  // length.
  buffer.resize(std::min<size_t>(size, buffer.size()));
  while (!buffer.empty() && buffer.back() == '\0') buffer.pop_back();
  data = buffer;
  return 0;
}

uint32_t ini_read(const std::string& file, const std::string& section, const std::string& key,
                  std::string& value) {
  std::vector<char> buffer(4096);
  for (;;) {
    DWORD n = ::GetPrivateProfileStringA(section.c_str(), key.c_str(), "", buffer.data(),
                                         static_cast<DWORD>(buffer.size()), file.c_str());
    // A truncated value is reported as the buffer size less one: 4095 characters in the 4096-byte
    // buffer cause another try with 8192. At 1 MiB the text is accepted as it is.
    if (n + 1 < buffer.size() || buffer.size() >= (1u << 20)) {
      value.assign(buffer.data(), n);
      // An empty value cannot be told from a missing key here; both give ERROR_FILE_NOT_FOUND.
      return n == 0 ? ERROR_FILE_NOT_FOUND : 0;
    }
    buffer.resize(buffer.size() * 2);
  }
}

uint32_t ini_read_section(const std::string& file, const std::string& section, std::vector<std::string>& lines) {
  lines.clear();
  std::vector<char> buffer(8192);
  DWORD n = 0;
  for (;;) {
    n = ::GetPrivateProfileSectionA(section.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                    file.c_str());
    // For a section, truncation is reported as the size less two, because the block ends with two
    // zeros.
    if (n + 2 < buffer.size() || buffer.size() >= (1u << 20)) break;
    buffer.resize(buffer.size() * 2);
  }
  // The lines lie one after another, each ended by a zero. For "a=1" and "b=2", n is 8 and i runs
  // through 0, 4 and 8.
  for (DWORD i = 0; i < n;) {
    std::string line(buffer.data() + i);
    i += static_cast<DWORD>(line.size()) + 1;
    if (!line.empty()) lines.push_back(line);
  }
  return n == 0 ? ERROR_FILE_NOT_FOUND : 0;
}

// Replaces the whole section by the given lines. They are joined with a zero after each and one
// more at the end, so an empty string among them would end the block early and drop the lines
// after it.
uint32_t ini_write_section(const std::string& file, const std::string& section,
                           const std::vector<std::string>& lines) {
  std::string block;
  for (const std::string& line : lines) block += line + '\0';
  block += '\0';
  return ::WritePrivateProfileSectionA(section.c_str(), block.c_str(), file.c_str()) ? 0 : last_error();
}

// Sends the Program Manager a delete command over DDE. The string handle, the conversation and the
// DDE instance are released in the reverse order of their creation.
uint32_t delete_program_group(const std::string& group) {
  DWORD instance = 0;
  // DDEML requires a callback, but this client only sends one synchronous command and has nothing
  // to answer.
  auto callback = [](UINT, UINT, HCONV, HSZ, HSZ, HDDEDATA, ULONG_PTR, ULONG_PTR) -> HDDEDATA {
    return nullptr;
  };
  if (::DdeInitializeA(&instance, callback, APPCMD_CLIENTONLY, 0) != DMLERR_NO_ERROR)
    return ERROR_DDE_FAIL;
  uint32_t result = 0;
  HSZ service = ::DdeCreateStringHandleA(instance, "PROGMAN", CP_WINANSI);
  if (service == nullptr) {
    result = ERROR_NOT_ENOUGH_MEMORY;
  } else {
    // The Program Manager uses the same name for service and topic. If nobody answers, there is no
    // group to delete this way and the result stays 0.
    HCONV conversation = ::DdeConnect(instance, service, service, nullptr);
    if (conversation != nullptr) {
      // For a group named Tools this is "[DeleteGroup(Tools)]".
      std::string command = "[DeleteGroup(" + group + ")]";
      // A command the Program Manager refuses is not an error of the removal.
      ::DdeClientTransaction(reinterpret_cast<BYTE*>(command.data()), static_cast<DWORD>(command.size() + 1),
                             conversation, nullptr, 0, XTYP_EXECUTE, 10000, nullptr);
      ::DdeDisconnect(conversation);
    }
    ::DdeFreeStringHandle(instance, service);
  }
  ::DdeUninitialize(instance);
  return result;
}

// Windows NT restarts the machine only for a process that has this privilege enabled. The
// `restart` member does not enable it, so this has to be called first.
uint32_t enable_shutdown_privilege() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
    return last_error();
  TOKEN_PRIVILEGES privileges = {};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  uint32_t err = 0;
  if (!::LookupPrivilegeValueA(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid) ||
      !::AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr))
    err = last_error();
  ::CloseHandle(token);
  return err;
}

}  // namespace

// Gives the text in the ANSI code page, which the "A" functions used here expect. A string that is
// missing or empty gives false and leaves `text` empty.
bool load_resource_text(HMODULE module, unsigned id, std::string& text) {
  text.clear();
  const wchar_t* wide = nullptr;
  // With a buffer length of 0, LoadStringW stores a pointer to the resource itself instead of
  // copying. That text is read-only and need not end with a zero, so the conversion below works
  // with the length n.
  int n = ::LoadStringW(module, id, reinterpret_cast<LPWSTR>(&wide), 0);
  if (n <= 0 || wide == nullptr) return false;
  int bytes = ::WideCharToMultiByte(CP_ACP, 0, wide, n, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return false;
  text.resize(static_cast<size_t>(bytes));
  ::WideCharToMultiByte(CP_ACP, 0, wide, n, text.data(), bytes, nullptr, nullptr);
  return true;
}

void centre_in_main_window(HWND dialog, HWND main_window) {
  if (dialog == nullptr || main_window == nullptr) return;
  RECT client, box;
  ::GetClientRect(main_window, &client);
  ::GetWindowRect(dialog, &box);
  // The client rectangle starts at 0,0, so its right and bottom are its width and height; this
  // point supplies its place on the screen. A 300-pixel dialog over an 800-pixel client area at x
  // 100 goes to 100 + 250 = 350.
  POINT origin = {0, 0};
  ::ClientToScreen(main_window, &origin);
  int width = box.right - box.left, height = box.bottom - box.top;
  int x = origin.x + (client.right - width) / 2;
  int y = origin.y + (client.bottom - height) / 2;
  ::SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Members that need the window, language or resources capture `ui` by reference and see later
// changes to it; the others depend on no state of their own.
Host make_win32_host(Win32Ui& ui) {
  Host h;
  h.load_text = [&ui](unsigned id) -> std::optional<std::string> {
    std::string text;
    if (!load_resource_text(ui.resources, id, text)) return std::nullopt;
    return text;
  };
  h.system_error_text = [&ui](uint32_t error) { return system_text(error, ui.language); };
  h.message_box = [&ui](const Box& box) { return show_box(ui, box); };
  h.progress = [&ui](bool open) { show_progress(ui, open); };
  h.is_administrator = is_administrator;
  h.windows_directory = [] { return directory_of(::GetWindowsDirectoryA); };
  h.system_directory = [] { return directory_of(::GetSystemDirectoryA); };
  h.get_attributes = [](const std::string& path, uint32_t& attributes) -> uint32_t {
    DWORD a = ::GetFileAttributesA(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) return last_error();
    attributes = a;
    return 0;
  };
  h.set_attributes = [](const std::string& path, uint32_t attributes) -> uint32_t {
    // Clearing all attributes is expressed by FILE_ATTRIBUTE_NORMAL, so 0 is translated to it.
    return ::SetFileAttributesA(path.c_str(), attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes)
               ? 0
               : last_error();
  };
  h.delete_file = [](const std::string& path) -> uint32_t {
    return ::DeleteFileA(path.c_str()) ? 0 : last_error();
  };
  // Removes only an empty directory; for a junction or directory link it removes the link and
  // leaves the target alone.
  h.remove_directory = [](const std::string& path) -> uint32_t {
    return ::RemoveDirectoryA(path.c_str()) ? 0 : last_error();
  };
  h.list_directory = list_directory;
  h.identify_directory = identify_directory;
  h.change_directory = [](const std::string& path) -> uint32_t {
    return ::SetCurrentDirectoryA(path.c_str()) ? 0 : last_error();
  };
  h.read_file = read_whole_file;
  h.write_file = write_whole_file;
  h.replace_file = [](const std::string& from, const std::string& to) -> uint32_t {
    // Write-through makes the call return only after the move has reached the disk. Copying is not
    // allowed, so both paths have to be on the same volume.
    return ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : last_error();
  };
  h.short_path_name = [](const std::string& path, std::string& short_path) -> uint32_t {
    char buffer[MAX_PATH + 1];
    DWORD n = ::GetShortPathNameA(path.c_str(), buffer, sizeof buffer);
    // A result above MAX_PATH is the size that would have been needed, and the buffer then holds
    // no usable path.
    if (n == 0 || n > MAX_PATH) return n == 0 ? last_error() : ERROR_FILENAME_EXCED_RANGE;
    short_path.assign(buffer, n);
    return 0;
  };
  h.reg_subkeys = reg_subkeys;
  h.reg_read_string = reg_read_string;
  // The registry functions return their error directly instead of through GetLastError. On Windows
  // NT a key that still has subkeys is not deleted, so those have to go first.
  h.reg_delete_key = [](Hive hive, const std::string& key) -> uint32_t {
    return static_cast<uint32_t>(::RegDeleteKeyA(hive_key(hive), key.c_str()));
  };
  h.ini_read = ini_read;
  h.ini_read_section = ini_read_section;
  h.ini_write_section = ini_write_section;
  h.ini_write = [](const std::string& file, const std::string& section, const std::string& key,
                   const std::string& value) -> uint32_t {
    return ::WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), file.c_str())
               ? 0
               : last_error();
  };
  h.ini_delete_section = [](const std::string& file, const std::string& section) -> uint32_t {
    // A null key name deletes the section with all its entries.
    return ::WritePrivateProfileStringA(section.c_str(), nullptr, nullptr, file.c_str()) ? 0 : last_error();
  };
  h.delete_program_group = delete_program_group;
  h.delete_at_restart = [](const std::string& path) -> uint32_t {
    // A null target together with the delay flag means deletion at the next start. A directory
    // goes only if it is empty by then, so its files have to be registered before it.
    return ::MoveFileExA(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) ? 0 : last_error();
  };
  h.enable_shutdown_privilege = enable_shutdown_privilege;
  // Success means only that the shutdown has begun; the call returns without waiting for it, and
  // the program keeps running for a while.
  h.restart = []() -> uint32_t {
    return ::ExitWindowsEx(EWX_REBOOT, SHTDN_REASON_MAJOR_APPLICATION | SHTDN_REASON_FLAG_PLANNED)
               ? 0
               : last_error();
  };
  return h;
}

}  // namespace remover
