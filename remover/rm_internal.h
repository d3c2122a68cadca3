// Helpers the removal's files share. Only remover/rm_*.cpp include this header.
#pragma once

#include <cstdint>
#include <string>

#include "remover/rm_host.h"
#include "remover/rm_removal.h"

namespace remover {

// Whether a system error number says that the file or a directory of its path is not there.
bool is_not_found(uint32_t err);

// The text with its letters in small form, as the C library folds them.
std::string lower(std::string s);

// Clears the read-only, hidden and system attributes and deletes the file;
// the old attributes are put back when it stays. A link is deleted itself,
// its target untouched. 0, or the error number of the failure.
uint32_t delete_plain_file(Session& s, const std::string& path);

}  // namespace remover
