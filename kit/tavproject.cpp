// tavproject: creates a TAV project and shows one.
//
//   tavproject create PROJECT_DIR --schema NAME [--server URI] [--password] [--tessera DIR]
//   tavproject show PROJECT_DIR [--password] [--tessera DIR]
//
// create makes, in this order, after checking that none of it exists yet:
// the ZDB registration when the client is not registered, the schema (through
// zdbadmin), its catalog tables (mscatalog, category, feature,
// attribute_catalog, view_catalog and the work-schema tables) with category,
// feature and attribute_catalog registered in mscatalog, the project directory
// with its "dgn" subdirectory and empty table-name map, and the project
// definition file beside the directory. When a step fails, what the earlier
// steps made is removed again. With --server the schema is made in that
// PostgreSQL database (zdbadmin create --server): its password is the password
// of the database role that connects, so it is asked for once, not chosen.
//
// Passwords are read from the terminal without echo, or as lines of standard
// input; never from the command line, and never written to the project files.
// The TESSERA directory (message files, tav.prd) defaults to the installation
// this program belongs to: the directory above its own.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "database/tav_catalog.h"
#include "database/tav_rows.h"
#include "database/tav_schema.h"
#include "database/tav_sql.h"
#include "database/zdb_statement.h"
#include "database/zdbdld.h"
#include "environment/tav_env.h"
#include "environment/tav_prd.h"
#include "environment/tav_prj.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/identity.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/secret_input.h"
#include "platform/text.h"
#include "report/tav_alloc.h"
#include "report/tav_codes.h"
#include "report/tav_msg.h"

namespace {

constexpr int kSchemaNameMax = 31;  // a name the client lists in a 32-byte slot

const char* const kUsage =
    "usage: tavproject create PROJECT_DIR --schema NAME [--server URI] [--existing] [--password]\n"
    "                         [--tessera DIR]\n"
    "       tavproject show PROJECT_DIR [--password] [--tessera DIR]\n"
    "       tavproject --help | --version\n"
    "\n"
    "create      registers this installation's ZDB client when none is registered, creates\n"
    "            the schema NAME (--existing: takes the existing schema NAME, whose project\n"
    "            catalog must be complete or absent, and then is made) and its catalog tables,\n"
    "            the project directory and the definition file PROJECT_DIR.prj beside it;\n"
    "            --password asks for the schema's password (else SCHEMAPWD gives an existing\n"
    "            schema's)\n"
    "--server    makes the schema in a PostgreSQL database, URI postgresql://HOST[:PORT]/DBNAME;\n"
    "            --password then asks for the password of the database role\n"
    "show        prints a project's definition and catalog\n"
    "--tessera   the TESSERA directory with config/ (default: the directory above this program's)\n"
    "\n"
    "Environment:\n"
    "  ZDB_HOME           the ZDB product directory holding the schemas\n"
    "  TAV_REGISTRY_ROOT  where the registry stand-in lives (POSIX)\n"
    "  SCHEMAPWD          the schema password for show and create --existing, the role's\n"
    "                     for create --server (else --password asks for it)\n"
    "  TAVSQL             a file every statement is appended to (passwords masked)\n"
    "\n"
    "Passwords are read from the terminal without echo, or as lines of standard input;\n"
    "never from the command line. Exit status: 0 done, 1 failure, 2 wrong command line.\n"
    "Full documentation: docs/tavproject.md (installed: share/doc/tessera-tools/tavproject.md, on Windows help\\tavproject.md)\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

int fail(const std::string& text) {
  std::fprintf(stderr, "tavproject: %s\n", text.c_str());
  return 1;
}

// Writes what the common library left pending (newest first) and fails.
int fail_with_pending(const std::string& text) {
  std::uint32_t st = TAV_SUCCESS;
  TAVmsg_flush_console(&st);
  return fail(text);
}

struct Options {
  std::string project_dir;
  std::string schema;
  std::string tessera;
  std::string server;
  bool password = false;
  bool existing = false;
};

bool parse(const std::vector<std::string>& args, bool with_schema, Options& o) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--password") {
      o.password = true;
    } else if (a == "--existing" && with_schema) {
      o.existing = true;
    } else if (a == "--schema" && with_schema && i + 1 < args.size()) {
      o.schema = args[++i];
    } else if (a == "--server" && with_schema && i + 1 < args.size() && o.server.empty()) {
      o.server = args[++i];
      if (o.server.empty()) return false;
    } else if (a == "--tessera" && i + 1 < args.size()) {
      o.tessera = args[++i];
    } else if (!a.empty() && a[0] != '-' && o.project_dir.empty()) {
      o.project_dir = a;
    } else {
      return false;
    }
  }
  return !o.project_dir.empty() && (!with_schema || !o.schema.empty());
}

