#include "loader/bl_job.h"

BL_job g_bl_job;

void BL_reset_job() {
  if (g_bl_job.log_file != nullptr) std::fclose(g_bl_job.log_file);
  if (g_bl_job.comp_file != nullptr) std::fclose(g_bl_job.comp_file);
  g_bl_job = BL_job{};
}
