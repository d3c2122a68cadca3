#include <dlfcn.h>

#include "platform/dynlib.h"

namespace platform {
namespace {
thread_local std::string g_last_error;
}

DynLib dynlib_open(const std::string& path) {
  DynLib lib;
  lib.handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib.handle == nullptr) {
    const char* e = ::dlerror();
    g_last_error = e ? e : "cannot load library";
  }
  return lib;
}

// A path holding a slash is loaded from there; what it needs follows its own
// run path and the system's library directories.
DynLib dynlib_open_private(const std::string& full_path) { return dynlib_open(full_path); }

void dynlib_close(DynLib& lib) {
  if (lib.handle != nullptr) ::dlclose(lib.handle);
  lib.handle = nullptr;
}

void* dynlib_symbol(const DynLib& lib, const std::string& name) {
  if (lib.handle == nullptr) return nullptr;
  return ::dlsym(lib.handle, name.c_str());
}

void* dynlib_symbol_by_ordinal(const DynLib&, unsigned) { return nullptr; }

std::string dynlib_error_text() { return g_last_error; }

std::string module_path_of(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  return info.dli_fname;
}

std::string library_file_name(const std::string& base) { return "lib" + base + ".so"; }

}  // namespace platform