std::string parent_of(const std::string& p) {
  std::size_t cut = p.find_last_of("/\\");
  if (cut == std::string::npos) return ".";
  if (cut == 0) return p.substr(0, 1);
  return p.substr(0, cut);
}

bool valid_schema_name(const std::string& name) {
  if (name.empty() || name.size() > static_cast<std::size_t>(kSchemaNameMax)) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(name[0])) return false;
  for (char c : name)
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
  return true;
}

// The TESSERA directory holding config/tav_msg.msg, or empty.
std::string find_tessera(const std::string& given) {
  std::string dir = given.empty() ? parent_of(platform::self_exe_dir()) : platform::absolute_path(given);
  std::string config = platform::join_path(dir, "config");
  if (!platform::file_exists(platform::join_path(config, "tav_msg.msg"))) return {};
  return dir;
}

// Opens the TAV message files and the product definitions of the TESSERA
// directory; with a project directory also that project.
bool init_tav(const std::string& tessera, const std::string& project_dir) {
  std::string config = platform::join_path(tessera, "config");
  platform::set_env("TAVPRD", platform::join_path(config, "tav.prd"));
  platform::unset_env("TAVPRJFILE");
  if (project_dir.empty()) platform::unset_env("ACTIVEPROJECT");
  else platform::set_env("ACTIVEPROJECT", project_dir);
  std::vector<std::string> files = {platform::join_path(config, "tav_msg.msg"),
                                    platform::join_path(config, "tavdpmsg.msg")};
  std::uint32_t st = TAV_SUCCESS;
  TAVinit(files, &st);
  return st == TAV_SUCCESS;
}

std::string message_text(std::uint32_t code) {
  char* text = TAVmsg_text(code, "");
  if (text == nullptr) return {};
  std::string s = text;
  TAVfree(text);
  return s;
}

// zdbadmin beside this program (a build tree), else in bin/ of the client's
// product directory (an installation, where the client is a product of its own).
std::string zdbadmin_path() {
  std::string beside = platform::join_path(platform::self_exe_dir(), platform::program_file_name("zdbadmin"));
  if (platform::file_exists(beside)) return beside;
  std::vector<char> dir(kZdbdldDirSize);
  int development = 0;
  if (ZDBdld_get_zdbdir("ZDB", 5, 1, 2, dir.data(), &development) != 0 || development != 0) return beside;
  std::string installed = platform::join_path(platform::join_path(dir.data(), "bin"),
                                              platform::program_file_name("zdbadmin"));
  return platform::file_exists(installed) ? installed : beside;
}

// The registry keys of the client's registration, outermost first.
const char* const kRegistrationKeys[] = {"Software\\Corvane", "Software\\Corvane\\ZDB",
                                         "Software\\Corvane\\ZDB\\05.01"};

// The outermost registration key that does not exist yet, or empty.
std::string first_missing_registration_key() {
  for (const char* path : kRegistrationKeys) {
    platform::RegKey key;
    if (platform::reg_open_key(platform::RegRoot::LocalMachine, path, key) != platform::kRegOk) return path;
    platform::reg_close_key(key);
  }
  return {};
}

// Registers this installation's client unless some installation is registered.
// made_key: the outermost registry key the registration created (empty when
// it created none), for undoing it.
bool ensure_zdb_registered(std::string& error, std::string& made_key) {
  made_key.clear();
  std::vector<char> dir(kZdbdldDirSize);
  int development = 0;
  if (ZDBdld_get_zdbdir("ZDB", 5, 1, 2, dir.data(), &development) == 0) return true;
  const std::string missing = first_missing_registration_key();
  std::string product = parent_of(platform::self_exe_dir());
  platform::ProcessResult r = platform::run_process({zdbadmin_path(), "register", product});
  if (r.started && r.exit_code == 0) {
    made_key = missing;
    std::printf("registered the ZDB client in %s\n", product.c_str());
    return true;
  }
  error = "cannot register the ZDB client: " + (r.started ? r.err : "zdbadmin did not start");
  return false;
}

