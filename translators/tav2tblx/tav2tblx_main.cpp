// tav2tblx: writes a feature table from the category and feature tables of a
// project schema, with the columns of each feature's attribute table as its
// attribute definitions and their defaults from attribute_catalog.
//
// The table is laid out in memory and written to a new file beside the
// target, which replaces the target only once it is complete: a run that
// fails leaves an earlier table as it was.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "report/tav_alloc.h"
#include "database/tav_catalog.h"
#include "report/tav_codes.h"
#include "report/tav_msg.h"
#include "database/tav_schema.h"
#include "database/tav_sql.h"
#include "environment/tav_env.h"
#include "environment/tav_prj.h"
#include "ftable/ft_format.h"
#include "ftable/ftable.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"
#include "toolframe/toolframe.h"
#include "database/tav_rows.h"
#include "toolframe/tf_schema.h"
#include "translators/tav2tblx/t2t_output.h"
#include "translators/tav2tblx/t2t_rows.h"

using platform::format;

namespace {

constexpr int kExitColumns = 1;
constexpr int kExitHelp = 2;
constexpr int kExitArguments = 3;
constexpr int kExitInit = 6;
constexpr int kExitNotDelivered = 8;
constexpr int kExitCatalog = 9;
constexpr int kExitSchema = 10;
constexpr int kExitSchemaInvalid = 21;
constexpr int kExitFeatureSelect = 40;
constexpr int kExitNoFeatures = 41;
constexpr int kExitCategorySelect = 42;
constexpr int kExitNoCategories = 43;
constexpr int kExitTableWrite = 44;


// A failure of the run: at its end the message, the log file closed, the
// pending messages to the error log (unless flush is false; only under a
// front end, which reads that log: on a console termination shows them once
// on standard error), termination with the status at hand.
TF_outcome fatal(const std::string& text, std::uint32_t status, int exit_code, bool flush = true) {
  unsigned cleanup = TF_CLEANUP_TERMINATE | (flush && TF_gui() ? TF_CLEANUP_FLUSH_LOG : 0u);
  return TF_outcome::fail(text, exit_code, cleanup, static_cast<std::int32_t>(status));
}

void say(const std::string& text) { TF_msg(TF_route::progress, text); }

void usage(bool help) {
  TF_print(
      "usage: tav2tblx <schema[.password]> <schema category table>\n"
      "                <schema feature table> <TESSERA feature table>\n"
      "                <TESSERA directory>:\n"
      "       tav2tblx <schema[.password]> <TESSERA feature table>\n"
      "                <TESSERA directory>:\n");
  TF_print(help ? "       tav2tblx -h:\n\n" : "       tav2tblx -h:\n");
  if (help) {
    TF_print(
        "       Translates the information stored in the category table\n"
        "       and the feature table for the specified schema into the TESSERA\n"
        "       feature table. If category and feature table names are not\n"
        "       specified, then the defaults are 'category and 'feature'\n"
        "       respectively.\n"
        "\n"
        "Full documentation: docs/tav2tblx.md (installed: share/doc/tessera-tools/tav2tblx.md, on Windows help\\tav2tblx.md)\n");
  }
}

struct Args {
  std::string schema;
  std::string category_table = "category";
  std::string feature_table = "feature";
  std::string table_path;
  std::string tessera;
};

// ---- categories ----


// Goes on, or the run's failure.
TF_outcome read_categories(const std::string& table, std::set<long long>& mslinks, std::vector<FT_Category>& list) {
  if (!TAVsql_is_name(table.c_str()))
    return fatal(format("\n ERROR: '%s' is not a table name\n", table.c_str()), TAV_SQL_FAILED, kExitCategorySelect);
  const char* t = table.c_str();
  TAVrows rows(format("select distinct %s.mslink, %s.cname from %s", t, t, t));
  if (rows.status != TAV_SUCCESS && rows.status != TAV_QUERY_NO_ROWS)
    return fatal(format("\n ERROR: Error retrieving category, status= %d\n", static_cast<int>(rows.status)),
                 rows.status, kExitCategorySelect);
  if (rows.row_count == 0) return fatal("\n ERROR: No categories found in database \n", rows.status, kExitNoCategories);

  const int c_mslink = rows.column("mslink");
  const int c_cname = rows.column("cname");
  std::map<int, std::string> taken;  // category number -> the first name that got it
  for (std::int32_t r = 0; r < rows.row_count; ++r) {
    bool has_link = false;
    long long link = 0;
    FT_Category c = T2T_category_from_cells(rows.at(r, c_mslink), rows.at(r, c_cname), has_link, link);
    if (has_link) mslinks.insert(link);
    auto [it, fresh] = taken.emplace(c.number, c.name);
    if (!fresh)
      say(format(" WARNING: categories %s and %s (mslink %lld) share the category number %d\n", it->second.c_str(),
                 c.name.c_str(), link, c.number));
    list.push_back(std::move(c));
  }
  return TF_outcome::go_on();
}

// ---- attribute definitions ----

// The default texts of attribute_catalog by table and column, read in one
// query the first time one is asked for (a query per column would cost a
// round trip each on a server); a catalog that cannot be read has none.
// Names are compared the way the catalog's fixed-length columns compare
// them: without trailing blanks.
using CatalogDefaults = std::map<std::pair<std::string, std::string>, std::string>;
std::string without_trailing_blanks(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}
const CatalogDefaults& catalog_defaults() {
  static CatalogDefaults defaults;
  static bool read = false;
  if (read) return defaults;
  read = true;
  TAVrows rows("select distinct tablename, columnname, defaultvalue from attribute_catalog");
  if (rows.status != TAV_SUCCESS || rows.column_count < 3) return defaults;
  for (std::int32_t r = 0; r < rows.row_count; ++r) {
    std::string table, column, text;
    if (!T2T_cell_text(rows.at(r, 0), table) || !T2T_cell_text(rows.at(r, 1), column)) continue;
    T2T_cell_text(rows.at(r, 2), text);
    // The first of several stays.
    defaults.emplace(std::make_pair(without_trailing_blanks(table), without_trailing_blanks(column)), text);
  }
  return defaults;
}

// The default text of a column from attribute_catalog; empty when there is none.
std::string catalog_default(const std::string& table, const std::string& column) {
  const CatalogDefaults& defaults = catalog_defaults();
  const auto it = defaults.find({without_trailing_blanks(table), without_trailing_blanks(column)});
  return it == defaults.end() ? std::string() : it->second;
}

// Goes on, or the run's failure.
TF_outcome build_definitions(const std::string& table, std::vector<std::uint8_t>& block) {
  std::int32_t count = 0;
  TAVcolumn_desc* columns = nullptr;
  std::uint32_t st = TAV_SUCCESS;
  std::uint32_t rc = TAVtable_columns(1, table.c_str(), &count, &columns, &st);
  if (rc != TAV_SUCCESS)
    return fatal(format("\n ERROR: error retrieving column information for table %s\n", table.c_str()), rc,
                 kExitColumns, false);
  T2T_add_definitions(table, columns, count, [&](const char* column) { return catalog_default(table, column); },
                      block);
  TAVfree(columns);
  return TF_outcome::go_on();
}

// ---- features ----

const char* const kFeatureSelect =
    "select %s.mslink,%s.fcode,%s.fname,%s.ftype,%s.flevel,%s.fstyle,%s.fweight,%s.fcolor,%s.ffont,%s.fheight,"
    "\t     %s.fwidth,%s.fjustification,%s.fangle,%s.fsymbol,%s.felement,%s.flinespace,%s.fcellname,"
    "\t     %s.linelength,%s.category,%s.tablename,%s.digcmd,%s.celllibrary,%s.cellscale,%s.streamdelta,"
    "%s.streamtolerance,\t     %s.snaptolerance,%s.snaptype,%s.newdup from %s";

std::string feature_select(const std::string& table) {
  std::string sql;
  const char* fmt = kFeatureSelect;
  for (const char* p = fmt; *p != '\0'; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      sql += table;
      ++p;
    } else {
      sql += *p;
    }
  }
  return sql;
}

