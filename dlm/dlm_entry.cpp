// The two entries of the host library.
#include "dlm/dlmshared.h"

#include <cstring>
#include <string>

#include "database/zdbdld_api.h"
#include "dlm/dlm_banner.h"
#include "report/tav_codes.h"
#include "report/tav_msg.h"

namespace {

// The library's own statement id, kept for the life of the host process.
std::int16_t g_statement_id = -1;

std::uint32_t check_failed() {
  TAVmsg_report(TAV_PASSWORD_CHECK_FAILED, nullptr);
  return TAV_PASSWORD_CHECK_FAILED;
}

}  // namespace

extern "C" {

int initialize(void) {
  // Keeps the banner in the image; it costs one load.
  return kDlmBanner[0] == '\0' ? 1 : 0;
}

int COMMONispwd(const char* schema_spec, std::uint32_t* status) {
  std::uint32_t result_status = TAV_SUCCESS;
  int result = 0;
  // A schema text that would not fit the statement buffer is refused whole:
  // cutting it could check a different schema than the caller named.
  if (schema_spec == nullptr || std::strlen(schema_spec) > kDlmMaxSchemaSpec) {
    result_status = check_failed();
  } else {
    std::string statement = std::string("default schema ") + schema_spec;
    std::uint32_t trace_status = 0;
    TAVsql_trace(statement.c_str(), &trace_status);
    ZDBXint_execute_immediate(&g_statement_id, 0, statement.c_str(), nullptr, 7, 0, 0);
    int code = ZDBXget_sqlcode();
    if (code == kZdbSqlPasswordMissing || code == kZdbSqlPasswordWrong) {
      result = 1;
    } else if (code != kZdbSqlSuccess) {
      result_status = check_failed();
    }
  }
  if (status != nullptr) *status = result_status;
  return result;
}

}  // extern "C"
