// The second phase of the setup: column names, the project environment, TAV,
// the schema, the load's transaction with the catalog list and feature list,
// the feature table and attribute files, and output file 0.
#include "loader/bl_init.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "database/tav_catalog.h"
#include "database/tav_rows.h"
#include "report/tav_codes.h"
#include "report/tav_msg.h"
#include "database/tav_schema.h"
#include "environment/tav_env.h"
#include "ftable/ftable.h"
#include "ftable/ktab.h"
#include "loader/bl_earlier.h"
#include "loader/bl_output.h"
#include "loader/bl_report.h"
#include "loader/bl_journal.h"
#include "loader/bl_lists.h"
#include "loader/bl_state.h"
#include "platform/env.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "toolframe/tf_schema.h"

using platform::format;

namespace {

std::string config_file(const std::string& name) {
  return platform::join_path(platform::join_path(g_bl_job.tessera_dir, "config"), name);
}

// "End with a code": the message along its route, then (at the end) the
// pending messages to the error log, the termination clean-up with the
// status, and the exit code.
BL_outcome end_with(BL_route route, const std::string& text, int code, uint32_t status) {
  if (!text.empty()) BL_msg(route, text);
  return BL_outcome::end(code, TF_CLEANUP_ALL, static_cast<int32_t>(status));
}

// Ends with the code after the termination clean-up alone.
BL_outcome terminate_with(int code, int32_t status) {
  return BL_outcome::end(code, TF_CLEANUP_TERMINATE, status);
}

// The first of the names that is not a plain SQL identifier, or null.
const std::string* first_unplain(std::initializer_list<const std::string*> names) {
  for (const std::string* n : names)
    if (!TAVsql_is_identifier(*n)) return n;
  return nullptr;
}

BL_outcome BL_init() {
  BL_msg(BL_route::progress, "\n Initializing design file....\n");
  BL_msg(BL_route::progress, "\n Opening feature table.....\n");
  const int ft = FT_open(g_bl_job.feature_table, "rb");
  if (ft != FT_OK) {
    BL_msg(BL_route::notice, "Error: Cannot Open Feature Table\n");
    BL_error(ft, "FT_open");
    return BL_outcome::report(BL_ST_FEATURE_TABLE_OPEN);
  }
  if (g_bl_job.attribute_base != "0") {
    BL_msg(BL_route::progress, "\n Opening attribute file.....\n");
    const int kt = KTABopen_att_tables(g_bl_job.attribute_base);
    if (kt != 0) {
      BL_msg(BL_route::notice, format("\nError: Cannot Open Attribute table <%s>\n", g_bl_job.attribute_base.c_str()));
      BL_error(kt, "KTABopen_att_tables");
      return BL_outcome::report(BL_ST_ATTR_FILES_OPEN);
    }
  }
  std::string path;
  const BL_outcome made = BL_make_dgn_name(path, 0);
  if (!made.goes_on()) return made;
  g_bl.outputs.push_back({path, BL_temp_path(path), 0, {}});
  g_bl.output_by_category[0] = 0;
  return BL_outcome::go_on();
}

}  // namespace

void BL_read_column_names(const std::string& path) {
  std::vector<std::string> tokens;
  if (!platform::read_tokens(path, 5, tokens)) return;
  tokens.resize(5);
  g_bl.col_nextocc = tokens[0];
  g_bl.col_tablename = tokens[1];
  g_bl.col_mslink = tokens[2];
  g_bl.col_entitynum = tokens[3];
  g_bl.col_fcode = tokens[4];
}

