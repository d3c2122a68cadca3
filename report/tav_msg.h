// Message reporting: status codes turned into texts through the message-file
// service, the pending-message stack, the error log, paged message boxes,
// the message display mode and the SQL trace.
//
// Argument formats list one conversion per argument: %C wide character,
// %S wide string, %c character, %d 32-bit signed, %f double, %s string,
// %u 32-bit unsigned, %x 32-bit unsigned shown as 0x%08x. Any other letter is
// an invalid format (TAV_BAD_ARG_FORMAT). Null or "" means no arguments; at
// most 10 arguments. A converted argument longer than 300 bytes is pushed as
// a message of its own and replaced in the text by TAV_ARG_TOO_LONG's text.
//
// The pending messages are a stack of at most 511 lines; when it is full the
// oldest line is dropped. A report pushes its lines so that its first line
// ends on top: reading from the top gives the newest message first, each
// message's lines in their own order.
//
// Text that may hold a statement making a schema the default schema has the
// password masked before it reaches the stack, standard error, the error log
// or the trace.
//
// Single-threaded, process-wide state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Formats the code's text and pushes it. Returns the formatting status
// (TAV_SUCCESS, TAV_CHAR_NOT_CONVERTED, TAV_BAD_ARG_FORMAT, TAV_NO_MEMORY or
// TAV_CODE_NOT_FOUND), not the reported code; on failure an explanation is
// pushed instead.
std::uint32_t TAVmsg_report(std::uint32_t code, const char* arg_format, ...);

// The formatted text as a new string released with TAVfree, or null after an
// explanation has been pushed.
char* TAVmsg_text(std::uint32_t code, const char* arg_format, ...);

// The formatted text in out, or false when it cannot be had. Unlike
// TAVmsg_text it pushes no explanation, for callers that have a text of their
// own to fall back on (titles, signal names, the complaint about a message
// file that cannot be opened).
bool TAVmsg_lookup(std::uint32_t code, std::string& out, const char* arg_format, ...);

// Writes the formatted text (or its explanation) and a newline to standard
// error at once; returns the formatting status.
std::uint32_t TAVmsg_print(std::uint32_t code, const char* arg_format, ...);

// Pushes the lines of a ready text (one newline at its very end is ignored;
// empty lines count). Returns the number of pending lines, 0 on failure.
int TAVmsg_push(const char* text);

// Discards every pending message.
void TAVmsg_clear();

// Number of pending lines.
int TAVmsg_count();

// The newest line, left in place; empty when nothing is pending. Valid until
// the stack changes.
const char* TAVmsg_top();

// Copies the newest line into buffer (at most size - 1 bytes, cut on a whole
// character, always terminated; empty when nothing is pending), removes it
// and returns the number of lines left.
int TAVmsg_pop(char* buffer, std::size_t size);

// Writes and removes every pending line, newest first, each followed by a
// newline, on standard error.
std::uint32_t TAVmsg_flush_console(std::uint32_t* status);

// Writes every pending message to <TAVTMP>/error.log (replacing it) and shows
// it in paged message boxes; the title is TAV_LOG_TITLE for termination codes
// 0 and 2, else TAV_LOG_TITLE_FAILURE. When neither the log nor a box can take
// the text (TAVTMP unset), it goes to standard error so nothing is lost.
// With TAVTMP set, a log that cannot be created or fully written gives
// TAV_ERROR_LOG_NOT_WRITTEN (the boxes say so too) unless the boxes failed.
std::uint32_t TAVmsg_flush_log(std::int32_t termination_code, std::uint32_t* status);

// What TAVmsg_box shows around a text.
struct TAVmsg_box_rec {
  std::string title;  // empty: "Message"
  // true: TAVTMP must be set and the cut-line note names the error log;
  // false: the translators' form, which needs no TAVTMP and whose note has no
  // argument.
  bool log_note = true;
};

// Shows a text in message boxes of at most 29 lines a page. Lines longer than
// 500 bytes are cut (on a whole character) under a note, once per page. A full
// page with more to come ends with TAV_PAGE_PROMPT and asks Yes/No; Yes goes
// on, anything else ends the display. The last page has an OK button.
std::uint32_t TAVmsg_box(const TAVmsg_box_rec* rec, const char* text, std::uint32_t* status);

// The message display mode (1: standard error, 2: error log and boxes;
// initially 1). Operation 1 stores the mode at *mode, operation 2 sets it from
// *mode (which must be 1 or 2).
inline constexpr int TAV_MSG_DISP_GET = 1;
inline constexpr int TAV_MSG_DISP_SET = 2;
std::uint32_t TAVmsg_disp_func_mgr(int operation, int* mode, std::uint32_t* status);

// Appends "statement;\n" to the file named by TAVSQL (read at the first call)
// with any schema password masked. Without TAVSQL it does nothing.
// When the file cannot be opened or written, the trace goes off for the rest
// of the run: TAV_FILE_OPEN_FAILED is reported with the path and
// TAV_TRACE_OFF printed on standard error, both once; this and every later
// call return TAV_FILE_OPEN_FAILED and write nothing. Callers run their
// statement all the same.
std::uint32_t TAVsql_trace(const char* statement, std::uint32_t* status);

// Whether TAVsql_trace writes statements: TAVSQL names a file and the trace
// has not gone off.
bool TAVsql_trace_wanted();

// The text with the password of every "default schema name.password" masked:
// each character from the full stop to the end of that line becomes '*'.
std::string TAVmask_schema_password(const std::string& text);

// For tests: forget the trace path so the next TAVsql_trace reads TAVSQL again.
void TAVsql_trace_reset();
