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
#include "translators/frame/tr_common.h"
#include "translators/tav2tblx/t2t_output.h"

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

constexpr int kMaxDefinitions = 127;

// The fatal procedure: the message, the log file closed, the pending messages
// to the error log (unless flush is false), termination with the status at
// hand. Returns the exit code the run ends with.
int fatal(const std::string& text, std::uint32_t status, int exit_code, bool flush = true) {
  unsigned cleanup = TF_CLEANUP_TERMINATE | (flush ? TF_CLEANUP_FLUSH_LOG : 0u);
  return TF_fatal(TF_route::fatal, text, exit_code, cleanup, static_cast<std::int32_t>(status));
}

void say(const std::string& text) { TF_msg(TF_route::progress, text); }

void usage(bool help) {
  std::fputs(
      "usage: tav2tblx <schema[.password]> <schema category table>\n"
      "                <schema feature table> <TESSERA feature table>\n"
      "                <TESSERA directory>:\n"
      "       tav2tblx <schema[.password]> <TESSERA feature table>\n"
      "                <TESSERA directory>:\n",
      stdout);
  std::fputs(help ? "       tav2tblx -h:\n\n" : "       tav2tblx -h:\n", stdout);
  if (help) {
    std::fputs(
        "       Translates the information stored in the category table\n"
        "       and the feature table for the specified schema into the TESSERA\n"
        "       feature table. If category and feature table names are not\n"
        "       specified, then the defaults are 'category and 'feature'\n"
        "       respectively.\n",
        stdout);
  }
  std::fflush(stdout);
}

struct Args {
  std::string schema;
  std::string category_table = "category";
  std::string feature_table = "feature";
  std::string table_path;
  std::string tessera;
};

// ---- cells of a query result ----

struct Cell {
  const TAVcolumn_desc* desc = nullptr;
  const void* data = nullptr;
  bool null() const { return data == nullptr; }
};

bool cell_number(const Cell& c, double& out) {
  if (c.null()) return false;
  switch (c.desc->type) {
    case kSqlInteger: {
      std::int32_t v;
      std::memcpy(&v, c.data, sizeof v);
      out = v;
      return true;
    }
    case kSqlSmallint: {
      std::int16_t v;
      std::memcpy(&v, c.data, sizeof v);
      out = v;
      return true;
    }
    case kSqlReal: {
      float v;
      std::memcpy(&v, c.data, sizeof v);
      out = v;
      return true;
    }
    case kSqlDouble: {
      std::memcpy(&out, c.data, sizeof out);
      return true;
    }
    case kSqlChar:
    case kSqlDecimal:
      out = std::strtod(static_cast<const char*>(c.data), nullptr);
      return true;
    default:
      return false;
  }
}

// A whole number the way C converts a double to an integer, kept inside 64 bits.
long long whole(double v) {
  if (!(v == v)) return 0;
  v = std::trunc(v);
  if (v >= 9.2e18) return static_cast<long long>(9.2e18);
  if (v <= -9.2e18) return static_cast<long long>(-9.2e18);
  return static_cast<long long>(v);
}

bool cell_text(const Cell& c, std::string& out) {
  if (c.null()) return false;
  if (c.desc->type == kSqlChar || c.desc->type == kSqlDecimal) {
    out = static_cast<const char*>(c.data);
    return true;
  }
  double v = 0;
  if (!cell_number(c, v)) return false;
  out = (c.desc->type == kSqlInteger || c.desc->type == kSqlSmallint) ? format("%lld", whole(v))
                                                                       : format("%f", v);
  return true;
}

std::uint8_t low_byte(double v) { return static_cast<std::uint8_t>(whole(v) & 0xFF); }

// The remainder of the division by 255, kept as one byte.
std::uint8_t category_number(long long v) { return static_cast<std::uint8_t>(v % 255); }

void copy_cut(char* field, std::size_t width, const std::string& text) {
  std::size_t n = std::min(text.size(), width - 1);
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), n);
}

