// The ZDB client: schemas from the schema file, statements by 16-bit ids,
// descriptors in and out, SQL codes and error texts. Each open schema has one
// connection of its backend (backend.h): SQLite for a schema whose database
// is a file, PostgreSQL for one whose database is a postgresql:// URI.
#include "zdb/client.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "platform/text.h"
#include "platform/osversion.h"
#include "zdb/backend.h"
#include "zdb/descriptor.h"
#include "zdb/schema_registry.h"
#include "zdb/sqlcodes.h"

namespace zdb {
namespace {

// Ids run from 0 to 32766, so each one fits the int16_t the callers hold, and -1 stays free to
// mean no statement.
constexpr int kMaxStatements = 32767;

// The two schema statements are carried out by the client itself when they are executed; only Sql
// statements reach a backend.
enum class Kind { Sql, DefaultSchema, CloseSchema };

// What a statement does to the caller's transaction.
enum class TxnVerb { Other, Begin, Commit, Rollback };

// A slot of the statement table; the id a caller holds is the slot's index. A default-constructed
// Statement is a free slot, which is what release relies on.
struct Statement {
  bool in_use = false;
  Kind kind = Kind::Sql;
  // Set when the statement is prepared, since after_statement needs it at each execute and the SQL
  // text is not kept.
  TxnVerb verb = TxnVerb::Other;
  std::string argument;  // schema text of the schema statements
  // Fixed at prepare: a later "default schema" does not move the statement to another connection.
  std::string schema;    // the schema whose connection runs it
  // Gone when its schema was closed: the id stays taken, and using it gives
  // an error until it is cleared.
  std::unique_ptr<PreparedStatement> prepared;
  // Set once columns holds a copy of the backend's columns. The copy outlives prepared, so a
  // statement described before its schema was closed can still be described.
  bool described = false;
  std::vector<ResultColumn> columns;
};

// An entry of State::open. open_schema adds it only after the backend has connected, so connection
// is set in each entry found there. transaction and lost are not both true: after_statement clears
// the first as it sets the second.
struct Schema {
  std::unique_ptr<SchemaConnection> connection;
  // The caller opened a transaction ("begin ...") that has not ended.
  bool transaction = false;
  // The engine ended that transaction on its own: every statement but a
  // rollback is refused, so that nothing the caller meant for the
  // transaction commits on its own outside it.
  bool lost = false;
  std::string lost_reason;  // the engine's words on the failure that ended it
};

// What the whole process shares: one code, one error text, one default schema and one id table for
// all threads.
struct State {
  // Guards the fields below. It is not recursive: the exported functions take it once on entry,
  // and the helpers they call expect it to be held and must not lock it again.
  std::mutex mu;
  int sqlcode = 0;
  std::string error_text;
  // By schema name. Map nodes do not move, so a Schema pointer stays valid while other schemas are
  // opened, until its own entry is erased.
  std::map<std::string, Schema> open;
  // Empty when there is none, as at the start or after the default schema was closed.
  std::string default_schema;
  std::vector<Statement> statements;
};

State& state() {
  static State* s = new State;  // never destroyed: calls may come from exit handlers
  return *s;
}

// Leaves error_text alone, so after a success the text of an earlier failure can still be read
// until another failure or ZDBXint_clear_error replaces it.
int set_code(int code) {
  state().sqlcode = code;
  return code;
}

// A code as the README lists it: the client's own small codes in decimal,
// the installation's 32-bit codes (0x8A94....) in hexadecimal.
std::string code_text(int code) {
  // For example -902 gives "-902", while -1970012159 lies outside the decimal range and gives
  // "0x8A940001", its bits read as unsigned.
  if (code > -100000 && code < 100000) return std::to_string(code);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(code));
  return buffer;
}

// Records a failure in both places a caller can ask, the text and the code, and returns the code
// so that callers can write "return fail(...)".
int fail(int code, const std::string& text) {
  state().error_text = text + "\nSQL code " + code_text(code);
  return set_code(code);
}

// The outcome of a backend call: its code, with its error text on failure.
int outcome(int code, const std::string& error) {
  // kNoRows is a result and not a failure: it becomes the SQL code but leaves the error text as it
  // was.
  if (code != kOk && code != kNoRows) return fail(code, "ZDB: " + error);
  return set_code(code);
}

std::string lower(const std::string& s) { return platform::ascii_lower(s); }

std::string library_product_dir() {
  // The address of a static object of this library tells the platform which module it lies in, so
  // the directory follows the library and not the program that loaded it.
  static const int anchor = 0;
  return product_dir_for_module(platform::module_path_of(&anchor));
}

// Skips blanks and returns the next word in small letters.
std::string next_word(const std::string& s, size_t& pos) {
  while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
  size_t start = pos;
  while (pos < s.size() && !std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
  return lower(s.substr(start, pos - start));
}

// "default schema <schema[.password]>" and "close schema <schema_text>" are the client's own statements.
Kind classify(const std::string& sql, std::string& argument) {
  size_t pos = 0;
  std::string first = next_word(sql, pos);
  // Both words must stand alone between blanks. "close schema sales ;" passes, and the trimming
  // below leaves "sales" as the argument; any other text starting with "close" goes to the backend
  // as SQL.
  if (first != "default" && first != "close") return Kind::Sql;
  if (next_word(sql, pos) != "schema") return Kind::Sql;
  std::string rest = sql.substr(pos);
  size_t a = rest.find_first_not_of(" \t\r\n");
  size_t b = rest.find_last_not_of(" \t\r\n;");
  argument = a == std::string::npos || b < a ? std::string() : rest.substr(a, b - a + 1);
  return first == "default" ? Kind::DefaultSchema : Kind::CloseSchema;
}

// Drops only the backend's half of each statement, because a prepared statement must go before its
// connection. The slots stay in use, so their ids are not handed to another call site while the
// old holders still have them.
void release_statements_of(const std::string& schema) {
  for (Statement& s : state().statements)
    if (s.in_use && s.kind == Kind::Sql && s.schema == schema) s.prepared.reset();
}

// Opens a schema with its backend, or checks a password given again for one
// already open. An embedded schema this process opened with its password may
// become the default again without it; a password given is always checked.
int open_schema(const std::string& dir, const SchemaEntry& entry, bool has_password, const std::string& password) {
  State& st = state();
  const Backend& backend = backend_for(entry);
  std::string location = database_path(dir, entry);
  std::string error;
  // An open schema keeps its connection, and with it any open transaction; a wrong password here
  // fails the call but does not close the schema.
  if (st.open.count(entry.name) != 0) {
    if (!has_password) return kOk;
    int rc = backend.check_password(entry, location, password, error);
    return rc == kOk ? kOk : fail(rc, "ZDB: " + error);
  }
  std::unique_ptr<SchemaConnection> connection;
  // A null pointer means no password was given, which differs from an empty one: "sales." passes
  // an empty password, "sales" passes null.
  int rc = backend.open(entry, location, has_password ? &password : nullptr, connection, error);
  if (rc != kOk) return fail(rc, "ZDB: " + error);
  // Entered only after the open succeeded; operator[] earlier would leave an entry without a
  // connection behind a failed open.
  st.open[entry.name].connection = std::move(connection);
  return kOk;
}

int run_default_schema(const std::string& schema_text) {
  // The first dot separates name and password, so "sales.a.b" is schema "sales" with password
  // "a.b". Without a dot, find gives npos and substr takes the whole text as the name.
  size_t dot = schema_text.find('.');
  std::string name = schema_text.substr(0, dot);
  bool has_password = dot != std::string::npos;
  std::string password = has_password ? schema_text.substr(dot + 1) : std::string();
  std::string dir = library_product_dir();
  std::vector<SchemaEntry> entries;
  std::string error;
  // The schema file is read again at each "default schema", so a schema registered while the
  // process runs can be opened without a restart.
  if (!load_schemas(schema_file_path(dir), entries, error)) return fail(kSchemaFileError, "ZDB: " + error);
  const SchemaEntry* entry = find_schema(entries, name);
  if (entry == nullptr) return fail(kNoSuchSchema, "ZDB: schema " + name + " is not registered");
  int rc = open_schema(dir, *entry, has_password, password);
  if (rc != kOk) return rc;
  // Changed last: when the file, the name or the password fails, the previous default schema stays
  // in force.
  state().default_schema = name;
  return set_code(kOk);
}

int run_close_schema(const std::string& schema_text) {
  // A password after the dot is accepted and ignored, so the text given to "default schema" can be
  // reused here.
  std::string name = schema_text.substr(0, schema_text.find('.'));
  State& st = state();
  auto it = st.open.find(name);
  if (it == st.open.end()) return fail(kSchemaNotOpen, "ZDB: schema " + name + " is not open");
  release_statements_of(name);  // before their connection goes
  st.open.erase(it);
  // With the default gone, new SQL fails with kNoDefaultSchema until another "default schema"
  // runs; prepared statements of other open schemas go on working.
  if (st.default_schema == name) st.default_schema.clear();
  return set_code(kOk);
}

// Null when no schema is the default. The pointer is borrowed from the map and lasts only until
// the schema is closed.
SchemaConnection* default_connection() {
  State& st = state();
  auto it = st.open.find(st.default_schema);
  return it == st.open.end() ? nullptr : it->second.connection.get();
}

int no_default_schema() {
  return fail(kNoDefaultSchema, "ZDB: no default schema; run \"default schema <name>\" first");
}

Schema* open_schema_named(const std::string& name) {
  State& st = state();
  auto it = st.open.find(name);
  return it == st.open.end() ? nullptr : &it->second;
}

TxnVerb transaction_verb(const std::string& sql) {
  size_t pos = 0;
  const std::string first = next_word(sql, pos);
  // A semicolon may touch the word: "commit;" is cut to "commit". Without one, find gives npos and
  // the word is kept whole.
  const std::string word = first.substr(0, first.find(';'));
  if (word == "begin") return TxnVerb::Begin;
  if (word == "commit" || word == "end") return TxnVerb::Commit;
  if (word == "abort") return TxnVerb::Rollback;
  if (word == "rollback") {
    const std::string second = next_word(sql, pos);
    // Rolling back to a savepoint leaves the transaction open, so "rollback to a" and "rollback
    // transaction to a" count as Other. As Rollback they would clear the mark of a lost
    // transaction and let later statements run outside it.
    return second == "to" || (second == "transaction" && next_word(sql, pos) == "to") ? TxnVerb::Other
                                                                                      : TxnVerb::Rollback;
  }
  return TxnVerb::Other;
}

// The error text of a transaction the engine ended, with the engine's words
// on why when it gave any.
std::string lost_transaction(const std::string& reason) {
  return "ZDB: the database ended the open transaction on its own" +
         (reason.empty() ? std::string() : " (" + reason + ")") +
         "; nothing of the transaction is committed, and no statement runs until it is rolled back";
}

// Before a statement of the verb runs on the schema: kOk when it may run; a
// statement of a lost transaction is refused (a rollback ends the loss and
// needs no engine: the engine has rolled back already), with the code given
// back in `handled`.
bool refused(Schema& schema, TxnVerb verb, int& handled) {
  // handled is written only when the result is true; the caller then returns it without touching
  // the engine.
  if (!schema.lost) return false;
  if (verb == TxnVerb::Rollback) {
    schema.lost = false;
    schema.lost_reason.clear();
    handled = set_code(kOk);
  } else {
    handled = fail(kIoError, lost_transaction(schema.lost_reason));
  }
  return true;
}

// After a statement of the verb ran with `code`: the caller's transaction
// follows the verb, and a transaction the engine no longer has is lost (the
// -902 class: the store failed under it), whatever the statement gave.
int after_statement(Schema& schema, TxnVerb verb, int code, const std::string& error) {
  // The engine's own view, taken after the statement ran; the cases below compare it with the flag
  // kept for the caller.
  const bool open = schema.connection->in_transaction();
  switch (verb) {
    case TxnVerb::Begin:
      // Only a begin that succeeded sets the flag. One that fails inside an open transaction
      // leaves the flag as it was, so the outer transaction is still watched.
      if (code == kOk) schema.transaction = open;
      break;
    case TxnVerb::Commit:
    case TxnVerb::Rollback:
      // The engine decides here, not the code: a commit that failed but left the transaction open
      // keeps the flag, and the caller can still roll back.
      if (!open) schema.transaction = false;
      break;
    case TxnVerb::Other:
      // The flag matters: without a transaction of the caller's, a connection outside one is the
      // normal state between statements and no loss.
      if (schema.transaction && !open) {
        schema.transaction = false;
        schema.lost = true;
        // An insert that fails and makes the engine roll back gives its own error as the reason.
        // After kOk or kNoRows there is no failure to quote, and the message goes out without one.
        const bool failed_itself = code != kOk && code != kNoRows;
        schema.lost_reason = failed_itself ? error : std::string();
        return fail(kIoError, lost_transaction(schema.lost_reason));
      }
      break;
  }
  return outcome(code, error);
}

// Null for -1, for an id past the table and for a cleared slot, so callers need one check only.
// The pointer goes into a vector: do not keep it across free_statement_id, which may grow the
// table and move the slots.
Statement* statement_at(int16_t id) {
  State& st = state();
  if (id < 0 || static_cast<size_t>(id) >= st.statements.size() || !st.statements[id].in_use)
    return nullptr;
  return &st.statements[id];
}

int bad_id(int16_t id) {
  return fail(kBadStatementId, "ZDB: statement id " + std::to_string(id) + " is not prepared");
}

// Assigning an empty Statement destroys the prepared one and frees the slot. The table does not
// shrink, so the other ids keep their meaning.
void release(Statement& s) { s = Statement{}; }

// Cuts to one byte less than the descriptor's text field, so that a zero byte remains behind the
// longest name.
std::string statement_name_text(const std::string& name) {
  return name.size() > kSqlNameTextSize - 1 ? name.substr(0, kSqlNameTextSize - 1) : name;
}

}  // namespace

// Takes the lock itself, unlike the helpers above, so it must not be called by code that already
// holds it.
int not_supported(const char* function) {
  std::lock_guard<std::mutex> lock(state().mu);
  return fail(kNotSupported, std::string("ZDB: ") + function + " is not supported by this client");
}

// A statement id not in use (a new one when all are), or -1 when there are
// as many as the client holds.
int free_statement_id() {
  // The caller holds the lock. The id is not reserved: until the caller sets in_use, the next call
  // returns the same one.
  State& st = state();
  for (size_t i = 0; i < st.statements.size(); ++i)
    if (!st.statements[i].in_use) return static_cast<int>(i);
  if (st.statements.size() >= static_cast<size_t>(kMaxStatements)) return -1;
  st.statements.emplace_back();
  return static_cast<int>(st.statements.size() - 1);
}

}  // namespace zdb

