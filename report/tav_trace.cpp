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
  bool off = false;  // a write failed: nothing more is traced in this run
  std::string path;  // empty: no trace
};

TracePath& trace_path() {
  static TracePath t;
  return t;
}

// The trace's file, read from TAVSQL at the first use.
TracePath& read_trace_path() {
  TracePath& t = trace_path();
  if (!t.read) {
    t.read = true;
    // An empty value names no file; taking it as a path would make every
    // statement fail its trace.
    t.path = platform::get_env("TAVSQL").value_or(std::string());
  }
  return t;
}

}  // namespace

bool TAVsql_trace_wanted() {
  const TracePath& t = read_trace_path();
  return !t.off && !t.path.empty();
}

std::uint32_t TAVsql_trace(const char* statement, std::uint32_t* status) {
  TracePath& t = read_trace_path();
  std::uint32_t result = TAV_SUCCESS;
  if (t.off) {
    result = TAV_FILE_OPEN_FAILED;
  } else if (!t.path.empty()) {
    platform::FilePtr file = platform::file_open(t.path, "a");
    bool written = false;
    if (file) {
      std::string line = TAVmask_schema_password(statement == nullptr ? "" : statement);
      line += ";\n";
      written = platform::file_write(file.get(), line);
      written = platform::file_close(file) && written;
    }
    if (!written) {
      // One rule everywhere: the statement still runs, the failure is
      // reported once and one line on standard error says the trace is off.
      TAVmsg_report(TAV_FILE_OPEN_FAILED, "%s", t.path.c_str());
      TAVmsg_print(TAV_TRACE_OFF, "%s", t.path.c_str());
      t.off = true;
      result = TAV_FILE_OPEN_FAILED;
    }
  }
  if (status != nullptr) *status = result;
  return result;
}

void TAVsql_trace_reset() { trace_path() = TracePath{}; }
