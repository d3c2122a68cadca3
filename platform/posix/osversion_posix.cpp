#include "platform/osversion.h"

namespace platform {

// No Windows version here: an NT-family system of no particular release.
OsVersion os_version() { return OsVersion{}; }

int client_platform_code() { return 0; }

}  // namespace platform
