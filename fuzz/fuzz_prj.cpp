// The project definition read (with a fixed product table installed), its
// schema arrangement taken, and everything released.
#include <cstddef>
#include <cstdint>
#include <string>

#include "environment/tav_prd.h"
#include "environment/tav_prj.h"
#include "fuzz/fuzz_input.h"
#include "platform/env.h"
#include "report/tav_msg.h"

namespace {

// The third product leaves out the last field that the other two lines carry.
const char kProducts[] =
    "tavcore /opt/tav/core \"TAV Core\" 05.01.00.00 1 TAVC\n"
    "tessera /opt/tav/tessera \"TESSERA Capture\" 05.01.02.00 943 TESS\n"
    "tblx /opt/tav/tblx \"Tables\" 04.00.00.00 12\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Static, so the table is written once per process and its path reused; the - 1 keeps the
  // literal's closing NUL out of the file.
  static const std::string products = fuzz::write_file(
      "tav.prd", reinterpret_cast<const std::uint8_t*>(kProducts), sizeof kProducts - 1);
  const std::string path = fuzz::write_file("project.prj", data, size);
  // All three variables must be set before the load; ACTIVEPROJECT is the path of project.prj
  // without its suffix.
  platform::set_env("TAVPRD", products);
  platform::set_env("TAVPRJFILE", path);
  platform::set_env("ACTIVEPROJECT", (fuzz::work_dir() / "project").string());
  std::uint32_t status = 0;
  TAVload_prj_def(&status);
  std::int32_t type = 0;
  // Asked for even after a failed load, since status is not tested in between.
  TAVget_prj_type(&type, &status);
  // The process serves many inputs, so the definition must not carry over to the next.
  TAVprj_forget();
  TAVmsg_clear();
  return 0;
}
