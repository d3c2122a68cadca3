/*
 * Keeps the list of schemas as a text file of tab-separated lines and works out where the data of
 * each lies: in a database file or on a server. load_schemas parses the file into entries,
 * find_schema picks one, database_path resolves its location, and save_schemas writes the whole
 * list back. The functions share no mutable state and take no lock, so a caller that loads,
 * changes and saves must hold off other writers throughout.
 */
#include "zdb/schema_registry.h"

#include "platform/text.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/crypto.h"
#include "platform/env.h"
#include "platform/filelock.h"
#include "platform/fs.h"

namespace zdb {
namespace {

constexpr size_t kSaltSize = 16;
constexpr size_t kHashSize = 32;
constexpr const char* kVerifierTag = "pbkdf2-sha256";

std::string to_hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Accepts only the lower-case digits that to_hex writes: "3f" gives 3 * 16 + 15 = 63, "3F" fails.
// An empty string succeeds with no bytes.
bool from_hex(const std::string& s, std::vector<uint8_t>& out) {
  if (s.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    int v = 0;
    for (size_t k = 0; k < 2; ++k) {
      char c = s[i + k];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (d < 0) return false;
      v = v * 16 + d;
    }
    out.push_back(static_cast<uint8_t>(v));
  }
  return true;
}

// Empty parts are kept: an entry ending in a tab still gives three fields, the last one empty,
// which is how a schema without a password is stored.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    parts.push_back(s.substr(start, pos - start));
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
  return parts;
}

bool is_absolute(const std::string& p) {
  if (!p.empty() && (p[0] == '/' || p[0] == '\\')) return true;
  return p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
}

}  // namespace

// zdb5tables lists user tables and views ('N') and the client's own ('Y'),
// always in step with the catalogue because it is a view over it.
const char* const kSchemaSetupSql =
    "pragma journal_mode=wal; pragma synchronous=normal;"
    "create view if not exists zdb5tables as select name as table_name,"
    " case type when 'view' then 'V' else 'T' end as table_type,"
    " case when name = 'zdb5tables' or name like 'sqlite\\_%' escape '\\' then 'Y' else 'N' end"
    " as zdb_object from sqlite_master where type in ('table', 'view');";

bool create_schema_database(const std::string& path, std::string& error) {
  if (platform::file_exists(path)) {
    error = "the database file " + path + " already exists";
    return false;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc == SQLITE_OK) {
    char* err = nullptr;
    rc = sqlite3_exec(db, kSchemaSetupSql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) error = "cannot set up " + path + ": " + (err ? err : sqlite3_errstr(rc));
    sqlite3_free(err);
  } else {
    error = "cannot create " + path + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  }
  // Runs after a failed open too, since SQLite usually hands back a handle even then; closing null
  // does nothing.
  sqlite3_close(db);
  return rc == SQLITE_OK;
}

// Without ZDB_HOME this is two levels up: "/opt/zdb/bin/client.so" gives "/opt/zdb/bin", then
// "/opt/zdb".
std::string product_dir_for_module(const std::string& module_path) {
  if (auto home = platform::get_env("ZDB_HOME"); home && !home->empty()) return *home;
  auto parent = [](const std::string& p) {
    size_t cut = p.find_last_of("/\\");
    return cut == std::string::npos ? std::string(".") : p.substr(0, cut);
  };
  return parent(parent(module_path));
}

std::string schema_file_path(const std::string& product_dir) {
  return platform::join_path(product_dir, "schemas.zdb");
}

std::string schema_lock_path(const std::string& product_dir) {
  return platform::join_path(product_dir, "schemas.zdb.lock");
}

std::string database_path(const std::string& product_dir, const SchemaEntry& entry) {
  if (is_absolute(entry.db_file) || is_server_location(entry.db_file)) return entry.db_file;
  return platform::join_path(product_dir, entry.db_file);
}

// The scheme must stand at the very start and in lower case; any other text counts as a file path.
bool is_server_location(const std::string& db_file) {
  return db_file.rfind("postgresql://", 0) == 0 || db_file.rfind("postgres://", 0) == 0;
}

const char* backend_name(const SchemaEntry& entry) {
  return is_server_location(entry.db_file) ? "postgresql" : "sqlite";
}

bool valid_server_uri(const std::string& uri, std::string& error) {
  if (!is_server_location(uri)) {
    error = "a server is named by a URI postgresql://HOST[:PORT]/DBNAME";
    return false;
  }
  for (char c : uri)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) {
      error = "the server URI holds a blank or control character";
      return false;
    }
  std::string rest = uri.substr(uri.find("://") + 3);
  size_t slash = rest.find_first_of("/?");
  std::string authority = rest.substr(0, slash);
  size_t at = authority.rfind('@');
  const std::string lower_uri = platform::ascii_lower(uri);
  // A colon before the "@" marks a password, while one after it introduces the port:
  // "user@h:5432/db" passes, "user:x@h/db" does not.
  if ((at != std::string::npos && authority.substr(0, at).find(':') != std::string::npos) ||
      lower_uri.find("password=") != std::string::npos) {
    error = "the server URI must not hold a password: it is asked for (or taken from SCHEMAPWD)";
    return false;
  }
  // After the scheme, "h", "h/" and "h/?a=b" are refused and "h/db" passes.
  if (slash == std::string::npos || rest[slash] != '/' || slash + 1 >= rest.size() || rest[slash + 1] == '?') {
    error = "the server URI names no database: postgresql://HOST[:PORT]/DBNAME";
    return false;
  }
  return true;
}

