// featpost's column-name file read into the load state; each name then
// goes through the check every name passes before a statement uses it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "database/tav_rows.h"
#include "loader/bl_init.h"
#include "loader/bl_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz::write_file("bulkload.col", data, size);
  BL_reset_state();
  BL_read_column_names(path);
  for (const std::string* name :
       {&g_bl.col_nextocc, &g_bl.col_tablename, &g_bl.col_mslink, &g_bl.col_entitynum, &g_bl.col_fcode})
    TAVsql_is_identifier(*name);
  BL_reset_state();
  return 0;
}
