// tblx2tav's reading of a feature table (live categories, live features in
// code order, attribute definitions, a table cut short), the check of the
// names that become table and column names, and every statement text made
// from what was read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "database/tav_sql.h"
#include "toolframe/toolframe.h"
#include "translators/tblx2tav/x2t_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::FILE* quiet = std::fopen("/dev/null", "wb");  // the reader's messages
  if (quiet != nullptr) TF_set_console(quiet, stderr);
  X2T_Table table;
  if (!X2T_parse_table("input.tbl", FT_Bytes(data, size), table).goes_on()) return 0;
  X2T_check_names(table);
  std::string statements;
  for (const FT_Category& c : table.categories) statements += TAVsql_quote(c.name.c_str());
  for (const X2T_Feature& f : table.features) {
    for (std::size_t i = 0; i < f.attributes.size(); ++i) {
      statements += X2T_column_clause(f.attributes[i], i == 0);
      statements += X2T_default_text(f.attributes[i].def);
    }
    statements += X2T_feature_insert(f.record, f.record.category, f.table);
  }
  return 0;
}
