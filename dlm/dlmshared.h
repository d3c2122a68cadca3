// dlmshared: the library the CAD host loads into its own process. It exports
// exactly two functions, by name and undecorated, with C linkage:
//
//   initialize   the host's start-up call; does nothing and returns 0.
//   COMMONispwd  tells whether making a schema the default schema is answered
//                by the database client with one of its two "needs a password"
//                codes.
//
// Everything else the library holds (message reporting, the SQL trace, the
// client loader and its wrappers) is its own copy, hidden from the host, and
// lives for the life of the host process. No message file is opened or
// released here: messages have texts only when the host process has
// initialised the message files elsewhere. Pending messages are kept and
// never written out.
//
// Single-threaded, no locking: the state is process-wide.
#pragma once

#include <cstddef>
#include <cstdint>

// Longest schema text COMMONispwd takes: "default schema " and the
// text fit a statement buffer of 200 bytes with its terminator.
inline constexpr std::size_t kDlmMaxSchemaSpec = 184;

extern "C" {

// Returns 0.
int initialize(void);

// schema_spec is "schema" or "schema.password". Returns 1 when the client
// answers "default schema <schema_spec>" with a code that asks for a password, 0
// otherwise. *status (when status is not null) is TAV_SUCCESS, or
// TAV_PASSWORD_CHECK_FAILED when the check could not be made: a null or
// over-long schema text, a client that cannot be loaded, or any other SQL
// code; that failure is also reported (without arguments) to the library's
// pending messages. After a result of 0 with TAV_SUCCESS the schema is the
// client's default schema in the host process.
//
// The statement goes to the SQL trace (TAVSQL) with any password masked; a
// trace that cannot be written does not stop the check.
int COMMONispwd(const char* schema_spec, std::uint32_t* status);
}
