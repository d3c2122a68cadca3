// Server schemas: a schema of a PostgreSQL database reached through libpq.
//
// A server schema is a PostgreSQL schema of the schema's name (an identifier,
// quoted, so its case is kept) in the database its URI names. Its password is
// the password of the database role that connects (the URI's user, else
// libpq's usual PGUSER / service file / login name); it travels only as the
// "password" connection parameter and is never stored, logged or put into a URI.
// TLS: libpq's sslmode, "prefer" unless the URI or PGSSLMODE says otherwise.
#pragma once

#include <string>
#include <vector>

#include "zdb/pq_api.h"

namespace zdb {

// Connects to the database of uri (password: null for none given). The SQL code:
// kOk with out set (the caller finishes it), kPasswordMissing when the server
// asks for a password and none was available, kPasswordWrong when the server
// refused the password, kNotSupported when this client cannot have libpq (the
// library missing beside it), kIoError for any other failure; error text on
// failure. libpq's environment variables are read as they are at the call.
int pg_connect(const std::string& uri, const std::string* password, PGconn*& out, std::string& error);

// Makes the schema with its dictionary in one transaction. False with error
// text (also when it exists).
bool pg_create_schema(PGconn* conn, const std::string& schema, std::string& error);
// Drops the schema with everything in it; a schema already gone is no failure.
bool pg_drop_schema(PGconn* conn, const std::string& schema, std::string& error);
// Whether the database holds the schema; false with error text when it cannot be asked.
bool pg_schema_exists(PGconn* conn, const std::string& schema, bool& exists, std::string& error);
// The tables of `tables` that the schema does not hold (names compared in
// lower case, as the tools create them); false with error text when the
// database cannot be asked.
bool pg_missing_tables(PGconn* conn, const std::string& schema, const std::vector<std::string>& tables,
                       std::vector<std::string>& missing, std::string& error);
// Sets the connected role's password (null or empty: removes it). The clear
// text never travels in SQL: the statement carries the verifier that
// PQencryptPasswordConn makes with the server's password_encryption.
bool pg_set_role_password(PGconn* conn, const std::string* password, std::string& error);

// The message of a failed result or connection, one line.
std::string pg_error_text(PGconn* conn, const PGresult* result);

// libpq's message text as one line: its lines joined by blanks, each line
// that repeats an earlier one left out (libpq appends the same complaint for
// every attempt of one connection).
std::string pg_join_error_lines(const std::string& text);

}  // namespace zdb
