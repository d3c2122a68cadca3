// zdbadmin: administers the schemas of a ZDB product directory and runs
// statements in them through the client library.
//
//   zdbadmin register [DIR]                  record DIR (default: this client's product) for the loader
//   zdbadmin create SCHEMA [--password] [--file PATH]
//   zdbadmin create SCHEMA --server postgresql://HOST[:PORT]/DBNAME
//   zdbadmin drop SCHEMA [--yes]             forget the schema and delete its database
//   zdbadmin list
//   zdbadmin passwd SCHEMA [--remove]        set or change the password, or remove it
//   zdbadmin sql [--keep-going] SCHEMA [STATEMENT...]
//                                            statements from the arguments or standard input
//
// Passwords are read from the terminal without echo, or as lines of standard
// input when it is not a terminal; never from the command line. "sql" and
// "drop" take a schema's password from SCHEMAPWD when set, else ask for it.
//
// A server schema lives in a PostgreSQL database: its password is the password
// of the database role that connects, checked by the server; passwd changes
// that role's password, drop drops the schema with its tables.
//
// Every change of the schema file (create, drop, passwd) holds the schema
// lock from reading the file to replacing it, so two zdbadmin runs at once on
// one product directory never lose each other's change.
//
// Exit codes: 0 done; 1 a failure (message on standard error); 2 a wrong
// command line.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/text.h"
#include "database/zdbdld_api.h"
#include "platform/dynlib.h"
#include "platform/env.h"
#include "platform/filelock.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/secret_input.h"
#include "zdb/client.h"
#include "zdb/schema_registry.h"
#include "zdb/sqlcodes.h"
#ifdef ZDB_WITH_POSTGRESQL
#include "zdb/pg_server.h"
#endif

