/*
 * Converts, compares, searches and cuts multibyte strings by decoding them one character at a time
 * in the current locale, and rewrites directory paths into canonical form. Multibyte decoding goes
 * through char_length, which starts from a fresh conversion state on each call, so nothing carries
 * over between calls and a position in a text is simply a byte offset. For paths, the input
 * becomes wide text, Normalizer expands it recursively into one shared output, and the result is
 * converted back before the caller's buffer is touched. Results depend on the process locale and,
 * for paths, on the environment variables at the time of the call.
 */
#include "environment/tav_text.h"

#include <climits>
#include <cstring>
#include <cwctype>
#include <string>

#include "platform/env.h"
#include "platform/fs.h"
#include "report/tav_alloc.h"
#include "report/tav_codes.h"
#include "report/tav_msg.h"

namespace {

// Byte length of the character at text (at most limit bytes looked at):
// 0 for the terminator, -1 for an invalid or incomplete sequence.
int char_length(const char* text, std::size_t limit, wchar_t* wc) {
  if (limit == 0) return -1;
  std::mbstate_t state{};
  wchar_t dummy = 0;
  std::size_t n = std::mbrtowc(wc ? wc : &dummy, text, limit, &state);
  // mbrtowc signals its errors as the two largest size_t values, so they must be caught before the
  // cast to int. A character cut off by limit counts as invalid too, because no later call
  // supplies its remaining bytes.
  if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) return -1;
  return static_cast<int>(n);
}

// Whole conversion without reporting; false for an invalid sequence.
bool to_wide(const char* text, std::wstring& out) {
  out.clear();
  std::size_t len = std::strlen(text);
  const char* p = text;
  while (*p != '\0') {
    wchar_t wc = 0;
    int n = char_length(p, len - static_cast<std::size_t>(p - text), &wc);
    // On failure out keeps the characters converted so far, so callers must look at the result
    // before using it.
    if (n <= 0) return false;
    out.push_back(wc);
    p += n;
  }
  return true;
}

// Converts each wide character on its own with a new state. False means the locale cannot write
// one of them, and out then holds only the part before it.
bool to_multibyte(const std::wstring& text, std::string& out) {
  out.clear();
  char buf[MB_LEN_MAX];
  for (wchar_t wc : text) {
    std::mbstate_t state{};
    std::size_t n = std::wcrtomb(buf, wc, &state);
    if (n == static_cast<std::size_t>(-1)) return false;
    out.append(buf, n);
  }
  return true;
}

// Byte length of the leading whole characters of text that fit into n bytes;
// stops at an invalid sequence.
std::size_t whole_chars_within(const char* text, std::size_t n) {
  std::size_t len = std::strlen(text);
  std::size_t pos = 0;
  while (pos < len) {
    int c = char_length(text + pos, len - pos, nullptr);
    // The size test comes before pos moves, so a character that would cross n is left out whole.
    // With a one-byte character followed by two two-byte ones, n = 4 gives 3.
    if (c <= 0 || pos + static_cast<std::size_t>(c) > n) break;
    pos += static_cast<std::size_t>(c);
  }
  return pos;
}

bool all_ascii(const char* text) {
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p)
    if (*p >= 0x80) return false;
  return true;
}

// When one text is the beginning of the other, the shorter sorts first, which agrees with strcmp
// on the ASCII shortcut in TAVmbs_compare.
int compare_wide(const std::wstring& a, const std::wstring& b) {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Code order, not the signedness of wchar_t.
    auto ca = static_cast<std::uint32_t>(a[i]);
    auto cb = static_cast<std::uint32_t>(b[i]);
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Walks text character by character and calls visit(offset, wide char) for
// each; stops at the end or at the first invalid sequence.
template <class Visit>
void walk(const char* text, Visit visit) {
  std::size_t len = std::strlen(text);
  std::size_t pos = 0;
  while (pos < len) {
    wchar_t wc = 0;
    int c = char_length(text + pos, len - pos, &wc);
    // Ending quietly here means a visitor cannot tell an invalid sequence from the end of the
    // text; whatever it found before that point stands.
    if (c <= 0) return;
    if (!visit(pos, wc)) return;
    pos += static_cast<std::size_t>(c);
  }
}

bool wide_of_byte(int c, wchar_t& wc) {
  // btowc gives WEOF for a byte that is not a complete character by itself, such as the lead byte
  // of a longer one, so the searches refuse it instead of matching part of a character.
  std::wint_t w = std::btowc(c);
  if (w == WEOF) return false;
  wc = static_cast<wchar_t>(w);
  return true;
}

}  // namespace

