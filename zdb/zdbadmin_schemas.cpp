// zdbadmin's commands on the schemas of a product directory: register,
// create, attach, detach, drop, list and passwd.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "platform/env.h"
#include "platform/filelock.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/secret_input.h"
#include "platform/text.h"
#include "zdb/schema_registry.h"
#include "zdb/sqlcodes.h"
#include "zdb/zdbadmin.h"

namespace zdbadmin {
namespace {

constexpr const char* kRegistrationKey = "Software\\Corvane\\ZDB\\05.01";

}  // namespace

// Without an argument the directory comes from client_product_dir(), not from product_dir() as in
// the other commands here, so ZDB_HOME has no say in what gets registered.
int cmd_register(const std::vector<std::string>& args) {
  if (args.size() > 1) return usage();
  std::string dir = args.empty() ? client_product_dir() : platform::absolute_path(args[0]);
  if (dir.empty()) return error("cannot tell where this client library lies; name the product directory");
  std::string lib = platform::join_path(platform::join_path(dir, "lib"), platform::library_file_name("i9zdb6"));
  // Tested before the registry is touched: a mistyped directory leaves an existing registration as
  // it was.
  if (!platform::file_exists(lib))
    return error(dir + " holds no ZDB client library: " + lib + " is missing");
  platform::RegKey key;
  long rc = platform::reg_create_key(platform::RegRoot::LocalMachine, kRegistrationKey, key);
  if (rc != platform::kRegOk) return error("cannot create the registry key (error " + std::to_string(rc) + ")");
  // rc keeps the first failure: PathName is tried after Version has been written, and the key is
  // closed before rc is looked at, so both outcomes release it.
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
  // Checked ahead of the build switch, so a malformed URI gets its own message even in a build
  // without server support.
  if (!zdb::valid_server_uri(uri, err)) return error(err);
#ifdef ZDB_WITH_POSTGRESQL
  ServerConnection server;
  // Connecting comes before the lock because it may wait for a password to be typed; other runs
  // are not held up meanwhile.
  if (!server_connect(uri, name, server)) return kExitFailure;
  platform::ScopedFileLock lock(zdb::schema_lock_path(dir));
  if (!take_lock(lock)) return kExitFailure;
  std::vector<zdb::SchemaEntry> entries;
  if (!load(dir, entries)) return kExitFailure;
  // Looked up under the lock, in entries just read, so two runs creating the same name cannot both
  // get past this test.
  if (zdb::find_schema(entries, name) != nullptr) return error("schema " + name + " already exists");
  if (!zdb::pg_create_schema(server.conn, name, err)) return error("cannot create schema " + name + ": " + err);
  // For a server schema db_file holds the URI, which is what is_server_location() later tells it
  // by. The verifier stays empty because the password belongs to the database role.
  entries.push_back(zdb::SchemaEntry{name, uri, ""});
  if (!save(dir, entries)) {
    // Takes back the schema made just above, so the server is not left with one that has no entry
    // here. save() has already printed its message.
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

// The form is fixed: NAME --server URI, in that order. Attaching creates nothing on the server; it
// checks what is there and then adds an entry to the schema file.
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
  // Two different failures: a false result means the question could not be answered and err says
  // why, while exists == false is a proper answer.
  if (!zdb::pg_schema_exists(server.conn, name, exists, err)) return error(err);
  if (!exists) return error("the database of " + uri + " holds no schema " + name + "; zdbadmin create makes one");
  std::vector<std::string> missing;
  if (!zdb::pg_missing_tables(server.conn, name, kAttachTables, missing, err)) return error(err);
  if (!missing.empty()) {
    std::string list;
    // The separator is chosen before t is appended: with category and feature missing, the first
    // pass adds "category", the second ", feature", giving "category, feature".
    for (const std::string& t : missing) list += (list.empty() ? "" : ", ") + t;
    return error("schema " + name + " in " + uri + " is not a project schema: it lacks " + list +
                 " (tavproject create --server makes one)");
  }
  // The lock is taken once the server has answered everything, and covers just the read, the
  // duplicate test and the write of the schema file.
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

// Works on the schema file alone and opens no connection, so the server need not be reachable and
// no password is asked for.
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
  // A copy, not a reference: erase() destroys the entry or moves others into its place, and the
  // closing message still needs the URI.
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
  // Options may follow the name in any order. A repeated --file replaces the earlier one, while a
  // second --server falls through to usage() because server is no longer empty.
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--password") {
      with_password = true;
    } else if (args[i] == "--file" && i + 1 < args.size()) {
      // ++i consumes the value: with "demo --file a.db --password", i goes from 1 to 2 here and
      // the loop goes on at 3. The path is made absolute now because the entry outlives this run's
      // working directory.
      file = platform::absolute_path(args[++i]);
    } else if (args[i] == "--server" && i + 1 < args.size() && server.empty()) {
      server = args[++i];
      // An empty server means "not given" further down, so an empty value would otherwise quietly
      // create a file schema.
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
    // The password is read before the lock is taken, so nobody waits on the lock while someone
    // types.
    if (!read_new_password(password)) return kExitFailure;
    entry.verifier = zdb::make_verifier(password);
    // An empty verifier is how an open schema is recorded; going on here would create the schema
    // without the password that was asked for.
    if (entry.verifier.empty()) return error("the platform's crypto failed to make a verifier");
  }
  platform::ScopedFileLock lock(zdb::schema_lock_path(dir));
  if (!take_lock(lock)) return kExitFailure;
  std::vector<zdb::SchemaEntry> entries;
  if (!load(dir, entries)) return kExitFailure;
  if (zdb::find_schema(entries, name) != nullptr) return error("schema " + name + " already exists");
  if (entry.db_file.empty()) {
    platform::make_directory(platform::join_path(dir, "schemas"));
    // The default location is recorded relative to the product directory, such as schemas/demo.db
    // for demo on a system with '/' as separator. database_path() gets dir along with the entry to
    // form the path in use.
    entry.db_file = std::string("schemas") + platform::kPathSeparator + name + ".db";
  }
  std::string db = zdb::database_path(dir, entry);
  std::string err;
  // The database is made before the entry is saved, so a failure here leaves the schema file
  // unchanged.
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
  // The question goes to standard error, which keeps standard output for the command's result.
  std::fprintf(stderr, "%s [y/N] ", question.c_str());
  std::fflush(stderr);
  std::string answer;
  // End of input counts as no, so a closed input never confirms a deletion.
  if (!std::getline(std::cin, answer)) return false;
  // getline() removes the '\n' but leaves the '\r' of a CRLF line, and "y\r" would not match
  // below.
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES";
}

// Runs in two passes: the first reads the entry without the lock to check passwords and ask for
// confirmation, the second takes the lock, reads the file again and does the deleting.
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
  // Connecting this early means a wrong password or an unreachable server ends the command before
  // the question is put. The connection stays open for the drop below and is closed by its
  // destructor on every return.
  if (on_server && !server_connect(it->db_file, name, server)) return kExitFailure;
#else
  if (on_server) return no_server_support();
#endif
  // A server schema is left out because its password was settled when connecting.
  if (!on_server && !it->verifier.empty()) {
    std::string password;
    if (!schema_password(name, password)) return error("schema " + name + " needs a password");
    if (!zdb::check_verifier(it->verifier, password)) return error("wrong password");
  }
  std::string db = zdb::database_path(dir, *it);
  if (on_server) db = "its tables in " + db;
  if (!yes) {
    // Piped input is not read for an answer, since it may hold something quite different; a script
    // has to say --yes.
    if (!platform::stdin_is_terminal())
      return error("drop deletes " + db + ": give --yes to confirm when standard input is not a terminal");
    if (!confirmed("Drop schema " + name + " and delete " + db + "?")) return error("schema " + name + " kept");
  }
  platform::ScopedFileLock lock(zdb::schema_lock_path(dir));
  if (!take_lock(lock)) return kExitFailure;
  // The prompts may have taken a while, so the file is read again to keep what other runs saved
  // meanwhile. The old iterator belongs to the earlier contents and must be looked up anew.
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
  // Computed again because db may hold the wording "its tables in ..." made for the question, and
  // before erase() because it needs the entry.
  db = zdb::database_path(dir, *it);
  entries.erase(it);
  if (!save(dir, entries)) return kExitFailure;
  // The files go last: if save() fails, the schema is still recorded and its database is still
  // there.
  if (!on_server) remove_database_files(db);
  std::printf("dropped schema %s\n", name.c_str());
  return 0;
}

