#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace platform {
namespace {

// Quotes one argument so that the child's runtime splits it back unchanged.
std::string quote_argument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string q = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      q.append(backslashes * 2 + 1, '\\');
      q += '"';
      backslashes = 0;
    } else {
      q.append(backslashes, '\\');
      q += c;
      backslashes = 0;
    }
  }
  q.append(backslashes * 2, '\\');
  q += '"';
  return q;
}

std::string temp_file_name() {
  char dir[MAX_PATH + 1];
  char name[MAX_PATH + 1];
  if (::GetTempPathA(sizeof dir, dir) == 0) return {};
  if (::GetTempFileNameA(dir, "tav", 0, name) == 0) return {};
  return name;
}

HANDLE open_inheritable(const std::string& path, bool for_write) {
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ::CreateFileA(path.c_str(), for_write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                       for_write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_TEMPORARY, nullptr);
}

std::string upper_name(const std::string& entry) {
  // An entry's name ends at the first '=' after its first character ("=C:=C:\\x").
  const std::size_t eq = entry.find('=', 1);
  std::string name = entry.substr(0, eq);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// The child's environment block: this process's variables with the changes
// applied, sorted by name without regard to case as the system keeps them.
// Passed to CreateProcess, so this process's own environment never changes
// (another thread may read it, or start a child, at the same moment).
std::string child_environment_block(const std::vector<EnvChange>& env) {
  std::vector<std::string> entries;
  if (char* block = ::GetEnvironmentStringsA()) {
    for (const char* e = block; *e != '\0'; e += std::strlen(e) + 1) entries.emplace_back(e);
    ::FreeEnvironmentStringsA(block);
  }
  // The changes in order, so a later change of a name wins over an earlier one.
  for (const auto& c : env) {
    const std::string key = upper_name(c.name + "=");
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const std::string& e) { return upper_name(e) == key; }),
                  entries.end());
    // An empty value gives the child the variable with nothing in it.
    if (c.value) entries.push_back(c.name + "=" + *c.value);
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const std::string& a, const std::string& b) { return upper_name(a) < upper_name(b); });
  std::string block;
  for (const auto& e : entries) {
    block += e;
    block += '\0';
  }
  if (entries.empty()) block += '\0';
  block += '\0';
  return block;
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const std::vector<EnvChange>& env,
                          const std::string& cwd, const std::string& stdin_text) {
  ProcessResult r;
  if (argv.empty()) return r;
  std::string in_path, out_path, err_path;
  for (int attempt = 0; attempt < 5 && (in_path.empty() || out_path.empty() || err_path.empty()); ++attempt) {
    if (attempt > 0) ::Sleep(50);
    if (in_path.empty()) in_path = temp_file_name();
    if (out_path.empty()) out_path = temp_file_name();
    if (err_path.empty()) err_path = temp_file_name();
  }
  if (in_path.empty() || out_path.empty() || err_path.empty()) return r;
  write_text_file(in_path, stdin_text);

  std::string cmdline;
  for (const auto& a : argv) {
    if (!cmdline.empty()) cmdline += ' ';
    cmdline += quote_argument(a);
  }

  std::string environment = child_environment_block(env);

  // One start at a time: the standard-stream handles are made inheritable
  // for this start only and closed here right after it, so a child that
  // another thread starts never inherits them.
  static std::mutex starting;
  std::unique_lock<std::mutex> hold(starting);
  HANDLE in = open_inheritable(in_path, false);
  HANDLE out = open_inheritable(out_path, true);
  HANDLE err = open_inheritable(err_path, true);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  std::fflush(nullptr);
  // A start the system refuses for a moment (a busy process table, seen under
  // Wine when many programs start one after another) is tried again; a program
  // that is missing or not a program is not.
  BOOL ok = FALSE;
  for (int attempt = 0; attempt < 5; ++attempt) {
    ok = ::CreateProcessA(nullptr, cmdline.data(), nullptr, nullptr, TRUE, 0, environment.data(),
                          cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
    if (ok) break;
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_BAD_EXE_FORMAT ||
        error == ERROR_DIRECTORY || error == ERROR_INVALID_NAME)
      break;
    ::Sleep(50 * (attempt + 1));
  }
  ::CloseHandle(in);
  ::CloseHandle(out);
  ::CloseHandle(err);
  hold.unlock();
  if (ok) {
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(pi.hProcess, &code);
    r.started = true;
    r.exit_code = static_cast<int>(code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
  }
  if (ok) {
    read_file(out_path, r.out);
    read_file(err_path, r.err);
  }
  ::DeleteFileA(in_path.c_str());
  ::DeleteFileA(out_path.c_str());
  ::DeleteFileA(err_path.c_str());
  return r;
}

int observed_exit_status(int code) { return code; }

long process_id() { return static_cast<long>(::GetCurrentProcessId()); }

std::string self_exe_dir() {
  char buf[MAX_PATH + 1];
  DWORD n = ::GetModuleFileNameA(nullptr, buf, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return ".";
  std::string p(buf, n);
  auto slash = p.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".") : p.substr(0, slash);
}

std::string program_file_name(const std::string& base) { return base + ".exe"; }

void init_console() {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

}  // namespace platform
