// The schema file of a ZDB product directory: which schemas exist, where their
// databases are, and the verifier of each embedded schema's password.
//
// File "schemas.zdb" in the product directory, one schema a line:
//     name <TAB> database <TAB> verifier
// '#' starts a comment line. The database of an embedded schema is its SQLite
// file; a relative path is taken from the product directory. A server schema
// holds there the URI of its PostgreSQL database instead
// ("postgresql://host[:port]/dbname[?params]", never with a password); its
// password is the database role's, checked by the server, and its verifier
// stays empty. The verifier of an embedded schema is empty without a password,
// else "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>"; the password itself
// is never stored.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zdb {

struct SchemaEntry {
  std::string name;
  std::string db_file;
  std::string verifier;
};

inline constexpr uint32_t kPbkdf2Iterations = 100000;
inline constexpr size_t kMaxSchemaName = 31;  // a name and its NUL fill one 32-byte slot

// The product directory: ZDB_HOME when set, else the parent of the directory
// holding the given module file (the client library lives in <product>/lib).
std::string product_dir_for_module(const std::string& module_path);
std::string schema_file_path(const std::string& product_dir);
// The lock file that every change of the schema file holds from reading the
// file to replacing it, so that two changes never overwrite each other.
std::string schema_lock_path(const std::string& product_dir);
// The SQLite file of an embedded schema; the URI of a server schema.
std::string database_path(const std::string& product_dir, const SchemaEntry& entry);

// True when the database field names a PostgreSQL database (a server schema).
bool is_server_location(const std::string& db_file);
// "postgresql" for a server schema, "sqlite" for an embedded one.
const char* backend_name(const SchemaEntry& entry);
// A URI a server schema may record: postgresql:// or postgres://, a database
// name, no password in it, no blanks or control characters. False with error text.
bool valid_server_uri(const std::string& uri, std::string& error);

// Letters, digits and underscores, a letter first, at most kMaxSchemaName.
bool valid_schema_name(const std::string& name);

// A missing file is an empty list. False with error text for a bad file.
bool load_schemas(const std::string& file, std::vector<SchemaEntry>& out, std::string& error);
// Written to a temporary file, flushed and renamed over the old one: readers
// see the old or the new list, never a part. Callers hold the schema lock.
bool save_schemas(const std::string& file, const std::vector<SchemaEntry>& entries,
                  std::string& error);
const SchemaEntry* find_schema(const std::vector<SchemaEntry>& entries, const std::string& name);

// Statements run on every schema database when it is opened: WAL journaling,
// synchronous=NORMAL and the table dictionary zdb5tables.
extern const char* const kSchemaSetupSql;
// Creates a new, empty schema database. False with error text if it exists or fails.
bool create_schema_database(const std::string& path, std::string& error);

// Empty on failure of the platform's crypto.
std::string make_verifier(const std::string& password, uint32_t iterations = kPbkdf2Iterations);
bool check_verifier(const std::string& verifier, const std::string& password);

}  // namespace zdb