using namespace zdb;

extern "C" {

// Gives the call site an id for sql, reusing the one in holder when it is still in use. The old
// statement is released first, so when the new text fails to prepare, the old statement is gone
// too and holder is -1.
int ZDBXint_prepare(int16_t* holder, const char* sql, int, int) {
  std::lock_guard<std::mutex> lock(state().mu);
  if (holder == nullptr || sql == nullptr)
    return fail(kDescriptorError, "ZDB: prepare needs a statement id holder and a statement");
  State& st = state();
  int id = -1;
  if (Statement* old = statement_at(*holder); old != nullptr) {
    release(*old);  // the call site prepares anew: its old statement goes
    id = *holder;
  } else {
    id = free_statement_id();
    if (id < 0) return fail(kTooManyStatements, "ZDB: too many statements are prepared at once");
  }
  *holder = -1;
  // Built apart and moved into its slot at the end, so a failed prepare leaves the slot free.
  Statement s;
  s.kind = classify(sql, s.argument);
  // Schema statements need no connection here. This is what lets "default schema" be prepared
  // before any schema is open; it takes effect at execute.
  if (s.kind == Kind::Sql) {
    SchemaConnection* connection = default_connection();
    if (connection == nullptr) return no_default_schema();
    std::string error;
    int rc = connection->prepare(sql, s.prepared, error);
    if (rc != kOk) return fail(rc, "ZDB: " + error);
    s.schema = st.default_schema;
    s.verb = transaction_verb(sql);
  }
  s.in_use = true;
  st.statements[static_cast<size_t>(id)] = std::move(s);
  *holder = static_cast<int16_t>(id);
  return set_code(kOk);
}

int ZDBXint_describe(int16_t id, SqlDescriptor* output, int) {
  std::lock_guard<std::mutex> lock(state().mu);
  Statement* s = statement_at(id);
  if (s == nullptr) return bad_id(id);
  if (output == nullptr) return fail(kDescriptorError, "ZDB: describe needs an output descriptor");
  if (s->kind != Kind::Sql) {
    output->count = 0;
    return set_code(kOk);
  }
  // Asked once per statement, since columns() may have to read a row to learn a type; later calls
  // use the copy.
  if (s->prepared != nullptr && !s->described) {
    s->columns = s->prepared->columns();
    s->described = true;
  }
  // Reached only when the schema was closed before the statement was ever described.
  if (!s->described) return bad_id(id);
  output->count = static_cast<int16_t>(s->columns.size());
  // count is set in any case, but the variables are filled only when they all fit. With 5 columns
  // and room for 2, the caller gets count 5 and untouched variables, and can call again with a
  // larger descriptor.
  if (output->capacity >= output->count && output->variables != nullptr) {
    for (size_t i = 0; i < s->columns.size(); ++i) {
      const ResultColumn& c = s->columns[i];
      SqlVariable& v = output->variables[i];
      v.type = c.type;
      v.length = c.length;
      v.scale = c.scale;
      v.nullable = c.nullable;
      std::string name = statement_name_text(c.name);
      // Clearing the field first leaves zeros after the name, so nothing of an earlier, longer
      // name remains.
      std::memset(v.name.text, 0, sizeof v.name.text);
      std::memcpy(v.name.text, name.data(), name.size());
      v.name.length = static_cast<int16_t>(name.size());
    }
  }
  return set_code(kOk);
}

int ZDBXint_set_sqlcode(int code) {
  std::lock_guard<std::mutex> lock(state().mu);
  return set_code(code);
}

int ZDBXint_execute(int16_t* holder, int, SqlDescriptor* input, int, int, int) {
  std::lock_guard<std::mutex> lock(state().mu);
  if (holder == nullptr) return fail(kDescriptorError, "ZDB: execute needs a statement id holder");
  Statement* s = statement_at(*holder);
  if (s == nullptr) return bad_id(*holder);
  if (s->kind == Kind::DefaultSchema) return run_default_schema(s->argument);
  if (s->kind == Kind::CloseSchema) return run_close_schema(s->argument);
  if (s->prepared == nullptr) return bad_id(*holder);
  Schema* schema = open_schema_named(s->schema);
  if (schema == nullptr) return bad_id(*holder);
  // Checked before the cursor is closed or values are read: in a lost transaction nothing but a
  // rollback gets further, and that one is answered without the engine.
  if (int handled = 0; refused(*schema, s->verb, handled)) return handled;
  // The backend requires a closed cursor before execute. It also means that rows of the previous
  // execute are gone even when reading the inputs fails below.
  s->prepared->close_cursor();
  std::vector<InputValue> values;
  std::string error;
  int rc = read_inputs(input, s->prepared->parameters(), values, error);
  // Nothing has run on the engine yet, so the transaction need not be looked at and
  // after_statement is skipped.
  if (rc != kOk) return fail(rc, "ZDB: " + error);
  rc = s->prepared->execute(values, error);
  return after_statement(*schema, s->verb, rc, error);
}

int ZDBXint_fetch(int16_t id, int, SqlDescriptor* output, int, int) {
  std::lock_guard<std::mutex> lock(state().mu);
  Statement* s = statement_at(id);
  if (s == nullptr || s->kind != Kind::Sql || s->prepared == nullptr) return bad_id(id);
  Schema* schema = open_schema_named(s->schema);
  if (schema == nullptr) return bad_id(id);
  // A fetch counts as Other whatever the statement is: rows of a lost transaction are refused even
  // if its cursor was open.
  if (int handled = 0; refused(*schema, TxnVerb::Other, handled)) return handled;
  const RowReader* row = nullptr;
  std::string error;
  int rc = s->prepared->fetch(row, error);
  if (rc == kStatementState)
    return fail(rc, "ZDB: fetch from statement " + std::to_string(id) + ", which is not executed");
  // The row is valid only until the next call on the statement, so it is copied out at once. The
  // cursor has already moved: when storing fails, the next fetch gives the following row.
  if (rc == kOk) rc = store_row(*row, output, error);
  // Reading a row can fail in the store too, so a fetch may be the call that finds the transaction
  // lost.
  return after_statement(*schema, TxnVerb::Other, rc, error);
}

int ZDBXint_close(int16_t id, int, int) {
  std::lock_guard<std::mutex> lock(state().mu);
  Statement* s = statement_at(id);
  if (s == nullptr) return bad_id(id);
  // Schema statements, and those whose schema was closed, have nothing to close and still succeed.
  // The id stays prepared for another execute.
  if (s->prepared != nullptr) s->prepared->close_cursor();
  return set_code(kOk);
}

int ZDBXint_clear(int16_t* holder, int, int) {
  std::lock_guard<std::mutex> lock(state().mu);
  if (holder == nullptr) return fail(kDescriptorError, "ZDB: clear needs a statement id holder");
  Statement* s = statement_at(*holder);
  if (s == nullptr) return bad_id(*holder);
  // Also the way to give back an id whose schema was closed, which other calls refuse.
  release(*s);
  *holder = -1;
  return set_code(kOk);
}

// Runs a text without using an id. Only the code comes back; rows need a prepared statement and
// fetch.
int ZDBXint_execute_immediate(int16_t*, int, const char* sql, SqlDescriptor*, int, int, int) {
  std::lock_guard<std::mutex> lock(state().mu);
  if (sql == nullptr) return fail(kDescriptorError, "ZDB: execute immediate needs a statement");
  std::string argument;
  Kind kind = classify(sql, argument);
  if (kind == Kind::DefaultSchema) return run_default_schema(argument);
  if (kind == Kind::CloseSchema) return run_close_schema(argument);
  Schema* schema = open_schema_named(state().default_schema);
  if (schema == nullptr) return no_default_schema();
  const TxnVerb verb = transaction_verb(sql);
  if (int handled = 0; refused(*schema, verb, handled)) return handled;
  std::string error;
  const int rc = schema->connection->exec_text(sql, error);
  return after_statement(*schema, verb, rc, error);
}

int ZDBXexecute_batch(int count, const char* const* statements, int* codes, int* done) {
  std::lock_guard<std::mutex> lock(state().mu);
  // Set before the checks, so a refused call also tells the caller that nothing was run.
  if (done != nullptr) *done = 0;
  if (count < 0 || (count > 0 && (statements == nullptr || codes == nullptr)) || done == nullptr)
    return fail(kDescriptorError, "ZDB: a batch needs its statements, codes and count");
  std::vector<std::string> texts;
  texts.reserve(static_cast<std::size_t>(count));
  // The texts are gathered before anything runs: a null among them fails the whole batch with no
  // statement executed.
  for (int i = 0; i < count; ++i) {
    if (statements[i] == nullptr) return fail(kDescriptorError, "ZDB: a statement of the batch is missing");
    texts.emplace_back(statements[i]);
  }
  Schema* schema = open_schema_named(state().default_schema);
  if (schema == nullptr) return no_default_schema();
  if (int handled = 0; refused(*schema, TxnVerb::Other, handled)) return handled;
  std::vector<int> results;
  std::string error;
  const int code = schema->connection->exec_batch(texts, results, error);
  // codes has room for count entries, so the copy stops there whatever the backend returns. When
  // the third of 4 statements fails, done is 3 and codes[3] is left untouched.
  for (std::size_t i = 0; i < results.size() && i < static_cast<std::size_t>(count); ++i) codes[i] = results[i];
  *done = static_cast<int>(std::min<std::size_t>(results.size(), static_cast<std::size_t>(count)));
  const int last = after_statement(*schema, TxnVerb::Other, code, error);
  // A batch whose transaction was lost failed at its last statement run.
  if (last == kIoError && code == kOk && *done > 0) codes[*done - 1] = kIoError;
  return last;
}

int ZDBXexecute_rows(int shape_count, const char* const* shapes, int row_count, const int* row_shapes,
                     int value_count, const ZdbBoundValue* values, int* codes, int* done) {
  std::lock_guard<std::mutex> lock(state().mu);
  if (done != nullptr) *done = 0;
  // The arrays are checked here, before the backend follows their indexes and pointers. An array
  // may be null only when its count is 0.
  if (shape_count < 0 || row_count < 0 || value_count < 0 || done == nullptr ||
      (shape_count > 0 && shapes == nullptr) || (row_count > 0 && (row_shapes == nullptr || codes == nullptr)) ||
      (value_count > 0 && values == nullptr))
    return fail(kDescriptorError, "ZDB: bound rows need their shapes, rows, values and codes");
  for (int i = 0; i < shape_count; ++i)
    if (shapes[i] == nullptr) return fail(kDescriptorError, "ZDB: a statement of the rows is missing");
  // Each row names its statement by index: with 2 shapes, 0 and 1 are accepted, while 2 or -1
  // fails the call before any row runs.
  for (int r = 0; r < row_count; ++r)
    if (row_shapes[r] < 0 || row_shapes[r] >= shape_count)
      return fail(kDescriptorError, "ZDB: a row names a statement that is not there");
  // A text of length 0 may come with a null pointer; only a text with bytes must have an address.
  for (int i = 0; i < value_count; ++i)
    if (values[i].kind == kZdbValueText && values[i].length > 0 && values[i].text == nullptr)
      return fail(kDescriptorError, "ZDB: a text value of the rows is missing");
  Schema* schema = open_schema_named(state().default_schema);
  if (schema == nullptr) return no_default_schema();
  if (int handled = 0; refused(*schema, TxnVerb::Other, handled)) return handled;
  std::vector<int> results;
  std::string error;
  const int code =
      schema->connection->exec_rows(shape_count, shapes, row_count, row_shapes, value_count, values, results, error);
  // The backend ran nothing, so this returns before any codes are copied and done stays 0; the
  // caller can fall back to running the rows one by one.
  if (code == kNotSupported) return fail(code, "ZDB: " + error);
  for (std::size_t i = 0; i < results.size() && i < static_cast<std::size_t>(row_count); ++i) codes[i] = results[i];
  *done = static_cast<int>(std::min<std::size_t>(results.size(), static_cast<std::size_t>(row_count)));
  const int last = after_statement(*schema, TxnVerb::Other, code, error);
  // Rows whose transaction was lost failed at the last row run.
  if (last == kIoError && code == kOk && *done > 0) codes[*done - 1] = kIoError;
  return last;
}

// Prepares many statements in one call. They succeed or fail singly, and the result is the code of
// the first failure: if the second of 3 fails in an empty table, ids become 0, -1, 1 and the other
// two are usable, though the call returns an error.
int ZDBXprepare_batch(int count, const char* const* statements, int16_t* ids, int* codes) {
  std::lock_guard<std::mutex> lock(state().mu);
  if (count < 0 || (count > 0 && (statements == nullptr || ids == nullptr || codes == nullptr)))
    return fail(kDescriptorError, "ZDB: a batch of prepares needs its statements, ids and codes");
  std::vector<std::string> texts;
  texts.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    ids[i] = -1;
    codes[i] = kNotSupported;
    if (statements[i] == nullptr) return fail(kDescriptorError, "ZDB: a statement of the batch is missing");
    std::string argument;
    // Schema statements are refused since they could change the default connection that the whole
    // batch is prepared on. Nothing is prepared until the loop has passed each text.
    if (classify(statements[i], argument) != Kind::Sql)
      return fail(kNotSupported, "ZDB: a batch of prepares holds SQL statements only");
    texts.emplace_back(statements[i]);
  }
  SchemaConnection* connection = default_connection();
  if (connection == nullptr) return no_default_schema();
  std::vector<std::unique_ptr<PreparedStatement>> prepared;
  std::vector<int> results;
  std::vector<std::string> errors;
  connection->prepare_many(texts, prepared, results, errors);
  int first = kOk;
  std::string first_error;
  for (int i = 0; i < count; ++i) {
    const std::size_t k = static_cast<std::size_t>(i);
    codes[i] = results[k];
    if (results[k] != kOk) {
      // Only the first failure supplies the returned code and text; later ones are seen in codes
      // alone.
      if (first == kOk) {
        first = results[k];
        first_error = errors[k];
      }
      continue;
    }
    const int id = free_statement_id();
    // The statement was prepared but has no id to live under; it stays in the local vector and is
    // destroyed when the call returns.
    if (id < 0) {
      codes[i] = kTooManyStatements;
      if (first == kOk) {
        first = kTooManyStatements;
        first_error = "too many statements are prepared at once";
      }
      continue;
    }
    Statement s;
    s.kind = Kind::Sql;
    s.prepared = std::move(prepared[k]);
    s.schema = state().default_schema;
    // Must be set before the next round, or free_statement_id would hand out the same slot again.
    s.in_use = true;
    state().statements[static_cast<size_t>(id)] = std::move(s);
    ids[i] = static_cast<int16_t>(id);
  }
  if (first != kOk) return fail(first, "ZDB: " + first_error);
  return set_code(kOk);
}

