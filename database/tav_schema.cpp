// The schema session over the database client.
#include "database/tav_schema.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "database/tav_catalog.h"
#include "database/tav_sql.h"
#include "environment/tav_env.h"
#include "environment/tav_prj.h"
#include "environment/tav_text.h"
#include "platform/env.h"
#include "platform/file_io.h"
#include "platform/text.h"
#include "report/tav_alloc.h"
#include "report/tav_codes.h"
#include "report/tav_msg.h"

namespace {

constexpr int kInitSqlLineBuffer = 32765;  // longer lines are taken in pieces

// Loads the catalog entries and the process-wide table list.
std::uint32_t load_catalogs(std::uint32_t flags, std::uint32_t* status) {
  std::uint32_t st = TAV_SUCCESS;
  char catalog[kTavNameSize] = {};
  TAVtable_name("mscatalog", catalog, sizeof catalog, &st);

  std::int32_t count = 0;
  TAVcatalog_entry* entries = nullptr;
  // A catalog that cannot be read does not stop the work here: the table list is still built, from
  // no entries, and put in place, and only then is the failure returned. A failed merge does stop
  // at once, so the process-wide list stays as it was.
  bool catalog_failed = !TAVstatus_good(TAVread_catalog(catalog, nullptr, &count, &entries, &st));
  if (catalog_failed) {
    count = 0;
    entries = nullptr;
  } else if (!TAVstatus_good(TAVmerge_ms_catalog(count, entries, &st))) {
    TAVfree(entries);
    return TAVgive_status(status, TAV_CATALOG_LOAD_FAILED);
  }

  TAVtable_entry* list = nullptr;
  std::int32_t list_count = 0;
  std::uint32_t bst = TAVbuild_table_list(flags, count, entries, &list, &list_count, &st);
  // The entries are released whether or not the list was built; nothing below may use them.
  TAVfree(entries);
  if (!TAVstatus_good(bst)) {
    // When both steps failed, both are reported, but the status returned is that of the table
    // list.
    TAVmsg_report(TAV_TABLE_LIST_FAILED, "%s", "ZDB");
    if (catalog_failed) TAVmsg_report(TAV_CATALOG_LOAD_FAILED, "%s", catalog);
    return TAVgive_status(status, TAV_TABLE_LIST_FAILED);
  }
  // The list is not released here: it has to stay valid as the process-wide list after this
  // function returns.
  TAVset_table_list(list, list_count);
  if (catalog_failed) {
    TAVmsg_report(TAV_CATALOG_LOAD_FAILED, "%s", catalog);
    return TAVgive_status(status, TAV_CATALOG_LOAD_FAILED);
  }
  return TAVgive_status(status, TAV_SUCCESS);
}

// Runs each non-blank line of the file as a statement of its own, so a statement cannot go on over
// a second line. A variable that is unset or empty means there is nothing to run and counts as
// success. The first failing statement ends the run; those before it have already taken effect.
std::uint32_t run_init_sql_file(std::uint32_t* status) {
  auto file_name = platform::get_env("TAVINITSQLFILE");
  if (!file_name || file_name->empty()) return TAVgive_status(status, TAV_SUCCESS);
  platform::FilePtr file = platform::file_open(*file_name, "r");
  if (!file) {
    TAVmsg_report(TAV_FILE_OPEN_FAILED, "%s", file_name->c_str());
    return TAVgive_status(status, TAV_FILE_OPEN_FAILED);
  }
  std::vector<char> line(kInitSqlLineBuffer);
  std::uint32_t st = TAV_SUCCESS;
  while (platform::file_read_line(line.data(), kInitSqlLineBuffer, file.get()) != nullptr) {
    TAVmbs_trim(line.data());
    if (line[0] == '\0') continue;
    if (!TAVstatus_good(TAVsql_exec(line.data(), &st))) {
      TAVmsg_report(TAV_INIT_SQL_FAILED, "%s", file_name->c_str());
      return TAVgive_status(status, TAV_INIT_SQL_FAILED);
    }
  }
  if (platform::file_error(file.get())) {  // the statements after a failed read never ran
    TAVmsg_report(TAV_INIT_SQL_FAILED, "%s", file_name->c_str());
    return TAVgive_status(status, TAV_INIT_SQL_FAILED);
  }
  return TAVgive_status(status, TAV_SUCCESS);
}

}  // namespace