// Goes on, or the run's failure.
TF_outcome read_features(const std::string& table, const std::string& category_table,
                  const std::set<long long>& category_mslinks, std::vector<FT_Table_Feature>& out) {
  if (!TAVsql_is_name(table.c_str()))
    return fatal(format("\n ERROR: '%s' is not a table name\n", table.c_str()), TAV_SQL_FAILED, kExitFeatureSelect);
  TAVrows rows(feature_select(table));
  if (rows.status != TAV_SUCCESS && rows.status != TAV_QUERY_NO_ROWS)
    return fatal(
        format("\n ERROR: Error retrieving features from database, status= %d\n", static_cast<int>(rows.status)),
        rows.status, kExitFeatureSelect);
  if (rows.row_count == 0) return fatal("\n ERROR: No features found in database \n", rows.status, kExitNoFeatures);

  const double step = 100.0 / rows.row_count;
  double total = 0;
  TF_phase("Processing Features...", 0);

  // The attribute tables of all features are described at once (on a server
  // one round trip for all, not one for each).
  std::vector<std::string> tables;
  for (std::int32_t r = 0; r < rows.row_count; ++r) {
    std::string table_name = T2T_row_table_name(
        rows.columns, rows.column_count, rows.matrix + static_cast<std::size_t>(r) * rows.column_count);
    if (!table_name.empty()) tables.push_back(table_name);
  }
  TAVprefetch_table_columns(tables);

  std::set<std::string> written;
  for (std::int32_t r = 0; r < rows.row_count; ++r) {
    if (TF_signalled()) return TF_outcome::signalled();
    if (r > 0) {
      total += step;
      TF_advance("Processing Features...", total);
    }
    std::string table_name;
    bool has_category = false;
    long long category_value = 0;
    FT_Table_Feature f;
    f.record = T2T_feature_from_row(rows.columns, rows.column_count, rows.matrix + static_cast<std::size_t>(r) * rows.column_count,
                                     table_name, has_category, category_value);
    if (!written.insert(T2T_fold(f.record.fcode)).second) continue;  // same code in other letters: first one kept
    if (has_category && category_mslinks.count(category_value) == 0)
      say(format(" WARNING: feature %s names category %lld, which has no row in %s\n", f.record.fcode,
                 category_value, category_table.c_str()));
    std::int32_t entity = 0;
    std::uint32_t st = TAV_SUCCESS;
    // A feature without a table name has no attribute table to look up.
    if (!table_name.empty() && TAVtable_entity(table_name.c_str(), &entity, &st) == TAV_SUCCESS && entity != 0) {
      if (TF_outcome o = build_definitions(table_name, f.defs); !o.goes_on()) return o;
    }
    out.push_back(std::move(f));
  }
  return TF_outcome::go_on();
}

