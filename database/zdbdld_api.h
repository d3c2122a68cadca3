// The database client interface: the records and the functions the tools call.
//
// The ZDB client library (i9zdb6) defines these functions; the tools reach them
// through the client loader's wrappers of the same names (zdbdld.h), which load
// the library on first use. Rows and parameters travel in SqlDescriptor records.
//
// SQL codes every caller relies on: 0 success; 100 no (more) rows from a fetch,
// or no row changed by an UPDATE/DELETE/INSERT (success for execute-immediate);
// the two "needs a password" codes after "default schema"; the loader's code when
// the library cannot be loaded. Every other nonzero code is an error whose text
// ZDBXint_report_error gives.
#pragma once

#include <cstdint>

inline constexpr int kZdbSqlSuccess = 0;
inline constexpr int kZdbSqlNoRows = 100;
inline constexpr int kZdbSqlPasswordMissing = static_cast<int>(0x8A94A142u);
inline constexpr int kZdbSqlPasswordWrong = static_cast<int>(0x8A949F02u);
inline constexpr int kZdbSqlNotLoaded = static_cast<int>(0x8A94B412u);  // -1969966062

// Type codes of the SQL-92 dynamic SQL descriptor.
inline constexpr int16_t kSqlChar = 1;
inline constexpr int16_t kSqlNumeric = 2;
inline constexpr int16_t kSqlDecimal = 3;   // delivered as text
inline constexpr int16_t kSqlInteger = 4;
inline constexpr int16_t kSqlSmallint = 5;
inline constexpr int16_t kSqlFloat = 6;
inline constexpr int16_t kSqlReal = 7;
inline constexpr int16_t kSqlDouble = 8;
inline constexpr int16_t kSqlDatetime = 9;  // 24 bytes, copied whole

inline constexpr int kSqlDatetimeLength = 24;
inline constexpr int kSqlNameTextSize = 34;

struct SqlName {
  int16_t length;                 // bytes of text in use
  char text[kSqlNameTextSize];    // NUL-terminated when shorter than the field
};

struct SqlVariable {
  void* data;          // value buffer; character values need length + 1 bytes
  int32_t* indicator;  // negative for NULL; may be null
  int16_t type;        // SQL-92 type code
  int16_t nullable;
  int16_t length;      // bytes
  int16_t scale;
  SqlName name;
};

struct SqlDescriptor {
  int16_t capacity;          // variables provided
  int16_t count;             // variables in use (set by describe)
  SqlVariable* variables;
};

extern "C" {
int ZDBXint_prepare(int16_t* stmt_id, const char* sql, int mode, int flags);
int ZDBXint_describe(int16_t stmt_id, SqlDescriptor* output, int mode);
int ZDBXint_set_sqlcode(int code);
int ZDBXint_execute(int16_t* stmt_id, int async, SqlDescriptor* input, int mode, int flags,
                    int reserved);
int ZDBXint_fetch(int16_t stmt_id, int async, SqlDescriptor* output, int reserved, int mode);
int ZDBXint_close(int16_t stmt_id, int async, int mode);
int ZDBXint_clear(int16_t* stmt_id, int async, int mode);
int ZDBXint_execute_immediate(int16_t* stmt_id, int async, const char* sql, SqlDescriptor* input,
                              int mode, int flags, int reserved);
int ZDBXint_report_error(int reserved, char** text);
int ZDBXget_sqlcode(void);
int ZDBXget_schema_names(char* buffer, int* count);
}
