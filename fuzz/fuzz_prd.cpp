// The product definition file read into the product table and copied out.
#include <cstddef>
#include <cstdint>
#include <string>

#include "environment/tav_prd.h"
#include "fuzz/fuzz_input.h"
#include "platform/env.h"
#include "report/tav_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz::write_file("tav.prd", data, size);
  platform::set_env("TAVPRD", path);
  TAVprd_forget();
  TAVprd_def* list = nullptr;
  std::int32_t count = 0;
  std::uint32_t status = 0;
  TAVget_all_prds(&list, &count, &status);
  TAVfree_prds(list, count);
  TAVprd_forget();
  TAVmsg_clear();
  return 0;
}