std::uint32_t TAVmbs_to_wcs_alloc(const char* text, wchar_t** out, std::uint32_t* status) {
  std::uint32_t st = TAV_SUCCESS;
  if (out != nullptr) *out = nullptr;
  std::wstring wide;
  if (text == nullptr || out == nullptr || !to_wide(text, wide)) {
    st = TAV_NULL_TO_WIDE;
    TAVmsg_report(st, "");
  } else {
    auto* copy = static_cast<wchar_t*>(TAVcalloc(wide.size() + 1, sizeof(wchar_t)));
    if (copy == nullptr) {
      st = TAV_NO_MEMORY;
      TAVmsg_report(st, "");
    } else {
      // Only the characters are copied. The terminator is the extra element allocated above, so
      // this relies on TAVcalloc handing out zero-filled memory.
      std::wmemcpy(copy, wide.data(), wide.size());
      *out = copy;
    }
  }
  if (status != nullptr) *status = st;
  return st;
}

std::uint32_t TAVwcs_to_mbs_alloc(const wchar_t* text, char** out, std::uint32_t* status) {
  std::uint32_t st = TAV_SUCCESS;
  if (out != nullptr) *out = nullptr;
  std::string mb;
  if (text == nullptr || out == nullptr || !to_multibyte(text, mb)) {
    st = TAV_NULL_FROM_WIDE;
    TAVmsg_report(st, "");
  } else {
    auto* copy = static_cast<char*>(TAVcalloc(mb.size() + 1, 1));
    if (copy == nullptr) {
      st = TAV_NO_MEMORY;
      TAVmsg_report(st, "");
    } else {
      std::memcpy(copy, mb.data(), mb.size());
      *out = copy;
    }
  }
  if (status != nullptr) *status = st;
  return st;
}

long TAVwcs_to_mbs(char* buffer, const wchar_t* text, std::size_t size) {
  if (text == nullptr) return -1;
  std::string mb;
  // The whole text is converted before anything is written, so a character the locale cannot write
  // gives -1 with buffer untouched, even when it lies beyond the part that would fit.
  if (!to_multibyte(text, mb)) return -1;
  if (buffer == nullptr) return static_cast<long>(mb.size());
  if (size == 0) return 0;
  // Only whole characters that fit before the terminator.
  std::size_t used = 0;
  char one[MB_LEN_MAX];
  for (const wchar_t* p = text; *p != L'\0'; ++p) {
    std::mbstate_t state{};
    std::size_t n = std::wcrtomb(one, *p, &state);
    // One byte stays reserved for the terminator; size is at least 1 here, so the subtraction
    // cannot wrap. With size 4 and 2 bytes used, a two-byte character is left out because 2 + 2
    // exceeds 3.
    if (used + n > size - 1) break;
    std::memcpy(buffer + used, one, n);
    used += n;
  }
  buffer[used] = '\0';
  return static_cast<long>(used);
}

long TAVmbs_to_wcs(wchar_t* buffer, const char* text, std::size_t size) {
  if (text == nullptr) return -1;
  // This answer needs no decoding, so an invalid sequence is not noticed until the call that
  // passes a buffer.
  if (buffer == nullptr) return static_cast<long>(std::strlen(text));
  std::wstring wide;
  if (!to_wide(text, wide)) return -1;
  if (size == 0) return 0;
  std::size_t n = wide.size() < size - 1 ? wide.size() : size - 1;
  std::wmemcpy(buffer, wide.data(), n);
  buffer[n] = L'\0';
  return static_cast<long>(n);
}

int TAVmb_to_wc(wchar_t* out, const char* text, std::size_t limit) {
  if (out == nullptr || text == nullptr) return -1;
  return char_length(text, limit, out);
}