namespace {

constexpr const char* kVersion = "05.01.02.24";
constexpr const char* kRegistrationKey = "Software\\Corvane\\ZDB\\05.01";
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

const char* const kUsage =
    "usage: zdbadmin register [DIR]\n"
    "       zdbadmin create SCHEMA [--password] [--file PATH]\n"
    "       zdbadmin create SCHEMA --server postgresql://HOST[:PORT]/DBNAME\n"
    "       zdbadmin attach SCHEMA --server postgresql://HOST[:PORT]/DBNAME\n"
    "       zdbadmin detach SCHEMA\n"
    "       zdbadmin drop SCHEMA [--yes]\n"
    "       zdbadmin list\n"
    "       zdbadmin passwd SCHEMA [--remove]\n"
    "       zdbadmin sql [--keep-going] SCHEMA [STATEMENT...]\n"
    "       zdbadmin --help | --version\n"
    "\n"
    "register   record DIR (by default the product directory of this client library)\n"
    "           as the ZDB installation the tools load; DIR must hold lib/" ;

void print_usage(std::FILE* to) {
  std::fprintf(to, "%s%s\n", kUsage, platform::library_file_name("i9zdb6").c_str());
  std::fputs(
      "create     a new schema and its database (under DIR/schemas unless --file names it);\n"
      "           --password asks for the schema's password; --server makes the schema in a\n"
      "           PostgreSQL database instead, whose role's password is the schema's (TLS when\n"
      "           the server offers it: sslmode=prefer unless the URI or PGSSLMODE says otherwise)\n"
      "attach     record a server schema that another workstation created (it must hold the\n"
      "           client's dictionary and a project's catalog tables); nothing on the server\n"
      "           is created or changed\n"
      "detach     forget a server schema on this workstation; nothing on the server is dropped\n"
      "drop       forget a schema and delete its database; asks for the schema's password\n"
      "           and, on a terminal, for confirmation (--yes confirms in advance)\n"
      "list       the schemas, their backend (sqlite or postgresql), whether each has a\n"
      "           password, and their databases\n"
      "passwd     set or change (asks the old one) a schema's password; --remove removes it;\n"
      "           for a server schema, the password of the database role\n"
      "sql        run statements in a schema: each argument, or standard input, may hold\n"
      "           several ';'-separated statements; the first failing one ends the run\n"
      "           unless --keep-going is given\n"
      "\n"
      "Environment:\n"
      "  ZDB_HOME           the product directory holding schemas.zdb (default: the directory\n"
      "                     above the client library's lib/)\n"
      "  TAV_REGISTRY_ROOT  where the registry stand-in lives (POSIX)\n"
      "  SCHEMAPWD          the schema password for sql and drop, and the role's password for\n"
      "                     create --server (else it is asked for)\n"
      "  PGUSER, PGSSLMODE, PGSERVICE, ...  libpq's usual settings for server schemas\n"
      "\n"
      "Passwords are read from the terminal without echo, or as lines of standard input;\n"
      "never from the command line. Exit status: 0 done, 1 failure, 2 wrong command line.\n",
      to);
}

int usage() {
  print_usage(stderr);
  return kExitUsage;
}

int error(const std::string& text) {
  std::fprintf(stderr, "zdbadmin: %s\n", text.c_str());
  return kExitFailure;
}

std::string product_dir() {
  std::vector<char> buf(4096);
  if (ZDBXcom_get_zdbdir(buf.data(), static_cast<int>(buf.size())) != 0) return {};
  return buf.data();
}

std::string parent_of(const std::string& p) {
  size_t cut = p.find_last_of("/\\");
  return cut == std::string::npos ? std::string(".") : p.substr(0, cut);
}

// The product directory of the client library this program runs with: the
// directory above the one holding the library file, whatever ZDB_HOME says.
std::string client_product_dir() {
  platform::DynLib lib = platform::dynlib_open(platform::library_file_name("i9zdb6"));
  void* fn = platform::dynlib_symbol(lib, "ZDBXint_prepare");
  std::string module = fn != nullptr ? platform::module_path_of(fn) : std::string();
  return module.empty() ? std::string() : parent_of(parent_of(module));
}

bool load(const std::string& dir, std::vector<zdb::SchemaEntry>& entries) {
  std::string err;
  if (zdb::load_schemas(zdb::schema_file_path(dir), entries, err)) return true;
  error(err);
  return false;
}

std::vector<zdb::SchemaEntry>::iterator find_schema(std::vector<zdb::SchemaEntry>& entries,
                                                   const std::string& name) {
  return std::find_if(entries.begin(), entries.end(),
                      [&](const zdb::SchemaEntry& e) { return e.name == name; });
}

bool save(const std::string& dir, const std::vector<zdb::SchemaEntry>& entries) {
  std::string err;
  if (zdb::save_schemas(zdb::schema_file_path(dir), entries, err)) return true;
  error(err);
  return false;
}

// Takes the schema lock of the product directory; false after a message.
bool take_lock(const platform::ScopedFileLock& lock) {
  if (lock.held) return true;
  error(lock.error);
  return false;
}

// Asks twice, under the rule every tool applies to a password being set.
bool read_new_password(std::string& password) {
  std::string reason;
  if (platform::read_new_password("New password: ", "Repeat new password: ", password, reason)) return true;
  error(reason);
  return false;
}

// The password of a schema that has one: SCHEMAPWD when set, else asked for.
bool schema_password(const std::string& name, std::string& password) {
  if (auto env = platform::get_env("SCHEMAPWD"); env && !env->empty()) {
    password = *env;
    return true;
  }
  return platform::read_secret_line("Password of schema " + name + ": ", password);
}

void remove_database_files(const std::string& db) {
  for (const char* suffix : {"", "-wal", "-shm"}) platform::remove_file(db + suffix);
}

#ifdef ZDB_WITH_POSTGRESQL
struct ServerConnection {
  PGconn* conn = nullptr;
  ~ServerConnection() {
    if (conn != nullptr) zdb::pq().PQfinish(conn);
  }
};

// Connects to a server schema's database; asks for the password (SCHEMAPWD,
// else the terminal or standard input) when the server needs one. False after a message.
bool server_connect(const std::string& uri, const std::string& name, ServerConnection& out) {
  std::string err;
  int rc = zdb::pg_connect(uri, nullptr, out.conn, err);
  if (rc == zdb::kPasswordMissing) {
    std::string password;
    if (!schema_password(name, password)) {
      error("schema " + name + " needs a password");
      return false;
    }
    rc = zdb::pg_connect(uri, &password, out.conn, err);
  }
  if (rc == zdb::kPasswordWrong) {
    error("wrong password (" + err + ")");
    return false;
  }
  if (rc != zdb::kOk) {
    error(err);
    return false;
  }
  return true;
}
#endif

// Says that this build reaches no server; the exit code.
[[maybe_unused]] int no_server_support() {
  return error("this zdbadmin is built without PostgreSQL support: server schemas cannot be used");
}

int cmd_register(const std::vector<std::string>& args) {
  if (args.size() > 1) return usage();
  std::string dir = args.empty() ? client_product_dir() : platform::absolute_path(args[0]);
  if (dir.empty()) return error("cannot tell where this client library lies; name the product directory");
  std::string lib = platform::join_path(platform::join_path(dir, "lib"), platform::library_file_name("i9zdb6"));
  if (!platform::file_exists(lib))
    return error(dir + " holds no ZDB client library: " + lib + " is missing");
  platform::RegKey key;
  long rc = platform::reg_create_key(platform::RegRoot::LocalMachine, kRegistrationKey, key);
  if (rc != platform::kRegOk) return error("cannot create the registry key (error " + std::to_string(rc) + ")");
  rc = platform::reg_set_value(key, "Version", platform::kRegTypeString, kVersion);
  if (rc == platform::kRegOk) rc = platform::reg_set_value(key, "PathName", platform::kRegTypeString, dir);
  platform::reg_close_key(key);
  if (rc != platform::kRegOk) return error("cannot write the registry values (error " + std::to_string(rc) + ")");
  std::printf("registered ZDB %s at %s\n", kVersion, dir.c_str());
  return 0;
}

// Makes the schema in the server's database and records it; a schema that
// cannot be recorded is dropped again.
int create_server_schema(const std::string& dir, const std::string& name, const std::string& uri) {
  std::string err;
  if (!zdb::valid_server_uri(uri, err)) return error(err);
#ifdef ZDB_WITH_POSTGRESQL
  ServerConnection server;
  if (!server_connect(uri, name, server)) return kExitFailure;
  platform::ScopedFileLock lock(zdb::schema_lock_path(dir));
  if (!take_lock(lock)) return kExitFailure;
  std::vector<zdb::SchemaEntry> entries;
  if (!load(dir, entries)) return kExitFailure;
  if (zdb::find_schema(entries, name) != nullptr) return error("schema " + name + " already exists");
  if (!zdb::pg_create_schema(server.conn, name, err)) return error("cannot create schema " + name + ": " + err);
  entries.push_back(zdb::SchemaEntry{name, uri, ""});
  if (!save(dir, entries)) {
    zdb::pg_drop_schema(server.conn, name, err);
    return kExitFailure;
  }
  std::printf("created schema %s in %s\n", name.c_str(), uri.c_str());
  return 0;
#else
  (void)dir;
  (void)name;
  return no_server_support();
#endif
}

// The tables a schema must hold to be attached: the client's dictionary and
// the project catalog tables every tool reads.
const std::vector<std::string> kAttachTables = {"zdb5tables", "mscatalog", "category", "feature",
                                                "attribute_catalog"};

int cmd_attach(const std::vector<std::string>& args) {
  if (args.size() != 3 || args[1] != "--server" || args[2].empty()) return usage();
  const std::string& name = args[0];
  const std::string& uri = args[2];
  if (!zdb::valid_schema_name(name))
    return error("a schema name is a letter followed by letters, digits or underscores, at most 31");
  std::string err;
  if (!zdb::valid_server_uri(uri, err)) return error(err);
  std::string dir = product_dir();
#ifdef ZDB_WITH_POSTGRESQL
  ServerConnection server;
  if (!server_connect(uri, name, server)) return kExitFailure;
  bool exists = false;
  if (!zdb::pg_schema_exists(server.conn, name, exists, err)) return error(err);
  if (!exists) return error("the database of " + uri + " holds no schema " + name + "; zdbadmin create makes one");
  std::vector<std::string> missing;
  if (!zdb::pg_missing_tables(server.conn, name, kAttachTables, missing, err)) return error(err);
  if (!missing.empty()) {
    std::string list;
    for (const std::string& t : missing) list += (list.empty() ? "" : ", ") + t;
    return error("schema " + name + " in " + uri + " is not a project schema: it lacks " + list +
                 " (tavproject create --server makes one)");
  }
  platform::ScopedFileLock lock(zdb::schema_lock_path(dir));
  if (!take_lock(lock)) return kExitFailure;
  std::vector<zdb::SchemaEntry> entries;
  if (!load(dir, entries)) return kExitFailure;
  if (zdb::find_schema(entries, name) != nullptr) return error("schema " + name + " already exists on this workstation");
  entries.push_back(zdb::SchemaEntry{name, uri, ""});
  if (!save(dir, entries)) return kExitFailure;
  std::printf("attached schema %s in %s\n", name.c_str(), uri.c_str());
  return 0;
#else
  (void)dir;
  return no_server_support();
#endif
}

int cmd_detach(const std::vector<std::string>& args) {
  if (args.size() != 1) return usage();
  const std::string& name = args[0];
  std::string dir = product_dir();
  platform::ScopedFileLock lock(zdb::schema_lock_path(dir));
  if (!take_lock(lock)) return kExitFailure;
  std::vector<zdb::SchemaEntry> entries;
  if (!load(dir, entries)) return kExitFailure;
  auto it = find_schema(entries, name);
  if (it == entries.end()) return error("no schema " + name);
  // A schema of a database file would be lost to every workstation: only
  // drop forgets one.
  if (!zdb::is_server_location(it->db_file))
    return error("schema " + name + " is a database file of this workstation; drop deletes it, detach is for "
                 "server schemas");
  const std::string uri = it->db_file;
  entries.erase(it);
  if (!save(dir, entries)) return kExitFailure;
  std::printf("detached schema %s (still in %s)\n", name.c_str(), uri.c_str());
  return 0;
}

int cmd_create(const std::vector<std::string>& args) {
  if (args.empty()) return usage();
  std::string name = args[0];
  bool with_password = false;
  std::string file;
  std::string server;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--password") {
      with_password = true;
    } else if (args[i] == "--file" && i + 1 < args.size()) {
      file = platform::absolute_path(args[++i]);
    } else if (args[i] == "--server" && i + 1 < args.size() && server.empty()) {
      server = args[++i];
      if (server.empty()) return usage();
    } else {
      return usage();
    }
  }
  if (!zdb::valid_schema_name(name))
    return error("a schema name is a letter followed by letters, digits or underscores, at most 31");
  std::string dir = product_dir();
  if (!server.empty()) {
    if (with_password || !file.empty())
      return error("--password and --file do not apply to a server schema: its password is the database "
                   "role's (zdbadmin passwd changes it)");
    return create_server_schema(dir, name, server);
  }
  zdb::SchemaEntry entry{name, file, ""};
  if (with_password) {
    std::string password;
    if (!read_new_password(password)) return kExitFailure;
    entry.verifier = zdb::make_verifier(password);
    if (entry.verifier.empty()) return error("the platform's crypto failed to make a verifier");
  }
  platform::ScopedFileLock lock(zdb::schema_lock_path(dir));
  if (!take_lock(lock)) return kExitFailure;
  std::vector<zdb::SchemaEntry> entries;
  if (!load(dir, entries)) return kExitFailure;
  if (zdb::find_schema(entries, name) != nullptr) return error("schema " + name + " already exists");
  if (entry.db_file.empty()) {
    platform::make_directory(platform::join_path(dir, "schemas"));
    entry.db_file = std::string("schemas") + platform::kPathSeparator + name + ".db";
  }
  std::string db = zdb::database_path(dir, entry);
  std::string err;
  if (!zdb::create_schema_database(db, err)) return error(err);
  entries.push_back(entry);
  if (!save(dir, entries)) {
    // The schema was not recorded: its new database goes too, so a retry can make it.
    remove_database_files(db);
    return kExitFailure;
  }
  std::printf("created schema %s in %s\n", name.c_str(), db.c_str());
  return 0;
}

