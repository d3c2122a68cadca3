// The table-name map read, every entry listed and looked up.
#include <cstddef>
#include <cstdint>
#include <string>

#include "environment/tav_env.h"
#include "fuzz/fuzz_input.h"
#include "report/tav_msg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz::write_file("table.map", data, size);
  std::uint32_t status = 0;
  // Entries are walked only when the read returns 0.
  if (TAVread_table_map(path.c_str(), &status) == 0) {
    for (int i = 0; i < TAVtable_map_count(); ++i) {
      const char* name = TAVtable_map_name(i);
      // An entry without a name skips the lookup, but its value is still fetched by index.
      if (name != nullptr) TAVtable_map_lookup(name);
      TAVtable_map_value(i);
    }
  }
  // Reached after a refused map too, so messages do not pile up between inputs.
  TAVmsg_clear();
  return 0;
}