int TAVwc_to_mb(char* buffer, wchar_t c) {
  if (buffer == nullptr) return -1;
  // wcrtomb would count the terminator as one byte written; handling it apart gives 0, the same
  // length TAVmb_to_wc gives for a terminator.
  if (c == L'\0') {
    buffer[0] = '\0';
    return 0;
  }
  std::mbstate_t state{};
  std::size_t n = std::wcrtomb(buffer, c, &state);
  if (n == static_cast<std::size_t>(-1)) return -1;
  return static_cast<int>(n);
}

int TAVmbs_compare(const char* a, const char* b) {
  if (a == nullptr && b == nullptr) return 0;
  if (a != nullptr && b != nullptr && all_ascii(a) && all_ascii(b)) {
    // ASCII bytes are their own character codes in every code page the tools
    // run under, so names made of them (nearly all table names) need no
    // conversion; the catalog sorts and searches compare thousands of them.
    int c = std::strcmp(a, b);
    return c == 0 ? 0 : c < 0 ? -1 : 1;
  }
  std::wstring wa, wb;
  if (a == nullptr || !to_wide(a, wa)) return -1;
  if (b == nullptr || !to_wide(b, wb)) return 1;
  return compare_wide(wa, wb);
}

int TAVmbs_compare_prefix(const char* a, const char* b, std::size_t n) {
  if (n == 0 || (a == nullptr && b == nullptr)) return 0;
  if (a == nullptr) return -1;
  if (b == nullptr) return 1;
  // Both copies end before any invalid sequence, so the comparison below gets only convertible
  // text, and bytes from such a sequence onward do not affect the result.
  std::string pa(a, whole_chars_within(a, n));
  std::string pb(b, whole_chars_within(b, n));
  return TAVmbs_compare(pa.c_str(), pb.c_str());
}

const char* TAVmbs_find_char(const char* text, int c) {
  wchar_t target = 0;
  if (text == nullptr || !wide_of_byte(c, target)) return nullptr;
  // As with strchr, searching for the terminator gives the end of the text. It needs its own case
  // because walk stops before visiting the terminator.
  if (target == L'\0') return text + std::strlen(text);
  const char* found = nullptr;
  walk(text, [&](std::size_t pos, wchar_t wc) {
    if (wc != target) return true;
    found = text + pos;
    return false;
  });
  return found;
}

char* TAVmbs_find_char(char* text, int c) {
  // The inner cast selects the const overload; without it this function would call itself forever.
  // Dropping const from the result is sound because it points into the caller's writable text.
  return const_cast<char*>(TAVmbs_find_char(static_cast<const char*>(text), c));
}

const char* TAVmbs_find_last_char(const char* text, int c) {
  wchar_t target = 0;
  if (text == nullptr || !wide_of_byte(c, target)) return nullptr;
  if (target == L'\0') return text + std::strlen(text);
  const char* found = nullptr;
  walk(text, [&](std::size_t pos, wchar_t wc) {
    // The visitor lets the walk go on after a match, so later matches replace earlier ones. A
    // backward scan would not do, since a trail byte can look like a one-byte character.
    if (wc == target) found = text + pos;
    return true;
  });
  return found;
}

char* TAVmbs_find_last_char(char* text, int c) {
  return const_cast<char*>(TAVmbs_find_last_char(static_cast<const char*>(text), c));
}

std::uint32_t TAVmbs_trim(char* text) {
  if (text == nullptr) return TAV_NULL_TO_WIDE;
  std::size_t len = std::strlen(text);
  // No character starts at len, so that value doubles as the mark for "no text found yet".
  std::size_t first = len;  // start of the first character that is not white space
  std::size_t end = 0;      // end of the last such character
  std::size_t pos = 0;
  while (pos < len) {
    wchar_t wc = 0;
    int c = char_length(text + pos, len - pos, &wc);
    bool space = false;
    std::size_t step = 1;
    if (c > 0) {
      space = std::iswspace(static_cast<std::wint_t>(wc)) != 0;
      step = static_cast<std::size_t>(c);
    }
    if (!space) {
      if (first == len) first = pos;
      end = pos + step;
    }
    pos += step;
  }
  if (first == len) {
    text[0] = '\0';
    return TAV_SUCCESS;
  }
  // The ranges may overlap, hence memmove. For two spaces, "ab" and one space, first is 2 and end
  // is 4, so two bytes move to the front and the terminator goes to index 2.
  std::memmove(text, text + first, end - first);
  text[end - first] = '\0';
  return TAV_SUCCESS;
}

