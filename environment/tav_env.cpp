#include "environment/tav_env.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "environment/tav_prd.h"
#include "environment/tav_prj.h"
#include "environment/tav_text.h"
#include "platform/env.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/locale.h"
#include "platform/signals.h"
#include "report/tav_alloc.h"
#include "report/tav_codes.h"
#include "report/tav_msg.h"
#include "report/tav_xmsg.h"

namespace {

constexpr int kMsgFileMode = 5;
constexpr int kMaxSignal = 22;
// At most 254 characters of a map line are taken at a time.
constexpr int kMapLineBuffer = 255;

struct EnvState {
  bool initialised = false;
  bool report_at_termination = false;
  std::vector<TAVexit_func> exit_functions;
  std::vector<std::string> message_files;
  std::vector<std::string> map_names;
  std::vector<std::string> map_values;
  std::int32_t app_product = 1;
};

EnvState g_env;

// The signal that asked the run to end, 0 while none has. The handler only
// records it: ending the run inside the handler would close the schema while
// the statement it interrupted holds the client, which then waits for good.
// The program notices the signal between steps of its work and ends through
// its one exit path (TAVend_for_signal). A fault signal, or a second signal
// while the first is still being handled, ends the process at once: the
// database rolls back what was not committed.
extern "C" void record_signal(int signal_number) {
  if (platform::is_fault_signal(signal_number) || platform::pending_signal() != 0)
    platform::end_process_now(signal_number);
  platform::record_pending_signal(signal_number);
}

struct SignalEntry {
  int number;
  std::uint32_t code;   // 0: no message of its own
  const char* literal;  // used when the message text cannot be had
};

std::vector<SignalEntry> named_signals() {
  const platform::SignalNumbers& n = platform::signal_numbers();
  const SignalEntry all[] = {
      {n.interrupt, TAV_SIGNAME_SIGINT, "SIGINT"},  {n.illegal, TAV_SIGNAME_SIGILL, "SIGILL"},
      {n.fpe, TAV_SIGNAME_SIGFPE, "SIGFPE"},        {n.segv, TAV_SIGNAME_SIGSEGV, "SIGSEGV"},
      {n.terminate, TAV_SIGNAME_SIGTERM, "SIGTERM"}, {n.brk, TAV_SIGNAME_SIGBREAK, "SIGBREAK"},
      {n.abort, TAV_SIGNAME_SIGABRT, "SIGABRT"},    {n.hangup, 0, "SIGHUP"},
      {n.quit, 0, "SIGQUIT"},                       {n.bus, 0, "SIGBUS"},
  };
  std::vector<SignalEntry> v;
  for (const auto& e : all)
    if (e.number > 0 && e.number <= kMaxSignal) v.push_back(e);
  return v;
}

// The literal stands in silently: a missing name is no news worth a line of
// its own, and termination builds every name each time.
std::string message_or(std::uint32_t code, const char* literal) {
  std::string text;
  if (code != 0 && TAVmsg_lookup(code, text, "")) return text;
  return literal;
}

std::vector<std::string> build_signal_names() {
  std::vector<std::string> names(kMaxSignal + 1);
  const std::vector<SignalEntry> named = named_signals();
  for (int i = 0; i <= kMaxSignal; ++i) {
    auto it = std::find_if(named.begin(), named.end(), [i](const SignalEntry& e) { return e.number == i; });
    names[static_cast<std::size_t>(i)] =
        it != named.end() ? message_or(it->code, it->literal) : message_or(TAV_UNKNOWN_NAME, " (Unknown) ");
  }
  return names;
}

void flush_pending(int mode, std::int32_t code) {
  std::uint32_t st = TAV_SUCCESS;
  if (mode == 1) TAVmsg_flush_console(&st);
  else TAVmsg_flush_log(code, &st);
}

void clear_map() {
  g_env.map_names.clear();
  g_env.map_values.clear();
}

bool readable(const std::string& path) {
  return platform::file_open(path, "r") != nullptr;
}

// Step 8 of TAVinit: the project, the single-schema check and the map.
// Returns false when TAVinit must stop without marking the environment initialised.
bool load_project(std::uint32_t& st) {
  std::uint32_t prj_st = TAV_SUCCESS;
  TAVload_prj_def(&prj_st);
  if (prj_st == TAV_NO_SCHEMA) {
    st = TAV_NO_PROJECT_SCHEMA;
  } else if (prj_st == TAV_NO_PROJECT_ENV) {
    st = TAV_NO_PROJECT_ENV;
  } else if (prj_st != TAV_SUCCESS) {
    TAVmsg_report(TAV_PROJECT_NOT_LOADED, "");
    st = TAV_PROJECT_NOT_LOADED;
  }

  std::int32_t type = 0;
  std::uint32_t type_st = TAV_SUCCESS;
  TAVget_prj_type(&type, &type_st);
  if (type == kTavPrjTypeSingle && g_env.app_product != kTavSingleSchemaProduct) {
    TAVmsg_report(TAV_SINGLE_SCHEMA_PROJECT, "");
    st = TAV_SINGLE_SCHEMA_PROJECT;
    return false;
  }

  char* name = TAVmsg_text(TAV_TABLE_MAP_FILE_NAME, "");
  if (name == nullptr) {
    TAVmsg_report(TAV_NO_MESSAGE_TEXT, "");
    st = TAV_NO_MESSAGE_TEXT;
    return false;
  }
  const std::string map_name(name);
  TAVfree(name);
  auto active = platform::get_env("ACTIVEPROJECT");
  if (!active) return true;
  const std::string path = *active + platform::kPathSeparator + map_name;
  if (!platform::file_exists(path) || !readable(path)) return true;
  std::uint32_t map_st = TAV_SUCCESS;
  if (TAVread_table_map(path.c_str(), &map_st) != TAV_SUCCESS) {
    TAVmsg_report(TAV_MAP_NOT_READ, "");
    if (st == TAV_SUCCESS) st = TAV_MAP_NOT_READ;
    clear_map();
  }
  return true;
}

}  // namespace