// A query through TAVsql_select; the matrix is released with the object.
struct Rows {
  void** matrix = nullptr;
  TAVcolumn_desc* columns = nullptr;
  std::int32_t column_count = 0;
  std::int32_t row_count = 0;
  std::uint32_t result = TAV_SUCCESS;

  explicit Rows(const std::string& sql) {
    std::uint32_t st = TAV_SUCCESS;
    result = TAVsql_select(sql.c_str(), &matrix, &columns, &column_count, &row_count, &st);
  }
  ~Rows() {
    TAVsql_free_matrix(matrix, row_count, column_count);
    TAVfree(columns);
  }
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;

  int column(const char* name) const {
    for (std::int32_t i = 0; i < column_count; ++i)
      if (std::strcmp(columns[i].name, name) == 0) return i;
    return -1;
  }
  Cell at(std::int32_t row, int col) const {
    if (col < 0) return {};
    return {&columns[col], matrix[static_cast<std::size_t>(row) * column_count + col]};
  }
};

// ---- categories ----


// 0, or the exit code of the run after its fatal procedure.
int read_categories(const std::string& table, std::set<long long>& mslinks, std::vector<FT_Category>& list) {
  if (!TAVsql_is_name(table.c_str()))
    return fatal(format("\n ERROR: '%s' is not a table name\n", table.c_str()), TAV_SQL_FAILED, kExitCategorySelect);
  const char* t = table.c_str();
  Rows rows(format("select distinct %s.mslink, %s.cname from %s", t, t, t));
  if (rows.result != TAV_SUCCESS && rows.result != TAV_QUERY_NO_ROWS)
    return fatal(format("\n ERROR: Error retrieving category, status= %d\n", static_cast<int>(rows.result)),
                 rows.result, kExitCategorySelect);
  if (rows.row_count == 0) return fatal("\n ERROR: No categories found in database \n", rows.result, kExitNoCategories);

  const int c_mslink = rows.column("mslink");
  const int c_cname = rows.column("cname");
  std::map<int, std::string> taken;  // category number -> the first name that got it
  for (std::int32_t r = 0; r < rows.row_count; ++r) {
    FT_Category c;
    double link = 0;
    if (cell_number(rows.at(r, c_mslink), link)) mslinks.insert(whole(link));
    c.number = category_number(whole(link));
    std::string name;
    cell_text(rows.at(r, c_cname), name);
    c.name = name.substr(0, 254);
    c.name_length = static_cast<std::uint8_t>(c.name.size() + 1);
    auto [it, fresh] = taken.emplace(c.number, c.name);
    if (!fresh)
      say(format(" WARNING: categories %s and %s (mslink %lld) share the category number %d\n", it->second.c_str(),
                 c.name.c_str(), whole(link), c.number));
    list.push_back(std::move(c));
  }
  return 0;
}

// ---- attribute definitions ----

// The default text of a column from attribute_catalog; empty when there is none.
std::string catalog_default(const std::string& table, const std::string& column) {
  std::string sql = format("select distinct defaultvalue from attribute_catalog where tablename='%s' and columnname='%s' ",
                           TAVsql_quote(table.c_str()).c_str(), TAVsql_quote(column.c_str()).c_str());
  Rows rows(sql);
  std::string text;
  if (rows.result == TAV_SUCCESS && rows.row_count > 0 && rows.column_count > 0) cell_text(rows.at(0, 0), text);
  return text;
}

// The feature table type of a column type: -1 for a type the table cannot hold.
int definition_type(const TAVcolumn_desc& c, int& length) {
  length = 0;
  switch (c.type) {
    case kSqlChar:
    case kSqlDatetime:
      if (c.length == 1) return FT_ATTR_CHAR;
      length = c.length & 0xFF;
      return FT_ATTR_STRING;
    case kSqlDecimal:
    case kSqlReal: return FT_ATTR_FLOAT;
    case kSqlNumeric:
    case kSqlFloat:
    case kSqlDouble: return FT_ATTR_DOUBLE;
    case kSqlInteger: return FT_ATTR_LONG;
    case kSqlSmallint: return FT_ATTR_SHORT;
    default: return -1;
  }
}