// Also keeps tabs, line breaks and a leading "#" out of names; save_schemas checks only the other
// two fields, so names must pass here first.
bool valid_schema_name(const std::string& name) {
  if (name.empty() || name.size() > kMaxSchemaName) return false;
  if (!std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// A missing file is an empty list, not a failure. After a malformed line, out still holds the
// entries before it.
bool load_schemas(const std::string& file, std::vector<SchemaEntry>& out, std::string& error) {
  out.clear();
  if (!platform::file_exists(file)) return true;
  std::string text;
  if (!platform::read_file(file, text)) {
    error = "cannot read the schema file " + file;
    return false;
  }
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Without this, a file with CRLF line ends would leave "\r" as the verifier of a schema that
    // has none.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    auto fields = split(line, '\t');
    if (fields.size() != 3 || !valid_schema_name(fields[0]) || fields[1].empty()) {
      error = "schema file " + file + ", line " + std::to_string(number) + ": malformed entry";
      return false;
    }
    out.push_back(SchemaEntry{fields[0], fields[1], fields[2]});
  }
  return true;
}

// The text is complete before the file is touched, so a refused entry leaves the old file as it
// was.
bool save_schemas(const std::string& file, const std::vector<SchemaEntry>& entries,
                  std::string& error) {
  std::string text = "# ZDB schemas: name, database file, password verifier (empty: none)\n";
  for (const SchemaEntry& e : entries) {
    if (e.db_file.find_first_of("\t\r\n") != std::string::npos ||
        e.verifier.find_first_of("\t\r\n") != std::string::npos) {
      error = "the database path of schema " + e.name + " holds a tab or line break";
      return false;
    }
    text += e.name + "\t" + e.db_file + "\t" + e.verifier + "\n";
  }
  return platform::replace_file(file, text, error);
}

// The result points into entries, so it is valid only until that vector changes. Of duplicate
// names the first wins.
const SchemaEntry* find_schema(const std::vector<SchemaEntry>& entries, const std::string& name) {
  for (const SchemaEntry& e : entries)
    if (e.name == name) return &e;
  return nullptr;
}

// A fresh salt each time gives the same password a different verifier. An empty result means
// failure and must not be saved, as an empty verifier in the file stands for no password. Keep
// iterations between 1 and 999999999, the range check_verifier accepts.
std::string make_verifier(const std::string& password, uint32_t iterations) {
  uint8_t salt[kSaltSize];
  uint8_t hash[kHashSize];
  if (!platform::crypto_random(salt, sizeof salt)) return {};
  if (!platform::crypto_pbkdf2_sha256(password, salt, sizeof salt, iterations, hash, sizeof hash))
    return {};
  return std::string(kVerifierTag) + "$" + std::to_string(iterations) + "$" +
         to_hex(salt, sizeof salt) + "$" + to_hex(hash, sizeof hash);
}

// Repeats the derivation with the stored salt and count. An empty verifier gives false, so a
// schema without a password has to be recognised before this call.
bool check_verifier(const std::string& verifier, const std::string& password) {
  auto parts = split(verifier, '$');
  if (parts.size() != 4 || parts[0] != kVerifierTag) return false;
  // Nine digits reach at most 999999999, which fits uint32_t, so the loop below cannot overflow.
  if (parts[1].empty() || parts[1].size() > 9) return false;
  uint32_t iterations = 0;
  for (char c : parts[1]) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    iterations = iterations * 10 + static_cast<uint32_t>(c - '0');
  }
  std::vector<uint8_t> salt, expected;
  // An empty hash must fail here: the comparison would run over no bytes, leave diff at 0 and
  // accept every password.
  if (iterations == 0 || !from_hex(parts[2], salt) || !from_hex(parts[3], expected) ||
      expected.empty())
    return false;
  std::vector<uint8_t> got(expected.size());
  if (!platform::crypto_pbkdf2_sha256(password, salt.data(), salt.size(), iterations, got.data(),
                                      got.size()))
    return false;
  uint8_t diff = 0;  // compared in full, so the time taken does not tell where they differ
  for (size_t i = 0; i < got.size(); ++i) diff |= static_cast<uint8_t>(got[i] ^ expected[i]);
  return diff == 0;
}

}  // namespace zdb