// Asks on the terminal whether to go on; true for "y" or "yes".
bool confirmed(const std::string& question) {
  std::fprintf(stderr, "%s [y/N] ", question.c_str());
  std::fflush(stderr);
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES";
}

int cmd_drop(const std::vector<std::string>& args) {
  std::string name;
  bool yes = false;
  for (const std::string& a : args) {
    if (a == "--yes") yes = true;
    else if (name.empty() && !a.empty() && a[0] != '-') name = a;
    else return usage();
  }
  if (name.empty()) return usage();
  std::string dir = product_dir();
  std::vector<zdb::SchemaEntry> entries;
  if (!load(dir, entries)) return kExitFailure;
  auto it = find_schema(entries, name);
  if (it == entries.end()) return error("no schema " + name);
  const bool on_server = zdb::is_server_location(it->db_file);
#ifdef ZDB_WITH_POSTGRESQL
  ServerConnection server;
  if (on_server && !server_connect(it->db_file, name, server)) return kExitFailure;
#else
  if (on_server) return no_server_support();
#endif
  if (!on_server && !it->verifier.empty()) {
    std::string password;
    if (!schema_password(name, password)) return error("schema " + name + " needs a password");
    if (!zdb::check_verifier(it->verifier, password)) return error("wrong password");
  }
  std::string db = zdb::database_path(dir, *it);
  if (on_server) db = "its tables in " + db;
  if (!yes) {
    if (!platform::stdin_is_terminal())
      return error("drop deletes " + db + ": give --yes to confirm when standard input is not a terminal");
    if (!confirmed("Drop schema " + name + " and delete " + db + "?")) return error("schema " + name + " kept");
  }
  platform::ScopedFileLock lock(zdb::schema_lock_path(dir));
  if (!take_lock(lock)) return kExitFailure;
  if (!load(dir, entries)) return kExitFailure;
  it = find_schema(entries, name);
  if (it == entries.end()) return error("no schema " + name);
#ifdef ZDB_WITH_POSTGRESQL
  if (on_server) {
    // Dropped on the server first: a schema that stays there stays recorded.
    std::string err;
    if (!zdb::pg_drop_schema(server.conn, name, err)) return error("cannot drop schema " + name + ": " + err);
  }
#endif
  db = zdb::database_path(dir, *it);
  entries.erase(it);
  if (!save(dir, entries)) return kExitFailure;
  if (!on_server) remove_database_files(db);
  std::printf("dropped schema %s\n", name.c_str());
  return 0;
}