// The schema names the client lists; false when it cannot give them.
bool schema_listed(const std::string& name, bool& listed) {
  int count = 0;
  ZDBXget_schema_names(nullptr, &count);
  if (ZDBXget_sqlcode() != kZdbSqlSuccess) return false;
  std::vector<char> slots(static_cast<std::size_t>(count > 0 ? count : 0) * kZdbSchemaSlot + 1);
  if (count > 0) {
    ZDBXget_schema_names(slots.data(), &count);
    if (ZDBXget_sqlcode() != kZdbSqlSuccess) return false;
  }
  listed = false;
  for (int i = 0; i < count; ++i) {
    std::string slot(slots.data() + static_cast<std::size_t>(i) * kZdbSchemaSlot, kZdbSchemaSlot);
    slot = slot.substr(0, slot.find('\0'));
    if (slot == name) listed = true;
  }
  return true;
}

// The catalog tables of a project schema, with the columns the tools read and write.
const char* const kCatalogTables[] = {
    "create table mscatalog (tablename char(32), entitynum integer not null unique,"
    " tabletype integer, nextocc integer)",
    "create table category (mslink integer, cname char(254), indextype char(8))",
    "create table feature (mslink integer, fcode char(12), fname char(50), category integer,"
    " tablename char(32), ftype smallint, flevel integer, fstyle integer, fweight integer,"
    " fcolor integer, digcmd char(80), felement integer, fangle char(16), fheight double,"
    " fwidth double, flinespace double, textunit char(8), linelength integer, ffont integer,"
    " fsymbol char(1), celllibrary char(50), fcellname char(12), cellscale double,"
    " streamdelta double, streamtolerance double, streamunit char(8), snaptype integer,"
    " snaptolerance smallint, newdup integer, fjustification char(2))",
    "create table attribute_catalog (tablename char(32), columnname char(32), defaultvalue char(317))",
    // The translators look up one column's default at a time.
    "create index attribute_catalog_column on attribute_catalog (tablename, columnname)",
    "create table view_catalog (entitynum integer, viewname char(32), viewtype integer)",
    "create table wrk_work_schema (work_id integer, schema_name char(32))",
    "create table wrk_work_feature (work_id integer, table_name char(32), feature_id integer,"
    " work_access char(1))",
    "create table wrk_feature (mslink integer)",
    "create table wrk_comp_feature (comp_feat_name char(32))",
    "insert into mscatalog (tablename, entitynum, tabletype, nextocc) values ('category', 2, 0, 1)",
    "insert into mscatalog (tablename, entitynum, tabletype, nextocc) values ('feature', 3, 0, 1)",
    "insert into mscatalog (tablename, entitynum, tabletype, nextocc) values ('attribute_catalog', 4, 0, 1)",
};

// The catalog tables a project needs, by name.
const char* const kCatalogTableNames[] = {"mscatalog",       "category",         "feature",
                                          "attribute_catalog", "view_catalog",   "wrk_work_schema",
                                          "wrk_work_feature",  "wrk_feature",    "wrk_comp_feature"};

// Lists (each after a blank) the catalog tables the default schema lacks;
// false when its tables cannot be read.
bool missing_catalog_tables(std::string& missing) {
  std::uint32_t st = TAV_SUCCESS;
  for (const char* table : kCatalogTableNames) {
    std::int32_t n = 0;
    std::string sql = std::string("select count(*) from zdb5tables where table_name = '") + table + "'";
    if (!TAVstatus_good(TAVsql_select_int(sql.c_str(), &n, &st))) return false;
    if (n == 0) missing += std::string(" ") + table;
  }
  return true;
}

void close_schema(const std::string& schema) {
  std::uint32_t st = TAV_SUCCESS;
  std::string close = "close schema " + schema;
  TAVsql_exec(close.c_str(), &st);
}

std::string now_text() {
  std::time_t t = std::time(nullptr);
  char buf[64] = {};
  if (std::tm* tm = std::localtime(&t); tm != nullptr) std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", tm);
  return buf;
}

std::string env_or(const char* a, const char* b) {
  if (auto v = platform::get_env(a); v && !v->empty()) return *v;
  if (auto v = platform::get_env(b); v && !v->empty()) return *v;
  return {};
}

