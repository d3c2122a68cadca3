// The query helpers and process-wide lists of the catalog files.
#include "database/catalog_query.h"

#include <string>

#include "environment/tav_env.h"
#include "environment/tav_prj.h"
#include "environment/tav_text.h"
#include "platform/text.h"
#include "report/tav_codes.h"
#include "report/tav_msg.h"

namespace tavcatalog {

// Holds what the catalog readers share: failure reports, the process's single set of lists, and
// the switch to the admin schema and back. Failures are both reported as a message and given as a
// status, with any result other than NoMemory treated as an SQL failure. A caller keeps the answer
// of switch_to_admin_schema and passes it to switch_back after its reads.
std::uint32_t report_rows_failure(RowsResult r, const std::string& sql, std::uint32_t* status) {
  if (r == RowsResult::NoMemory) {
    TAVmsg_report(TAV_NO_MEMORY_LISTS, "");
    return TAVgive_status(status, TAV_NO_MEMORY_LISTS);
  }
  TAVmsg_report(TAV_SQL_FAILED, "%s", sql.c_str());
  return TAVgive_status(status, TAV_SQL_FAILED);
}

std::uint32_t refuse_statement(const std::string& sql, std::uint32_t* status) {
  TAVmsg_report(TAV_SQL_FAILED, "%s", sql.c_str());
  return TAVgive_status(status, TAV_SQL_FAILED);
}

Lists& lists() {
  static Lists l;
  return l;
}

std::int32_t prj_type() {
  std::int32_t type = kTavPrjTypeNone;
  std::uint32_t st = TAV_SUCCESS;
  TAVget_prj_type(&type, &st);
  return type;
}

bool switch_to_admin_schema() {
  if (!lists().admin_switch) return false;
  if (TAVprj_def.admin_schema[0] == '\0') {
    TAVmsg_report(TAV_NO_ADMIN_SCHEMA, "");
    // True even though nothing was switched, as after a failed statement below; switch_back then
    // selects the project's schema again, which does no harm.
    return true;
  }
  std::string sql = platform::format("default schema %s", TAVprj_def.admin_schema);
  std::uint32_t st = TAV_SUCCESS;
  if (!TAVstatus_good(TAVsql_exec(sql.c_str(), &st)))
    TAVmsg_report(TAV_DEFAULT_SCHEMA_FAILED, "%s", TAVprj_def.admin_schema);
  return true;
}

void switch_back(bool switched) {
  if (!switched) return;
  char name[kTavSchemaNameMax + 1] = {};
  std::uint32_t st = TAV_SUCCESS;
  if (!TAVstatus_good(TAVget_prj_sch(name, nullptr, &st))) return;
  std::string sql = platform::format("default schema %s", name);
  if (!TAVstatus_good(TAVsql_exec(sql.c_str(), &st))) TAVmsg_report(TAV_DEFAULT_SCHEMA_FAILED, "%s", name);
}

// Entries whose entity number is 0 are passed over, even when the name matches. The pointer leads
// into the process's list and ends with it when TAVset_table_list puts another in place.
const TAVtable_entry* find_registered(const char* name) {
  const Lists& l = lists();
  for (std::int32_t i = 0; i < l.table_count; ++i)
    if (TAVmbs_compare(l.tables[i].name, name) == 0 && l.tables[i].entitynum != 0) return &l.tables[i];
  return nullptr;
}

}  // namespace tavcatalog
