/*
 * Wraps the tool frame and the TAV start-up calls for callers that hold a TESSERA directory and a
 * "schema[.password]" argument. TR_start_tav prepares the environment and TR_open_schema the text
 * buffer before each hands over to TAV and returns its status unchanged.
 */
#include "translators/frame/tr_common.h"

#include <algorithm>
#include <vector>

#include "database/tav_catalog.h"
#include "report/tav_codes.h"
#include "database/tav_schema.h"
#include "environment/tav_env.h"
#include "environment/tav_prj.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "toolframe/toolframe.h"

void TR_open_completion() {
  if (!g_tf.gui || TF_open_completion()) return;
  const std::string note = "\n ERROR: Unable to open status file.  Continuing ...\n";
  TF_write_error_file(note);
  TF_write_log(note);
}

std::string TR_schema_name(const std::string& schema_arg) { return schema_arg.substr(0, schema_arg.find('.')); }

std::uint32_t TR_start_tav(const std::string& tessera, const std::optional<std::string>& tavtmp) {
  const std::string config = platform::join_path(tessera, "config");
  // The variables are set before TAVinit so that they are in place when it runs; without tavtmp,
  // an existing TAVTMP stays as it is.
  platform::set_env("TAVPRD", platform::join_path(config, "tav.prd"));
  if (tavtmp) platform::set_env("TAVTMP", *tavtmp);
  std::vector<std::string> files = {platform::join_path(config, "tav_msg.msg"),
                                    platform::join_path(config, "tavdpmsg.msg")};
  std::uint32_t st = TAV_SUCCESS;
  return TAVinit(files, &st);
}

std::uint32_t TR_open_schema(const std::string& schema_arg) {
  TAVset_work_reads_in_admin_schema(true);
  // The session cuts the text at its full stop; the buffer holds a project's
  // schema name too.
  std::vector<char> text(schema_arg.begin(), schema_arg.end());
  // One byte beyond the longer of the argument and kTavSchemaNameMax, filled with zeros, so the
  // text stays terminated at either length.
  text.resize(std::max<std::size_t>(text.size(), kTavSchemaNameMax) + 1, '\0');
  std::uint32_t st = TAV_SUCCESS;
  return TAVinit_schema(kTavSchemaLoadCatalogs | kTavSchemaLoadWorkLists, text.data(), text.size(), &st);
}
