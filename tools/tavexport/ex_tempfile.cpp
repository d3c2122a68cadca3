/*
 * Names a writer's temporary file and clears it away with its SQLite companions; names that do not
 * exist are skipped and a failed removal is not reported.
 */
#include "tools/tavexport/ex_tempfile.h"

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"

namespace tavex {

std::string temporary_beside(const std::string& path, const std::string& extension) {
  return platform::format("%s.%ld.tmp%s", path.c_str(), platform::process_id(), extension.c_str());
}

void remove_temporary(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const std::string p = path + suffix;
    if (platform::file_exists(p)) platform::remove_file(p);
  }
}

}  // namespace tavex
