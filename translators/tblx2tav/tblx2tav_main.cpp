// tblx2tav: carries a feature table into a project schema: its categories
// into the category table, its live features into the feature table, and the
// attribute definitions of each feature into an attribute table "at_" + code,
// registered in mscatalog, with the defaults in attribute_catalog.
//
// Every statement of a run belongs to one transaction: a run that fails at
// any point leaves the schema as it was. Names from the table that become
// table or column names are checked before the first statement.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "database/tav_catalog.h"
#include "report/tav_codes.h"
#include "report/tav_msg.h"
#include "database/tav_sql.h"
#include "environment/tav_env.h"
#include "ftable/ft_format.h"
#include "ftable/ftable.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"
#include "toolframe/toolframe.h"
#include "toolframe/tf_schema.h"
#include "translators/tblx2tav/x2t_table.h"

using platform::format;

namespace {

constexpr int kExitCategoryInsert = 1;
constexpr int kExitHelp = 2;
constexpr int kExitArguments = 3;
constexpr int kExitMissing = 4;
constexpr int kExitInit = 6;
constexpr int kExitDirectory = 7;
constexpr int kExitNotDelivered = 8;
constexpr int kExitCatalog = 9;
constexpr int kExitSchema = 10;
constexpr int kExitRegister = 11;
constexpr int kExitFeatureEntity = 12;
constexpr int kExitFeatureInsert = 13;
constexpr int kExitCatalogUpdate = 14;
constexpr int kExitAttributeCatalog = 15;
constexpr int kExitAttributeTable = kX2T_exit_attribute_table;
constexpr int kExitCategoryEntity = 17;
constexpr int kExitTransaction = 18;
constexpr int kExitSchemaInvalid = 21;

constexpr std::int32_t kAttributeTableType = 16;

void usage(bool help) {
  TF_print(
      "usage: tblx2tav <TESSERA feature table> <schema[.password]>\n"
      "                <TESSERA directory>:\n"
      "       tblx2tav -h:\n\n");
  if (help) {
    TF_print(
        "       Translates the information stored in the TESSERA feature table\n"
        "       into the specified schema.\n"
        "\n"
        "Full documentation: docs/tblx2tav.md (installed: share/doc/tessera-tools/tblx2tav.md, on Windows help\\tblx2tav.md)\n");
  }
}


void say(const std::string& text) { TF_msg(TF_route::progress, text); }

// Errors found before the TAV environment starts end without its clean-up.
TF_outcome fail_early(const std::string& text, int exit_code) { return TF_outcome::fail(text, exit_code); }

// ---- the schema ----

// The clean-up of a run that has started TAV: the pending messages go to the
// error log only under a front end, which reads that log; on a console
// termination shows them once on standard error.
unsigned tav_cleanup() { return TF_gui() ? TF_CLEANUP_ALL : TF_CLEANUP_TERMINATE; }

// The failure of a run that has started TAV: at the run's end the transaction
// is rolled back, the message sent, the log file closed, the pending messages
// written to the error log, termination run.
TF_outcome fatal(const std::string& text, std::uint32_t status, int exit_code) {
  return TF_outcome::fail(text, exit_code, tav_cleanup(), static_cast<std::int32_t>(status));
}

// The same without a message of its own (what it says is already said).
TF_outcome ended(std::uint32_t status, int exit_code) {
  return TF_outcome::end(exit_code, tav_cleanup(), static_cast<std::int32_t>(status));
}

TF_outcome start_tav(const std::string& tessera) {
  std::optional<std::string> tavtmp;
  if (TF_gui()) tavtmp = TF_status_dir().value_or("");
  std::uint32_t rc = TF_start_tav(tessera, tavtmp);
  if (rc == TAV_NOT_DELIVERED) return fatal("\n ERROR: TAV not delivered\n", rc, kExitNotDelivered);
  if (rc != TAV_SUCCESS) {
    TF_msg(TF_route::alarm, format("\n ERROR: error from TAVinit, sts= %d\n\n", static_cast<int>(rc)));
    TF_print(std::string("\n\n Please keyin  tav -u -p <project_path>\n") + kTF_tav_init_hint);
    return ended(rc, kExitInit);
  }
  return TF_outcome::go_on();
}

TF_outcome open_schema(const std::string& schema_arg) {
  TF_phase("Initializing Schema...", 0);
  const std::string name = TF_schema_name(schema_arg);
  say(format(" Opening schema .....[%s]\n", name.c_str()));
  std::uint32_t rc = TF_open_schema(schema_arg, true);
  if (rc == TAV_CATALOG_LOAD_FAILED)
    return fatal("ERROR: Unable to load MSCATALOG, have you \"Defined Project Schema\"\n", rc, kExitCatalog);
  if (rc == TAV_SCHEMA_INVALID)
    return fatal(format("\n ERROR: error schema [%s] is invalid\n", name.c_str()), rc, kExitSchemaInvalid);
  if (rc != TAV_SUCCESS) return fatal(format("\n ERROR: error opening schema '%s'\n\n", name.c_str()), rc, kExitSchema);

  rc = TF_begin_transaction();
  if (rc != TAV_SUCCESS)
    return fatal(format("\n ERROR: cannot start a transaction in schema '%s'\n", name.c_str()), rc, kExitTransaction);
  TAVset_register_in_transaction(true);
  return TF_outcome::go_on();
}

TF_outcome entity_of(const char* table, const char* message, int exit_code, std::int32_t& entity) {
  std::uint32_t st = TAV_SUCCESS;
  std::uint32_t rc = TAVtable_entity(table, &entity, &st);
  if (rc != TAV_SUCCESS || entity == 0) return fatal(message, rc, exit_code);
  return TF_outcome::go_on();
}

TF_outcome update_nextocc(const char* table, std::int32_t next) {
  std::string sql = format("update mscatalog set nextocc = %d where tablename = '%s'", next, table);
  std::uint32_t st = TAV_SUCCESS;
  std::uint32_t rc = TAVsql_exec(sql.c_str(), &st);
  if (rc != TAV_SUCCESS) return fatal("\nERROR: error updating mscatalog\n", rc, kExitCatalogUpdate);
  return TF_outcome::go_on();
}

// An insert with its "?" (the first "(?" of the text: the marker opens the
// values) replaced by the number.
std::string numbered(const std::string& sql, std::int32_t number) {
  std::string out = sql;
  const std::size_t at = out.find("(?");
  if (at != std::string::npos) out.replace(at + 1, 1, std::to_string(number));
  return out;
}

// Reserves the occurrence numbers of count rows of the table in one go; goes
// on, or the failure of the first row (named by what), as when its own
// reservation failed.
TF_outcome reserve(std::int32_t entity, std::size_t count, std::int32_t& first, const std::string& what, int exit_code,
            bool printed_only) {
  std::uint32_t st = TAV_SUCCESS;
  std::uint32_t rc = TAVreserve_occurrences("mscatalog", entity, static_cast<std::int32_t>(count), &first, &st);
  if (rc == TAV_SUCCESS) return TF_outcome::go_on();
  TAVmsg_report(TAV_NO_OCCURRENCE_RESERVED, "");
  if (printed_only) {
    TF_print(what);
    return ended(TAV_NO_OCCURRENCE_RESERVED, exit_code);
  }
  return fatal(what, TAV_NO_OCCURRENCE_RESERVED, exit_code);
}

TF_outcome insert_categories(const X2T_Table& t, std::map<int, std::int32_t>& map) {
  std::int32_t entity = 0;
  if (TF_outcome o = entity_of("category", "\nERROR: error retrieving entity number for category table\n",
                               kExitCategoryEntity, entity);
      !o.goes_on())
    return o;
  if (t.categories.empty()) return TF_outcome::go_on();
  // The numbers of all categories are reserved at once and their rows go in
  // one batch; when the batch fails (nothing of it stays), row by row, so
  // that the first failing row is reported as it is without the batch.
  auto processing = [](const FT_Category& c) { say(format(" Processing category %s .....\n", c.name.c_str())); };
  processing(t.categories.front());
  std::int32_t first = 0;
  if (TF_outcome o = reserve(entity, t.categories.size(), first,
                             format("\nERROR: error inserting category %s\n", t.categories.front().name.c_str()),
                             kExitCategoryInsert, true);
      !o.goes_on())
    return o;
  std::vector<std::string> rows;
  std::vector<std::string> marked;
  for (const FT_Category& c : t.categories) {
    marked.push_back(std::string("insert into category (mslink,cname,indextype) ") +
                     format(" values(?,'%s','tiled')", TAVsql_quote(c.name.c_str()).c_str()));
    rows.push_back(numbered(marked.back(), first + static_cast<std::int32_t>(rows.size())));
  }
  const bool batched = TAVsql_exec_batch(rows) == TAVbatch::done;
  for (std::size_t i = 0; i < t.categories.size(); ++i) {
    const FT_Category& c = t.categories[i];
    if (i > 0) processing(c);
    const std::int32_t mslink = first + static_cast<std::int32_t>(i);
    std::uint32_t st = TAV_SUCCESS;
    std::uint32_t rc = batched ? TAV_SUCCESS : TAVsql_insert_reserved(marked[i].c_str(), mslink, &st);
    if (rc != TAV_SUCCESS) {
      TF_print(format("\nERROR: error inserting category %s\n", c.name.c_str()));  // printed only
      return ended(rc, kExitCategoryInsert);
    }
    map[c.number] = mslink;
  }
  return update_nextocc("category", first + static_cast<std::int32_t>(t.categories.size()));
}

// The attribute_catalog rows of a feature's attribute table.
std::vector<std::string> catalog_rows(const X2T_Feature& f) {
  std::vector<std::string> rows;
  for (const X2T_Attribute& a : f.attributes)
    rows.push_back(format("insert into %s (tablename, columnname, defaultvalue)", "attribute_catalog") +
                   format("values('%s', '%s', '%s')", TAVsql_quote(f.table.c_str()).c_str(),
                          TAVsql_quote(a.column.c_str()).c_str(), TAVsql_quote(X2T_default_text(a.def).c_str()).c_str()));
  return rows;
}

// Goes on, or the failure of the first row that fails.
TF_outcome insert_catalog_rows(const std::vector<std::string>& rows) {
  for (const std::string& sql : rows) {
    std::uint32_t st = TAV_SUCCESS;
    std::uint32_t rc = TAVsql_exec(sql.c_str(), &st);
    if (rc != TAV_SUCCESS)
      return fatal(format("\n ERROR: error inserting into attribute catalog tables, sts = %d\n", static_cast<int>(rc)),
                   rc, kExitAttributeCatalog);
  }
  return TF_outcome::go_on();
}

// The statement that creates a feature's attribute table.
std::string create_statement(const X2T_Feature& f) {
  std::string create = format("create table %s (", f.table.c_str());
  bool has_mslink = false;
  bool has_mapid = false;
  for (std::size_t i = 0; i < f.attributes.size(); ++i) {
    const X2T_Attribute& a = f.attributes[i];
    create += X2T_column_clause(a, i == 0);
    has_mslink = has_mslink || a.column == "mslink";
    has_mapid = has_mapid || a.column == "mapid";
  }
  if (!has_mslink) create += ", mslink int";
  if (!has_mapid) create += ", mapid int";
  create += ")";
  return create;
}

// Creates a feature's attribute table; goes on, or the run's failure.
TF_outcome create_table(const X2T_Feature& f) {
  const std::string& table = f.table;
  const std::string create = create_statement(f);
  std::uint32_t st = TAV_SUCCESS;
  std::uint32_t rc = TAVsql_exec(create.c_str(), &st);
  if (rc != TAV_SUCCESS)
    return fatal(format("\n ERROR: error creating attribute table '%s', sts = %d\n", table.c_str(), static_cast<int>(rc)),
                 rc, kExitAttributeTable);
  return TF_outcome::go_on();
}

TF_outcome register_failed(std::uint32_t rc) {
  return fatal(format("\n ERROR: error inserting into mscatalog, sts = %d\n", static_cast<int>(rc)), rc, kExitRegister);
}

// Creates and registers a feature's attribute table (its catalog rows are in
// already), the entity number it got in entity; goes on, or the run's failure.
TF_outcome create_attribute_table(const X2T_Feature& f, std::int32_t& entity) {
  if (TF_outcome o = create_table(f); !o.goes_on()) return o;
  std::uint32_t st = TAV_SUCCESS;
  std::uint32_t rc = TAVregister_table("mscatalog", f.table.c_str(), kAttributeTableType, 1, &entity, &st);
  if (rc != TAV_SUCCESS) return register_failed(rc);
  return TF_outcome::go_on();
}

// One feature: its attribute table's catalog rows, the table, its
// registration and the feature's row (numbered mslink). The catalog rows, the
// feature's row, the table's registration (under next_entity, the entity
// number after the largest so far: no other process changes the catalog
// during the run's transaction) and the table go in one batch: one round trip
// a feature on a server. A failure in them ends the run with nothing
// committed, so the order changes nothing. When the batch fails (nothing of
// it stays) the statements go one by one in their own order, the
// registration after the table as TAVregister_table makes it, so that the
// first failure is reported as it is without the batch.
// next_entity 0: registrations are made by TAVregister_table, one by one.
// Goes on, or the run's failure.
TF_outcome insert_feature(const X2T_Feature& f, const std::string& code, const std::string& insert, std::int32_t mslink,
                          std::int32_t& next_entity) {
  std::vector<std::string> rows = catalog_rows(f);
  std::vector<std::string> batch = rows;
  batch.push_back(numbered(insert, mslink));
  std::string registration;
  if (!f.attributes.empty() && next_entity > 0)
    registration = TAVregistration_statement("mscatalog", f.table.c_str(), kAttributeTableType, next_entity);
  if (!registration.empty()) {
    batch.push_back(registration);
    batch.push_back(create_statement(f));
  }
  const bool batched = TAVsql_exec_batch(batch) == TAVbatch::done;
  if (!batched && !f.attributes.empty())
    if (TF_outcome o = insert_catalog_rows(rows); !o.goes_on()) return o;
  if (batched && !registration.empty()) {
    if (!TAVnote_registered(f.table.c_str(), next_entity, kAttributeTableType))
      return register_failed(TAV_TABLE_LIST_FAILED);
    ++next_entity;
  } else if (!f.attributes.empty()) {
    std::int32_t entity = 0;
    if (TF_outcome o = create_attribute_table(f, entity); !o.goes_on()) return o;
    if (next_entity > 0) next_entity = entity + 1;
  }
  if (batched) return TF_outcome::go_on();
  std::uint32_t st = TAV_SUCCESS;
  std::uint32_t rc = TAVsql_insert_reserved(insert.c_str(), mslink, &st);
  if (rc != TAV_SUCCESS)
    return fatal(format("\nERROR: error inserting feature %s\n", code.c_str()), rc, kExitFeatureInsert);
  return TF_outcome::go_on();
}

TF_outcome insert_features(const X2T_Table& t, const std::map<int, std::int32_t>& categories) {
  std::int32_t entity = 0;
  if (TF_outcome o = entity_of("feature", "\nERROR: error retrieving entity number for feature table\n",
                               kExitFeatureEntity, entity);
      !o.goes_on())
    return o;
  TF_phase("Processing Features...", 0);
  const double step = t.features.empty() ? 0.0 : 100.0 / static_cast<double>(t.features.size());
  double total = 0;
  std::int32_t first = 0;  // the features' numbers, reserved at once
  // The entity numbers of the attribute tables count on from the largest
  // one; when that cannot be read, each registration finds its own.
  std::int32_t next_entity = 0;
  std::int32_t max_entity = 0;
  std::uint32_t max_st = TAV_SUCCESS;
  if (TAVcatalog_max_entity("mscatalog", &max_entity, &max_st) == TAV_SUCCESS) {
    next_entity = max_entity + 1;
  } else {
    TAVmsg_clear();
  }
  for (std::size_t i = 0; i < t.features.size(); ++i) {
    const X2T_Feature& f = t.features[i];
    if (TF_signalled()) return TF_outcome::signalled();
    const std::string code = std::string(f.record.fcode).substr(0, 12);
    say(format(" Processing feature %s .....\n", code.c_str()));
    if (i == 0)
      if (TF_outcome o = reserve(entity, t.features.size(), first,
                                 format("\nERROR: error inserting feature %s\n", code.c_str()), kExitFeatureInsert,
                                 false);
          !o.goes_on())
        return o;
    auto it = categories.find(f.record.category);
    const std::int32_t category = it != categories.end() ? it->second : f.record.category;
    if (TF_outcome o = insert_feature(f, code, X2T_feature_insert(f.record, category, f.table),
                                      first + static_cast<std::int32_t>(i), next_entity);
        !o.goes_on())
      return o;
    total += step;
    TF_advance("Processing Features...", total);
  }
  TF_phase("Updating Database...", 99);
  return t.features.empty() ? TF_outcome::go_on()
                            : update_nextocc("feature", first + static_cast<std::int32_t>(t.features.size()));
}

TF_outcome commit(const std::string& schema_arg) {
  // Standard output and the status files are checked before the commit, so
  // that a run whose report cannot be written (a full disk, a closed pipe)
  // changes nothing; "Operation Completed" follows the commit, so a run that
  // says it never failed to commit.
  // A front end whose status files are incomplete cannot tell this run from
  // a failed one: nothing is committed.
  const TF_report_state report = TF_report_reached();
  if (report == TF_report_state::status_lost)
    return fatal(format("\n ERROR: a status file could not be written; nothing was changed in schema '%s'\n",
                        TF_schema_name(schema_arg).c_str()),
                 TAV_SUCCESS, kTF_exit_status_failed);
  if (report == TF_report_state::stdout_lost) {
    TF_print_err(format("tblx2tav: standard output could not be written; nothing was changed in schema '%s'\n",
                        TF_schema_name(schema_arg).c_str()));
    return ended(TAV_SUCCESS, kTF_exit_stdout_failed);
  }
  if (TF_signalled()) return TF_outcome::signalled();
  std::uint32_t rc = TF_commit_transaction();
  if (rc != TAV_SUCCESS)
    return fatal(format("\n ERROR: the changes to schema '%s' could not be committed; nothing was changed\n",
                        TF_schema_name(schema_arg).c_str()),
                 rc, kExitTransaction);
  say("\n Operation Completed\n");
  return TF_outcome::go_on();
}

TF_outcome run(const std::string& path, const std::string& schema, const std::string& tessera) {
  TF_start(kTF_tblx2tav_files);
  std::uint32_t st = TAV_SUCCESS;
  TAVset_msg_disp(TF_gui() ? 2 : 1, &st);
  TF_open_completion_noted();
  TF_phase("Initializing TAV...", 0);

  if (!platform::file_exists(path))
    return fail_early(format("\n ERROR: feature table '%s' does not exist\n", path.c_str()), kExitMissing);
  if (platform::is_directory(path))
    return fail_early(format("\n ERROR: feature table '%s' is not a feature table, it is a Directory!\n", path.c_str()),
                      kExitDirectory);
  X2T_Table table;
  if (TF_outcome o = X2T_read_table(path, table); !o.goes_on()) return o;
  if (TF_outcome o = X2T_check_names(table); !o.goes_on()) return o;
  if (TF_outcome o = X2T_check_values(table); !o.goes_on()) return o;
  if (TF_outcome o = start_tav(tessera); !o.goes_on()) return o;
  if (TF_outcome o = open_schema(schema); !o.goes_on()) return o;
  TF_phase("Processing Categories...", 0);
  std::map<int, std::int32_t> categories;
  if (TF_outcome o = insert_categories(table, categories); !o.goes_on()) return o;
  if (TF_outcome o = insert_features(table, categories); !o.goes_on()) return o;
  if (TF_outcome o = commit(schema); !o.goes_on()) return o;
  TF_phase("Process Complete", 100);
  TF_close_completion();
  return TF_outcome::go_on();
}

}  // namespace

int main(int argc, char** argv) {
  platform::init_console();
  static const TF_entry kEntry = {"tblx2tav", usage, kExitHelp, kExitArguments,
                                  [](int count) { return count >= 4; }};
  if (int code = 0; TF_answer_entry(argc, argv, kEntry, code)) return code;
  return TF_finish_run("tblx2tav", run(argv[1], argv[2], argv[3]));
}
