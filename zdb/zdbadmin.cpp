// zdbadmin: administers the schemas of a ZDB product directory and runs
// statements in them through the client library.
//
//   zdbadmin register [DIR]                  record DIR (default: this product) for the loader
//   zdbadmin create SCHEMA [--password] [--file PATH]
//   zdbadmin drop SCHEMA                     forget the schema and delete its database
//   zdbadmin list
//   zdbadmin passwd SCHEMA                   set, change or remove the password
//   zdbadmin sql SCHEMA [STATEMENT...]       statements from the arguments or standard input
//
// Passwords are read from the terminal without echo, or as lines of standard
// input when it is not a terminal; never from the command line. "sql" takes a
// schema's password from SCHEMAPWD when set, else asks for it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "database/zdb_statement.h"
#include "database/zdbdld_api.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/secret_input.h"
#include "zdb/client.h"
#include "zdb/schema_registry.h"

namespace {

constexpr const char* kVersion = "05.01.02.24";
constexpr const char* kRegistrationKey = "Software\\Corvane\\ZDB\\05.01";

int usage() {
  std::fputs(
      "usage: zdbadmin register [DIR]\n"
      "       zdbadmin create SCHEMA [--password] [--file PATH]\n"
      "       zdbadmin drop SCHEMA\n"
      "       zdbadmin list\n"
      "       zdbadmin passwd SCHEMA\n"
      "       zdbadmin sql SCHEMA [STATEMENT...]\n",
      stderr);
  return 2;
}

int error(const std::string& text) {
  std::fprintf(stderr, "zdbadmin: %s\n", text.c_str());
  return 1;
}

std::string product_dir() {
  std::vector<char> buf(4096);
  if (ZDBXcom_get_zdbdir(buf.data(), static_cast<int>(buf.size())) != 0) return {};
  return buf.data();
}

std::string absolute(const std::string& p) {
  if (p.empty() || p[0] == '/' || p[0] == '\\' || (p.size() > 1 && p[1] == ':')) return p;
  return platform::join_path(platform::current_dir(), p);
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

// Asks twice; false when the two differ or input ends.
bool read_new_password(std::string& password) {
  std::string again;
  if (!platform::read_secret_line("New password: ", password) ||
      !platform::read_secret_line("Repeat new password: ", again)) {
    error("no password given");
    return false;
  }
  if (password != again) {
    error("the two passwords differ");
    return false;
  }
  if (password.find('.') != std::string::npos || password.size() > 32) {
    error("a password has at most 32 characters and no full stop");
    return false;
  }
  return true;
}

int cmd_register(const std::vector<std::string>& args) {
  if (args.size() > 1) return usage();
  std::string dir = absolute(args.empty() ? product_dir() : args[0]);
  if (dir.empty()) return error("cannot tell the product directory");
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

int cmd_create(const std::vector<std::string>& args) {
  if (args.empty()) return usage();
  std::string name = args[0];
  bool with_password = false;
  std::string file;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--password") {
      with_password = true;
    } else if (args[i] == "--file" && i + 1 < args.size()) {
      file = absolute(args[++i]);
    } else {
      return usage();
    }
  }
  if (!zdb::valid_schema_name(name))
    return error("a schema name is a letter followed by letters, digits or underscores, at most 31");
  std::string dir = product_dir();
  std::vector<zdb::SchemaEntry> entries;
  if (!load(dir, entries)) return 1;
  if (zdb::find_schema(entries, name) != nullptr) return error("schema " + name + " already exists");
  zdb::SchemaEntry entry{name, file, ""};
  if (entry.db_file.empty()) {
    platform::make_directory(platform::join_path(dir, "schemas"));
    entry.db_file = std::string("schemas") + platform::kPathSeparator + name + ".db";
  }
  if (with_password) {
    std::string password;
    if (!read_new_password(password)) return 1;
    entry.verifier = zdb::make_verifier(password);
    if (entry.verifier.empty()) return error("the platform's crypto failed to make a verifier");
  }
  std::string err;
  if (!zdb::create_schema_database(zdb::database_path(dir, entry), err)) return error(err);
  entries.push_back(entry);
  if (!save(dir, entries)) return 1;
  std::printf("created schema %s in %s\n", name.c_str(), zdb::database_path(dir, entry).c_str());
  return 0;
}

int cmd_drop(const std::vector<std::string>& args) {
  if (args.size() != 1) return usage();
  std::string dir = product_dir();
  std::vector<zdb::SchemaEntry> entries;
  if (!load(dir, entries)) return 1;
  auto it = find_schema(entries, args[0]);
  if (it == entries.end()) return error("no schema " + args[0]);
  std::string db = zdb::database_path(dir, *it);
  entries.erase(it);
  if (!save(dir, entries)) return 1;
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db + suffix).c_str());
  std::printf("dropped schema %s\n", args[0].c_str());
  return 0;
}