int cmd_list(const std::vector<std::string>& args) {
  if (!args.empty()) return usage();
  std::string dir = product_dir();
  std::vector<zdb::SchemaEntry> entries;
  if (!load(dir, entries)) return kExitFailure;
  if (entries.empty()) std::fprintf(stderr, "zdbadmin: no schemas in %s\n", zdb::schema_file_path(dir).c_str());
  for (const zdb::SchemaEntry& e : entries)
    std::printf("%-32s %-10s %-8s %s\n", e.name.c_str(), zdb::backend_name(e),
                zdb::is_server_location(e.db_file) ? "role" : e.verifier.empty() ? "open" : "password",
                zdb::database_path(dir, e).c_str());
  return 0;
}

// Changes the password of the role a server schema connects as.
int passwd_server(const zdb::SchemaEntry& entry, bool remove) {
#ifdef ZDB_WITH_POSTGRESQL
  std::string err;
  ServerConnection server;
  int rc = zdb::pg_connect(entry.db_file, nullptr, server.conn, err);
  if (rc == zdb::kPasswordMissing) {
    std::string current;
    if (!platform::read_secret_line("Current password: ", current)) return error("wrong password");
    rc = zdb::pg_connect(entry.db_file, &current, server.conn, err);
  }
  if (rc == zdb::kPasswordWrong) return error("wrong password");
  if (rc != zdb::kOk) return error(err);
  std::string password;
  if (!remove && !read_new_password(password)) return kExitFailure;
  if (!zdb::pg_set_role_password(server.conn, remove ? nullptr : &password, err))
    return error("cannot change the password of the role of schema " + entry.name + ": " + err);
  std::printf(remove ? "schema %s has no password now\n" : "password of schema %s changed\n",
              entry.name.c_str());
  return 0;
#else
  (void)entry;
  (void)remove;
  return no_server_support();
#endif
}

