// The schema file of a ZDB product directory: which schemas exist, where their
// SQLite database files are, and the verifier of each schema's password.
//
// File "schemas.zdb" in the product directory, one schema a line:
//     name <TAB> database file <TAB> verifier
// '#' starts a comment line. A relative database path is taken from the product
// directory. The verifier is empty for a schema without a password, else
// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>"; the password itself is
// never stored.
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
std::string database_path(const std::string& product_dir, const SchemaEntry& entry);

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