// Lends the client's own string: the caller must not free it, and should copy it before another
// call, since the next failure or clear changes it. The SQL code is left as it is.
int ZDBXint_report_error(int, char** text) {
  std::lock_guard<std::mutex> lock(state().mu);
  if (text != nullptr) *text = state().error_text.data();
  return kOk;
}

int ZDBXget_sqlcode(void) {
  std::lock_guard<std::mutex> lock(state().mu);
  return state().sqlcode;
}

// Meant to be called twice: with a null buffer it gives the number of schemas, then with a buffer
// it takes count as the number of slots there. With room for 2 and 5 schemas registered, 2 slots
// are written and count is 2.
int ZDBXget_schema_names(char* buffer, int* count) {
  std::lock_guard<std::mutex> lock(state().mu);
  if (count == nullptr) return fail(kDescriptorError, "ZDB: the schema names need a count");
  std::vector<SchemaEntry> entries;
  std::string error;
  if (!load_schemas(schema_file_path(library_product_dir()), entries, error)) {
    *count = 0;
    return fail(kSchemaFileError, "ZDB: " + error);
  }
  if (buffer == nullptr) {
    *count = static_cast<int>(entries.size());
    return set_code(kOk);
  }
  // A negative count is taken as no room, so nothing is written.
  int room = std::max(*count, 0);
  int n = std::min(room, static_cast<int>(entries.size()));
  for (int i = 0; i < n; ++i) {
    char* slot = buffer + static_cast<size_t>(i) * kZdbSchemaSlot;
    // Names are cut to one byte less than a slot, and the clearing guarantees the zero at the end.
    std::memset(slot, 0, kZdbSchemaSlot);
    std::memcpy(slot, entries[static_cast<size_t>(i)].name.data(),
                std::min<size_t>(entries[static_cast<size_t>(i)].name.size(), kZdbSchemaSlot - 1));
  }
  *count = n;
  return set_code(kOk);
}