int cmd_passwd(const std::vector<std::string>& args) {
  const bool remove = args.size() == 2 && args[1] == "--remove";
  if (args.size() != 1 && !remove) return usage();
  const std::string& name = args[0];
  std::string dir = product_dir();
  std::vector<zdb::SchemaEntry> entries;
  if (!load(dir, entries)) return kExitFailure;
  auto it = find_schema(entries, name);
  if (it == entries.end()) return error("no schema " + name);
  if (zdb::is_server_location(it->db_file)) return passwd_server(*it, remove);
  std::string old_verifier = it->verifier;
  if (!old_verifier.empty()) {
    std::string current;
    if (!platform::read_secret_line("Current password: ", current) ||
        !zdb::check_verifier(old_verifier, current))
      return error("wrong password");
  }
  std::string password;
  // An empty entry is no way to drop a password: that takes --remove.
  if (!remove && !read_new_password(password)) return kExitFailure;
  std::string verifier = remove ? std::string() : zdb::make_verifier(password);
  if (!remove && verifier.empty()) return error("the platform's crypto failed to make a verifier");
  // Read again under the lock: changes made meanwhile by others are kept.
  platform::ScopedFileLock lock(zdb::schema_lock_path(dir));
  if (!take_lock(lock)) return kExitFailure;
  if (!load(dir, entries)) return kExitFailure;
  it = find_schema(entries, name);
  if (it == entries.end()) return error("no schema " + name);
  if (it->verifier != old_verifier) return error("the password of schema " + name + " changed meanwhile; try again");
  it->verifier = verifier;
  if (!save(dir, entries)) return kExitFailure;
  std::printf(remove ? "schema %s has no password now\n" : "password of schema %s changed\n", name.c_str());
  return 0;
}

