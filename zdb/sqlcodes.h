// SQL codes of the ZDB client. 0 and 100 are the usual success and no-row codes;
// the two password codes come from "default schema"; every error is negative.
// The text of the last error comes from ZDBXint_report_error.
#pragma once

namespace zdb {

inline constexpr int kOk = 0;
inline constexpr int kNoRows = 100;                 // fetch past the end; DML that changed nothing
inline constexpr int kPasswordMissing = static_cast<int>(0x8A94A142u);
inline constexpr int kPasswordWrong = static_cast<int>(0x8A949F02u);

inline constexpr int kSqlError = -101;              // statement rejected by the engine (types, misuse)
inline constexpr int kSyntaxError = -104;           // the statement cannot be parsed
inline constexpr int kNoSuchTable = -204;           // table or view not found
inline constexpr int kNoSuchColumn = -206;          // column not found
inline constexpr int kObjectExists = -601;          // table, view or index already exists
inline constexpr int kOverflow = -802;              // a fetched value does not fit the variable's type
inline constexpr int kConstraint = -803;            // unique, not-null, check or key constraint
inline constexpr int kReadOnly = -817;              // the schema's database cannot be written
inline constexpr int kIoError = -902;               // database file cannot be opened, read or written
inline constexpr int kBusy = -911;                  // another process held the schema past the timeout
inline constexpr int kNotSupported = -950;          // function not supported by this client
inline constexpr int kNoDefaultSchema = -960;       // no "default schema" before the statement
inline constexpr int kNoSuchSchema = -961;          // schema not registered in the schema file
inline constexpr int kBadStatementId = -962;        // unknown, released or unprepared statement id
inline constexpr int kDescriptorError = -963;       // missing or too small descriptor, bad variable
inline constexpr int kTooManyStatements = -964;     // no free statement id left
inline constexpr int kSchemaNotOpen = -965;         // "close schema" of a schema not open
inline constexpr int kSchemaFileError = -967;       // schema file unreadable or malformed
inline constexpr int kStatementState = -968;        // fetch/close on a statement not executed
inline constexpr int kOutOfMemory = -970;

}  // namespace zdb
