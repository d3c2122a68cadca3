// What the tools send, in the form a PostgreSQL server takes with the meaning
// it has on an embedded (SQLite) schema. Pure text work: no connection.
//
// Statement forms mapped:
//   "?" markers (outside quoted text and comments)  -> $1, $2, ... in order
//   create table: a character column (char, character, nchar, varchar,
//     nvarchar, character varying, with or without a length) -> text, which
//     keeps values whole and unpadded as the embedded engine does; its
//     declared type goes into the column's comment ("zdb:char(12)")
//   create/alter table types: double -> double precision, datetime -> timestamp,
//     elsewhere char/character/nchar[(n)] -> varchar(n) (varchar(1) without a
//     length), nvarchar -> varchar
//   order by items get the embedded engine's NULL order: nulls first when
//     ascending, nulls last when descending (unless the item says)
//   begin [deferred|immediate|exclusive] [transaction] -> begin (immediate and
//     exclusive also take the schema's write lock, see the verb)
//   select changes() -> the rows the last insert, update or delete changed
// and the result column names of a select list as the embedded engine gives
// them: an alias as written, an expression as its text ("count(*)"), a column
// by its name.
#pragma once

#include <string>
#include <vector>

namespace zdb {

enum class PgVerb {
  Other,
  Query,           // select / values / with: rows come back
  Dml,             // insert, update, delete: changes are counted
  Begin,
  BeginImmediate,  // begin that must hold the schema's write lock before it returns
  Commit,
  TransactionControl,  // rollback, savepoint, release
  Changes,         // select changes(): answered from the client's own count
};

struct PgStatementForm {
  std::string sql;                 // for the server
  int parameters = 0;              // "?" markers replaced
  PgVerb verb = PgVerb::Other;
  // One entry per select-list item when the list has no "*": the name the
  // embedded engine gives the column, or "" where the server's name is the same.
  std::vector<std::string> names;
  // Statements to run after this one succeeded: the declared types of its
  // character columns as column comments.
  std::vector<std::string> after;
};

PgStatementForm pg_translate(const std::string& sql);

// A single-row insert cut at its values list: "insert into T [(columns)]
// values" (head) and "(...)" (row), so that rows of one head can travel as
// one multi-row insert.
struct PgInsertRow {
  std::string table;  // the table as the server names it (small letters unless quoted)
  std::string head;   // the statement up to its values list
  std::string row;    // the parenthesised values
};

// Whether sql is "insert into T [(columns)] values (...)" and nothing more
// (no select, returning, on conflict, markers or second row); out then holds
// its parts.
bool pg_insert_row(const std::string& sql, PgInsertRow& out);

// pg_translate of a statement meant for a batch, in one pass over its text;
// also whether the text holds exactly one statement, and (when the server
// takes the text as it is and it is a single-row insert) pg_insert_row's
// parts in row (row.table empty otherwise).
PgStatementForm pg_translate_single(const std::string& sql, bool& single, PgInsertRow& row);

// The byte offsets of the "?" markers of sql, those outside quoted text and
// comments, in order: the markers pg_translate numbers $1, $2, ...
std::vector<size_t> pg_marker_offsets(const std::string& sql);

// Cuts a text into statements at each ';' outside quoted text and comments;
// pieces holding only blanks and comments are dropped.
std::vector<std::string> split_sql_statements(const std::string& text);

}  // namespace zdb