// Runs a statement without rows at once; its SQL code.
int execute_immediate(int16_t& id, const char* sql) {
  ZDBXint_execute_immediate(&id, kZdbWait, sql, nullptr, kZdbStatementMode, kZdbImmediateFlags, kZdbReserved);
  return ZDBXget_sqlcode();
}

std::string last_error() {
  char* text = nullptr;
  ZDBXint_report_error(kZdbReserved, &text);
  return text != nullptr ? text : "";
}

int run_query(int16_t& id) {
  constexpr int kCell = 1024;
  SqlDescriptor probe{0, 0, nullptr};
  if (ZDBXint_describe(id, &probe, kZdbDescribeOutput) != 0) return ZDBXget_sqlcode();
  int n = probe.count;
  std::vector<SqlVariable> vars(static_cast<size_t>(n));
  std::vector<std::vector<char>> buffers(static_cast<size_t>(n), std::vector<char>(kCell + 1));
  std::vector<int32_t> indicators(static_cast<size_t>(n));
  SqlDescriptor out{static_cast<int16_t>(n), 0, vars.data()};
  if (ZDBXint_describe(id, &out, kZdbDescribeOutput) != 0) return ZDBXget_sqlcode();
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    SqlVariable& v = vars[static_cast<size_t>(i)];
    names.emplace_back(v.name.text, static_cast<size_t>(std::clamp<int>(v.name.length, 0, kSqlNameTextSize)));
    v.type = kSqlChar;  // every value is shown as text
    v.length = kCell;
    v.data = buffers[static_cast<size_t>(i)].data();
    v.indicator = &indicators[static_cast<size_t>(i)];
  }
  ZDBXint_set_sqlcode(kZdbSqlSuccess);
  if (ZDBXint_execute(&id, kZdbWait, nullptr, kZdbStatementMode, kZdbExecuteFlags, kZdbReserved) != 0)
    return ZDBXget_sqlcode();
  std::vector<std::vector<std::string>> rows;
  int rc;
  while ((rc = ZDBXint_fetch(id, kZdbWait, &out, kZdbReserved, kZdbStatementMode)) == 0) {
    std::vector<std::string> row;
    for (int i = 0; i < n; ++i)
      row.push_back(indicators[static_cast<size_t>(i)] < 0 ? "NULL" : buffers[static_cast<size_t>(i)].data());
    rows.push_back(std::move(row));
  }
  ZDBXint_close(id, kZdbWait, kZdbStatementMode);
  if (rc != 100) return rc;
  std::vector<size_t> width(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    width[static_cast<size_t>(i)] = names[static_cast<size_t>(i)].size();
    for (const auto& r : rows) width[static_cast<size_t>(i)] = std::max(width[static_cast<size_t>(i)], r[static_cast<size_t>(i)].size());
  }
  auto print_row = [&](const std::vector<std::string>& cells) {
    for (int i = 0; i < n; ++i)
      std::printf("%s%-*s", i ? " | " : "", static_cast<int>(width[static_cast<size_t>(i)]),
                  cells[static_cast<size_t>(i)].c_str());
    std::printf("\n");
  };
  print_row(names);
  for (int i = 0; i < n; ++i)
    std::printf("%s%s", i ? "-+-" : "", std::string(width[static_cast<size_t>(i)], '-').c_str());
  std::printf("\n");
  for (const auto& r : rows) print_row(r);
  std::printf("(%zu row%s)\n", rows.size(), rows.size() == 1 ? "" : "s");
  return 0;
}