int ZDBXget_default_schema_name(char* buffer, int size) {
  std::lock_guard<std::mutex> lock(state().mu);
  if (buffer == nullptr || size <= 0) return fail(kDescriptorError, "ZDB: no buffer for the name");
  const std::string& name = state().default_schema;
  // A long name is cut without an error: "warehouse" with size 8 gives "warehou" and a zero. With
  // no default schema the result is an empty string.
  size_t n = std::min(name.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, name.data(), n);
  buffer[n] = '\0';
  return set_code(kOk);
}

int ZDBXget_autocommit_mode(int* mode) {
  std::lock_guard<std::mutex> lock(state().mu);
  if (mode != nullptr) *mode = 1;
  return set_code(kOk);
}

int ZDBXcom_get_zdbdir(char* buffer, int size) {
  std::lock_guard<std::mutex> lock(state().mu);
  std::string dir = library_product_dir();
  // Unlike a schema name, a directory is not cut, since a shortened path would name another place.
  // It must be shorter than size to leave room for the zero.
  if (buffer == nullptr || size <= 0 || dir.size() >= static_cast<size_t>(size))
    return fail(kDescriptorError, "ZDB: the buffer cannot hold the product directory");
  std::memcpy(buffer, dir.c_str(), dir.size() + 1);
  return set_code(kOk);
}

