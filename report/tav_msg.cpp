// Message reporting: formatting through the message-file service, the pending
// messages, the console flush and the display-mode manager.
#include "report/tav_msg.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <deque>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "report/tav_alloc.h"
#include "report/tav_codes.h"
#include "report/tav_xmsg.h"

namespace {

// Turns message codes and printf-like arguments into text and keeps reported lines on a stack. The
// functions taking a format pass their arguments to tav_format_message, which converts each to a
// string and has compose obtain the finished text from the message service. They differ in where
// the text goes: the caller's string, the stack, allocated memory or stderr. When formatting
// fails, all but TAVmsg_lookup use the text from explanation instead. The stack and the display
// mode are process-wide and have no lock, so calls from different threads must not overlap.
constexpr std::size_t kMaxPendingLines = 511;
// Measured on the form for the service, after doubling: 151 backslashes count as 302 bytes and
// exceed it.
constexpr std::size_t kMaxArgBytes = 300;
// Must equal the number of %s conversions and slots passed in compose.
constexpr int kMaxArgs = 10;
constexpr std::size_t kFallbackBuffer = 4096;

std::deque<std::string>& pending() {
  // Created on first use, so messages can be pushed even while other static objects are being
  // initialised.
  static std::deque<std::string> lines;  // back() is the top
  return lines;
}

// Holds 1 or 2; TAVmsg_disp_func_mgr rejects other values.
int display_mode = 1;

// The byte length of the character at text[i] (1 for a byte that starts no
// valid character, so a damaged text is still walked to its end).
std::size_t char_length(const char* text, std::size_t size, std::size_t i, std::mbstate_t& state) {
  std::size_t n = std::mbrlen(text + i, size - i, &state);
  // A NUL reports length 0, which would stall the calling loops, so it counts as one byte. After
  // an error or an incomplete character the state is unusable and starts afresh.
  if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2) || n == 0) {
    state = std::mbstate_t{};
    return 1;
  }
  return n;
}

// A multibyte text as the service wants it: every backslash character doubled.
// Bytes that form no character of the code page pass unchanged, so a trail
// byte that happens to equal a backslash is never doubled.
std::string double_backslashes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::mbstate_t state{};
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = char_length(text.data(), text.size(), i, state);
    // The length test keeps multibyte characters out: C:\tmp becomes C:\\tmp, while a two-byte
    // character ending in the backslash value is copied as it is.
    if (n == 1 && text[i] == '\\') out += '\\';
    out.append(text, i, n);
    i += n;
  }
  return out;
}

std::string wide_to_text(const wchar_t* wide, std::size_t count) {
  std::string out;
  std::mbstate_t state{};
  char buffer[MB_LEN_MAX];
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t n = std::wcrtomb(buffer, wide[i], &state);
    if (n == static_cast<std::size_t>(-1)) {
      // One unconvertible character costs a question mark, and the reset state lets the rest of
      // the text convert.
      out += '?';
      state = std::mbstate_t{};
    } else {
      out.append(buffer, n);
    }
  }
  return out;
}

// One converted argument: how the pending messages show it, and how it goes
// to the service.
struct Argument {
  // For the argument a\b this holds a\b, and for_service holds a\\b.
  std::string shown;
  std::string for_service;
};

std::string hex_code(std::uint32_t code) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08x", static_cast<unsigned>(code));
  return buffer;
}

// Pushes lines without masking (callers mask first).
int push_lines(const std::string& text) {
  std::deque<std::string>& stack = pending();
  std::string body = text;
  // A single closing newline ends the last line and does not open an empty one. An empty text
  // still pushes one empty line.
  if (!body.empty() && body.back() == '\n') body.pop_back();
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = body.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(body.substr(start));
      break;
    }
    lines.push_back(body.substr(start, nl - start));
    start = nl + 1;
  }
  // Pushed last line first, so that the first line ends on top: "a\nb\n" pushes b, then a, and
  // popping reads a, b.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    // When full, the bottom line is dropped, which is the oldest. A text of more than 511 lines
    // thus loses its own last lines.
    if (stack.size() >= kMaxPendingLines) stack.pop_front();
    stack.push_back(std::move(*it));
  }
  return static_cast<int>(stack.size());
}

