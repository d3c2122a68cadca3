// A feature table opened for reading, then every category, every feature by
// code and by name, and every feature's attribute definitions looked up.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ftable/ftable.h"
#include "fuzz/ft_walk.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz::write_file("input.tbl", data, size);
  FT_Get_Version(path);
  if (FT_open(path, "rb") == FT_OK) fuzz::walk_open_table();
  FT_close();
  return 0;
}
