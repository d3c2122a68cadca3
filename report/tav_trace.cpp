// The SQL trace: every statement of the common library, appended to the file
// named by TAVSQL before it is sent.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "platform/env.h"
#include "platform/file_io.h"
#include "report/tav_codes.h"
#include "report/tav_msg.h"

namespace {

struct TracePath {
  bool read = false;
  std::string path;  // empty: no trace
};

TracePath& trace_path() {
  static TracePath t;
  return t;
}

}  // namespace

std::uint32_t TAVsql_trace(const char* statement, std::uint32_t* status) {
  TracePath& t = trace_path();
  if (!t.read) {
    t.read = true;
    // An empty value names no file; taking it as a path would make every
    // statement fail its trace.
    t.path = platform::get_env("TAVSQL").value_or(std::string());
  }
  std::uint32_t result = TAV_SUCCESS;
  if (!t.path.empty()) {
    platform::FilePtr file = platform::file_open(t.path, "a");
    if (!file) {
      TAVmsg_report(TAV_FILE_OPEN_FAILED, "%s", t.path.c_str());
      result = TAV_FILE_OPEN_FAILED;
    } else {
      std::string line = TAVmask_schema_password(statement == nullptr ? "" : statement);
      line += ";\n";
      const bool written = platform::file_write(file.get(), line);
      if (!platform::file_close(file) || !written) {
        TAVmsg_report(TAV_FILE_OPEN_FAILED, "%s", t.path.c_str());
        result = TAV_FILE_OPEN_FAILED;
      }
    }
  }
  if (status != nullptr) *status = result;
  return result;
}

void TAVsql_trace_reset() { trace_path() = TracePath{}; }
