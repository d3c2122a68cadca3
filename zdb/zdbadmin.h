// The parts of zdbadmin its files share: messages and exit codes, the
// schema file of the product directory and its lock, passwords, and the
// commands (zdbadmin_schemas.cpp: register, create, attach, detach, drop,
// list, passwd; zdbadmin_sql.cpp: sql). Only zdbadmin's files include it.
#pragma once

#include <string>
#include <vector>

#include "platform/filelock.h"
#include "zdb/schema_registry.h"
#ifdef ZDB_WITH_POSTGRESQL
#include "zdb/pg_server.h"
#include "zdb/pq_api.h"
#endif

namespace zdbadmin {

inline constexpr const char* kVersion = "05.01.02.24";
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Prints the usage on standard error; the exit code of a wrong command line.
int usage();

// Prints "zdbadmin: text" on standard error; the exit code of a failure.
int error(const std::string& text);

// The product directory the client library reports; empty when it cannot.
std::string product_dir();

// The product directory of the client library this program runs with: the
// directory above the one holding the library file, whatever ZDB_HOME says.
std::string client_product_dir();

// Read and write the schema file of the product directory; false after a message.
bool load(const std::string& dir, std::vector<zdb::SchemaEntry>& entries);
bool save(const std::string& dir, const std::vector<zdb::SchemaEntry>& entries);

// The entry of that name, or entries.end().
std::vector<zdb::SchemaEntry>::iterator find_schema(std::vector<zdb::SchemaEntry>& entries,
                                                   const std::string& name);

// Takes the schema lock of the product directory; false after a message.
bool take_lock(const platform::ScopedFileLock& lock);

// Asks twice, under the rule every tool applies to a password being set;
// false after a message.
bool read_new_password(std::string& password);

// The password of a schema that has one: SCHEMAPWD when set, else asked for.
bool schema_password(const std::string& name, std::string& password);

// Removes an embedded schema's database file and the journal files beside it.
void remove_database_files(const std::string& db);

#ifdef ZDB_WITH_POSTGRESQL
struct ServerConnection {
  PGconn* conn = nullptr;
  ~ServerConnection() {
    if (conn != nullptr) zdb::pq().PQfinish(conn);
  }
};

// Connects to a server schema's database; asks for the password (SCHEMAPWD,
// else the terminal or standard input) when the server needs one. False
// after a message.
bool server_connect(const std::string& uri, const std::string& name, ServerConnection& out);
#endif

// Says that this build reaches no server; the exit code.
int no_server_support();

// The commands: each takes the arguments after its name and gives the exit code.
int cmd_register(const std::vector<std::string>& args);
int cmd_create(const std::vector<std::string>& args);
int cmd_attach(const std::vector<std::string>& args);
int cmd_detach(const std::vector<std::string>& args);
int cmd_drop(const std::vector<std::string>& args);
int cmd_list(const std::vector<std::string>& args);
int cmd_passwd(const std::vector<std::string>& args);
int cmd_sql(const std::vector<std::string>& args);

}  // namespace zdbadmin
