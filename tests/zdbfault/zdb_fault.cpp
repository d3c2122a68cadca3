// A database client library for tests, loaded in place of the real one: it
// forwards every function to the real client, except the one call a test
// chose, which fails with the SQL code the test chose. So a test can make a
// program's commit, or any other statement or call, fail in the middle of a
// run, and see what the program does about it.
//
// TAV_DB_FAULT, read at the first call: a comma-separated list of what:n:code.
//   what  either a function that prepares, runs or fetches (ZDBXint_prepare,
//         ZDBXint_describe, ZDBXint_execute, ZDBXint_fetch, ZDBXint_close,
//         ZDBXint_clear, ZDBXint_execute_immediate, ZDBXget_schema_names):
//         its n-th call fails; or the start of a statement ("commit",
//         "update mscatalog", ...): the n-th statement run that starts with
//         those words fails, whether run at once (ZDBXint_execute_immediate)
//         or prepared and executed (ZDBXint_execute). Letter case and leading
//         blanks do not matter.
//   n     1 for the first such call; only that one call fails.
//   code  the SQL code it fails with, in decimal (e.g. -902).
//   e.g. TAV_DB_FAULT=commit:1:-902   TAV_DB_FAULT=ZDBXint_fetch:3:-911
// A malformed value arms nothing.
//
// A failing call does nothing in the real client: it returns the code, which
// ZDBXget_sqlcode then gives, and ZDBXint_report_error gives a text that
// names the call, the code and TAV_DB_FAULT, until the next call.
//
// The real client: the file TAV_DB_FAULT_CLIENT names; without it the
// client library of the build tree, lib/ two folders above this library
// (the build puts this one in <build>/zdbfault/lib/).
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "database/zdbdld_api.h"
#include "database/zdbdld_names.h"
#include "platform/dynlib.h"
#include "platform/env.h"
#include "platform/fs.h"

// The rest of the client's functions the real client defines (beyond zdbdld_api.h).
extern "C" {
int ZDBXget_default_schema_name(char* buffer, int size);
int ZDBXget_autocommit_mode(int* mode);
int ZDBXcom_get_zdbdir(char* buffer, int size);
int ZDBXget_app_version(char* buffer, int size);
int ZDBXget_platform(void);
int ZDBXfree_memory(void* block);
int ZDBXint_clear_error(void);
int ZDBXcom_isalpha(int c);
int ZDBXcom_isdigit(int c);
int ZDBXcom_islower(int c);
int ZDBXcom_isspace(int c);
int ZDBXcom_isupper(int c);
int ZDBXcom_tolower(int c);
int ZDBXcom_toupper(int c);
int ZDBXcom_strcmp_ic(const char* a, const char* b);
int ZDBXcom_strncmp_ic(const char* a, const char* b, int n);
}

