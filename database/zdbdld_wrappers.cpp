// The wrappers of the client interface: each loads the library on first use
// and calls the bound function, or answers with the loader's failure.
#include <string>

#include "database/zdbdld.h"
#include "database/zdbdld_table.h"

namespace {

// The table holds plain addresses, so the signature comes from the caller's decltype and the
// compiler cannot check it against the library. Call this only after ZDBdld_is_dload_done has
// returned 0, because the table is empty until then.
template <typename Fn>
Fn bound(ZdbdldFunctionIndex index) {
  return reinterpret_cast<Fn>(g_zdbdld_functions[index]);
}

// Built on the first failure and kept for the rest of the process, so the pointer
// ZDBXint_report_error hands out stays valid after it returns.
const std::string& framed_failure_text() {
  static const std::string text = ZDBdld_framed_text("Dynamic Loading of ZDB objects/DLL has failed.");
  return text;
}

}  // namespace

extern "C" {

int ZDBXint_prepare(int16_t* stmt_id, const char* sql, int mode, int flags) {
  int rc = ZDBdld_is_dload_done();
  if (rc != 0) return rc;
  // decltype takes only this wrapper's type. The call goes to the address in the table, so the
  // shared name does not make it recurse.
  return bound<decltype(&ZDBXint_prepare)>(kZdbFn_ZDBXint_prepare)(stmt_id, sql, mode, flags);
}

int ZDBXint_describe(int16_t stmt_id, SqlDescriptor* output, int mode) {
  int rc = ZDBdld_is_dload_done();
  if (rc != 0) return rc;
  return bound<decltype(&ZDBXint_describe)>(kZdbFn_ZDBXint_describe)(stmt_id, output, mode);
}

// When the load has failed the code is stored nowhere: a loop primed with 100 gets
// kZdbSqlNotLoaded here and again from ZDBXget_sqlcode.
int ZDBXint_set_sqlcode(int code) {
  int rc = ZDBdld_is_dload_done();
  if (rc != 0) return rc;
  return bound<decltype(&ZDBXint_set_sqlcode)>(kZdbFn_ZDBXint_set_sqlcode)(code);
}

int ZDBXint_execute(int16_t* stmt_id, int async, SqlDescriptor* input, int mode, int flags,
                    int reserved) {
  int rc = ZDBdld_is_dload_done();
  if (rc != 0) return rc;
  return bound<decltype(&ZDBXint_execute)>(kZdbFn_ZDBXint_execute)(stmt_id, async, input, mode,
                                                                   flags, reserved);
}

int ZDBXint_fetch(int16_t stmt_id, int async, SqlDescriptor* output, int reserved, int mode) {
  int rc = ZDBdld_is_dload_done();
  if (rc != 0) return rc;
  // Here reserved comes before mode, while execute takes mode, flags, reserved. All are int, so a
  // swapped pair would still compile.
  return bound<decltype(&ZDBXint_fetch)>(kZdbFn_ZDBXint_fetch)(stmt_id, async, output, reserved,
                                                               mode);
}

int ZDBXint_close(int16_t stmt_id, int async, int mode) {
  int rc = ZDBdld_is_dload_done();
  if (rc != 0) return rc;
  return bound<decltype(&ZDBXint_close)>(kZdbFn_ZDBXint_close)(stmt_id, async, mode);
}

int ZDBXint_clear(int16_t* stmt_id, int async, int mode) {
  int rc = ZDBdld_is_dload_done();
  if (rc != 0) return rc;
  return bound<decltype(&ZDBXint_clear)>(kZdbFn_ZDBXint_clear)(stmt_id, async, mode);
}

int ZDBXint_execute_immediate(int16_t* stmt_id, int async, const char* sql, SqlDescriptor* input,
                              int mode, int flags, int reserved) {
  int rc = ZDBdld_is_dload_done();
  if (rc != 0) return rc;
  return bound<decltype(&ZDBXint_execute_immediate)>(kZdbFn_ZDBXint_execute_immediate)(
      stmt_id, async, sql, input, mode, flags, reserved);
}

int ZDBXexecute_batch(int count, const char* const* statements, int* codes, int* done) {
  // Cleared before the load check, so both early returns below report that no statement ran; codes
  // is left untouched by them.
  if (done != nullptr) *done = 0;
  int rc = ZDBdld_is_dload_done();
  if (rc != 0) return rc;
  // A bound library may lack this extension. The separate code lets the caller fall back to single
  // statements, and as the client is not called, its own last SQL code stays as it was.
  if (g_zdbdld_execute_batch == nullptr) return kZdbSqlNotSupported;
  return reinterpret_cast<decltype(&ZDBXexecute_batch)>(g_zdbdld_execute_batch)(count, statements, codes, done);
}

int ZDBXexecute_rows(int shape_count, const char* const* shapes, int row_count, const int* row_shapes,
                     int value_count, const ZdbBoundValue* values, int* codes, int* done) {
  if (done != nullptr) *done = 0;
  int rc = ZDBdld_is_dload_done();
  if (rc != 0) return rc;
  if (g_zdbdld_execute_rows == nullptr) return kZdbSqlNotSupported;
  return reinterpret_cast<decltype(&ZDBXexecute_rows)>(g_zdbdld_execute_rows)(shape_count, shapes, row_count,
                                                                              row_shapes, value_count, values,
                                                                              codes, done);
}

// There is no done count here: on either early return ids and codes keep what the caller had in
// them, so the return value must be looked at first.
int ZDBXprepare_batch(int count, const char* const* statements, int16_t* ids, int* codes) {
  int rc = ZDBdld_is_dload_done();
  if (rc != 0) return rc;
  if (g_zdbdld_prepare_batch == nullptr) return kZdbSqlNotSupported;
  return reinterpret_cast<decltype(&ZDBXprepare_batch)>(g_zdbdld_prepare_batch)(count, statements, ids, codes);
}

int ZDBXint_report_error(int reserved, char** text) {
  int rc = ZDBdld_is_dload_done();
  if (rc != 0) {
    // The cast only fits the interface's char**. The text belongs to this module, and callers must
    // neither write to it nor free it.
    if (text != nullptr) *text = const_cast<char*>(framed_failure_text().c_str());
    return rc;
  }
  return bound<decltype(&ZDBXint_report_error)>(kZdbFn_ZDBXint_report_error)(reserved, text);
}

int ZDBXget_sqlcode(void) {
  int rc = ZDBdld_is_dload_done();
  // The result here is the SQL code itself rather than a call status, so the loader's failure is
  // given as the last code.
  if (rc != 0) return kZdbSqlNotLoaded;
  return bound<decltype(&ZDBXget_sqlcode)>(kZdbFn_ZDBXget_sqlcode)();
}

// When the load fails *count is not written, so a caller sizing its buffer from it must check the
// result first.
int ZDBXget_schema_names(char* buffer, int* count) {
  int rc = ZDBdld_is_dload_done();
  if (rc != 0) return rc;
  return bound<decltype(&ZDBXget_schema_names)>(kZdbFn_ZDBXget_schema_names)(buffer, count);
}

}  // extern "C"
