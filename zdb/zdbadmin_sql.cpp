// zdbadmin sql: statements from the command line or standard input run in a
// schema through the client library, rows printed as they come.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "database/zdbdld_api.h"
#include "platform/env.h"
#include "platform/text.h"
#include "zdb/client.h"
#include "zdb/sqlcodes.h"
#include "zdb/zdbadmin.h"

namespace zdbadmin {
namespace {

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

}  // namespace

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

}  // namespace zdbadmin
