/*
 * Unpacks GetVersion (lowest byte major, next byte minor, top bit clear for NT) and supplies a
 * fixed client platform code.
 */
#include <windows.h>

#include "platform/osversion.h"

namespace platform {

OsVersion os_version() {
  DWORD v = ::GetVersion();
  OsVersion r;
  r.major = LOBYTE(LOWORD(v));
  r.minor = HIBYTE(LOWORD(v));
  r.nt = (v & 0x80000000u) == 0;
  return r;
}

}  // namespace platform

namespace platform {

int client_platform_code() { return -2; }

}  // namespace platform
