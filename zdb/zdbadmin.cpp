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
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "database/zdbdld_api.h"
#include "platform/dynlib.h"
#include "platform/env.h"
#include "platform/filelock.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/secret_input.h"
#include "platform/text.h"
#include "zdb/client.h"
#include "zdb/schema_registry.h"
#include "zdb/sqlcodes.h"
#include "zdb/zdbadmin.h"

namespace zdbadmin {
namespace {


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
      "never from the command line. Exit status: 0 done, 1 failure, 2 wrong command line.\n"
      "Full documentation: docs/zdbadmin.md (installed: share/doc/tessera-tools/zdbadmin.md, on Windows help\\zdbadmin.md)\n",
      to);
}

std::string parent_of(const std::string& p) {
  size_t cut = p.find_last_of("/\\");
  return cut == std::string::npos ? std::string(".") : p.substr(0, cut);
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

bool take_lock(const platform::ScopedFileLock& lock) {
  if (lock.held) return true;
  error(lock.error);
  return false;
}

bool read_new_password(std::string& password) {
  std::string reason;
  if (platform::read_new_password("New password: ", "Repeat new password: ", password, reason)) return true;
  error(reason);
  return false;
}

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

int no_server_support() {
  return error("this zdbadmin is built without PostgreSQL support: server schemas cannot be used");
}

}  // namespace zdbadmin

int main(int argc, char** argv) {
  using namespace zdbadmin;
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