// The first word of a statement in small letters.
std::string first_words(const std::string& sql, int count) {
  std::string out;
  size_t pos = 0;
  for (int w = 0; w < count; ++w) {
    while (pos < sql.size() && std::isspace(static_cast<unsigned char>(sql[pos]))) ++pos;
    size_t start = pos;
    while (pos < sql.size() && !std::isspace(static_cast<unsigned char>(sql[pos]))) ++pos;
    if (w > 0) out += ' ';
    out += platform::ascii_lower(sql.substr(start, pos - start));
  }
  return out;
}

// The rows the last INSERT, UPDATE or DELETE changed, asked of the same
// connection; -1 when it cannot be had.
long long rows_changed() {
  int16_t id = -1;
  int32_t n = -1;
  SqlVariable v{};
  v.data = &n;
  v.type = kSqlInteger;
  v.length = 4;
  SqlDescriptor d{1, 1, &v};
  long long result = -1;
  if (ZDBXint_prepare(&id, "select changes()", kZdbPrepareMode, kZdbPrepareFlags) == 0 &&
      ZDBXint_execute(&id, kZdbWait, nullptr, kZdbStatementMode, kZdbExecuteFlags, kZdbReserved) == 0 &&
      ZDBXint_fetch(id, kZdbWait, &d, kZdbReserved, kZdbStatementMode) == 0)
    result = n;
  if (id >= 0) ZDBXint_clear(&id, kZdbWait, kZdbStatementMode);
  return result;
}

// Runs one statement; rows are printed as a table, changes as a count.
// False on an error (reported).
bool run_statement(const std::string& sql) {
  int16_t id = -1;
  int rc = ZDBXint_prepare(&id, sql.c_str(), kZdbPrepareMode, kZdbPrepareFlags);
  bool changes_rows = false;
  if (rc == 0) {
    SqlDescriptor probe{0, 0, nullptr};
    rc = ZDBXint_describe(id, &probe, kZdbDescribeOutput);
    if (rc == 0 && probe.count > 0) {
      rc = run_query(id);
    } else if (rc == 0) {
      ZDBXint_set_sqlcode(kZdbSqlSuccess);
      rc = ZDBXint_execute(&id, kZdbWait, nullptr, kZdbStatementMode, kZdbExecuteFlags, kZdbReserved);
      std::string verb = first_words(sql, 1);
      changes_rows = verb == "insert" || verb == "update" || verb == "delete";
      if (rc == 100) rc = 0;
    }
  }
  int16_t clear_id = id;
  if (clear_id >= 0) ZDBXint_clear(&clear_id, kZdbWait, kZdbStatementMode);
  if (rc != 0) {
    std::fprintf(stderr, "zdbadmin: %s\n", last_error().c_str());
    return false;
  }
  if (changes_rows) {
    long long n = rows_changed();
    if (n >= 0) std::printf("%lld row%s changed\n", n, n == 1 ? "" : "s");
    else std::printf("ok\n");
  } else if (first_words(sql, 1) != "select") {
    std::printf("ok\n");
  }
  return true;
}

// True when the text holds nothing but blanks and comments.
bool only_comments(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    if (std::isspace(static_cast<unsigned char>(text[i]))) {
      ++i;
    } else if (text.compare(i, 2, "--") == 0) {
      size_t nl = text.find('\n', i);
      i = nl == std::string::npos ? text.size() : nl + 1;
    } else if (text.compare(i, 2, "/*") == 0) {
      size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 2;
    } else {
      return false;
    }
  }
  return true;
}