std::uint32_t TAVinit(const std::vector<std::string>& msg_files, std::uint32_t* status) {
  std::uint32_t st = TAV_SUCCESS;
  auto finish = [&]() {
    if (status != nullptr) *status = st;
    return st;
  };
  if (g_env.initialised) return finish();

  if (!platform::use_user_locale_categories()) {
    st = TAV_LOCALE_FAILED;
    TAVmsg_push("Error setting the locale");
    return finish();
  }
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  platform::record_pending_signal(0);
  platform::route_termination_signals(record_signal);

  // Files opened by an earlier attempt that stopped stay listed: the service
  // would answer 11 for them now, and they must still be released at the end.
  g_env.exit_functions.clear();
  clear_map();
  g_env.report_at_termination = true;
  TAVmsg_clear();

  for (const std::string& file : msg_files) {
    int r = XMSGinitialise(file.c_str(), kMsgFileMode);
    if (r == XMSG_INIT_OPENED) {
      g_env.message_files.push_back(file);
    } else if (r != XMSG_INIT_ALREADY) {
      st = TAV_MSGFILE_INIT_FAILED;
      std::string text;
      if (!TAVmsg_lookup(TAV_MSGFILE_INIT_FAILED, text, "%s", file.c_str())) {
        text = "Error initializing message file '" + file + "'";
      }
      TAVmsg_push(text.c_str());
      return finish();
    }
  }

  TAVprd_def* products = nullptr;
  std::int32_t count = 0;
  std::uint32_t prd_st = TAV_SUCCESS;
  TAVget_all_prds(&products, &count, &prd_st);
  TAVfree_prds(products, count);
  if (prd_st != TAV_SUCCESS) {
    if (prd_st != TAV_PRODUCTS_NOT_LOADED) TAVmsg_report(TAV_PRODUCTS_NOT_LOADED, "");
    st = TAV_PRODUCTS_NOT_LOADED;
    return finish();
  }

  auto prjfile = platform::get_env("TAVPRJFILE");
  auto active = platform::get_env("ACTIVEPROJECT");
  if ((prjfile && !prjfile->empty()) || (active && !active->empty())) {
    if (!load_project(st)) return finish();
  }

  g_env.initialised = true;
  return finish();
}

std::uint32_t TAVinit(const char (*msg_files)[kTavMsgFileSlot], int count, std::uint32_t* status) {
  std::vector<std::string> files;
  for (int i = 0; msg_files != nullptr && i < count; ++i) {
    // A slot that fills all 128 bytes is taken without reading past it.
    const char* slot = msg_files[i];
    files.emplace_back(slot, static_cast<std::size_t>(std::find(slot, slot + kTavMsgFileSlot, '\0') - slot));
  }
  return TAVinit(files, status);
}

bool TAVis_initialised() { return g_env.initialised; }

std::int32_t TAVterminate(std::int32_t code) {
  TAVterminate_returning(code);
  if (code >= 1 && code <= kMaxSignal) std::exit(code);
  return code;
}

std::int32_t TAVterminate_returning(std::int32_t code) {
  g_env.initialised = false;
  const std::vector<std::string> names = build_signal_names();
  platform::ignore_termination_signals();

  if (g_env.report_at_termination) {
    if (code < 0) TAVmsg_report(TAV_TERMINATED_NEGATIVE, "%d", code);
    else if (code >= 1 && code <= kMaxSignal)
      TAVmsg_report(TAV_TERMINATED_BY_SIGNAL, "%s", names[static_cast<std::size_t>(code)].c_str());
  }

  // An exit function may register others; take the list as it stands.
  std::vector<TAVexit_func> functions;
  functions.swap(g_env.exit_functions);
  for (auto it = functions.rbegin(); it != functions.rend(); ++it)
    if (*it != nullptr) (*it)();

  int mode = 1;
  std::uint32_t st = TAV_SUCCESS;
  if (TAVget_msg_disp(&mode, &st) != TAV_SUCCESS) mode = 1;
  flush_pending(mode, code);

  std::vector<std::string> files;
  files.swap(g_env.message_files);
  for (const std::string& file : files) {
    if (file.empty()) continue;
    int r = XMSGrelease(file.c_str());
    if (r != XMSG_RELEASED) TAVmsg_report(TAV_MSGFILE_RELEASE_FAILED, "%d%s", r, file.c_str());
  }
  flush_pending(mode, code);
  TAVprd_forget();
  return code;
}