// The text of a code composed with the given argument strings; false when the
// service has no text for it.
bool compose(std::uint32_t code, const std::vector<Argument>& args, std::string& out) {
  std::vector<char> probe(kFallbackBuffer + 1);
  // Asks for the bare text first, so a code without one fails before any arguments are composed.
  if ((XMSGraw_text(probe.data(), code, 0, 0, 0, 0) & 1u) == 0) return false;
  // Room for the message plus every argument with one byte more: arguments of 5 and 10 bytes give
  // 4098 + 6 + 11 = 4115.
  std::size_t size = 4097 + 1;
  const char* slots[kMaxArgs] = {};
  for (std::size_t i = 0; i < args.size() && i < kMaxArgs; ++i) {
    size += args[i].for_service.size() + 1;
    slots[i] = args[i].for_service.c_str();
  }
  std::vector<char> buffer(size);
  // Numbers have already become strings, so one fixed format of ten strings serves every code.
  // Unused slots stay null.
  if ((XMSGcompose(buffer.data(), code, "%s%s%s%s%s%s%s%s%s%s", slots[0], slots[1], slots[2],
                   slots[3], slots[4], slots[5], slots[6], slots[7], slots[8], slots[9]) &
       1u) == 0) {
    return false;
  }
  out = buffer.data();
  return true;
}

// The explanation of a formatting failure.
std::string explanation(std::uint32_t status, std::uint32_t code) {
  std::string text;
  // Calls compose directly and falls back to fixed English, so a failing service cannot lead back
  // into the reporting functions.
  switch (status) {
    case TAV_BAD_ARG_FORMAT:
      if (compose(TAV_BAD_ARG_FORMAT, {}, text)) return text;
      return "The specified message argument format is invalid";
    case TAV_NO_MEMORY:
      if (compose(TAV_NO_MEMORY, {}, text)) return text;
      return "Insufficient virtual memory";
    case TAV_CODE_NOT_FOUND: {
      std::string hex = hex_code(code);
      if (compose(TAV_CODE_NOT_FOUND, {Argument{hex, hex}}, text)) return text;
      return "Error code " + hex + " was not found in XMSG";
    }
    default:
      if (compose(TAV_CHAR_NOT_CONVERTED, {Argument{"?", "?"}}, text)) return text;
      return "A character cannot be converted in the current code page";
  }
}

}  // namespace

// Formats the code's text with its arguments into out; returns the formatting
// status and pushes nothing but over-long arguments.
static std::uint32_t tav_format_message(std::uint32_t code, const char* arg_format, std::va_list ap,
                                        std::string& out) {
  try {
    // The empty string must convert to zero wide characters; any other result means the current
    // locale cannot convert text.
    if (std::mbstowcs(nullptr, "", 0) != 0) return TAV_CHAR_NOT_CONVERTED;
    std::vector<Argument> args;
    std::string format = arg_format == nullptr ? std::string() : std::string(arg_format);
    std::mbstate_t state{};
    // Only the conversions matter, and text between them is skipped: "%d%s" yields two arguments.
    // The variadic arguments must match them in order and type.
    for (std::size_t i = 0; i < format.size();) {
      std::size_t n = char_length(format.data(), format.size(), i, state);
      if (n != 1 || format[i] != '%') {
        i += n;
        continue;
      }
      // A percent sign at the very end gives a NUL letter, which the default case rejects.
      char letter = i + 1 < format.size() ? format[i + 1] : '\0';
      i += 2;
      // Tested before va_arg, so an eleventh conversion fails without reading its argument.
      if (args.size() == kMaxArgs) return TAV_BAD_ARG_FORMAT;
      char number[64];
      Argument a;
      switch (letter) {
        case 'd':
          std::snprintf(number, sizeof number, "%ld", static_cast<long>(va_arg(ap, int)));
          a.shown = a.for_service = number;
          break;
        case 'u':
          std::snprintf(number, sizeof number, "%u", va_arg(ap, unsigned));
          a.shown = a.for_service = number;
          break;
        case 'x':
          // Always with prefix and eight digits: 255 becomes 0x000000ff.
          a.shown = a.for_service = hex_code(va_arg(ap, unsigned));
          break;
        case 'c':
          a.shown = a.for_service = std::string(1, static_cast<char>(va_arg(ap, int)));
          break;
        case 'f':
          std::snprintf(number, sizeof number, "%f", va_arg(ap, double));
          a.shown = a.for_service = number;
          break;
        case 's': {
          const char* s = va_arg(ap, const char*);
          // Masked before the service form is derived, so both forms carry the asterisks. A null
          // pointer counts as an empty string.
          a.shown = TAVmask_schema_password(s == nullptr ? std::string() : std::string(s));
          a.for_service = double_backslashes(a.shown);
          break;
        }
        case 'S': {
          const wchar_t* s = va_arg(ap, const wchar_t*);
          a.shown = TAVmask_schema_password(s == nullptr ? std::string()
                                                         : wide_to_text(s, std::wcslen(s)));
          a.for_service = double_backslashes(a.shown);
          break;
        }
        case 'C': {
          // A wide character travels promoted to int where wint_t is narrower.
          using promoted = std::conditional_t<(sizeof(wint_t) < sizeof(int)), int, wint_t>;
          wchar_t c = static_cast<wchar_t>(va_arg(ap, promoted));
          a.shown = wide_to_text(&c, 1);
          a.for_service = double_backslashes(a.shown);
          break;
        }
        default:
          return TAV_BAD_ARG_FORMAT;
      }
      args.push_back(std::move(a));
    }

    for (Argument& a : args) {
      if (a.for_service.size() <= kMaxArgBytes) continue;
      // The full argument goes on the stack before the message is composed, so a message from
      // TAVmsg_report lands on top of it and is read first.
      push_lines(a.shown);
      const char* replacement = nullptr;
      int length = 0;
      if ((XMSGtext_ref(&replacement, &length, TAV_ARG_TOO_LONG) & 1u) == 0 ||
          replacement == nullptr || length < 0) {
        return TAV_NO_MEMORY;
      }
      a.shown = a.for_service = std::string(replacement, static_cast<std::size_t>(length));
    }

    if (!compose(code, args, out)) return TAV_CODE_NOT_FOUND;
    return TAV_SUCCESS;
  } catch (const std::bad_alloc&) {
    return TAV_NO_MEMORY;
  }
}

