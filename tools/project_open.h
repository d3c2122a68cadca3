// How the tools that read a whole project (tavexport, tavcheck) find the
// TESSERA directory and open the project's schema.
#pragma once

#include <string>

namespace tavtool {

// The directory part of a path ("." for a bare name, "/" for a name in the root).
std::string parent_of(const std::string& path);

// The TESSERA directory holding config/tav_msg.msg: `given`, or the
// directory above the running program's when `given` is empty. Empty when
// that directory has no such file.
std::string find_tessera(const std::string& given);

// Starts TAV with the TESSERA directory's files and the project, and opens
// the project's schema with its catalogs. False with the pending messages
// written and why in `error`.
bool open_project(const std::string& tessera, const std::string& project_dir, std::string& error);

}  // namespace tavtool
