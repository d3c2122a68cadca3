/*
 * Loads DLLs, looks up their exports by name or ordinal, and finds which module file holds an
 * address. Both open functions return a DynLib whose handle is null on failure and leave the
 * reason in a per-thread string, which dynlib_error_text hands out; the lookups do not touch that
 * string. A library stays loaded until dynlib_close, which nulls the handle so that a second close
 * does nothing.
 */
#include <windows.h>

#include "platform/dynlib.h"

namespace platform {
namespace {
// A failed open on one thread cannot overwrite the text another thread is about to read. Success
// does not clear it, so read it right after a failed open.
thread_local std::string g_last_error;

std::string last_error_text(DWORD code) {
  char* buf = nullptr;
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<char*>(&buf), 0, nullptr);
  std::string s = n && buf ? std::string(buf, n) : "error " + std::to_string(code);
  if (buf) ::LocalFree(buf);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}
}  // namespace

DynLib dynlib_open(const std::string& path) {
  DynLib lib;
  lib.handle = reinterpret_cast<void*>(::LoadLibraryA(path.c_str()));
  if (lib.handle == nullptr) g_last_error = last_error_text(::GetLastError());
  return lib;
}

DynLib dynlib_open_private(const std::string& full_path) {
  DynLib lib;
  // The restricted search needs a full path; dependencies then come from the library's own
  // directory or System32, not from the current directory or PATH.
  HMODULE h = ::LoadLibraryExA(full_path.c_str(), nullptr,
                               LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  // A system without the restricted search (Windows 7 before its update): the
  // library's own directory still comes first for what it needs.
  if (h == nullptr && ::GetLastError() == ERROR_INVALID_PARAMETER)
    h = ::LoadLibraryExA(full_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  lib.handle = reinterpret_cast<void*>(h);
  if (lib.handle == nullptr) g_last_error = last_error_text(::GetLastError());
  return lib;
}

void dynlib_close(DynLib& lib) {
  if (lib.handle != nullptr) ::FreeLibrary(static_cast<HMODULE>(lib.handle));
  lib.handle = nullptr;
}

void* dynlib_symbol(const DynLib& lib, const std::string& name) {
  if (lib.handle == nullptr) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(lib.handle), name.c_str()));
}

void* dynlib_symbol_by_ordinal(const DynLib& lib, unsigned ordinal) {
  if (lib.handle == nullptr) return nullptr;
  // The ordinal travels in the low 16 bits of the name pointer, so it must not exceed 65535.
  return reinterpret_cast<void*>(
      ::GetProcAddress(static_cast<HMODULE>(lib.handle), MAKEINTRESOURCEA(ordinal)));
}

std::string dynlib_error_text() { return g_last_error; }

std::string module_path_of(const void* address) {
  HMODULE mod = nullptr;
  if (!::GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &mod))
    return {};
  char buf[MAX_PATH + 1];
  DWORD n = ::GetModuleFileNameA(mod, buf, MAX_PATH);
  // A result that fills the given size was cut short, so it counts as a failure.
  if (n == 0 || n >= MAX_PATH) return {};
  return std::string(buf, n);
}

std::string library_file_name(const std::string& base) { return base + ".dll"; }

}  // namespace platform
