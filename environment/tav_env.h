// Start-up and termination of every tool: locale, unbuffered console streams,
// signals routed to termination, the TAV message files, the product and
// project definitions and the project's table-name map; at the end the exit
// functions, the pending messages and the release of the message files.
//
// Single-threaded; the only asynchronous entry is a termination signal, whose
// handler only records it (TAVpending_signal); the program ends the run
// through TAVend_for_signal at its next step, which runs TAVterminate with the
// signal's number.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Slot width of a message-file path handed to TAVinit.
inline constexpr int kTavMsgFileSlot = 128;

// Prepares the process once; later calls return TAV_SUCCESS at once until
// TAVterminate has run. Each message file is opened through the message-file
// service (kept open and released at termination, or already open and left
// alone); files opened by an attempt that stopped stay listed, so they are
// released at termination too. Then tav.prd is loaded and, when TAVPRJFILE or ACTIVEPROJECT is set,
// the project definition and the table-name map are read.
// Failures: TAV_LOCALE_FAILED, TAV_MSGFILE_INIT_FAILED, TAV_PRODUCTS_NOT_LOADED,
// TAV_SINGLE_SCHEMA_PROJECT (environment left uninitialised, so a later call
// tries again), TAV_NO_MESSAGE_TEXT; TAV_NO_PROJECT_SCHEMA, TAV_NO_PROJECT_ENV,
// TAV_PROJECT_NOT_LOADED and TAV_MAP_NOT_READ leave the environment
// initialised, and the caller stops on them.
std::uint32_t TAVinit(const char (*msg_files)[kTavMsgFileSlot], int count, std::uint32_t* status);
// The same with paths of any length.
std::uint32_t TAVinit(const std::vector<std::string>& msg_files, std::uint32_t* status);

// True between a TAVinit that prepared the project environment and TAVterminate.
bool TAVis_initialised();

// Takes the process down: runs the exit functions (last registered first),
// writes the pending messages (standard error in display mode 1, error log
// otherwise), releases the message files and writes what that added. After a
// TAVinit, a negative code is reported with TAV_TERMINATED_NEGATIVE and a code
// from 1 to 22 with TAV_TERMINATED_BY_SIGNAL. A code from 1 to 22 (a signal
// number) ends the process with that exit status; any other code is returned.
std::int32_t TAVterminate(std::int32_t code);

// TAVterminate's steps without its exit: the code is returned whatever it is,
// a signal number included, for a program whose one end of a run hands it to
// the process exit itself.
std::int32_t TAVterminate_returning(std::int32_t code);

using TAVexit_func = void (*)();

// The number of the termination signal received since TAVinit, or 0. A
// program asks between the steps of its work and, when one came, rolls back
// what it has not committed and calls TAVend_for_signal.
int TAVpending_signal();

// When a termination signal has come: TAVterminate with its number, which
// reports it, closes the schema, writes the pending messages and ends the
// process with the signal number as exit status. Otherwise nothing.
void TAVend_for_signal();

// Adds fn to the functions TAVterminate runs, unless it is already there.
// Out of memory: TAV_NO_MEMORY_LISTS (reported) and the list is emptied.
std::uint32_t TAVadd_exit_func(TAVexit_func fn, std::uint32_t* status);

// The message display mode (1: standard error, 2: error log and message boxes).
// Failures: TAV_MSG_DISP_SET_FAILED / TAV_MSG_DISP_GET_FAILED, reported.
std::uint32_t TAVset_msg_disp(int mode, std::uint32_t* status);
std::uint32_t TAVget_msg_disp(int* mode, std::uint32_t* status);

// The project's table-name map (logical name -> table name in the project's
// database), read by TAVinit from the project directory; empty without a map file.
// Each line "name:value" (trimmed; the value is everything after the first
// colon); lines without a colon are skipped. Names and values are at most
// kTavMapTextMax bytes: a longer one makes the whole map unreadable
// (TAV_MAP_NOT_READ), because a cut table name would point at another table.
inline constexpr int kTavMapTextMax = 32;
int TAVtable_map_count();
const char* TAVtable_map_name(int index);   // null outside 0..count-1
const char* TAVtable_map_value(int index);  // null outside 0..count-1
// The value mapped to logical_name (exact match; of a name given more than
// once, the last), or logical_name itself.
const char* TAVtable_map_lookup(const char* logical_name);

// Reads a map file into the process-wide map (replacing it); on failure the
// map is empty. TAV_FILE_OPEN_FAILED (path), TAV_NO_MEMORY_LISTS, or
// TAV_MAP_NOT_READ for an over-long name or value; each reported.
std::uint32_t TAVread_table_map(const char* path, std::uint32_t* status);

// The product number of the running application; 1 unless changed. Projects
// whose schema and admin schema are the same are refused unless it is 943.
inline constexpr std::int32_t kTavSingleSchemaProduct = 943;
std::int32_t TAVget_app_product();
void TAVset_app_product(std::int32_t number);

// Name of a signal number 0..22 as TAVterminate reports it: the message text,
// else a fixed name ("SIGINT", ...), else the unknown-signal text or
// " (Unknown) ". Numbers outside 0..22 give the unknown text.
std::string TAVsignal_name(int number);