std::uint32_t TAVset_schema(const char* name, const char* password, std::uint32_t* status) {
  if (name == nullptr) {
    TAVmsg_report(TAV_NULL_SCHEMA_NAME, "");
    return TAVgive_status(status, TAV_NULL_SCHEMA_NAME);
  }
  if (std::strlen(name) > static_cast<std::size_t>(kTavSchemaNameMax)) {
    TAVmsg_report(TAV_SCHEMA_NAME_TOO_LONG, "");
    return TAVgive_status(status, TAV_SCHEMA_NAME_TOO_LONG);
  }
  // Both name checks come before this point, so a refused name leaves the record as it was. The
  // name is stored before the password is handled: if SCHEMAPWD cannot be set, the new schema name
  // stays. A null password leaves the current one in force.
  TAVprj_copy_name(TAVprj_def.schema, name);
  TAVupdate_prj_type();
  if (password != nullptr) {
    // Kept whole: the record's 32-byte field is no limit of the password.
    if (!platform::set_env("SCHEMAPWD", password)) {
      TAVmsg_report(TAV_SETENV_FAILED, "%s", "SCHEMAPWD");
      return TAVgive_status(status, TAV_SETENV_FAILED);
    }
    TAVprj_set_password(password);
  }
  return TAVgive_status(status, TAV_SUCCESS);
}

bool TAVschema_exists(const char* name, std::uint32_t* status) {
  TAVgive_status(status, TAV_SUCCESS);
  int count = 0;
  // The client is asked twice: without slots it gives only the count, then it fills an array of
  // that many fixed-size slots.
  ZDBXget_schema_names(nullptr, &count);
  if (ZDBXget_sqlcode() != kZdbSqlSuccess) return true;  // no list: opening the schema decides
  if (count <= 0) return false;
  char* slots = static_cast<char*>(TAVcalloc(static_cast<std::size_t>(count), kZdbSchemaSlot));
  if (slots == nullptr) {
    TAVmsg_report(TAV_NO_MEMORY, "");
    TAVgive_status(status, TAV_NO_MEMORY);
    return true;
  }
  ZDBXget_schema_names(slots, &count);
  bool found = false;
  if (ZDBXget_sqlcode() != kZdbSqlSuccess) {
    // The same rule as for the first call: a list that cannot be read does not rule the schema
    // out.
    found = true;
  } else {
    for (int i = 0; i < count && !found; ++i) {
      // One byte longer than the client's slot and zeroed, so a name that fills its slot
      // completely is still terminated for the comparison.
      char slot[kZdbSchemaSlot + 1] = {};
      std::memcpy(slot, slots + static_cast<std::size_t>(i) * kZdbSchemaSlot, kZdbSchemaSlot);
      found = TAVmbs_compare(slot, name != nullptr ? name : "") == 0;
    }
  }
  TAVfree(slots);
  return found;
}

namespace {
bool g_session_open = false;  // "default schema" ran and no "close schema" since
}  // namespace

void TAVclose_schema() {
  if (!g_session_open) return;
  // Cleared before anything can fail, so a second call, such as the one at termination after an
  // explicit close, does nothing, even when this close fails.
  g_session_open = false;
  char name[kTavSchemaNameMax + 1] = {};
  std::uint32_t st = TAV_SUCCESS;
  if (!TAVstatus_good(TAVget_prj_sch(name, nullptr, &st))) TAVmsg_report(TAV_NO_PROJECT_SCHEMA, "");
  std::string sql = platform::format("close schema %s", name);
  if (!TAVstatus_good(TAVsql_exec(sql.c_str(), &st))) TAVmsg_report(TAV_CLOSE_SCHEMA_FAILED, "%s", name);
}