std::string definition_text(const std::string& schema, const std::string& project_dir) {
  std::string when = now_text();
  // Services and cron jobs run without these variables; the system still knows.
  std::string who = env_or("USERNAME", "USER");
  if (who.empty()) who = platform::current_user_name();
  std::string node = env_or("COMPUTERNAME", "HOSTNAME");
  if (node.empty()) node = platform::host_name();
  std::string text = "SCHEMA: " + schema + "\n";
  text += "ADMIN:\n";
  text += "CREATION DATE: " + when + "\n";
  if (!who.empty()) text += "CREATED BY: " + who + "\n";
  text += "MODIFICATION DATE: " + when + "\n";
  if (!who.empty()) text += "MODIFIED BY: " + who + "\n";
  if (!node.empty()) text += "NETWORK NODE NAME: " + node + "\n";
  text += "PROJECT DIRECTORY: " + project_dir + "\n";
  text += "PRODUCTS:\n";
  TAVprd_def* products = nullptr;
  std::int32_t count = 0;
  std::uint32_t st = TAV_SUCCESS;
  TAVget_all_prds(&products, &count, &st);
  for (std::int32_t i = 0; i < count; ++i)
    text += std::string(products[i].name) + " " + (products[i].version != nullptr ? products[i].version : "") + "\n";
  TAVfree_prds(products, count);
  return text;
}

// What create made so far, removed again when a later step fails.
struct Undo {
  std::string schema;         // a schema create made: dropped
  std::string password;
  std::string catalog_in;     // an existing schema whose catalog create made: its tables dropped
  std::string open_statement; // makes that schema the default one
  std::string project_dir;
  std::string definition;
  std::string registry_key;   // the registration create made: removed
  bool armed = true;
  ~Undo() {
    if (!armed) return;
    if (!definition.empty()) platform::remove_file(definition);
    if (!project_dir.empty()) platform::remove_tree(project_dir);
    if (!catalog_in.empty()) {
      int16_t id = -1;
      if (ZdbExecuteImmediate(id, open_statement.c_str()) == 0) {
        for (const char* table : kCatalogTableNames) {
          std::string drop = std::string("drop table ") + table;
          ZdbExecuteImmediate(id, drop.c_str());
        }
      }
      std::string close = "close schema " + catalog_in;
      ZdbExecuteImmediate(id, close.c_str());
    }
    if (!schema.empty()) {
      int16_t id = -1;
      std::string close = "close schema " + schema;
      ZdbExecuteImmediate(id, close.c_str());
      std::vector<platform::EnvChange> env;
      if (!password.empty()) env.push_back({"SCHEMAPWD", password});
      platform::run_process({zdbadmin_path(), "drop", schema, "--yes"}, env);
    }
    if (!registry_key.empty()) platform::reg_delete_tree(platform::RegRoot::LocalMachine, registry_key);
  }
};