// Pushes no explanation on failure, and out keeps its old content when the code has no text.
bool TAVmsg_lookup(std::uint32_t code, std::string& out, const char* arg_format, ...) {
  std::va_list ap;
  va_start(ap, arg_format);
  std::uint32_t status = tav_format_message(code, arg_format, ap, out);
  va_end(ap);
  return status == TAV_SUCCESS;
}

// Returns how the formatting went, not the reported code: TAV_SUCCESS means the message itself was
// pushed, even if it describes an error.
std::uint32_t TAVmsg_report(std::uint32_t code, const char* arg_format, ...) {
  std::string text;
  std::va_list ap;
  va_start(ap, arg_format);
  std::uint32_t status = tav_format_message(code, arg_format, ap, text);
  va_end(ap);
  try {
    push_lines(status == TAV_SUCCESS ? text : explanation(status, code));
  } catch (const std::bad_alloc&) {
  }
  return status;
}

// The text comes from TAVmalloc, so the caller releases it with TAVfree. If formatting or the
// allocation fails, the explanation is pushed and the result is null.
char* TAVmsg_text(std::uint32_t code, const char* arg_format, ...) {
  std::string text;
  std::va_list ap;
  va_start(ap, arg_format);
  std::uint32_t status = tav_format_message(code, arg_format, ap, text);
  va_end(ap);
  if (status == TAV_SUCCESS) {
    char* copy = static_cast<char*>(TAVmalloc(text.size() + 1));
    if (copy != nullptr) {
      std::memcpy(copy, text.c_str(), text.size() + 1);
      return copy;
    }
    status = TAV_NO_MEMORY;
  }
  try {
    push_lines(explanation(status, code));
  } catch (const std::bad_alloc&) {
  }
  return nullptr;
}

// Writes to stderr at once and leaves the stack alone, except for over-long arguments that
// tav_format_message pushes.
std::uint32_t TAVmsg_print(std::uint32_t code, const char* arg_format, ...) {
  std::string text;
  std::va_list ap;
  va_start(ap, arg_format);
  std::uint32_t status = tav_format_message(code, arg_format, ap, text);
  va_end(ap);
  try {
    std::string line = status == TAV_SUCCESS ? text : explanation(status, code);
    std::fprintf(stderr, "%s\n", line.c_str());
  } catch (const std::bad_alloc&) {
  }
  return status;
}

int TAVmsg_push(const char* text) {
  // A code page that cannot even convert the NUL or a newline cannot hold lines.
  wchar_t probe[4];
  const char* broken = nullptr;
  if (std::mbstowcs(probe, "", 4) != 0) {
    broken = "\\0";
  } else if (std::mbstowcs(probe, "\n", 4) != 1) {
    broken = "\n";
  }
  if (broken != nullptr) {
    std::string line;
    if (!TAVmsg_lookup(TAV_CHAR_NOT_CONVERTED, line, "%s", broken)) {
      // 147362410 is TAV_CHAR_NOT_CONVERTED, 0x8C8926A, in decimal; the two must stay equal.
      line = "Error code " + std::to_string(147362410L) + " was not found in XMSG";
    }
    std::fprintf(stdout, "%s\n", line.c_str());
    return 0;
  }
  try {
    // Masked as a whole before splitting, since push_lines stores lines as they come. A null text
    // pushes one empty line.
    return push_lines(TAVmask_schema_password(text == nullptr ? std::string() : text));
  } catch (const std::bad_alloc&) {
    std::string line;
    if (!TAVmsg_lookup(TAV_NO_MEMORY, line, "")) {
      // 147362186 is TAV_NO_MEMORY, 0x8C8918A, in decimal.
      line = "Error code " + std::to_string(147362186L) + " was not found in XMSG";
    }
    std::fprintf(stdout, "%s\n", line.c_str());
    return 0;
  }
}

