// Loading shared libraries at run time.
#pragma once

#include <string>

namespace platform {

struct DynLib {
  void* handle = nullptr;
};

// Loads a library by name or path. handle stays null on failure; error_text says why.
DynLib dynlib_open(const std::string& path);
// Loads a library by its full path, the libraries it needs being looked for
// only in its own directory and the system's (never the current directory or
// the search path), so no other copy can stand in for them.
DynLib dynlib_open_private(const std::string& full_path);
void dynlib_close(DynLib& lib);

// A function of the library by name; null when absent.
void* dynlib_symbol(const DynLib& lib, const std::string& name);

// A function by export ordinal (Windows); POSIX libraries have no ordinals: null.
void* dynlib_symbol_by_ordinal(const DynLib& lib, unsigned ordinal);

// The text of the last loading failure.
std::string dynlib_error_text();

// The full path of the library or program that holds the given address
// (how a library finds its own directory); empty when unknown.
std::string module_path_of(const void* address);

// The platform's file name of a library: "i9zdb6" -> "libi9zdb6.so" / "i9zdb6.dll".
std::string library_file_name(const std::string& base);

}  // namespace platform
