// Finding a program by name the way the platform's shell does.
#pragma once

#include <string>

namespace platform {

// The full path of the program `name` found along the search path (PATH), or
// empty when there is none. A name holding a directory is returned unchanged
// when it names an existing program.
std::string find_program(const std::string& name);

}  // namespace platform