// Cuts a text into its statements where the engine's own parser sees one end
// (a ';' outside quotes, comments and trigger bodies). A last statement
// without ';' counts too; pieces of only blanks and comments are dropped.
std::vector<std::string> split_statements(const std::string& text, std::string* rest = nullptr) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t semi = text.find(';'); semi != std::string::npos; semi = text.find(';', semi + 1)) {
    std::string piece = text.substr(start, semi + 1 - start);
    if (sqlite3_complete(piece.c_str()) == 0) continue;
    if (!only_comments(piece.substr(0, piece.size() - 1))) out.push_back(piece);
    start = semi + 1;
  }
  std::string tail = text.substr(start);
  if (rest != nullptr) {
    *rest = tail;
  } else if (!only_comments(tail)) {
    out.push_back(tail);
  }
  return out;
}

struct SqlRun {
  bool keep_going = false;
  bool failed = false;
  bool stopped = false;
};

// Runs the statements in order. The first failure stops the run unless
// keep_going; a failed "default schema" always stops it, so no later
// statement runs in the schema that was the default before.
void run_statements(const std::vector<std::string>& statements, SqlRun& run) {
  for (const std::string& sql : statements) {
    if (run.stopped) return;
    if (run_statement(sql)) continue;
    run.failed = true;
    if (first_words(sql, 2) == "default schema") {
      std::fprintf(stderr, "zdbadmin: the default schema was not changed; no further statement is run\n");
      run.stopped = true;
    } else if (!run.keep_going) {
      std::fprintf(stderr, "zdbadmin: stopped at the failing statement (--keep-going runs the rest)\n");
      run.stopped = true;
    }
  }
}

int cmd_sql(const std::vector<std::string>& all_args) {
  SqlRun run;
  std::vector<std::string> args;
  for (const std::string& a : all_args) {
    if (a == "--keep-going" && args.empty()) run.keep_going = true;
    else args.push_back(a);
  }
  if (args.empty()) return usage();
  const std::string& name = args[0];
  if (name.find('.') != std::string::npos)
    return error("give the schema name alone; the password is asked for");
  std::string open = "default schema " + name;
  int16_t id = -1;
  int rc = execute_immediate(id, open.c_str());
  if (rc == kZdbSqlPasswordMissing) {
    std::string password;
    if (!schema_password(name, password)) return error("schema " + name + " needs a password");
    std::string with = open + "." + password;
    rc = execute_immediate(id, with.c_str());
  }
  if (rc != 0) return error(last_error());
  if (args.size() > 1) {
    for (size_t i = 1; i < args.size() && !run.stopped; ++i) run_statements(split_statements(args[i]), run);
  } else {
    // Statements end with ';' (outside quotes and comments) or with the input.
    std::string line, pending;
    while (!run.stopped && std::getline(std::cin, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pending += line + "\n";
      std::string rest;
      run_statements(split_statements(pending, &rest), run);
      pending = rest;
    }
    if (!run.stopped) run_statements(split_statements(pending), run);
  }
  std::string close = "close schema " + name;
  execute_immediate(id, close.c_str());
  return run.failed ? kExitFailure : 0;
}

int dispatch(const std::string& cmd, const std::vector<std::string>& args) {
  if (cmd == "register") return cmd_register(args);
  if (cmd == "create") return cmd_create(args);
  if (cmd == "drop") return cmd_drop(args);
  if (cmd == "attach") return cmd_attach(args);
  if (cmd == "detach") return cmd_detach(args);
  if (cmd == "list") return cmd_list(args);
  if (cmd == "passwd") return cmd_passwd(args);
  if (cmd == "sql") return cmd_sql(args);
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  platform::init_console();
  if (argc < 2) return usage();
  std::string cmd = argv[1];
  int rc;
  if (cmd == "-h" || cmd == "--help") {
    print_usage(stdout);
    rc = 0;
  } else if (cmd == "--version") {
    std::printf("zdbadmin %s\n", kVersion);
    rc = 0;
  } else {
    rc = dispatch(cmd, std::vector<std::string>(argv + 2, argv + argc));
  }
  std::string out_error;
  if (!platform::stdout_written(out_error)) {
    std::fprintf(stderr, "zdbadmin: %s\n", out_error.c_str());
    if (rc == 0) rc = kExitFailure;
  }
  return rc;
}
