// The operating system's version, as Windows reports it.
#pragma once

namespace platform {

struct OsVersion {
  bool nt = true;      // Windows NT family (POSIX systems report true)
  unsigned major = 0;  // 0 on POSIX
  unsigned minor = 0;
};

OsVersion os_version();

// The platform number a database client reports: -2 on Windows, 0 elsewhere.
int client_platform_code();

}  // namespace platform
