/*
 * Looks a program up along the system's search path, adding .exe to a name without an extension;
 * not found gives an empty string.
 */
#include <windows.h>

#include <vector>

#include "platform/search_path.h"

namespace platform {

std::string find_program(const std::string& name) {
  if (name.empty()) return {};
  std::vector<char> buf(MAX_PATH);
  for (;;) {
    const DWORD n = ::SearchPathA(nullptr, name.c_str(), ".exe", static_cast<DWORD>(buf.size()),
                                  buf.data(), nullptr);
    if (n == 0) return {};
    if (n < buf.size()) return std::string(buf.data(), n);
    // When the buffer is too small, n is the size needed.
    buf.resize(n + 1);
  }
}

}  // namespace platform