namespace {

struct Fault {
  std::string what;       // a function name, or the start of a statement (small letters)
  bool function = false;
  long long nth = 0;
  long long calls = 0;
  int code = 0;
};

struct State {
  bool started = false;
  platform::DynLib real;
  std::map<std::string, void*> functions;
  std::vector<Fault> faults;
  std::map<int16_t, std::string> prepared;  // statement id -> its text
  bool failed_last = false;                 // the last call was failed on purpose
  std::string error;                        // its text
};

State& state() {
  static State s;
  return s;
}

[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "zdbfault: %s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(70);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Parses TAV_DB_FAULT; all or nothing.
std::vector<Fault> parse_faults(const std::string& value) {
  std::vector<Fault> out;
  std::stringstream list(value);
  std::string item;
  while (std::getline(list, item, ',')) {
    const std::size_t b = item.rfind(':');
    const std::size_t a = b == std::string::npos || b == 0 ? std::string::npos : item.rfind(':', b - 1);
    if (a == std::string::npos || a == 0) return {};
    Fault f;
    f.what = item.substr(0, a);
    f.function = f.what.rfind("ZDBX", 0) == 0;
    if (!f.function) {
      const std::size_t start = f.what.find_first_not_of(" \t");
      if (start == std::string::npos) return {};
      f.what = lower(f.what.substr(start));
    }
    const std::string n = item.substr(a + 1, b - a - 1);
    const std::string code = item.substr(b + 1);
    if (n.empty() || n.size() > 9 || n.find_first_not_of("0123456789") != std::string::npos) return {};
    f.nth = std::atoll(n.c_str());
    const std::size_t digits = code.rfind('-', 0) == 0 ? 1 : 0;
    if (code.size() <= digits || code.size() > 11 ||
        code.find_first_not_of("0123456789", digits) != std::string::npos)
      return {};
    const long long c = std::atoll(code.c_str());
    if (f.nth < 1 || c < -2147483648LL || c > 2147483647LL) return {};
    f.code = static_cast<int>(c);
    out.push_back(f);
  }
  return out;
}

// Loads the real client and binds every function of its table.
State& started() {
  State& s = state();
  if (s.started) return s;
  s.started = true;
  std::string path;
  if (auto v = platform::get_env("TAV_DB_FAULT_CLIENT"); v && !v->empty()) {
    path = *v;
  } else {
    // <build>/zdbfault/lib/<file> -> <build>
    std::string self = platform::module_path_of(reinterpret_cast<const void*>(&state));
    for (int up = 0; up < 3; ++up) {
      const std::size_t cut = self.find_last_of("/\\");
      self.resize(cut == std::string::npos ? 0 : cut);
    }
    path = platform::join_path(platform::join_path(self, "lib"), platform::library_file_name("i9zdb6"));
  }
  s.real = platform::dynlib_open(path);
  if (s.real.handle == nullptr) give_up("cannot load the real client " + path + ": " + platform::dynlib_error_text());
  static const char* const names[] = {
#define ZDBFAULT_NAME(n) #n,
      ZDBDLD_FUNCTION_NAMES(ZDBFAULT_NAME)
#undef ZDBFAULT_NAME
  };
  for (const char* name : names) {
    void* f = platform::dynlib_symbol(s.real, name);
    if (f == nullptr) give_up(std::string("the real client has no ") + name);
    s.functions[name] = f;
  }
  if (auto v = platform::get_env("TAV_DB_FAULT"); v && !v->empty()) s.faults = parse_faults(*v);
  return s;
}

template <typename Fn>
Fn real(const char* name) {
  return reinterpret_cast<Fn>(started().functions.at(name));
}

#define REAL(name) real<decltype(&name)>(#name)

// Fails the call: the real client keeps the code as its last one.
int fail(const std::string& what, int code) {
  State& s = started();
  REAL(ZDBXint_set_sqlcode)(code);
  s.failed_last = true;
  s.error = "ZDB: " + what + " failed with SQL code " + std::to_string(code) + ", as TAV_DB_FAULT asked";
  return code;
}

// True when this call of the function is the one to fail.
bool function_fails(const char* name, int& code) {
  State& s = started();
  s.failed_last = false;
  for (Fault& f : s.faults) {
    if (!f.function || f.what != name) continue;
    if (++f.calls == f.nth) {
      code = f.code;
      return true;
    }
  }
  return false;
}

// True when this run of the statement is the one to fail.
bool statement_fails(const std::string& sql, int& code) {
  const std::size_t start = sql.find_first_not_of(" \t\r\n");
  const std::string text = lower(start == std::string::npos ? std::string() : sql.substr(start));
  for (Fault& f : started().faults) {
    if (f.function || text.compare(0, f.what.size(), f.what) != 0) continue;
    const char next = text.size() > f.what.size() ? text[f.what.size()] : ' ';
    if (std::isalnum(static_cast<unsigned char>(next)) || next == '_') continue;  // a longer word
    if (++f.calls == f.nth) {
      code = f.code;
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" {

int ZDBXint_prepare(int16_t* stmt_id, const char* sql, int mode, int flags) {
  int code = 0;
  if (function_fails("ZDBXint_prepare", code)) return fail("ZDBXint_prepare", code);
  const int rc = REAL(ZDBXint_prepare)(stmt_id, sql, mode, flags);
  if (rc == 0 && stmt_id != nullptr && sql != nullptr) state().prepared[*stmt_id] = sql;
  return rc;
}

int ZDBXint_describe(int16_t stmt_id, SqlDescriptor* output, int mode) {
  int code = 0;
  if (function_fails("ZDBXint_describe", code)) return fail("ZDBXint_describe", code);
  return REAL(ZDBXint_describe)(stmt_id, output, mode);
}

int ZDBXint_set_sqlcode(int code) {
  started().failed_last = false;
  return REAL(ZDBXint_set_sqlcode)(code);
}

int ZDBXint_execute(int16_t* stmt_id, int async, SqlDescriptor* input, int mode, int flags, int reserved) {
  int code = 0;
  if (function_fails("ZDBXint_execute", code)) return fail("ZDBXint_execute", code);
  if (stmt_id != nullptr) {
    auto it = state().prepared.find(*stmt_id);
    if (it != state().prepared.end() && statement_fails(it->second, code))
      return fail("the statement \"" + it->second + "\"", code);
  }
  return REAL(ZDBXint_execute)(stmt_id, async, input, mode, flags, reserved);
}

int ZDBXint_fetch(int16_t stmt_id, int async, SqlDescriptor* output, int reserved, int mode) {
  int code = 0;
  if (function_fails("ZDBXint_fetch", code)) return fail("ZDBXint_fetch", code);
  return REAL(ZDBXint_fetch)(stmt_id, async, output, reserved, mode);
}

int ZDBXint_close(int16_t stmt_id, int async, int mode) {
  int code = 0;
  if (function_fails("ZDBXint_close", code)) return fail("ZDBXint_close", code);
  return REAL(ZDBXint_close)(stmt_id, async, mode);
}

int ZDBXint_clear(int16_t* stmt_id, int async, int mode) {
  int code = 0;
  if (function_fails("ZDBXint_clear", code)) return fail("ZDBXint_clear", code);
  const int16_t id = stmt_id != nullptr ? *stmt_id : -1;
  const int rc = REAL(ZDBXint_clear)(stmt_id, async, mode);
  if (rc == 0) state().prepared.erase(id);
  return rc;
}

int ZDBXint_execute_immediate(int16_t* stmt_id, int async, const char* sql, SqlDescriptor* input, int mode,
                              int flags, int reserved) {
  int code = 0;
  if (function_fails("ZDBXint_execute_immediate", code)) return fail("ZDBXint_execute_immediate", code);
  if (sql != nullptr && statement_fails(sql, code)) return fail(std::string("the statement \"") + sql + "\"", code);
  return REAL(ZDBXint_execute_immediate)(stmt_id, async, sql, input, mode, flags, reserved);
}

int ZDBXint_report_error(int reserved, char** text) {
  State& s = started();
  if (s.failed_last) {
    if (text != nullptr) *text = s.error.data();
    return 0;
  }
  return REAL(ZDBXint_report_error)(reserved, text);
}

int ZDBXget_sqlcode(void) { return REAL(ZDBXget_sqlcode)(); }

int ZDBXget_schema_names(char* buffer, int* count) {
  int code = 0;
  if (function_fails("ZDBXget_schema_names", code)) return fail("ZDBXget_schema_names", code);
  return REAL(ZDBXget_schema_names)(buffer, count);
}

int ZDBXint_clear_error(void) {
  started().failed_last = false;
  return REAL(ZDBXint_clear_error)();
}

int ZDBXget_default_schema_name(char* buffer, int size) { return REAL(ZDBXget_default_schema_name)(buffer, size); }
int ZDBXget_autocommit_mode(int* mode) { return REAL(ZDBXget_autocommit_mode)(mode); }
int ZDBXcom_get_zdbdir(char* buffer, int size) { return REAL(ZDBXcom_get_zdbdir)(buffer, size); }
int ZDBXget_app_version(char* buffer, int size) { return REAL(ZDBXget_app_version)(buffer, size); }
int ZDBXget_platform(void) { return REAL(ZDBXget_platform)(); }
int ZDBXfree_memory(void* block) { return REAL(ZDBXfree_memory)(block); }
int ZDBXcom_isalpha(int c) { return REAL(ZDBXcom_isalpha)(c); }
int ZDBXcom_isdigit(int c) { return REAL(ZDBXcom_isdigit)(c); }
int ZDBXcom_islower(int c) { return REAL(ZDBXcom_islower)(c); }
int ZDBXcom_isspace(int c) { return REAL(ZDBXcom_isspace)(c); }
int ZDBXcom_isupper(int c) { return REAL(ZDBXcom_isupper)(c); }
int ZDBXcom_tolower(int c) { return REAL(ZDBXcom_tolower)(c); }
int ZDBXcom_toupper(int c) { return REAL(ZDBXcom_toupper)(c); }
int ZDBXcom_strcmp_ic(const char* a, const char* b) { return REAL(ZDBXcom_strcmp_ic)(a, b); }
int ZDBXcom_strncmp_ic(const char* a, const char* b, int n) { return REAL(ZDBXcom_strncmp_ic)(a, b, n); }

}  // extern "C"

// The functions the real client does not provide: each takes no argument it
// looks at and answers "not supported", so they are forwarded without any.
#define ZDBFAULT_UNSUPPORTED(X) \
  X(ZDBXascii_to_datetime) \
  X(ZDBXrestore_schema_file_checksum) \
  X(ZDBXint_clear_async) \
  X(ZDBXint_process_debug) \
  X(ZDBXint_process_debug_no_output) \
  X(ZDBXdatetime_to_ascii) \
  X(ZDBXint_error_msg) \
  X(ZDBXint_term_error_msg) \
  X(ZDBXint_set_error) \
  X(ZDBXget_superschema_names) \
  X(ZDBXget_superschema_definition) \
  X(ZDBXget_async_stmts) \
  X(ZDBXget_schema_info) \
  X(ZDBXget_db_info) \
  X(ZDBXget_schema_file) \
  X(ZDBXint_get_flags) \
  X(ZDBXget_ansi_mode) \
  X(ZDBXget_enabled_databases) \
  X(ZDBXget_verify_mode) \
  X(ZDBXget_current_stmt_schema_name) \
  X(ZDBXget_parameters) \
  X(ZDBXget_schema_transactions) \
  X(ZDBXinitialize) \
  X(ZDBXstart_client) \
  X(ZDBXlocate_schema_file) \
  X(ZDBXget_schema_file_location) \
  X(ZDBXlocate_client) \
  X(ZDBXget_client_location) \
  X(ZDBXint_show_app_memory) \
  X(ZDBXint_show_app_stmts) \
  X(ZDBXint_show_async_stmts) \
  X(ZDBXint_show_cli_memory) \
  X(ZDBXint_show_cli_stmts) \
  X(ZDBXint_show_cli_hash_table) \
  X(ZDBXint_show_cli_servers) \
  X(ZDBXint_show_cli_struct_mgrs) \
  X(ZDBXint_select) \
  X(ZDBXint_schema_mgr) \
  X(ZDBXint_report_superschema_error) \
  X(ZDBXterminate) \
  X(ZDBXstop_client) \
  X(ZDBXint_test_completion) \
  X(ZDBXint_get_debug_flags) \
  X(ZDBXget_zdbca) \
  X(ZDBXget_dbca) \
  X(ZDBXget_superschema_error) \
  X(ZDBXget_superschema_warning) \
  X(ZDBXint_get_language_code) \
  X(ZDBXget_language_name) \
  X(ZDBXint_get_client_addresses) \
  X(ZDBXget_zdb_sqltype_code) \
  X(ZDBXget_zdb_sqltype_string) \
  X(ZDBXrap_initialize) \
  X(ZDBXrap_print_input_sqlda) \
  X(ZDBXrap_print_output_sqlda) \
  X(ZDBXrap_print_describe_sqlda) \
  X(ZDBXrap_print_test_sqlda) \
  X(ZDBXrap_print_client_parms) \
  X(ZDBXrap_print_schema_file_parms) \
  X(ZDBXrap_compare_fetch) \
  X(ZDBXcom_clear_sqlca) \
  X(ZDBXcom_depd) \
  X(ZDBXcom_error_code) \
  X(ZDBXcom_fclose) \
  X(ZDBXcom_fgets) \
  X(ZDBXcom_fopen) \
  X(ZDBXcom_generate_local_exe_path) \
  X(ZDBXcom_get_execute_mode_name) \
  X(ZDBXcom_get_output_device_name) \
  X(ZDBXcom_init_xmsg_msg) \
  X(ZDBXcom_longjmp) \
  X(ZDBXcom_lower_strcpy) \
  X(ZDBXcom_output_db_info) \
  X(ZDBXcom_voutput_debug) \
  X(ZDBXcom_output_debug_flags) \
  X(ZDBXcom_output_schema_info) \
  X(ZDBXcom_output_sqlvar) \
  X(ZDBXcom_parse_command_line) \
  X(ZDBXcom_read_rap_file) \
  X(ZDBXcom_resetjmp) \
  X(ZDBXcom_zdb_lang_dir) \
  X(ZDBXcom_set_debug_output_device) \
  X(ZDBXcom_setjmp) \
  X(ZDBXcom_stat) \
  X(ZDBXcom_substr_ic) \
  X(ZDBXcom_tmpnam) \
  X(ZDBXcom_xmessage) \
  X(ZDBXget_blankstrip_mode) \
  X(ZDBXget_autorename_mode) \
  X(ZDBXint_upgrade_parms_file) \
  X(ZDBXcom_strncpy_ic)

#define ZDBFAULT_FORWARD(name) \
  extern "C" int name(...) { return real<int (*)(...)>(#name)(); }
ZDBFAULT_UNSUPPORTED(ZDBFAULT_FORWARD)
#undef ZDBFAULT_FORWARD
