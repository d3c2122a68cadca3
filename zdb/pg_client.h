// The client's statements on a server schema: prepared on the PostgreSQL
// server in the form pg_dialect gives them, described and fetched with the
// same SQL-92 types, lengths, names and value texts as on an embedded schema.
//
// Every function returns the SQL code; on failure error holds the text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database/zdbdld_api.h"

namespace zdb::pg {

struct Connection;
struct Statement;

struct Column {
  std::string name;
  int16_t type = kSqlChar;
  int16_t length = 254;
  int16_t scale = 0;
  int16_t nullable = 1;
};

// Opens a schema: connects (see pg_connect), checks that the schema exists
// and makes it the search path.
int open(const std::string& uri, const std::string& schema, const std::string* password,
         Connection*& out, std::string& error);
// Ends the connection; its statements must have been released.
void close(Connection* conn);

int prepare(Connection& conn, const std::string& sql, Statement*& out, std::string& error);
void release(Statement* s);
const std::vector<Column>& columns(const Statement& s);
// Runs the statement with one value per "?" from input; a query keeps its rows for fetch.
int execute(Statement& s, const SqlDescriptor* input, std::string& error);
int fetch(Statement& s, SqlDescriptor* output, std::string& error);
void close_cursor(Statement& s);
// Runs each ';'-separated statement of a text; 100 when the last one was an
// insert, update or delete that changed nothing.
int exec_text(Connection& conn, const std::string& sql, std::string& error);

}  // namespace zdb::pg