int ZDBXget_app_version(char* buffer, int size) {
  static const char version[] = "05.01.02.24";
  // sizeof counts the closing zero, so 12 bytes are needed for the 11 characters. The result is
  // returned directly, without the lock and without changing the SQL code.
  if (buffer == nullptr || size < static_cast<int>(sizeof version)) return kDescriptorError;
  std::memcpy(buffer, version, sizeof version);
  return kOk;
}

int ZDBXget_platform(void) { return platform::client_platform_code(); }

int ZDBXfree_memory(void* block) {
  // The block must come from malloc or its relatives in the same C library; null is allowed and
  // does nothing.
  std::free(block);
  return kOk;
}

int ZDBXint_clear_error(void) {
  std::lock_guard<std::mutex> lock(state().mu);
  state().error_text.clear();
  return set_code(kOk);
}

// The mask brings a negative char into the range the C functions accept: -28 becomes 228. The
// answer for such bytes depends on the C locale, and true is any value but 0.
int ZDBXcom_isalpha(int c) { return std::isalpha(c & 0xff); }
int ZDBXcom_isdigit(int c) { return std::isdigit(c & 0xff); }
int ZDBXcom_islower(int c) { return std::islower(c & 0xff); }
int ZDBXcom_isspace(int c) { return std::isspace(c & 0xff); }
int ZDBXcom_isupper(int c) { return std::isupper(c & 0xff); }
int ZDBXcom_tolower(int c) { return std::tolower(c & 0xff); }
int ZDBXcom_toupper(int c) { return std::toupper(c & 0xff); }

// Gives the difference of the first two bytes that differ in small letters: "Abc" against "abD"
// gives 'c' - 'd', which is -1. Both strings must be non-null and end in a zero byte.
int ZDBXcom_strcmp_ic(const char* a, const char* b) {
  for (;; ++a, ++b) {
    int x = std::tolower(static_cast<unsigned char>(*a));
    int y = std::tolower(static_cast<unsigned char>(*b));
    // The test for zero ends the loop when both strings end together, giving 0; a string that is a
    // prefix of the other compares as smaller.
    if (x != y || x == 0) return x - y;
  }
}

// Looks at no more than n bytes and stops earlier at a zero byte, so strings shorter than n are
// not read past their end. With n of 0 or less the result is 0.
int ZDBXcom_strncmp_ic(const char* a, const char* b, int n) {
  for (int i = 0; i < n; ++i, ++a, ++b) {
    int x = std::tolower(static_cast<unsigned char>(*a));
    int y = std::tolower(static_cast<unsigned char>(*b));
    if (x != y || x == 0) return x - y;
  }
  return 0;
}

}  // extern "C"
