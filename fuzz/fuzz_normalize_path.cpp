// TAVnormalize_path on the input as a path, into a full-size and a tiny
// output buffer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "environment/tav_text.h"
#include "platform/env.h"
#include "report/tav_msg.h"

// Both calls get the same path, first with 1024 and then with 8 bytes of room, so a result that
// fits the first buffer can still overrun the limit of the second.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The static initialiser sets the variables once per process; TAVFZ_B refers to TAVFZ_A and
  // TAVFZ_LOOP to itself, giving inputs nested and endless references.
  static const bool vars = [] {
    platform::set_env("TAVFZ_A", "/base/dir");
    platform::set_env("TAVFZ_B", "$TAVFZ_A/sub");
    platform::set_env("TAVFZ_LOOP", "$TAVFZ_LOOP/x");
    return true;
  }();
  (void)vars;
  // Passed on through c_str(), so the path ends at the input's first NUL byte.
  const std::string path(reinterpret_cast<const char*>(data), size);
  std::uint32_t status = 0;
  std::vector<char> out(1024);
  TAVnormalize_path(path.c_str(), out.data(), out.size(), &status);
  std::vector<char> tiny(8);
  TAVnormalize_path(path.c_str(), tiny.data(), tiny.size(), &status);
  TAVmsg_clear();
  return 0;
}