// Goes on, or the run's failure.
TF_outcome start_tav(const Args& a) {
  std::uint32_t rc = TF_start_tav(a.tessera, platform::get_env("temp").value_or(""));
  if (rc == TAV_NOT_DELIVERED) return fatal("\n ERROR: TAV not delivered\n", rc, kExitNotDelivered);
  if (rc != TAV_SUCCESS) {
    TF_msg(TF_route::alarm, format("\n ERROR: error from TAVinit, sts= %d\n", static_cast<int>(rc)));
    TF_print(std::string("\n Please keyin  tav -u -p <project_path>\n") + kTF_tav_init_hint);
    return TF_outcome::end(kExitInit, TF_gui() ? TF_CLEANUP_ALL : TF_CLEANUP_TERMINATE, static_cast<std::int32_t>(rc));
  }
  return TF_outcome::go_on();
}

// Goes on, or the run's failure.
TF_outcome open_schema(const Args& a) {
  const std::string name = TF_schema_name(a.schema);
  if (TF_gui()) {
    say(format("\n Opening schema - %s - ...\n", name.c_str()));
    TF_phase("Initializing Schema...", 0);
  } else {
    say(format(" Opening schema......[%s]\n", name.c_str()));
  }
  std::uint32_t rc = TF_open_schema(a.schema, true);
  if (rc == TAV_SUCCESS) return TF_outcome::go_on();
  if (rc == TAV_CATALOG_LOAD_FAILED)
    return fatal("ERROR: Unable to load MSCATALOG, have you \"Defined Project Schema\"\n", rc, kExitCatalog);
  if (rc == TAV_SCHEMA_INVALID)
    return fatal(format("\n ERROR: error schema [%s] is invalid\n", name.c_str()), rc, kExitSchemaInvalid);
  return fatal(format("\n ERROR: error from TAVinit_schema, sts= %d\n", static_cast<int>(rc)), rc, kExitSchema);
}

