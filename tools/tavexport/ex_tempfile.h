// The temporary files tavexport's writers build their outputs under, beside
// the final name, renamed into place only when complete.
#pragma once

#include <string>

namespace tavex {

// The temporary name beside `path` that a writer builds its file under:
// "<path>.<process id>.tmp<extension>".
std::string temporary_beside(const std::string& path, const std::string& extension);

// Removes a temporary file and the journal files SQLite may leave beside it.
void remove_temporary(const std::string& path);

}  // namespace tavex
