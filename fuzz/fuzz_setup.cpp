// featpost's setup file read and its job checked (the files it names are
// looked for; none is opened for writing).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "loader/bl_job.h"
#include "loader/bl_setup.h"
#include "report/tav_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string path = fuzz::write_file("job.stp", data, size);
  std::string program = "featpost";
  char* argv[] = {program.data(), path.data(), nullptr};
  BL_finish_run(BL_setup(2, argv), "BL_setup");
  BL_reset_job();
  TAVmsg_clear();
  return 0;
}
