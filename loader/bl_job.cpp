/*
 * Defines the process's one job; resetting assigns a fresh BL_job, restoring its defaults.
 */
#include "loader/bl_job.h"

BL_job g_bl_job;

void BL_reset_job() { g_bl_job = BL_job{}; }
