// One statement of the database client, held in its call site's statement id
// (-1 when none). The holder passes the client's fixed arguments and ends the
// statement when it goes out of scope: the result set is closed once the
// statement was executed, and the id is cleared and set back to -1.
//
// Each call returns the client's SQL code for it (ZDBXget_sqlcode).
#pragma once

#include <cstdint>

#include "database/zdbdld_api.h"

class ZdbStatement {
 public:
  explicit ZdbStatement(std::int16_t& id) : id_(id) {}
  ~ZdbStatement() { end(); }
  ZdbStatement(const ZdbStatement&) = delete;
  ZdbStatement& operator=(const ZdbStatement&) = delete;

  int prepare(const char* sql) {
    ZDBXint_prepare(&id_, sql, kZdbPrepareMode, kZdbPrepareFlags);
    return ZDBXget_sqlcode();
  }
  int describe(SqlDescriptor* output) {
    ZDBXint_describe(id_, output, kZdbDescribeOutput);
    return ZDBXget_sqlcode();
  }
  // Runs the prepared statement with the values of input (null: none).
  int execute(SqlDescriptor* input) {
    ZDBXint_execute(&id_, kZdbWait, input, kZdbStatementMode, kZdbExecuteFlags, kZdbReserved);
    return ZDBXget_sqlcode();
  }
  // Runs the prepared query; once it succeeded, its result set is open until
  // close() or the end of the holder.
  int open() {
    const int code = execute(nullptr);
    if (code == kZdbSqlSuccess) executed_ = true;
    return code;
  }
  int fetch(SqlDescriptor* output) {
    ZDBXint_fetch(id_, kZdbWait, output, kZdbReserved, kZdbStatementMode);
    return ZDBXget_sqlcode();
  }
  // Ends the result set; the statement stays prepared for another execute.
  int close() {
    executed_ = false;
    ZDBXint_close(id_, kZdbWait, kZdbStatementMode);
    return ZDBXget_sqlcode();
  }
  // Closes the result set when open and clears the statement; the code of
  // the clear, or 0 when there was nothing to clear.
  int end() {
    if (executed_) close();
    if (id_ < 0) return kZdbSqlSuccess;
    ZDBXint_clear(&id_, kZdbWait, kZdbStatementMode);
    id_ = -1;
    return ZDBXget_sqlcode();
  }

 private:
  std::int16_t& id_;
  bool executed_ = false;
};

// Runs a statement without rows at once in the statement id; its SQL code.
inline int ZdbExecuteImmediate(std::int16_t& id, const char* sql) {
  ZDBXint_execute_immediate(&id, kZdbWait, sql, nullptr, kZdbStatementMode, kZdbImmediateFlags, kZdbReserved);
  return ZDBXget_sqlcode();
}