std::uint32_t TAVinit_schema(std::uint32_t flags, char* schema_text, std::size_t schema_text_size, std::uint32_t* status) {
  std::uint32_t st = TAV_SUCCESS;
  std::string statement;
  std::string name;
  if (schema_text != nullptr && schema_text[0] != '\0') {
    // Built before the text is cut. With "prj.pw" the statement is "default schema prj.pw", while
    // schema_text becomes "prj" and TAVset_schema gets "pw" as the password.
    statement = platform::format("default schema %s", schema_text);
    char* dot = TAVmbs_find_char(schema_text, '.');
    if (dot != nullptr) {
      *dot = '\0';
      TAVset_schema(schema_text, dot + 1, &st);
    } else {
      TAVset_schema(schema_text, nullptr, &st);
    }
    name = schema_text;
  } else {
    // The project's schema needs the project environment.
    if (!TAVis_initialised()) {
      TAVmsg_report(TAV_NOT_DELIVERED, "");
      return TAVgive_status(status, TAV_NOT_DELIVERED);
    }
    char schema[kTavSchemaNameMax + 1] = {};
    std::uint32_t gst = TAVget_prj_sch(schema, nullptr, &st);
    if (!TAVstatus_good(gst)) return TAVgive_status(status, gst);
    const std::string password = TAVprj_password();
    statement = password.empty() ? platform::format("default schema %s", schema)
                                 : platform::format("default schema %s.%s", schema, password.c_str());
    name = schema;
    // The terminator is copied too, hence the strict comparison: a name of 32 bytes needs 33. A
    // name that does not fit is left out rather than cut.
    if (schema_text != nullptr && name.size() < schema_text_size) std::memcpy(schema_text, name.c_str(), name.size() + 1);
  }

  // Asked before the statement runs, so a name the client does not list never reaches "default
  // schema".
  if (!TAVschema_exists(name.c_str(), &st)) {
    TAVmsg_report(TAV_SCHEMA_INVALID, "%s", name.c_str());
    return TAVgive_status(status, TAV_SCHEMA_INVALID);
  }
  if (!TAVstatus_good(TAVsql_exec(statement.c_str(), &st))) {
    TAVmsg_report(TAV_DEFAULT_SCHEMA_FAILED, "%s", name.c_str());
    return TAVgive_status(status, TAV_DEFAULT_SCHEMA_FAILED);
  }
  // Set as soon as the schema is open and before the loading steps, so that the exit function
  // still closes the session when one of them fails.
  g_session_open = true;
  TAVadd_exit_func(TAVclose_schema, &st);

  std::int32_t type = kTavPrjTypeNone;
  TAVget_prj_type(&type, &st);
  if ((flags & kTavSchemaLoadWorkLists) != 0 && type != kTavPrjTypeIncomplete) {
    TAVread_work_id(&st);
    TAVread_work_tables(&st);
    TAVread_work_features(&st);
    TAVmsg_clear();  // a project without work-schema tables works all the same
  }

  if ((flags & kTavSchemaLoadCatalogs) != 0) {
    std::uint32_t cst = load_catalogs(flags, &st);
    if (!TAVstatus_good(cst)) return TAVgive_status(status, cst);
  }

  // Comes last, so the statements run in the opened schema. Whatever they change in the catalog
  // tables is not seen in the lists loaded above, and a failed catalog load means they do not run.
  std::uint32_t ist = run_init_sql_file(&st);
  if (!TAVstatus_good(ist)) return TAVgive_status(status, ist);
  return TAVgive_status(status, TAV_SUCCESS);
}