int cmd_list(const std::vector<std::string>& args) {
  if (!args.empty()) return usage();
  std::string dir = product_dir();
  std::vector<zdb::SchemaEntry> entries;
  if (!load(dir, entries)) return 1;
  for (const zdb::SchemaEntry& e : entries)
    std::printf("%-32s %-8s %s\n", e.name.c_str(), e.verifier.empty() ? "open" : "password",
                zdb::database_path(dir, e).c_str());
  return 0;
}

int cmd_passwd(const std::vector<std::string>& args) {
  if (args.size() != 1) return usage();
  std::string dir = product_dir();
  std::vector<zdb::SchemaEntry> entries;
  if (!load(dir, entries)) return 1;
  auto it = find_schema(entries, args[0]);
  if (it == entries.end()) return error("no schema " + args[0]);
  if (!it->verifier.empty()) {
    std::string current;
    if (!platform::read_secret_line("Current password: ", current) ||
        !zdb::check_verifier(it->verifier, current))
      return error("wrong password");
  }
  std::string password;
  if (!read_new_password(password)) return 1;
  it->verifier = password.empty() ? std::string() : zdb::make_verifier(password);
  if (!password.empty() && it->verifier.empty())
    return error("the platform's crypto failed to make a verifier");
  if (!save(dir, entries)) return 1;
  std::printf(password.empty() ? "schema %s has no password now\n" : "password of schema %s changed\n",
              args[0].c_str());
  return 0;
}

std::string last_error() {
  char* text = nullptr;
  ZDBXint_report_error(kZdbReserved, &text);
  return text != nullptr ? text : "";
}

int run_query(int16_t& id, const std::string& sql) {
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
  (void)sql;
  return 0;
}

// Runs one statement; rows are printed as a table. False on an error.
bool run_statement(const std::string& sql) {
  int16_t id = -1;
  int rc = ZDBXint_prepare(&id, sql.c_str(), kZdbPrepareMode, kZdbPrepareFlags);
  if (rc == 0) {
    SqlDescriptor probe{0, 0, nullptr};
    rc = ZDBXint_describe(id, &probe, kZdbDescribeOutput);
    if (rc == 0 && probe.count > 0) {
      rc = run_query(id, sql);
    } else if (rc == 0) {
      ZDBXint_set_sqlcode(kZdbSqlSuccess);
      rc = ZDBXint_execute(&id, kZdbWait, nullptr, kZdbStatementMode, kZdbExecuteFlags, kZdbReserved);
      if (rc == 100) rc = 0;
      if (rc == 0) std::printf("ok\n");
    }
  }
  int16_t clear_id = id;
  if (clear_id >= 0) ZDBXint_clear(&clear_id, kZdbWait, kZdbStatementMode);
  if (rc != 0) {
    std::fprintf(stderr, "zdbadmin: %s\n", last_error().c_str());
    return false;
  }
  return true;
}

int cmd_sql(const std::vector<std::string>& args) {
  if (args.empty()) return usage();
  const std::string& name = args[0];
  if (name.find('.') != std::string::npos)
    return error("give the schema name alone; the password is asked for");
  std::string open = "default schema " + name;
  int16_t id = -1;
  int rc = ZdbExecuteImmediate(id, open.c_str());
  if (rc == kZdbSqlPasswordMissing) {
    std::string password;
    if (auto env = platform::get_env("SCHEMAPWD"); env && !env->empty()) {
      password = *env;
    } else if (!platform::read_secret_line("Password of schema " + name + ": ", password)) {
      return error("schema " + name + " needs a password");
    }
    std::string with = open + "." + password;
    rc = ZdbExecuteImmediate(id, with.c_str());
  }
  if (rc != 0) return error(last_error());
  bool ok = true;
  if (args.size() > 1) {
    for (size_t i = 1; i < args.size(); ++i) ok = run_statement(args[i]) && ok;
  } else {
    // Statements end with ';' at the end of a line, or with the input.
    std::string line, pending;
    while (std::getline(std::cin, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      pending += pending.empty() ? line : "\n" + line;
      size_t end = pending.find_last_not_of(" \t");
      if (end != std::string::npos && pending[end] == ';') {
        ok = run_statement(pending) && ok;
        pending.clear();
      }
    }
    if (pending.find_first_not_of(" \t\n") != std::string::npos) ok = run_statement(pending) && ok;
  }
  std::string close = "close schema " + name;
  ZdbExecuteImmediate(id, close.c_str());
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  platform::init_console();
  if (argc < 2) return usage();
  std::string cmd = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (cmd == "register") return cmd_register(args);
  if (cmd == "create") return cmd_create(args);
  if (cmd == "drop") return cmd_drop(args);
  if (cmd == "list") return cmd_list(args);
  if (cmd == "passwd") return cmd_passwd(args);
  if (cmd == "sql") return cmd_sql(args);
  return usage();
}