int cmd_create(const std::vector<std::string>& args) {
  Options o;
  if (!parse(args, true, o)) return usage();
  if (!o.server.empty() && o.existing)
    return fail("--server makes a new schema; an existing schema is named by --schema alone");
  if (!valid_schema_name(o.schema))
    return fail("a schema name is a letter followed by letters, digits or underscores, at most 31 in all");
  std::string tessera = find_tessera(o.tessera);
  if (tessera.empty())
    return fail("no TESSERA directory with config/tav_msg.msg found; name it with --tessera DIR");
  std::string project_dir = platform::absolute_path(o.project_dir);
  // The definition file's PROJECT DIRECTORY line is read back in canonical
  // form, which drops blanks and expands %NAME% and $NAME.
  if (project_dir.find_first_of(" \t%$") != std::string::npos)
    return fail("the project directory path must not contain blanks, '%' or '$': " + project_dir);
  if (project_dir.size() > static_cast<std::size_t>(kTavProjectDirMax))
    return fail("the project directory path is longer than 128 characters: " + project_dir);
  if (!platform::file_exists(parent_of(project_dir)))
    return fail("the directory " + parent_of(project_dir) + " does not exist");

  if (!init_tav(tessera, {})) return fail_with_pending("cannot read the TAV files in " + tessera);
  std::string suffix = message_text(TAV_PROJECT_FILE_SUFFIX);
  std::string map_name = message_text(TAV_TABLE_MAP_FILE_NAME);
  if (suffix.empty() || map_name.empty()) return fail_with_pending("the message files lack the project file names");
  std::string definition = project_dir + suffix;
  if (platform::file_exists(project_dir)) return fail("the project directory " + project_dir + " already exists");
  if (platform::file_exists(definition)) return fail("the project definition " + definition + " already exists");

  Undo undo;
  std::string error;
  if (!ensure_zdb_registered(error, undo.registry_key)) return fail(error);
  bool listed = false;
  if (!schema_listed(o.schema, listed)) return fail_with_pending("the ZDB client cannot list its schemas");
  if (listed && !o.existing)
    return fail("the schema " + o.schema + " already exists (--existing puts the project on it)");
  if (!listed && o.existing)
    return fail("there is no schema " + o.schema + " (without --existing, create makes it)");

  std::string password;
  // An existing schema's password, or the role's on a server, as every tool
  // takes it: from SCHEMAPWD unless --password asks for it.
  bool with_password = o.password;
  if (!o.password && (o.existing || !o.server.empty())) {
    if (auto env = platform::get_env("SCHEMAPWD"); env && !env->empty()) {
      password = *env;
      with_password = true;
    }
  }
  if (o.password) {
    bool got = o.existing         ? platform::read_secret_line("Password of schema " + o.schema + ": ", password)
               : o.server.empty() ? platform::read_new_password("Password of the new schema: ",
                                                                "Repeat the password: ", password, error)
                                  : platform::read_secret_line("Password of the database role: ", password);
    if (!got) return fail(error.empty() ? "no password given" : error);
  }

  if (!o.existing) {
    std::vector<std::string> create = {zdbadmin_path(), "create", o.schema};
    std::vector<platform::EnvChange> create_env;
    std::string input;
    if (!o.server.empty()) {
      // zdbadmin takes the role's password from SCHEMAPWD when the server asks for one.
      create.insert(create.end(), {"--server", o.server});
      if (o.password) create_env.push_back({"SCHEMAPWD", password});
    } else if (o.password) {
      create.push_back("--password");
      input = password + "\n" + password + "\n";
    }
    platform::ProcessResult r = platform::run_process(create, create_env, {}, input);
    if (!r.started || r.exit_code != 0)
      return fail("cannot create the schema " + o.schema + ": " + (r.started ? r.err : "zdbadmin did not start"));
    undo.schema = o.schema;
    undo.password = password;
  }

  std::uint32_t st = TAV_SUCCESS;
  std::string open = "default schema " + o.schema + (with_password ? "." + password : std::string());
  if (!TAVstatus_good(TAVsql_exec(open.c_str(), &st))) return fail_with_pending("cannot open the schema " + o.schema);
  bool make_catalog = !o.existing;
  if (o.existing) {
    std::string missing;
    if (!missing_catalog_tables(missing)) return fail_with_pending("cannot read the tables of " + o.schema);
    std::size_t missing_count = 0;
    for (std::size_t at = missing.find(' '); at != std::string::npos; at = missing.find(' ', at + 1)) ++missing_count;
    if (missing_count == std::size(kCatalogTableNames)) {
      // A schema without any of the catalog (as "zdbadmin create" makes it) gets it.
      make_catalog = true;
      undo.catalog_in = o.schema;
      undo.open_statement = open;
    } else if (!missing.empty()) {
      close_schema(o.schema);
      return fail("the schema " + o.schema + " has no complete project catalog; missing:" + missing +
                  " (--existing completes only a schema that holds none of the catalog tables)");
    }
  }
  if (make_catalog) {
    for (const char* statement : kCatalogTables)
      if (!TAVstatus_good(TAVsql_exec(statement, &st)))
        return fail_with_pending("cannot create the catalog tables of " + o.schema);
  }
  close_schema(o.schema);

  undo.project_dir = project_dir;
  if (!platform::make_directory(project_dir) || !platform::make_directory(platform::join_path(project_dir, "dgn")))
    return fail("cannot create the project directory " + project_dir);
  if (!platform::write_text_file(platform::join_path(project_dir, map_name), ""))
    return fail("cannot write the table-name map in " + project_dir);
  undo.definition = definition;
  if (!platform::write_text_file(definition, definition_text(o.schema, project_dir)))
    return fail("cannot write the project definition " + definition);
  undo.armed = false;

  std::printf("created project %s\n  definition  %s\n  schema      %s%s%s\n", project_dir.c_str(),
              definition.c_str(), o.schema.c_str(), o.existing ? " (existing)" : "",
              with_password ? " (with password; give it in SCHEMAPWD or as schema.password)" : "");
  return 0;
}