// 0, or the exit code of the run after its fatal procedure.
int build_definitions(const std::string& table, std::vector<std::uint8_t>& block) {
  std::int32_t count = 0;
  TAVcolumn_desc* columns = nullptr;
  std::uint32_t st = TAV_SUCCESS;
  std::uint32_t rc = TAVtable_columns(1, table.c_str(), &count, &columns, &st);
  if (rc != TAV_SUCCESS)
    return fatal(format("\n ERROR: error retrieving column information for table %s\n", table.c_str()), rc,
                 kExitColumns, false);
  for (std::int32_t i = 0; i < count && i < kMaxDefinitions; ++i) {
    const TAVcolumn_desc& c = columns[i];
    if (std::strcmp(c.name, "mslink") == 0 || std::strcmp(c.name, "mapid") == 0) continue;
    int length = 0;
    int type = definition_type(c, length);
    if (type < 0) {
      say(format(" WARNING: column %s of table %s has a type a feature table cannot hold; it is left out\n", c.name,
                 table.c_str()));
      continue;
    }
    std::string text = catalog_default(table, c.name);
    if (text.empty()) {
      switch (type) {
        case FT_ATTR_CHAR:
        case FT_ATTR_STRING: text = "NULL"; break;
        case FT_ATTR_SHORT:
        case FT_ATTR_LONG: text = format("%d", 0); break;
        default: text = format("%f", 0.0); break;
      }
    }
    int added = FT_Add_Attr_Def(block, type, c.name, text, length);
    if (added == FT_ERR_NO_MEMORY) say("NULL RETURNED ON REALLOC\n");
  }
  TAVfree(columns);
  return 0;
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

std::string fold(const std::string& s) {
  std::string out = s;
  for (char& ch : out) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return out;
}

// One feature row turned into a record; the attribute table name kept aside.
FT_Feature feature_from_row(const Rows& rows, std::int32_t r, std::string& table_name, bool& has_category,
                            long long& category_value) {
  FT_Feature f;
  FT_Init_Ftr(f);
  f.digcmd_2 = f.digcmd_3 = f.digcmd_4 = f.digcmd_5 = 0;
  f.aux_long_2 = f.aux_long_3 = 0;
  has_category = false;
  for (std::int32_t col = 0; col < rows.column_count; ++col) {
    const Cell cell = rows.at(r, col);
    const std::string name = rows.columns[col].name;
    std::string text;
    double v = 0;
    if (name == "fcode") {
      if (cell_text(cell, text)) {
        copy_cut(f.fcode, sizeof f.fcode, text);
        say(format(" Processing feature %s ... \n", f.fcode));
      }
    } else if (name == "fname") {
      if (cell_text(cell, text)) copy_cut(f.fname, sizeof f.fname, text);
    } else if (name == "ftype") {
      double t = 2;
      cell_number(cell, t);
      const long long ft = whole(t);
      f.ftype = ft == 2 ? 1 : ft == 3 ? 2 : 0;
    } else if (name == "flevel") {
      if (cell_number(cell, v)) f.flevel = f.alt_level = low_byte(v);
    } else if (name == "fstyle") {
      if (cell_number(cell, v)) f.fstyle = low_byte(v);
    } else if (name == "fweight") {
      if (cell_number(cell, v)) f.fweight = f.alt_weight = low_byte(v);
    } else if (name == "fcolor") {
      if (cell_number(cell, v)) f.fcolor = f.alt_color = low_byte(v);
    } else if (name == "ffont") {
      if (cell_number(cell, v)) f.ffont = f.alt_font = low_byte(v);
    } else if (name == "fheight") {
      if (cell_number(cell, v)) f.fheight = f.alt_height = v;
    } else if (name == "fwidth") {
      if (cell_number(cell, v)) f.fwidth = f.alt_width = v;
    } else if (name == "fjustification") {
      if (cell_text(cell, text)) f.fjustification = f.alt_justification = FT_justification_code(text.c_str(), 7);
    } else if (name == "fangle") {
      if (cell_text(cell, text)) f.fangle = f.alt_angle = std::strtod(text.c_str(), nullptr);
    } else if (name == "fsymbol") {
      if (cell_text(cell, text)) f.fsymbol = text.empty() ? '\0' : text[0];
    } else if (name == "flinespace") {
      if (cell_number(cell, v)) f.flinespace = static_cast<double>(whole(v) & 0xFF);
    } else if (name == "fcellname") {
      if (cell_text(cell, text)) copy_cut(f.fcellname, sizeof f.fcellname, text);
    } else if (name == "tablename") {
      if (cell_text(cell, text)) table_name = text.substr(0, 79);
    } else if (name == "digcmd") {
      f.digcmd = cell_text(cell, text) ? FT_digcmd_code(text.c_str()) : 50;
    } else if (name == "category") {
      if (cell_number(cell, v)) {
        has_category = true;
        category_value = whole(v);
        f.category = category_number(category_value);
      }
    } else if (name == "celllibrary") {
      if (cell_text(cell, text)) copy_cut(f.celllibrary, sizeof f.celllibrary, text);
    } else if (name == "cellscale") {
      if (cell_number(cell, v)) f.cellscale = v;
    } else if (name == "streamdelta") {
      if (cell_number(cell, v)) f.streamdelta = v;
    } else if (name == "streamtolerance") {
      if (cell_number(cell, v)) f.streamtolerance = v;
    } else if (name == "snaptolerance") {
      if (cell_number(cell, v)) f.snaptolerance = static_cast<std::int16_t>(whole(v));
    }
  }
  return f;
}

// 0, or the exit code of the run after its fatal procedure.
int read_features(const std::string& table, const std::string& category_table,
                  const std::set<long long>& category_mslinks, std::vector<FT_Table_Feature>& out) {
  if (!TAVsql_is_name(table.c_str()))
    return fatal(format("\n ERROR: '%s' is not a table name\n", table.c_str()), TAV_SQL_FAILED, kExitFeatureSelect);
  Rows rows(feature_select(table));
  if (rows.result != TAV_SUCCESS && rows.result != TAV_QUERY_NO_ROWS)
    return fatal(
        format("\n ERROR: Error retrieving features from database, status= %d\n", static_cast<int>(rows.result)),
        rows.result, kExitFeatureSelect);
  if (rows.row_count == 0) return fatal("\n ERROR: No features found in database \n", rows.result, kExitNoFeatures);

  const double step = 100.0 / rows.row_count;
  double total = 0;
  TF_phase("Processing Features...", 0);

  std::set<std::string> written;
  for (std::int32_t r = 0; r < rows.row_count; ++r) {
    if (r > 0) {
      total += step;
      TF_advance("Processing Features...", total);
    }
    std::string table_name;
    bool has_category = false;
    long long category_value = 0;
    FT_Table_Feature f;
    f.record = feature_from_row(rows, r, table_name, has_category, category_value);
    if (!written.insert(fold(f.record.fcode)).second) continue;  // same code in other letters: first one kept
    if (has_category && category_mslinks.count(category_value) == 0)
      say(format(" WARNING: feature %s names category %lld, which has no row in %s\n", f.record.fcode,
                 category_value, category_table.c_str()));
    std::int32_t entity = 0;
    std::uint32_t st = TAV_SUCCESS;
    if (TAVtable_entity(table_name.c_str(), &entity, &st) == TAV_SUCCESS && entity != 0) {
      if (int rc = build_definitions(table_name, f.defs)) return rc;
    }
    out.push_back(std::move(f));
  }
  return 0;
}

// 0, or the exit code of the run after its fatal procedure.
int start_tav(const Args& a) {
  std::uint32_t rc = TR_start_tav(a.tessera, platform::get_env("temp").value_or(""));
  if (rc == TAV_NOT_DELIVERED) return fatal("\n ERROR: TAV not delivered\n", rc, kExitNotDelivered);
  if (rc != TAV_SUCCESS) {
    TF_msg(TF_route::alarm, format("\n ERROR: error from TAVinit, sts= %d\n", static_cast<int>(rc)));
    TF_print("\n Please keyin  tav -u -p <project_path>\n");
    return TF_end(kExitInit, TF_CLEANUP_ALL, static_cast<std::int32_t>(rc));
  }
  return 0;
}

// 0, or the exit code of the run after its fatal procedure.
int open_schema(const Args& a) {
  const std::string name = TR_schema_name(a.schema);
  if (g_tf.gui) {
    say(format("\n Opening schema - %s - ...\n", name.c_str()));
    TF_phase("Initializing Schema...", 0);
  } else {
    say(format(" Opening schema......[%s]\n", name.c_str()));
  }
  std::uint32_t rc = TR_open_schema(a.schema);
  if (rc == TAV_SUCCESS) return 0;
  if (rc == TAV_CATALOG_LOAD_FAILED)
    return fatal("ERROR: Unable to load MSCATALOG, have you \"Defined Project Schema\"\n", rc, kExitCatalog);
  if (rc == TAV_SCHEMA_INVALID)
    return fatal(format("\n ERROR: error schema [%s] is invalid", name.c_str()), rc, kExitSchemaInvalid);
  return fatal(format("\n ERROR: error from TAVinit_schema, sts= %d\n", static_cast<int>(rc)), rc, kExitSchema);
}

int run(const Args& a) {
  TF_start(kTF_tav2tblx_files);
  std::uint32_t st = TAV_SUCCESS;
  TAVset_msg_disp(g_tf.gui ? 2 : 1, &st);

  T2T_Output output;
  if (!T2T_open_output(a.table_path, output))
    return TF_fatal(TF_route::fatal, "Can not create the feature table file \n", kExitTableWrite);

  TR_open_completion();
  TF_phase("Initializing TAV...", 0);
  if (int rc = start_tav(a)) return rc;
  TAVadd_exit_func(T2T_discard_output, &st);
  if (int rc = open_schema(a)) return rc;

  TF_phase("Processing Categories...", 0);
  say(" Retrieving categories......\n");
  std::set<long long> category_mslinks;
  std::vector<FT_Category> categories;
  if (int rc = read_categories(a.category_table, category_mslinks, categories)) return rc;
  std::vector<FT_Table_Feature> features;
  if (int rc = read_features(a.feature_table, a.category_table, category_mslinks, features)) return rc;

  std::vector<std::uint8_t> image;
  if (FT_encode_table(features, categories, 0, image) != FT_OK)
    return fatal("Error in writing to the feature table file\n", TAV_SUCCESS, kExitTableWrite);
  std::string error;
  if (!T2T_commit_output(output, image, error)) return fatal(error, TAV_SUCCESS, kExitTableWrite);

  // The last pair tells a front end the table is there, so it follows the save.
  TF_phase("Processing Complete", 100);
  TF_close_completion();
  say("\n Operation Completed\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  platform::init_console();
  Args a;
  if (argc == 2 && std::strcmp(argv[1], "-h") == 0) {
    usage(true);
    return kExitHelp;
  }
  if (argc == 4) {
    a.schema = argv[1];
    a.table_path = argv[2];
    a.tessera = argv[3];
  } else if (argc >= 6) {
    a.schema = argv[1];
    a.category_table = argv[2];
    a.feature_table = argv[3];
    a.table_path = argv[4];
    a.tessera = argv[5];
  } else {
    std::fputs("tav2tblx: improper arguments\n\n", stdout);
    usage(false);
    return kExitArguments;
  }
  return TF_finish("tav2tblx", run(a));
}