void TAVmsg_clear() { pending().clear(); }

int TAVmsg_count() { return static_cast<int>(pending().size()); }

// The pointer belongs to the stack and is valid only until that line is popped, flushed or
// cleared.
const char* TAVmsg_top() { return pending().empty() ? "" : pending().back().c_str(); }

// Removes the top line even when the buffer is null or too small, so the cut-off part is lost.
// Returns the number of lines left; an empty stack gives an empty string and 0.
int TAVmsg_pop(char* buffer, std::size_t size) {
  std::deque<std::string>& stack = pending();
  if (buffer != nullptr && size > 0) {
    std::size_t n = 0;
    if (!stack.empty()) {
      const std::string& line = stack.back();
      std::mbstate_t state{};
      while (n < line.size()) {
        std::size_t len = char_length(line.data(), line.size(), n, state);
        // Cuts between whole characters and keeps a byte for the NUL: with size 4, two two-byte
        // characters yield just the first.
        if (n + len > size - 1) break;
        n += len;
      }
      std::memcpy(buffer, line.data(), n);
    }
    buffer[n] = '\0';
  }
  if (!stack.empty()) stack.pop_back();
  return static_cast<int>(stack.size());
}

std::uint32_t TAVmsg_flush_console(std::uint32_t* status) {
  std::deque<std::string>& stack = pending();
  while (!stack.empty()) {
    // Prints from the top, so the newest message comes first while its own lines keep their
    // reading order.
    std::fprintf(stderr, "%s\n", stack.back().c_str());
    stack.pop_back();
  }
  std::fflush(stderr);
  if (status != nullptr) *status = TAV_SUCCESS;
  return TAV_SUCCESS;
}

std::uint32_t TAVmsg_disp_func_mgr(int operation, int* mode, std::uint32_t* status) {
  std::uint32_t result = TAV_SUCCESS;
  if (mode == nullptr) {
    TAVmsg_report(TAV_NULL_ARGUMENT, "%d%s", 2, "TAVmsg_disp_func_mgr");
    result = TAV_NULL_ARGUMENT;
  } else if (operation == TAV_MSG_DISP_GET) {
    *mode = display_mode;
  } else if (operation == TAV_MSG_DISP_SET) {
    // A rejected value leaves the current mode unchanged and puts a message on the stack.
    if (*mode == 1 || *mode == 2) {
      display_mode = *mode;
    } else {
      TAVmsg_report(TAV_MSG_DISP_BAD_MODE, "");
      result = TAV_MSG_DISP_BAD_MODE;
    }
  } else {
    TAVmsg_report(TAV_MSG_DISP_BAD_OPERATION, "");
    result = TAV_MSG_DISP_BAD_OPERATION;
  }
  if (status != nullptr) *status = result;
  return result;
}

// Replaces the password in "default schema name.password" by asterisks and keeps the length:
// "DEFAULT SCHEMA HR.tiger;" becomes "DEFAULT SCHEMA HR.******", the semicolon included.
std::string TAVmask_schema_password(const std::string& text) {
  std::string out = text;
  auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
  // The word at p, compared without regard to case; the position after it, or npos.
  auto word_at = [&out](std::size_t p, const char* word) {
    for (; *word != '\0'; ++word, ++p) {
      if (p >= out.size()) return std::string::npos;
      char c = out[p];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != *word) return std::string::npos;
    }
    return p;
  };
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Tried at every position without requiring a word start, so the statement is found in the
    // middle of a longer text.
    std::size_t p = word_at(i, "default");
    if (p == std::string::npos || p >= out.size() || !is_blank(out[p])) continue;
    while (p < out.size() && is_blank(out[p])) ++p;
    p = word_at(p, "schema");
    if (p == std::string::npos || p >= out.size() || !is_blank(out[p])) continue;
    while (p < out.size() && is_blank(out[p])) ++p;
    while (p < out.size() && out[p] != '.' && out[p] != '\n' && out[p] != '\r' &&
           out[p] != ';' && !is_blank(out[p])) {
      ++p;
    }
    // Without a dot right after the name there is no password part, and the search goes on from
    // the next character.
    if (p >= out.size() || out[p] != '.') continue;
    // The password runs to the end of the statement's line; a quote or blank
    // may belong to it, so nothing short of the line end is trusted to end it.
    for (++p; p < out.size() && out[p] != '\n' && out[p] != '\r'; ++p) out[p] = '*';
    // Continues behind the masked line, so a further statement on a later line is masked too.
    i = p;
  }
  return out;
}
