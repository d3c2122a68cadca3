// The option scanner: the input's NUL-separated parts are the option string,
// then the arguments (after a fixed program name).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "environment/tav_getopt.h"
#include "report/tav_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < size && parts.size() < 64; ++i) {
    if (data[i] == '\0') parts.emplace_back();
    else parts.back().push_back(static_cast<char>(data[i]));
  }
  const std::string optstring = parts[0];
  std::vector<std::string> args{"prog"};
  args.insert(args.end(), parts.begin() + 1, parts.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(args.size());
  TAVgetopt_reset();
  for (int n = 0; n < 256 && TAVgetopt(argc, argv.data(), optstring.c_str()) != -1; ++n) {
  }
  TAVgetopt_reset();
  TAVmsg_clear();
  return 0;
}
