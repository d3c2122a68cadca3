/*
 * Returns the names of the current user and of this computer, or an empty string when the system
 * call fails.
 */
#include "platform/identity.h"

#include <windows.h>

namespace platform {

std::string current_user_name() {
  char name[257] = {};  // UNLEN + 1
  DWORD size = sizeof name;
  if (!GetUserNameA(name, &size)) return {};
  return name;
}

std::string host_name() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size)) return {};
  return name;
}

}  // namespace platform
