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
#include "ftable/ft_io.h"
#include "ftable/ftable.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/text.h"
#include "toolframe/toolframe.h"
#include "translators/frame/tr_common.h"

using platform::format;

namespace {

constexpr int kExitCategoryInsert = 1;
constexpr int kExitHelp = 2;
constexpr int kExitArguments = 3;
constexpr int kExitMissing = 4;
constexpr int kExitUnreadable = 5;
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
constexpr int kExitAttributeTable = 16;
constexpr int kExitCategoryEntity = 17;
constexpr int kExitTransaction = 18;
constexpr int kExitSchemaInvalid = 21;

constexpr std::int32_t kAttributeTableType = 16;
constexpr std::size_t kMaxIdentifier = kTavNameSize - 1;

void usage(bool help) {
  std::fputs(
      "usage: tblx2tav <TESSERA feature table> <schema[.password]>\n"
      "                <TESSERA directory>:\n"
      "       tblx2tav -h:\n\n",
      stdout);
  if (help) {
    std::fputs(
        "       Translates the information stored in the TESSERA feature table\n"
        "       into the specified schema.\n",
        stdout);
  }
  std::fflush(stdout);
}

struct Attribute {
  FT_Attr_Def def;
  std::string column;  // the name in small letters
};

struct Feature {
  FT_Feature record;
  std::vector<Attribute> attributes;
  std::string table;  // "at_" + code in small letters when the feature has attributes
};

struct Table {
  std::vector<FT_Category> categories;  // live, in file order
  std::vector<Feature> features;        // live, in ascending code order
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A name that can stand bare in a statement as a table or column name.
bool plain_identifier(const std::string& name) {
  if (name.empty() || name.size() > kMaxIdentifier) return false;
  if (std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_')) return false;
  }
  return true;
}

// ---- reading the table ----

void say(const std::string& text) { TF_msg(TF_route::progress, text); }

// Errors found before the TAV environment starts end without its clean-up.
int fail_early(const std::string& text, int exit_code) { return TF_fatal(TF_route::fatal, text, exit_code); }

int unreadable(const std::string& path) {
  return fail_early(format("\n ERROR: Error reading feature table %s\n", path.c_str()), kExitUnreadable);
}

void read_protection_messages(const std::string& path) {
  const bool r = platform::can_read(path);
  const bool w = platform::can_write(path);
  if (!r && !w) say(format("FEATURE TABLE %s IS READ AND WRITE PROTECTED\n", path.c_str()));
  else if (!w) say(format("FEATURE TABLE %s IS WRITE PROTECTED\n", path.c_str()));
  else if (!r) say(format("FEATURE TABLE %s IS READ PROTECTED\n", path.c_str()));
}

// 0, or the exit code of the run after its message.
int read_table(const std::string& path, Table& t) {
  ftio::Buffer image;
  const ftio::Codes codes{FT_ERR_OPEN, FT_ERR_SEEK, FT_ERR_READ, FT_ERR_CLOSE};
  int rc = ftio::load_file(path, image, codes);
  if (rc == FT_ERR_OPEN) read_protection_messages(path);
  if (rc != FT_OK) return unreadable(path);
  FT_Bytes bytes(image.data(), image.size());

  if (image.size() < FT_HEADER_SIZE) {
    say(format("CORRUPTED FEATURE TABLE %s\n", path.c_str()));
    return unreadable(path);
  }
  const FT_Header header = FT_decode_header(bytes);
  if (header.version != 2) {
    say(format("TBLX_TO_TAV EXITING : FEATURE TABLE %s MUST BE CONVERTED TO NEW FORMAT, USE TBLX\n", path.c_str()));
    return unreadable(path);
  }
  if (!FT_magic_ok(header)) {
    say(format("TBLX_TO_TAV EXITING : THE FEATURE TABLE %s DOES NOT BELONG TO KTAB\n", path.c_str()));
    return unreadable(path);
  }

  std::vector<FT_Feature> live;
  bool block_missing = false;
  FT_Scan_Visitor visitor;
  visitor.feature = [&](uint32_t, FT_Bytes record) {
    FT_Feature f = FT_decode_feature(record);
    if (static_cast<int32_t>(f.attr_def_offset) > 0) {
      FT_Block_View block;
      if (FT_block_at(bytes, f.attr_def_offset, block) == FT_ERR_READ) block_missing = true;
    }
    if (f.deleted == 0) live.push_back(f);
  };
  visitor.category = [&](uint32_t, const FT_Category& c) {
    if (c.deleted == 0) t.categories.push_back(c);
  };
  uint32_t append = 0;
  rc = FT_scan_image(bytes, visitor, append);
  if (rc == FT_ERR_READ && header.end_offset > image.size()) {
    // Records that end exactly at the end of the file leave the next record
    // type unreadable; anything else is a record cut short.
    std::vector<uint8_t> cut(image.begin(), image.end());
    FT_Header h = header;
    h.end_offset = static_cast<uint32_t>(cut.size());
    FT_encode_header(h, cut.data());
    uint32_t ignored = 0;
    int again = FT_scan_image(FT_Bytes(cut.data(), cut.size()), FT_Scan_Visitor{}, ignored);
    if (again == FT_ERR_CORRUPT) rc = FT_ERR_CORRUPT;
    else if (again == FT_OK) say("ERROR IN READING THE RECORD TYPE FIELD\n");
  }
  if (rc == FT_ERR_CORRUPT) {
    // A table with a record of unknown type is refused like any unreadable one.
    say("TBLX_TO_TAV EXITING : CORRUPTED FEATURE TABLE\n");
    return unreadable(path);
  }
  if (rc != FT_OK || block_missing) return unreadable(path);

  // The library's code order: case folded; among equal codes the later record first.
  std::reverse(live.begin(), live.end());
  std::stable_sort(live.begin(), live.end(), [](const FT_Feature& a, const FT_Feature& b) {
    return upper(a.fcode) < upper(b.fcode);
  });
  for (const FT_Feature& f : live) {
    Feature out;
    out.record = f;
    std::vector<FT_Attr_Def> defs;
    FT_Block_View block;
    if (static_cast<int32_t>(f.attr_def_offset) > 0 && FT_block_at(bytes, f.attr_def_offset, block) == FT_OK &&
        FT_parse_attr_defs(block.defs, defs) == FT_OK) {
      for (FT_Attr_Def& d : defs) {
        if (d.type > FT_ATTR_STRING) continue;
        Attribute a;
        a.column = lower(d.name);
        a.def = std::move(d);
        out.attributes.push_back(std::move(a));
      }
    }
    if (!out.attributes.empty()) out.table = "at_" + lower(f.fcode);
    t.features.push_back(std::move(out));
  }
  return 0;
}

// Every name that becomes a table or column name, checked before any statement.
int check_names(const Table& t) {
  const char* rule = "letters, digits and underscores, not starting with a digit, at most 31 characters";
  for (const Feature& f : t.features) {
    if (f.attributes.empty()) continue;
    if (!plain_identifier(f.table))
      return fail_early(
          format("\n ERROR: feature code '%s' does not give a plain table name (%s); nothing was changed\n",
                 f.record.fcode, rule),
          kExitAttributeTable);
    for (const Attribute& a : f.attributes)
      if (!plain_identifier(a.column))
        return fail_early(format("\n ERROR: attribute '%s' of feature %s is not a plain column name (%s); nothing "
                                 "was changed\n",
                                 a.def.name.c_str(), f.record.fcode, rule),
                          kExitAttributeTable);
  }
  return 0;
}

// ---- the schema ----

bool g_in_transaction = false;

void rollback() {
  if (!g_in_transaction) return;
  g_in_transaction = false;
  std::uint32_t st = TAV_SUCCESS;
  TAVsql_exec("rollback", &st);
}

// The fatal procedure of a run that has started TAV: the transaction rolled
// back, the message, the log file closed, the pending messages to the error
// log, termination. Returns the exit code.
int fatal(const std::string& text, std::uint32_t status, int exit_code) {
  rollback();
  return TF_fatal(TF_route::fatal, text, exit_code, TF_CLEANUP_ALL, static_cast<std::int32_t>(status));
}

int start_tav(const std::string& tessera) {
  std::optional<std::string> tavtmp;
  if (g_tf.gui) tavtmp = g_tf.status_dir.value_or("");
  std::uint32_t rc = TR_start_tav(tessera, tavtmp);
  if (rc == TAV_NOT_DELIVERED) return fatal("\n ERROR: TAV not delivered\n", rc, kExitNotDelivered);
  if (rc != TAV_SUCCESS) {
    TF_msg(TF_route::alarm, format("\n ERROR: error from TAVinit, sts= %d\n\n", static_cast<int>(rc)));
    TF_print("\n\n Please keyin  tav -u -p <project_path>\n");
    return TF_end(kExitInit, TF_CLEANUP_ALL, static_cast<std::int32_t>(rc));
  }
  return 0;
}

int open_schema(const std::string& schema_arg) {
  TF_phase("Initializing Schema...", 0);
  const std::string name = TR_schema_name(schema_arg);
  say(format(" Opening schema .....[%s]\n", name.c_str()));
  std::uint32_t rc = TR_open_schema(schema_arg);
  if (rc == TAV_CATALOG_LOAD_FAILED)
    return fatal("ERROR: Unable to load MSCATALOG, have you \"Defined Project Schema\"\n", rc, kExitCatalog);
  if (rc == TAV_SCHEMA_INVALID)
    return fatal(format("\n ERROR: error schema [%s] is invalid", name.c_str()), rc, kExitSchemaInvalid);
  if (rc != TAV_SUCCESS) return fatal(format("\n ERROR: error opening schema '%s'\n\n", name.c_str()), rc, kExitSchema);

  std::uint32_t st = TAV_SUCCESS;
  rc = TAVsql_exec("begin immediate transaction", &st);
  if (rc != TAV_SUCCESS)
    return fatal(format("\n ERROR: cannot start a transaction in schema '%s'\n", name.c_str()), rc, kExitTransaction);
  g_in_transaction = true;
  TAVset_register_in_transaction(true);
  return 0;
}

// 0, or the exit code of the run after its fatal procedure.
int entity_of(const char* table, const char* message, int exit_code, std::int32_t& entity) {
  std::uint32_t st = TAV_SUCCESS;
  std::uint32_t rc = TAVtable_entity(table, &entity, &st);
  if (rc != TAV_SUCCESS || entity == 0) return fatal(message, rc, exit_code);
  return 0;
}

int update_nextocc(const char* table, std::int32_t next) {
  std::string sql = format("update mscatalog set nextocc = %d where tablename = '%s'", next, table);
  std::uint32_t st = TAV_SUCCESS;
  std::uint32_t rc = TAVsql_exec(sql.c_str(), &st);
  if (rc != TAV_SUCCESS) return fatal("\nERROR: error updating mscatalog\n", rc, kExitCatalogUpdate);
  return 0;
}

// 0, or the exit code of the run after its fatal procedure.
int insert_categories(const Table& t, std::map<int, std::int32_t>& map) {
  std::int32_t entity = 0;
  if (int rc = entity_of("category", "\nERROR: error retrieving entity number for category table\n",
                         kExitCategoryEntity, entity))
    return rc;
  std::int32_t last = 0;
  bool any = false;
  for (const FT_Category& c : t.categories) {
    say(format(" Processing category %s .....\n", c.name.c_str()));
    std::string sql = std::string("insert into category (mslink,cname,indextype) ") +
                      format(" values(?,'%s','tiled')", TAVsql_quote(c.name.c_str()).c_str());
    std::int32_t mslink = 0;
    std::uint32_t st = TAV_SUCCESS;
    std::uint32_t rc = TAVsql_insert_row("mscatalog", sql.c_str(), entity, &mslink, &st);
    if (rc != TAV_SUCCESS) {
      TF_print(format("\nERROR: error inserting category %s\n", c.name.c_str()));  // printed only
      rollback();
      return TF_end(kExitCategoryInsert, TF_CLEANUP_ALL, static_cast<std::int32_t>(rc));
    }
    map[c.number] = mslink;
    last = mslink;
    any = true;
  }
  return any ? update_nextocc("category", last + 1) : 0;
}

std::string column_clause(const Attribute& a, bool first) {
  const char lead = first ? ' ' : ',';
  const char* name = a.column.c_str();
  switch (a.def.type) {
    case FT_ATTR_CHAR: return format("%c %s char(1)", lead, name);
    case FT_ATTR_SHORT: return format("%c %s smallint", lead, name);
    case FT_ATTR_LONG: return format("%c %s int", lead, name);
    case FT_ATTR_FLOAT: return format("%c %s real", lead, name);
    case FT_ATTR_DOUBLE: return format("%c %s double", lead, name);
    default: return format("%c %s char(%s)", lead, name, std::to_string(a.def.length).c_str());
  }
}

std::string default_text(const FT_Attr_Def& d) {
  const std::vector<uint8_t>& v = d.value;
  switch (d.type) {
    case FT_ATTR_CHAR: return v.empty() || v[0] == 0 ? std::string() : std::string(1, static_cast<char>(v[0]));
    case FT_ATTR_SHORT: return format("%hd", static_cast<short>(FT_get_u16(v.data())));
    case FT_ATTR_LONG: return format("%d", static_cast<int32_t>(FT_get_u32(v.data())));
    case FT_ATTR_FLOAT: {
      uint32_t bits = FT_get_u32(v.data());
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return format("%f", static_cast<double>(f));
    }
    case FT_ATTR_DOUBLE: return format("%lf", FT_get_f64(v.data()));
    default: {
      std::string s(v.begin(), v.end());
      s = s.substr(0, s.find('\0'));
      return s.substr(0, s.find('\n'));
    }
  }
}

// Makes and registers the attribute table of a feature that has attributes.
// 0, or the exit code of the run after its fatal procedure.
int make_attribute_table(const Feature& f) {
  if (f.attributes.empty()) return 0;
  const std::string& table = f.table;
  std::string create = format("create table %s (", table.c_str());
  bool has_mslink = false;
  bool has_mapid = false;
  for (std::size_t i = 0; i < f.attributes.size(); ++i) {
    const Attribute& a = f.attributes[i];
    create += column_clause(a, i == 0);
    has_mslink = has_mslink || a.column == "mslink";
    has_mapid = has_mapid || a.column == "mapid";
    std::string sql = format("insert into %s (tablename, columnname, defaultvalue)", "attribute_catalog") +
                      format("values('%s', '%s', '%s')", TAVsql_quote(table.c_str()).c_str(),
                             TAVsql_quote(a.column.c_str()).c_str(),
                             TAVsql_quote(default_text(a.def).c_str()).c_str());
    std::uint32_t st = TAV_SUCCESS;
    std::uint32_t rc = TAVsql_exec(sql.c_str(), &st);
    if (rc != TAV_SUCCESS)
      return fatal(format("\n ERROR: error inserting into attribute catalog tables, sts = %d\n", static_cast<int>(rc)),
                   rc, kExitAttributeCatalog);
  }
  if (!has_mslink) create += ", mslink int";
  if (!has_mapid) create += ", mapid int";
  create += ")";
  std::uint32_t st = TAV_SUCCESS;
  std::uint32_t rc = TAVsql_exec(create.c_str(), &st);
  if (rc != TAV_SUCCESS)
    return fatal(format("\n ERROR: error creating attribute table '%s', sts = %d\n", table.c_str(), static_cast<int>(rc)),
                 rc, kExitAttributeTable);
  std::int32_t entity = 0;
  rc = TAVregister_table("mscatalog", table.c_str(), kAttributeTableType, 1, &entity, &st);
  if (rc != TAV_SUCCESS)
    return fatal(format("\n ERROR: error inserting into mscatalog, sts = %d\n", static_cast<int>(rc)), rc,
                 kExitRegister);
  return 0;
}

std::string cell_library(const char* path) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return {};
  return std::string(slash + 1).substr(0, 15);
}

std::string feature_insert(const FT_Feature& r, std::int32_t category, const std::string& table) {
  std::string fname = r.fname;
  std::replace(fname.begin(), fname.end(), '\'', ' ');
  std::string fangle = format("%lf", r.fangle).substr(0, 16);
  std::string symbol = format("%c", r.fsymbol);
  symbol = symbol.substr(0, symbol.find('\0'));
  auto single = [](double v) { return static_cast<double>(static_cast<float>(v)); };
  auto q = [](const std::string& s) { return TAVsql_quote(s.c_str()); };
  std::string sql =
      "insert into feature\t\t(mslink,fcode,fname,category,tablename,ftype,flevel,fstyle,\t\t fweight,fcolor,digcmd,"
      "felement,fangle,fheight,fwidth,\t\t flinespace,textunit,linelength,ffont,fsymbol,\t\t celllibrary,fcellname,"
      "cellscale,\t\t streamdelta,streamtolerance,streamunit,snaptype,\t\t snaptolerance,newdup,fjustification) ";
  sql += format(
      " values\t\t (?,'%s','%s',%d,'%s',%d,%d,%d,\t\t  %d,%d,'%s',%d,'%s',%f,%f,\t\t  %f,'%s',%d,%d,'%s',\t\t  "
      "'%s','%s',%f,\t\t  %f,%f,'%s',%d,\t\t  %d,%d,'%s')",
      q(std::string(r.fcode).substr(0, 12)).c_str(), q(fname).c_str(), category, q(table).c_str(), r.ftype + 1,
      r.flevel, r.fstyle, r.fweight, r.fcolor, q(FT_digcmd_text(r.digcmd)).c_str(), 0, q(fangle).c_str(),
      single(r.fheight), single(r.fwidth), single(r.flinespace), "", 0, r.ffont, q(symbol).c_str(),
      q(cell_library(r.celllibrary)).c_str(), q(std::string(r.fcellname).substr(0, 6)).c_str(), single(r.cellscale),
      single(r.streamdelta), single(r.streamtolerance), "", 0, r.snaptolerance, 0,
      q(FT_justification_text(r.fjustification)).c_str());
  return sql;
}

// 0, or the exit code of the run after its fatal procedure.
int insert_features(const Table& t, const std::map<int, std::int32_t>& categories) {
  std::int32_t entity = 0;
  if (int rc = entity_of("feature", "\nERROR: error retrieving entity number for feature table\n",
                         kExitFeatureEntity, entity))
    return rc;
  TF_phase("Processing Features...", 0);
  const double step = t.features.empty() ? 0.0 : 100.0 / static_cast<double>(t.features.size());
  double total = 0;
  std::int32_t last = 0;
  bool any = false;
  for (const Feature& f : t.features) {
    const std::string code = std::string(f.record.fcode).substr(0, 12);
    say(format(" Processing feature %s .....\n", code.c_str()));
    if (int rc = make_attribute_table(f)) return rc;
    auto it = categories.find(f.record.category);
    const std::int32_t category = it != categories.end() ? it->second : f.record.category;
    const std::string sql = feature_insert(f.record, category, f.table);
    std::int32_t mslink = 0;
    std::uint32_t st = TAV_SUCCESS;
    std::uint32_t rc = TAVsql_insert_row("mscatalog", sql.c_str(), entity, &mslink, &st);
    if (rc != TAV_SUCCESS)
      return fatal(format("\nERROR: error inserting feature %s\n", code.c_str()), rc, kExitFeatureInsert);
    last = mslink;
    any = true;
    total += step;
    TF_advance("Processing Features...", total);
  }
  TF_phase("Updating Database...", 99);
  return any ? update_nextocc("feature", last + 1) : 0;
}

int commit(const std::string& schema_arg) {
  std::uint32_t st = TAV_SUCCESS;
  std::uint32_t rc = TAVsql_exec("commit", &st);
  if (rc != TAV_SUCCESS)
    return fatal(format("\n ERROR: the changes to schema '%s' could not be committed; nothing was changed\n",
                        TR_schema_name(schema_arg).c_str()),
                 rc, kExitTransaction);
  g_in_transaction = false;
  return 0;
}

int run(const std::string& path, const std::string& schema, const std::string& tessera) {
  TF_start(kTF_tblx2tav_files);
  std::uint32_t st = TAV_SUCCESS;
  TAVset_msg_disp(g_tf.gui ? 2 : 1, &st);
  TR_open_completion();
  TF_phase("Initializing TAV...", 0);

  if (!platform::file_exists(path))
    return fail_early(format("\n ERROR: feature table '%s' does not exist\n", path.c_str()), kExitMissing);
  if (platform::is_directory(path))
    return fail_early(format("\n ERROR: feature table '%s' is not a feature table, it is a Directory!\n", path.c_str()),
                      kExitDirectory);
  Table table;
  if (int rc = read_table(path, table)) return rc;
  if (int rc = check_names(table)) return rc;

  if (int rc = start_tav(tessera)) return rc;
  if (int rc = open_schema(schema)) return rc;
  TF_phase("Processing Categories...", 0);
  std::map<int, std::int32_t> categories;
  if (int rc = insert_categories(table, categories)) return rc;
  if (int rc = insert_features(table, categories)) return rc;
  if (int rc = commit(schema)) return rc;
  TF_phase("Process Complete", 100);
  TF_close_completion();
  say("\n Operation Completed\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  platform::init_console();
  if (argc == 2 && std::strcmp(argv[1], "-h") == 0) {
    usage(true);
    return kExitHelp;
  }
  if (argc < 4) {
    std::fputs("tblx2tav: improper arguments\n\n", stdout);
    usage(false);
    return kExitArguments;
  }
  return TF_finish("tblx2tav", run(argv[1], argv[2], argv[3]));
}
