// An old-format feature table converted to the current format, and the
// result read back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ftable/ftable.h"
#include "fuzz/ft_walk.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string old_path = fuzz::write_file("old.tbl", data, size);
  const std::string new_path = (fuzz::work_dir() / "new.tbl").string();
  std::string message;
  if (FT_Convert(old_path, new_path, message) == FT_OK && FT_open(new_path, "rb") == FT_OK) fuzz::walk_open_table();
  FT_close();
  return 0;
}