int TAVpending_signal() { return platform::pending_signal(); }

void TAVend_for_signal() {
  const int signal_number = platform::pending_signal();
  if (signal_number != 0) TAVterminate(signal_number);
}

std::uint32_t TAVadd_exit_func(TAVexit_func fn, std::uint32_t* status) {
  std::uint32_t st = TAV_SUCCESS;
  auto& list = g_env.exit_functions;
  if (std::find(list.begin(), list.end(), fn) == list.end()) {
    try {
      list.push_back(fn);
    } catch (const std::bad_alloc&) {
      list.clear();
      st = TAV_NO_MEMORY_LISTS;
      TAVmsg_report(st, "");
    }
  }
  if (status != nullptr) *status = st;
  return st;
}

std::uint32_t TAVset_msg_disp(int mode, std::uint32_t* status) {
  std::uint32_t st = TAV_SUCCESS;
  std::uint32_t mgr_st = TAV_SUCCESS;
  if ((mode != 1 && mode != 2) || TAVmsg_disp_func_mgr(TAV_MSG_DISP_SET, &mode, &mgr_st) != TAV_SUCCESS) {
    st = TAV_MSG_DISP_SET_FAILED;
    TAVmsg_report(st, "");
  }
  if (status != nullptr) *status = st;
  return st;
}

std::uint32_t TAVget_msg_disp(int* mode, std::uint32_t* status) {
  std::uint32_t st = TAV_SUCCESS;
  std::uint32_t mgr_st = TAV_SUCCESS;
  if (mode == nullptr || TAVmsg_disp_func_mgr(TAV_MSG_DISP_GET, mode, &mgr_st) != TAV_SUCCESS) {
    st = TAV_MSG_DISP_GET_FAILED;
    TAVmsg_report(st, "");
  }
  if (status != nullptr) *status = st;
  return st;
}

int TAVtable_map_count() { return static_cast<int>(g_env.map_names.size()); }

const char* TAVtable_map_name(int index) {
  if (index < 0 || index >= TAVtable_map_count()) return nullptr;
  return g_env.map_names[static_cast<std::size_t>(index)].c_str();
}

const char* TAVtable_map_value(int index) {
  if (index < 0 || index >= TAVtable_map_count()) return nullptr;
  return g_env.map_values[static_cast<std::size_t>(index)].c_str();
}

const char* TAVtable_map_lookup(const char* logical_name) {
  if (logical_name == nullptr) return nullptr;
  // A name given twice: its last line counts, as a later line in a file overrides an earlier one.
  for (std::size_t i = g_env.map_names.size(); i-- > 0;)
    if (g_env.map_names[i] == logical_name) return g_env.map_values[i].c_str();
  return logical_name;
}

std::uint32_t TAVread_table_map(const char* path, std::uint32_t* status) {
  std::uint32_t st = TAV_SUCCESS;
  clear_map();
  platform::FilePtr file = path ? platform::file_open(path, "r") : platform::FilePtr();
  if (!file) {
    st = TAV_FILE_OPEN_FAILED;
    TAVmsg_report(st, "%s", path ? path : "");
  } else {
    char buf[kMapLineBuffer];
    try {
      while (st == TAV_SUCCESS && platform::file_read_line(buf, sizeof buf, file.get()) != nullptr) {
        TAVmbs_trim(buf);
        const char* colon = TAVmbs_find_char(buf, ':');
        if (colon == nullptr) continue;
        std::string name(buf, static_cast<std::size_t>(colon - buf));
        std::string value(colon + 1);
        if (name.size() > static_cast<std::size_t>(kTavMapTextMax) ||
            value.size() > static_cast<std::size_t>(kTavMapTextMax)) {
          st = TAV_MAP_NOT_READ;
          TAVmsg_report(st, "");
          break;
        }
        g_env.map_names.push_back(std::move(name));
        g_env.map_values.push_back(std::move(value));
      }
    } catch (const std::bad_alloc&) {
      st = TAV_NO_MEMORY_LISTS;
      TAVmsg_report(st, "");
    }
    if (st == TAV_SUCCESS && platform::file_error(file.get())) {  // a map read only in part is not used
      st = TAV_MAP_NOT_READ;
      TAVmsg_report(st, "");
    }
    if (st != TAV_SUCCESS) clear_map();
  }
  if (status != nullptr) *status = st;
  return st;
}

std::int32_t TAVget_app_product() { return g_env.app_product; }
void TAVset_app_product(std::int32_t number) { g_env.app_product = number; }

std::string TAVsignal_name(int number) {
  if (number < 0 || number > kMaxSignal) return message_or(TAV_UNKNOWN_NAME, " (Unknown) ");
  return build_signal_names()[static_cast<std::size_t>(number)];
}