int cmd_list(const std::vector<std::string>& args) {
  if (!args.empty()) return usage();
  std::string dir = product_dir();
  std::vector<zdb::SchemaEntry> entries;
  if (!load(dir, entries)) return kExitFailure;
  // The note goes to standard error and the exit code stays 0, so a script reading the list simply
  // gets no lines.
  if (entries.empty()) std::fprintf(stderr, "zdbadmin: no schemas in %s\n", zdb::schema_file_path(dir).c_str());
  // The server test comes first in the third column: a server schema is recorded with an empty
  // verifier and would otherwise show as "open" instead of "role".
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
  // The first try passes no password; the prompt appears just when the server answers that one is
  // missing. Whichever attempt came last sets the rc tested below.
  int rc = zdb::pg_connect(entry.db_file, nullptr, server.conn, err);
  if (rc == zdb::kPasswordMissing) {
    std::string current;
    // Asked for directly and not through schema_password(), the helper that takes SCHEMAPWD when
    // it is set.
    if (!platform::read_secret_line("Current password: ", current)) return error("wrong password");
    rc = zdb::pg_connect(entry.db_file, &current, server.conn, err);
  }
  if (rc == zdb::kPasswordWrong) return error("wrong password");
  if (rc != zdb::kOk) return error(err);
  std::string password;
  if (!remove && !read_new_password(password)) return kExitFailure;
  // A null pointer asks for the password to be removed. Nothing is written to the schema file,
  // which holds no password for a server schema, so no lock is needed.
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
  // Copied because entries is read again below; the copy is what the password typed here is
  // checked against, and what the later comparison uses.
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
  // An empty verifier is right for --remove alone; from make_verifier() it means failure, and
  // saving it would leave the schema open.
  if (!remove && verifier.empty()) return error("the platform's crypto failed to make a verifier");
  // Read again under the lock: changes made meanwhile by others are kept.
  platform::ScopedFileLock lock(zdb::schema_lock_path(dir));
  if (!take_lock(lock)) return kExitFailure;
  if (!load(dir, entries)) return kExitFailure;
  it = find_schema(entries, name);
  if (it == entries.end()) return error("no schema " + name);
  // Suppose two runs both accept the old password and the first saves its new one. The second then
  // finds another verifier than the one it checked, and stops instead of overwriting a password
  // its user never gave.
  if (it->verifier != old_verifier) return error("the password of schema " + name + " changed meanwhile; try again");
  it->verifier = verifier;
  if (!save(dir, entries)) return kExitFailure;
  std::printf(remove ? "schema %s has no password now\n" : "password of schema %s changed\n", name.c_str());
  return 0;
}

}  // namespace zdbadmin
