// Multibyte text in the user's locale: conversions to and from wide
// characters, comparison, search, trimming and cutting that never split a
// character, and the canonical form of directory paths.
//
// Every text is a NUL-terminated multibyte string of the current character-type
// locale (TAVinit sets it to the user's). Wide text is wchar_t (16 bits on
// Windows, 32 elsewhere). New strings come from TAVcalloc; release them with
// TAVfree. Pointers returned into a caller's text point at the first byte of
// the character found. Matching is exact and case-sensitive.
//
// The comparison, search and trim helpers convert without reporting, so a
// text they cannot convert leaves no pending message behind (and any earlier
// pending messages stay where they are).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>

// Wide copy of text into *out. Null text or out: TAV_NULL_TO_WIDE; out of
// memory or a text that is not valid in the locale: TAV_NO_MEMORY or
// TAV_NULL_TO_WIDE; each reported. *out is null on failure.
std::uint32_t TAVmbs_to_wcs_alloc(const char* text, wchar_t** out, std::uint32_t* status);

// Multibyte copy of wide text into *out. Null arguments or a character the
// locale cannot write: TAV_NULL_FROM_WIDE; out of memory: TAV_NO_MEMORY;
// each reported. *out is null on failure.
std::uint32_t TAVwcs_to_mbs_alloc(const wchar_t* text, char** out, std::uint32_t* status);

// Converts wide text into buffer (size bytes, always terminated; only whole
// characters that fit are written) and gives the number of bytes written.
// With a null buffer gives the number of bytes the whole text needs. -1 for a
// null text or a character the locale cannot write.
long TAVwcs_to_mbs(char* buffer, const wchar_t* text, std::size_t size);

// Converts text into buffer (size wide characters, always terminated) and
// gives the number of wide characters written. With a null buffer gives the
// byte length of the text, an upper bound of its wide length. -1 for a null
// text or an invalid sequence.
long TAVmbs_to_wcs(wchar_t* buffer, const char* text, std::size_t size);

// Converts the first character of text (looking at no more than limit bytes)
// and gives its byte length; 0 for the terminator; -1 for an invalid or
// incomplete sequence or null arguments.
int TAVmb_to_wc(wchar_t* out, const char* text, std::size_t limit);

// Writes the multibyte form of c (without terminator) into buffer, which must
// hold MB_LEN_MAX bytes, and gives its byte length; c == 0 writes an empty
// string and gives 0; -1 when the locale cannot write c.
int TAVwc_to_mb(char* buffer, wchar_t c);

// Compares two texts by wide character codes: 0 when equal, negative when a
// sorts first, positive otherwise. Both null: 0. A null or unconvertible a
// gives -1, otherwise an unconvertible b gives 1.
int TAVmbs_compare(const char* a, const char* b);

// Compares only the leading whole characters of each text that fit into n
// bytes (a character crossing byte n is left out). n == 0 or both null: 0.
int TAVmbs_compare_prefix(const char* a, const char* b, std::size_t n);

// First / last occurrence of the one-byte character c as a character of its
// own (a trail byte of a double-byte character never matches). Null when not
// there, for a null text, or when c is not a character of the locale; a
// search stops at the first invalid sequence.
char* TAVmbs_find_char(char* text, int c);
const char* TAVmbs_find_char(const char* text, int c);
char* TAVmbs_find_last_char(char* text, int c);
const char* TAVmbs_find_last_char(const char* text, int c);

// Removes white space (the locale's space class) at both ends, in place. A
// byte that does not start a valid character counts as text. Null text:
// TAV_NULL_TO_WIDE (not reported); otherwise TAV_SUCCESS.
std::uint32_t TAVmbs_trim(char* text);

// The first white-space-delimited word of text: its start, with its byte
// length in *length. Null (length 0) when text holds no word. An invalid
// sequence counts as a one-byte character of a word.
const char* TAVmbs_word(const char* text, std::size_t* length);

// Cuts text to at most n bytes without splitting a character; an invalid
// sequence cuts the text where it begins; n < 1 gives the empty text. Null
// text: TAV_NULL_TO_WIDE (not reported).
std::uint32_t TAVmbs_truncate(char* text, long n, std::uint32_t* status);

// Canonical form of a directory path:
//  - a leading double separator (network path) is kept;
//  - %NAME%, $(NAME) and $NAME (letters, digits, "_") are replaced by the
//    variable's value, itself put into canonical form, when the variable is set
//    and not empty, and otherwise kept exactly as written;
//  - white space is dropped; "/" and "\" both separate, and a run of
//    separators becomes one, also where an expanded value ending in a
//    separator meets the text after it (a path that starts with a run keeps
//    two: the network form);
//  - Windows: lower case, backslash separators. POSIX: case kept (file names
//    are case-sensitive), "/" separators.
// Writes the result into out (out_size bytes, terminated) and returns out, or
// null on failure: a conversion failed (its status), variables refer to each
// other more than kTavMaxPathExpansion levels deep or the result does not fit
// (TAV_BAD_PROJECT_DIRECTORY with the input); each reported.
inline constexpr int kTavMaxPathExpansion = 32;
char* TAVnormalize_path(const char* path, char* out, std::size_t out_size, std::uint32_t* status);

// Binary search for name among count records sorted by name (TAVmbs_compare
// order); name_of(record) gives a record's name. Gives the index or -1.
template <class Record, class NameOf>
int TAVfind_by_name(const char* name, const Record* records, int count, NameOf name_of) {
  if (name == nullptr || records == nullptr) return -1;
  int lo = 0;
  int hi = count - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    int c = TAVmbs_compare(name, name_of(records[mid]));
    if (c == 0) return mid;
    if (c < 0) hi = mid - 1;
    else lo = mid + 1;
  }
  return -1;
}

// Order function matching TAVfind_by_name, for sorting records by name
// (std::sort(first, last, TAVname_order(name_of))).
template <class NameOf>
auto TAVname_order(NameOf name_of) {
  return [name_of](const auto& a, const auto& b) { return TAVmbs_compare(name_of(a), name_of(b)) < 0; };
}
