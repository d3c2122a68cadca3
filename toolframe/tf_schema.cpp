/*
 * Brings a run from the start of TAV through an open schema to the end of its one transaction,
 * over calls that return TAV's own status. A successful begin sets a single process-wide flag, and
 * a successful commit or a rollback clears it, so a rollback may be called on any way out of a
 * run. The ending for a termination signal joins that rollback with the closing of the frame's
 * files.
 */
#include "toolframe/tf_schema.h"

#include <algorithm>
#include <vector>

#include "database/tav_catalog.h"
#include "database/tav_schema.h"
#include "database/tav_sql.h"
#include "environment/tav_env.h"
#include "environment/tav_prj.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "report/tav_codes.h"
#include "toolframe/toolframe.h"
#include "toolframe/tf_frame.h"

namespace {
bool g_in_transaction = false;
}  // namespace

bool TF_open_completion_noted() {
  if (TF_open_completion()) return true;
  if (!g_tf.gui) return false;
  const std::string note = "\n ERROR: Unable to open status file.  Continuing ...\n";
  TF_write_error_file(note);
  TF_write_log(note);
  return false;
}

// Without a full stop, find gives npos and substr keeps the whole text: "ABC.pw" and "ABC" both
// give "ABC".
std::string TF_schema_name(const std::string& schema_arg) { return schema_arg.substr(0, schema_arg.find('.')); }

std::uint32_t TF_start_tav(const std::string& tessera, const std::optional<std::string>& tavtmp) {
  const std::string config = platform::join_path(tessera, "config");
  platform::set_env("TAVPRD", platform::join_path(config, "tav.prd"));
  if (tavtmp) platform::set_env("TAVTMP", *tavtmp);
  std::vector<std::string> files = {platform::join_path(config, "tav_msg.msg"),
                                    platform::join_path(config, "tavdpmsg.msg")};
  std::uint32_t st = TAV_SUCCESS;
  return TAVinit(files, &st);
}

std::uint32_t TF_open_schema(const std::string& schema_arg, bool work_lists_in_admin_schema) {
  TAVset_work_reads_in_admin_schema(work_lists_in_admin_schema);
  // A schema given without its password takes it from SCHEMAPWD, so that no
  // password need stand on a command line or in a job file others can read.
  std::string with_password = schema_arg;
  // Any full stop counts as a password given, so "ABC." is passed on as it stands and SCHEMAPWD is
  // not consulted.
  if (!schema_arg.empty() && schema_arg.find('.') == std::string::npos) {
    if (auto pwd = platform::get_env("SCHEMAPWD"); pwd && !pwd->empty()) with_password += "." + *pwd;
  }
  // The session cuts the text at its full stop and may put a project's
  // schema name in its place: the buffer holds the longer of the two.
  std::vector<char> text(with_password.begin(), with_password.end());
  // The extra byte keeps the text null-terminated even when it is longer than kTavSchemaNameMax.
  text.resize(std::max<std::size_t>(text.size(), kTavSchemaNameMax) + 1, '\0');
  std::uint32_t st = TAV_SUCCESS;
  return TAVinit_schema(kTavSchemaLoadCatalogs | kTavSchemaLoadWorkLists, text.data(), text.size(), &st);
}

std::uint32_t TF_begin_transaction() {
  std::uint32_t st = TAV_SUCCESS;
  const std::uint32_t status = TAVsql_exec("begin immediate", &st);
  g_in_transaction = status == TAV_SUCCESS;
  return status;
}

std::uint32_t TF_commit_transaction() {
  std::uint32_t st = TAV_SUCCESS;
  const std::uint32_t status = TAVsql_exec("commit", &st);
  // A failed commit leaves the flag set, so that a later rollback is still sent.
  if (status == TAV_SUCCESS) g_in_transaction = false;
  return status;
}

void TF_rollback_transaction() {
  if (!g_in_transaction) return;
  // Cleared before the statement runs, so a second call on the same way out, such as the one in
  // TF_finish, does nothing.
  g_in_transaction = false;
  std::uint32_t st = TAV_SUCCESS;
  TAVsql_exec("rollback", &st);
}

bool TF_in_transaction() { return g_in_transaction; }

bool TF_signalled() { return TAVpending_signal() != 0; }

int TF_end_for_signal() {
  const int signal_number = TAVpending_signal();
  TF_rollback_transaction();
  TF_live_end();
  TF_close_log();
  TF_close_completion();
  if (signal_number != 0) TAVterminate_returning(signal_number);
  return signal_number;
}
