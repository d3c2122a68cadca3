// The message-file service i9xmsg2: five entries, bound by export ordinal on
// Windows (initialise 12, release 5, compose 8, raw text 13, text reference
// 15) and by name elsewhere. The names below are only how C++ calls them.
//
// Results: an entry succeeded when the low bit of its result is set, except
// initialise and release, whose results are exact values.
#pragma once

#include <cstdint>

extern "C" {

// Opens a message file. 1: opened, release it at the end; 11: already open in
// this process, usable, not to be released; anything else: failure
// (XMSG_INIT_NO_FILE, XMSG_INIT_SYNTAX; XMSGlast_error says why and where).
int XMSGinitialise(const char* path, int mode);

// 1: released; anything else: the file was not open.
int XMSGrelease(const char* path);

// Writes the message's text with the arguments put in. arg_format is null or
// a run of "%s" (or %d, %u), one per argument that follows; a null string
// argument counts as empty. String arguments come with every backslash
// doubled; the text shows them single. The buffer must hold the text (at most
// XMSG_MAX_TEXT bytes) plus the arguments plus the terminating NUL.
unsigned XMSGcompose(char* buffer, std::uint32_t code, const char* arg_format, ...);

// Writes the message's text with its argument markers left empty into a buffer
// of at least XMSG_MAX_TEXT + 1 bytes. The extra arguments are ignored.
unsigned XMSGraw_text(char* buffer, std::uint32_t code, int, int, int, int);

// Points *text at the message's stored text (kept by the service until its
// file is released) and sets *length to its length.
unsigned XMSGtext_ref(const char** text, int* length, std::uint32_t code);

// The reason for the last failure of XMSGinitialise ("file:line: what"), kept
// by the service. Exported by name only.
const char* XMSGlast_error();

}

inline constexpr int XMSG_INIT_OPENED = 1;
inline constexpr int XMSG_INIT_ALREADY = 11;
inline constexpr int XMSG_INIT_NO_FILE = 2;
inline constexpr int XMSG_INIT_SYNTAX = 4;
inline constexpr int XMSG_RELEASED = 1;

// Longest message text a file may hold; longer texts are refused when the file
// is loaded, so callers' fixed buffers always suffice.
inline constexpr int XMSG_MAX_TEXT = 4000;