const char* TAVmbs_word(const char* text, std::size_t* length) {
  if (length != nullptr) *length = 0;
  if (text == nullptr) return nullptr;
  std::size_t len = std::strlen(text);
  std::size_t pos = 0;
  std::size_t start = len;
  while (pos < len) {
    wchar_t wc = 0;
    int c = char_length(text + pos, len - pos, &wc);
    bool space = c > 0 && std::iswspace(static_cast<std::wint_t>(wc)) != 0;
    std::size_t step = c > 0 ? static_cast<std::size_t>(c) : 1;
    if (start == len) {
      if (!space) start = pos;
    } else if (space) {
      break;
    }
    pos += step;
  }
  if (start == len) return nullptr;
  // pos is at the white space after the word, or at len when the word ends the text, so the
  // difference is right in both cases. The word itself is not terminated.
  if (length != nullptr) *length = pos - start;
  return text + start;
}

std::uint32_t TAVmbs_truncate(char* text, long n, std::uint32_t* status) {
  std::uint32_t st = TAV_SUCCESS;
  if (text == nullptr) {
    st = TAV_NULL_TO_WIDE;
  } else if (n < 1) {
    text[0] = '\0';
  } else {
    // The index is never beyond the text's length, so an n larger than the text merely rewrites
    // the existing terminator.
    text[whole_chars_within(text, static_cast<std::size_t>(n))] = '\0';
  }
  if (status != nullptr) *status = st;
  return st;
}

namespace {

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Carries the failure out of the recursion in one of two ways. A conversion failure sets status
// and is reported on the spot; refused leaves status alone, so that TAVnormalize_path can report
// it with the original path. The caller must set limit before run, as the initial 0 refuses any
// non-empty input.
struct Normalizer {
  std::uint32_t status = TAV_SUCCESS;
  bool refused = false;  // too deep or too long
  // Once the result holds this many characters it cannot fit the caller's
  // buffer; stopping there keeps variables that each expand to several others
  // from growing the text without end.
  std::size_t limit = 0;

  // Variable value, or empty when unset; false when the name cannot be
  // converted (reported).
  bool variable_value(const std::wstring& name, std::wstring& value) {
    value.clear();
    std::string mb_name;
    if (!to_multibyte(name, mb_name)) {
      status = TAV_NULL_FROM_WIDE;
      TAVmsg_report(status, "");
      return false;
    }
    // An empty value with a true result tells run to keep the reference as written; this covers
    // "%%" and a lone "$", which have no name to look up.
    if (mb_name.empty()) return true;
    auto v = platform::get_env(mb_name);
    if (!v || v->empty()) return true;
    if (!to_wide(v->c_str(), value)) {
      status = TAV_NULL_TO_WIDE;
      TAVmsg_report(status, "");
      return false;
    }
    return true;
  }

