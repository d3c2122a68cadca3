// The libpq function table of a build that ships libpq beside the client
// (ZDB_PQ_LIBRARY, "libpq.dll"): loaded on first use by its full path in the
// directory of the module that holds this code (i9zdb6.dll, or the program
// that links the client's core), never from the current directory or the
// search path, and each function bound by name. The libraries libpq needs
// come from that directory or the system's.
#include <string>

#include "platform/dynlib.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "zdb/pq_api.h"

#ifndef ZDB_PQ_LIBRARY
#error "ZDB_PQ_LIBRARY names the libpq library file shipped beside the client"
#endif

namespace zdb {
namespace {

struct Loaded {
  PqApi api;
  bool ok = false;
  std::string error;
};

// The directory of the module holding this code; empty when unknown.
std::string own_directory() {
  std::string self = platform::module_path_of(reinterpret_cast<const void*>(&pq_api));
  size_t cut = self.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : self.substr(0, cut);
}

Loaded load() {
  Loaded out;
  const std::string name = ZDB_PQ_LIBRARY;
  const std::string dir = own_directory();
  if (dir.empty()) {
    out.error = "the PostgreSQL client library " + name + " was not found: the client cannot tell its own directory";
    return out;
  }
  const std::string path = platform::join_path(dir, name);
  if (!platform::file_exists(path)) {
    out.error = "the PostgreSQL client library " + name + " was not found (it belongs in " + dir + ")";
    return out;
  }
  platform::DynLib lib = platform::dynlib_open_private(path);
  if (lib.handle == nullptr) {
    out.error = "the PostgreSQL client library " + path + " cannot be loaded: " + platform::dynlib_error_text();
    return out;
  }
  std::string missing;
#define ZDB_PQ_BIND(name)                                                                   \
  out.api.name = reinterpret_cast<decltype(out.api.name)>(platform::dynlib_symbol(lib, #name)); \
  if (out.api.name == nullptr) missing += (missing.empty() ? "" : ", ") + std::string(#name);
  ZDB_PQ_FUNCTIONS(ZDB_PQ_BIND)
#undef ZDB_PQ_BIND
  if (!missing.empty()) {
    platform::dynlib_close(lib);
    out.api = PqApi{};
    out.error = "the PostgreSQL client library " + path + " lacks " + missing + " (libpq 14 or later is needed)";
    return out;
  }
  // libpq's per-user directory on Windows: <application data>\postgresql.
  if (auto appdata = platform::get_env("APPDATA"); appdata && !appdata->empty())
    out.api.user_dir = platform::join_path(*appdata, "postgresql");
  out.api.client_reads_files = true;
  out.ok = true;  // the library stays loaded for the life of the process
  return out;
}

const Loaded& loaded() {
  static const Loaded once = load();
  return once;
}

}  // namespace

const PqApi* pq_api(std::string& error) {
  const Loaded& l = loaded();
  if (!l.ok) {
    error = l.error;
    return nullptr;
  }
  return &l.api;
}

const PqApi& pq() { return loaded().api; }

}  // namespace zdb