BL_outcome BL_setup_second_phase() {
  BL_reset_state();
  BL_read_column_names(config_file("bulkload.col"));

  const std::string& schema = g_bl_job.schema;
  g_bl.schema_display = TF_schema_name(schema);

  platform::set_env("ACTIVEPROJECT", g_bl_job.project_dir);

  if (TF_open_completion_noted()) TF_phase("Initializing TAV...", 0);
  uint32_t st = 0;
  TAVset_msg_disp(TF_gui() ? 2 : 1, &st);

  const uint32_t init_status = TF_start_tav(g_bl_job.tessera_dir, TF_status_dir());
  // What start-up left pending is discarded when it worked; when it failed,
  // it is the cause (a password too long, a project that cannot be read) and
  // is written out.
  if (init_status == TAV_SUCCESS) TAVmsg_clear();
  TAVmsg_flush_console(&st);
  if (init_status == TAV_NOT_DELIVERED)
    return end_with(BL_route::silent_fatal, "\n ERROR: TAV not delivered\n", 8, init_status);
  if (init_status != TAV_SUCCESS) {
    BL_msg(BL_route::plain, format("\n ERROR: error from TAVinit, sts= %x\n", init_status));
    return end_with(BL_route::fatal, std::string("\n Please keyin  tav -u -p <project_path>\n") + kTF_tav_init_hint, 6,
                    init_status);
  }

  // The project's names of mscatalog and of the feature catalog.
  for (const auto& [logical, target, code] :
       {std::tuple{"mscatalog", &g_bl.mscatalog_table, 19}, std::tuple{"feature", &g_bl.feature_table, 20}}) {
    char name[kTavNameSize] = {};
    uint32_t status = TAV_SUCCESS;
    TAVtable_name(logical, name, sizeof name, &status);
    if (status != TAV_SUCCESS || name[0] == '\0')
      return end_with(BL_route::silent_fatal,
                      format("\n ERROR: error getting table name for %s, sts= %d\n", logical, status), code, status);
    *target = name;
    if (!TAVsql_is_identifier(*target))
      return end_with(BL_route::silent_fatal,
                      format("\n ERROR: the project's table name '%s' for %s is not a plain name\n", name, logical),
                      code, TAV_SUCCESS);
  }

  // The load's place among the project's loads: its input's lock, its prefix.
  if (const BL_outcome claimed = BL_claim_prefix(); !claimed.goes_on()) return claimed;

  // An earlier load of this input in the project: ask first (console mode).
  if (!g_bl_job.unload && !TF_gui() && platform::file_exists(BL_output_path(0))) {
    TF_print("\n Output Files exist in project directory, You may be overwriting previous \n"
             " bulk loads operations! \n\nDo you wish to continue [N|Y] ? ");
    const int answer = std::getchar();
    // A signal at the question ends the wait for an answer.
    if (TF_signalled()) return BL_outcome::signalled();
    if (answer != 'y' && answer != 'Y') {
      TF_print("\n Nothing was loaded: the earlier load's output files are left as they are.\n");
      return BL_outcome::end(25);
    }
  }

  if (TF_gui()) {
    TF_write_log(format("\n Opening schema   -%s- ...\n", g_bl.schema_display.c_str()));
    TF_phase("Initializing Schema...", 0);
  }
  TF_print(format("\n Opening schema  -%s- ...\n", g_bl.schema_display.c_str()));

  const uint32_t schema_status = TF_open_schema(schema, false);
  if (schema_status == TAV_CATALOG_LOAD_FAILED)
    return end_with(BL_route::fatal, "ERROR: Unable to load MSCATALOG, have you \"Defined Project Schema\"\n", 9,
                    schema_status);
  if (schema_status == TAV_SCHEMA_INVALID)
    return end_with(BL_route::fatal, format("\n ERROR: error schema [%s] is invalid", g_bl.schema_display.c_str()),
                    21, schema_status);
  if (schema_status != TAV_SUCCESS)
    return end_with(BL_route::fatal, format("\n ERROR: error from TAVinit_schema, sts= %d\n", schema_status), 10,
                    schema_status);

  // Column names reach the statements below: each must be a plain name.
  if (const std::string* bad = first_unplain({&g_bl.col_nextocc, &g_bl.col_tablename, &g_bl.col_mslink,
                                               &g_bl.col_entitynum, &g_bl.col_fcode})) {
    BL_msg(BL_route::error, format("\n ERROR: column name '%s' of %s is not a plain name\n", bad->c_str(),
                                   config_file("bulkload.col").c_str()));
    return terminate_with(28, 0);
  }

  // One load, one transaction: the catalog rows are locked before they are read.
  const uint32_t begun = TF_begin_transaction();
  if (begun != TAV_SUCCESS) {
    BL_msg(BL_route::error,
           format("\n ERROR: Error starting the load in the project database (busy with another load?), "
                  "status= %d\n",
                  begun));
    return terminate_with(28, 0);
  }
  const int16_t catalog = BL_get_mscatalog();
  if (catalog != 0) return terminate_with(28, catalog > 0 ? catalog : 0);
  // An earlier load killed while its files were switched into place: finish
  // or undo that switch first, inside this load's transaction.
  if (BL_recover_journals() != 0) return terminate_with(BL_ST_STORE_WRITE, 0);
  // Temporary files of loads that were killed, before this load makes its own.
  if (BL_hold_live_lock() != 0) return terminate_with(BL_ST_STORE_WRITE, 0);
  BL_sweep_leftovers();
  // A reload takes the rows of the earlier load of its input out first, in
  // this transaction; an unload does only that.
  if (g_bl_job.unload || BL_earlier_load_exists())
    if (const BL_outcome out = BL_take_out_earlier_load(g_bl_job.unload); !out.goes_on()) return out;
  if (g_bl_job.unload) return BL_outcome::go_on();

  uint32_t feature_status = 0;
  const int features = BL_get_attr_tbls(feature_status);
  if (features != 0) return terminate_with(features, static_cast<int32_t>(feature_status));

  const BL_outcome init = BL_init();
  if (init.kind == BL_outcome::Kind::report) BL_error(init.code, "BL_init");
  return init;
}