  // Appends the canonical form of in to out.
  bool run(const std::wstring& in, std::wstring& out, int depth) {
    // The path itself is depth 0, so values nested 32 deep are accepted and the next level is
    // refused. This also ends a variable that refers to itself.
    if (depth > kTavMaxPathExpansion) {
      refused = true;
      return false;
    }
    const wchar_t sep = platform::kPathSeparator == '\\' ? L'\\' : L'/';
    std::size_t i = 0;
    const std::size_t n = in.size();
    if (platform::starts_network_path(in)) {
      out.append(2, sep);
      i = 2;
    }
    while (i < n) {
      if (out.size() >= limit) {
        refused = true;
        return false;
      }
      wchar_t c = in[i];
      // A reference ends at least one past its start, so 0 can mean that no reference begins here.
      std::size_t ref_end = 0;
      std::wstring name;
      if (c == L'%') {
        std::size_t close = in.find(L'%', i + 1);
        name = in.substr(i + 1, close == std::wstring::npos ? std::wstring::npos : close - i - 1);
        // For "%A%/x" at i = 0, close is 2, the name is "A" and ref_end is 3. Without a closing
        // mark the whole rest is taken as the name, and is kept unchanged if no such variable has
        // a value.
        ref_end = close == std::wstring::npos ? n : close + 1;
      } else if (c == L'$' && i + 1 < n && in[i + 1] == L'(') {
        std::size_t close = in.find(L')', i + 2);
        name = in.substr(i + 2, close == std::wstring::npos ? std::wstring::npos : close - i - 2);
        ref_end = close == std::wstring::npos ? n : close + 1;
      } else if (c == L'$') {
        std::size_t j = i + 1;
        while (j < n && (std::iswalnum(static_cast<std::wint_t>(in[j])) || in[j] == L'_')) ++j;
        name = in.substr(i + 1, j - i - 1);
        ref_end = j;
      }
      if (ref_end != 0) {
        std::wstring value;
        if (!variable_value(name, value)) return false;
        if (value.empty()) {
          // Copied straight from the input, so white space, letter case and separators inside an
          // unresolved reference stay as they were.
          out.append(in, i, ref_end - i);
        } else if (!run(value, out, depth + 1)) {
          return false;
        }
        i = ref_end;
        // Separators meeting at the end of an expanded value merge too, so a
        // value with a trailing separator gives no doubled one.
        while (i + 1 < n && is_separator(in[i]) && is_separator(in[i + 1])) ++i;
        // The value has already written its separator, so the one following the reference is
        // skipped. With A set to "/x/" and "/" as separator, "$A/y" gives "/x/y".
        if (!value.empty() && i < n && is_separator(in[i]) && !out.empty() && out.back() == sep) ++i;
        continue;
      }
      if (!std::iswspace(static_cast<std::wint_t>(c))) {
        if (is_separator(c)) {
          out.push_back(sep);
        } else if constexpr (platform::kPathsFoldCase) {
          out.push_back(static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c))));
        } else {
          out.push_back(c);
        }
      }
      // The loop after this step stops on the last separator of a run, which the next round writes
      // once: after the "a" of "a//b", i goes from 1 to 2.
      ++i;
      while (i + 1 < n && is_separator(in[i]) && is_separator(in[i + 1])) ++i;
    }
    return true;
  }
};

}  // namespace

char* TAVnormalize_path(const char* path, char* out, std::size_t out_size, std::uint32_t* status) {
  Normalizer norm;
  norm.limit = out_size;
  std::wstring wide_in;
  std::wstring wide_out;
  std::string result;
  bool ok = false;
  if (path == nullptr || !to_wide(path, wide_in)) {
    norm.status = TAV_NULL_TO_WIDE;
    TAVmsg_report(norm.status, "");
  } else if (!norm.run(wide_in, wide_out, 0)) {
    // Without refused, the failure came from variable_value, which has already set the status and
    // reported it.
    if (norm.refused) {
      norm.status = TAV_BAD_PROJECT_DIRECTORY;
      TAVmsg_report(norm.status, "%s", path);
    }
  } else if (!to_multibyte(wide_out, result)) {
    norm.status = TAV_NULL_FROM_WIDE;
    TAVmsg_report(norm.status, "");
  } else if (out == nullptr || result.size() + 1 > out_size) {
    // The limit in run counts wide characters, while the buffer is measured in bytes, so the exact
    // size is checked again here: ten two-byte characters pass a limit of 20 but need 21 bytes
    // with the terminator.
    norm.status = TAV_BAD_PROJECT_DIRECTORY;
    TAVmsg_report(norm.status, "%s", path);
  } else {
    // This is the first write to out, so a failed call leaves the buffer as it was, and out may be
    // the same buffer as path.
    std::memcpy(out, result.c_str(), result.size() + 1);
    ok = true;
  }
  if (status != nullptr) *status = norm.status;
  return ok ? out : nullptr;
}
