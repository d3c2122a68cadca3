#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "loader/bl_setup.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  platform::init_console();
  // The status becomes the exit code as a signed 16-bit value: -1 stays -1.
  int status = static_cast<int16_t>(BL_main(argc, argv));
  // A run whose console output was lost (a full disk, a closed pipe) did not
  // complete as far as its caller can tell: it ends with the general failure.
  std::string error;
  if (!platform::stdout_written(error)) {
    std::fprintf(stderr, "featpost: %s\n", error.c_str());
    if (status == 0) status = -1;
  }
  std::exit(status);
}
