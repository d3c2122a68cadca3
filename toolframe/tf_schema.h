// What the three console programs do alike with TAV and their schema: the
// completion file with its note when it cannot be opened, the start of TAV
// from a TESSERA directory, opening the schema of a "schema[.password]"
// argument, and the run's one transaction (a load or a translation is all or
// nothing: it begins before the first change and commits at its end; every
// other end of the run rolls it back).
//
// Single-threaded; the transaction state is process-wide.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Opens the completion file (GUI mode). When it cannot be opened, the note
// "Unable to open status file" goes to the error and log files and the run
// goes on without it. True when the file is open.
bool TF_open_completion_noted();

// The line printed after "Please keyin  tav -u -p <project_path>" when TAV
// does not start: tav itself is not part of these tools, so it says what to
// do with the ones that are.
inline constexpr const char* kTF_tav_init_hint =
    " (tav is not part of these tools: the run's error messages name the cause; 'tavproject\n"
    " show <project_path>' reads the project as the tools do, and the TESSERA directory's\n"
    " config folder must hold tav_msg.msg, tavdpmsg.msg and tav.prd)\n";

// "schema" of "schema[.password]": the form shown in messages.
std::string TF_schema_name(const std::string& schema_arg);

// Puts TAVPRD (the TESSERA directory's config/tav.prd) and, when given,
// TAVTMP into the environment and starts TAV with the directory's two message
// files. Returns TAVinit's status.
std::uint32_t TF_start_tav(const std::string& tessera, const std::optional<std::string>& tavtmp);

// Opens the schema of "schema[.password]" with its catalogs and work lists
// (without ".password" in the text, the password is SCHEMAPWD's when set);
// with work_lists_in_admin_schema the work lists are read in the admin schema.
// Returns TAVinit_schema's status.
std::uint32_t TF_open_schema(const std::string& schema_arg, bool work_lists_in_admin_schema);

// The run's transaction. Begin: BEGIN IMMEDIATE (one writer per schema; waits
// for another up to the client's busy timeout). Commit: COMMIT. Both give the
// database status (TAV_SUCCESS when it worked). Rollback: ROLLBACK when one is
// open (failures ignored: closing the session rolls back too).
std::uint32_t TF_begin_transaction();
std::uint32_t TF_commit_transaction();
void TF_rollback_transaction();
bool TF_in_transaction();

// True when a termination signal has asked the run to end. The programs ask
// between the steps of their work (between elements, features, before a
// commit) and then end with TF_end_for_signal.
bool TF_signalled();

// Ends a run that a termination signal asked to end: the transaction rolled
// back, the progress line ended, the log and completion files closed, then
// the termination steps with the signal's number (reported, the schema
// closed, the pending messages written). Returns the signal's number, the
// run's exit code (0 when no signal had come); the process is not ended here.
int TF_end_for_signal();