void print_field(const char* label, const char* value) {
  std::printf("  %-20s %s\n", label, value != nullptr ? value : "");
}

int cmd_show(const std::vector<std::string>& args) {
  Options o;
  if (!parse(args, false, o)) return usage();
  std::string tessera = find_tessera(o.tessera);
  if (tessera.empty())
    return fail("no TESSERA directory with config/tav_msg.msg found; name it with --tessera DIR");
  std::string project_dir = platform::absolute_path(o.project_dir);
  if (!platform::file_exists(project_dir)) return fail("the project directory " + project_dir + " does not exist");
  if (!init_tav(tessera, project_dir)) return fail_with_pending("cannot load the project " + project_dir);

  std::printf("project definition %s\n", platform::get_env("TAVPRJFILE").value_or("").c_str());
  print_field("SCHEMA:", TAVprj_def.schema);
  print_field("ADMIN:", TAVprj_def.admin_schema);
  print_field("CREATION DATE:", TAVprj_def.creation_date);
  print_field("CREATED BY:", TAVprj_def.created_by);
  print_field("MODIFICATION DATE:", TAVprj_def.modification_date);
  print_field("MODIFIED BY:", TAVprj_def.modified_by);
  print_field("NETWORK NODE NAME:", TAVprj_def.network_node_name);
  print_field("PROJECT DIRECTORY:", TAVprj_def.project_directory);
  std::printf("  PRODUCTS:\n");
  for (std::int32_t i = 0; i < TAVprj_def.product_count; ++i)
    std::printf("    %-14s %s\n", TAVprj_def.products[i].name,
                TAVprj_def.products[i].version != nullptr ? TAVprj_def.products[i].version : "");

  std::string schema_arg;
  if (o.password) {
    std::string password;
    if (!platform::read_secret_line(std::string("Password of schema ") + TAVprj_def.schema + ": ", password))
      return fail("no password given");
    schema_arg = std::string(TAVprj_def.schema) + "." + password;
  }
  std::vector<char> schema_buf(schema_arg.begin(), schema_arg.end());
  schema_buf.resize(std::max<std::size_t>(schema_buf.size(), kTavSchemaNameMax) + 1, '\0');
  std::uint32_t st = TAV_SUCCESS;
  if (TAVinit_schema(kTavSchemaLoadCatalogs, schema_buf.data(), schema_buf.size(), &st) != TAV_SUCCESS) {
    TAVterminate(0);
    return fail("cannot open the schema " + std::string(TAVprj_def.schema));
  }
  std::printf("schema %s\n", schema_buf.data());

  char catalog[kTavNameSize] = {};
  TAVtable_name("mscatalog", catalog, sizeof catalog, &st);
  TAVrows rows(
      platform::format("select tablename, entitynum, tabletype, nextocc from %s order by entitynum", catalog));
  if (!TAVstatus_good(rows.status) || (rows.status == TAV_SUCCESS && rows.column_count != 4)) {
    TAVterminate(0);
    return fail(std::string("cannot read the catalog ") + catalog);
  }
  auto number = [&](std::int32_t r, int c) {
    TAVcell cell = rows.at(r, c);
    return cell.null() ? std::string("NULL") : std::to_string(TAVcell_int(cell));
  };
  std::printf("catalog %s\n  %-32s %8s %6s %8s\n", catalog, "table", "entity", "type", "nextocc");
  for (std::int32_t r = 0; r < rows.row_count; ++r) {
    TAVcell name = rows.at(r, 0);
    std::printf("  %-32s %8s %6s %8s\n", name.null() ? "NULL" : static_cast<const char*>(name.data),
                number(r, 1).c_str(), number(r, 2).c_str(), number(r, 3).c_str());
  }
  TAVterminate(0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  platform::init_console();
  if (argc < 2) return usage();
  std::string cmd = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  int rc;
  if (cmd == "-h" || cmd == "--help") {
    std::fputs(kUsage, stdout);
    rc = 0;
  } else if (cmd == "--version") {
    std::puts("tavproject 1.0");
    rc = 0;
  } else if (cmd == "create") {
    rc = cmd_create(args);
  } else if (cmd == "show") {
    rc = cmd_show(args);
  } else {
    return usage();
  }
  std::string out_error;
  if (!platform::stdout_written(out_error)) {
    std::fprintf(stderr, "tavproject: %s\n", out_error.c_str());
    if (rc == 0) rc = 1;
  }
  return rc;
}
