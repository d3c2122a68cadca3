/*
 * Locates the TESSERA directory by its message file and starts TAV on a project. TAV is told the
 * project through environment variables, so these are set before TAVinit, and the schema is opened
 * after it. The first failing step writes the pending messages and ends the start.
 */
#include "tools/project_open.h"

#include <cstdint>
#include <vector>

#include "database/tav_schema.h"
#include "environment/tav_env.h"
#include "environment/tav_prj.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "report/tav_codes.h"
#include "report/tav_msg.h"

namespace tavtool {

// Cuts at the last separator of either kind, so "a/b/" gives "a/b", not "a".
std::string parent_of(const std::string& p) {
  const std::size_t cut = p.find_last_of("/\\");
  if (cut == std::string::npos) return ".";
  if (cut == 0) return p.substr(0, 1);
  return p.substr(0, cut);
}

std::string find_tessera(const std::string& given) {
  const std::string dir = given.empty() ? parent_of(platform::self_exe_dir()) : platform::absolute_path(given);
  if (!platform::file_exists(platform::join_path(platform::join_path(dir, "config"), "tav_msg.msg"))) return {};
  return dir;
}

bool open_project(const std::string& tessera, const std::string& project_dir, std::string& error) {
  const std::string config = platform::join_path(tessera, "config");
  platform::set_env("TAVPRD", platform::join_path(config, "tav.prd"));
  // Removed so that a value inherited from the calling shell does not reach TAVinit beside
  // ACTIVEPROJECT.
  platform::unset_env("TAVPRJFILE");
  platform::set_env("ACTIVEPROJECT", project_dir);
  std::uint32_t st = TAV_SUCCESS;
  TAVinit({platform::join_path(config, "tav_msg.msg"), platform::join_path(config, "tavdpmsg.msg")}, &st);
  if (st != TAV_SUCCESS) {
    TAVmsg_flush_console(&st);
    error = "cannot load the project " + project_dir + " (its definition file " + project_dir + ".prj)";
    return false;
  }
  // One char more than the longest name, for the terminator.
  std::vector<char> schema(kTavSchemaNameMax + 1, '\0');
  if (TAVinit_schema(kTavSchemaLoadCatalogs, schema.data(), schema.size(), &st) != TAV_SUCCESS) {
    TAVmsg_flush_console(&st);
    error = std::string("cannot open the project's schema ") + TAVprj_def.schema;
    return false;
  }
  return true;
}

}  // namespace tavtool