TF_outcome run(const Args& a) {
  TF_start(kTF_tav2tblx_files);
  std::uint32_t st = TAV_SUCCESS;
  TAVset_msg_disp(TF_gui() ? 2 : 1, &st);

  T2T_Output output;
  std::string open_error;
  if (!T2T_open_output(a.table_path, output, open_error))
    return TF_outcome::fail(open_error, kExitTableWrite);

  TF_open_completion_noted();
  TF_phase("Initializing TAV...", 0);
  if (TF_outcome o = start_tav(a); !o.goes_on()) return o;
  TAVadd_exit_func(T2T_discard_output, &st);
  if (TF_outcome o = open_schema(a); !o.goes_on()) return o;

  TF_phase("Processing Categories...", 0);
  say(" Retrieving categories......\n");
  std::set<long long> category_mslinks;
  std::vector<FT_Category> categories;
  if (TF_outcome o = read_categories(a.category_table, category_mslinks, categories); !o.goes_on()) return o;
  std::vector<FT_Table_Feature> features;
  if (TF_outcome o = read_features(a.feature_table, a.category_table, category_mslinks, features); !o.goes_on())
    return o;

  std::vector<std::uint8_t> image;
  if (FT_encode_table(features, categories, 0, image) != FT_OK)
    return fatal("Error in writing to the feature table file\n", TAV_SUCCESS, kExitTableWrite);
  // A caller whose report is incomplete (a status file a front end reads,
  // standard output a script reads) cannot tell this run from a failed one:
  // the earlier table stays.
  const TF_report_state report = TF_report_reached();
  if (report == TF_report_state::status_lost)
    return fatal("\n ERROR: a status file could not be written; the feature table is not replaced\n", TAV_SUCCESS,
                 kTF_exit_status_failed);
  if (report == TF_report_state::stdout_lost) {
    TF_print_err("tav2tblx: standard output could not be written; the feature table is not replaced\n");
    return TF_outcome::end(kTF_exit_stdout_failed, TF_CLEANUP_TERMINATE);
  }
  if (TF_signalled()) return TF_outcome::signalled();
  std::string error;
  if (!T2T_commit_output(output, image, error)) return fatal(error, TAV_SUCCESS, kExitTableWrite);

  // The last pair tells a front end the table is there, so it follows the save.
  TF_phase("Processing Complete", 100);
  TF_close_completion();
  say("\n Operation Completed\n");
  return TF_outcome::go_on();
}

}  // namespace

int main(int argc, char** argv) {
  platform::init_console();
  static const TF_entry kEntry = {"tav2tblx", usage, kExitHelp, kExitArguments,
                                  [](int count) { return count == 4 || count >= 6; }};
  if (int code = 0; TF_answer_entry(argc, argv, kEntry, code)) return code;
  Args a;
  a.schema = argv[1];
  if (argc == 4) {
    a.table_path = argv[2];
    a.tessera = argv[3];
  } else {
    a.category_table = argv[2];
    a.feature_table = argv[3];
    a.table_path = argv[4];
    a.tessera = argv[5];
  }
  return TF_finish_run("tav2tblx", run(a));
}
