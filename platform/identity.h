// Who runs the process and on which machine, as the system knows them (not
// as the environment claims): written into records a user creates.
#pragma once

#include <string>

namespace platform {

// The login name of the effective user; empty when the system cannot tell.
std::string current_user_name();

// The machine's network node name; empty when the system cannot tell.
std::string host_name();

}  // namespace platform
