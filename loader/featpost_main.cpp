#include <cstdint>
#include <cstdlib>

#include "loader/bl_setup.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  platform::init_console();
  // The status becomes the exit code as a signed 16-bit value: -1 stays -1.
  std::exit(static_cast<int16_t>(BL_main(argc, argv)));
}
