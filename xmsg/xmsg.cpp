// The message-file service: loads message files and composes their texts.
//
// A message file is plain text:
//
//   # a comment line
//   0x8C8933A  file_open_failed        <- header: the code in hex, then any label
//   | The file {1} cannot be opened.   <- text lines, each starting with '|'
//   | Check that it exists.
//
// The text of an entry is its '|' lines joined by newlines; one blank after the
// '|' is dropped, everything else on the line is kept (leading and trailing
// blanks included). {1} to {10} mark where the arguments go, each at most once.
// Blank lines and comments may stand anywhere. A code may appear once per file.
// Anything else is a syntax error, reported with its line number.
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "report/tav_xmsg.h"

#ifndef XMSG_EXPORT
#define XMSG_EXPORT
#endif

namespace {

constexpr int kMaxArgs = 10;

struct MessageFile {
  std::string path;
  std::map<std::uint32_t, std::string> texts;
};

struct Service {
  std::mutex lock;
  std::vector<MessageFile> files;  // in the order they were opened; the first text found wins
  std::string last_error;
};

Service& service() {
  static Service s;
  return s;
}

bool parse_code(const std::string& line, std::uint32_t& code, std::string& rest) {
  if (line.size() < 3 || line[0] != '0' || (line[1] != 'x' && line[1] != 'X')) return false;
  std::size_t i = 2;
  std::uint64_t value = 0;
  while (i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i])) && i < 10) {
    char c = line[i];
    int digit = (c >= '0' && c <= '9') ? c - '0' : (c | 0x20) - 'a' + 10;
    value = value * 16 + static_cast<std::uint64_t>(digit);
    ++i;
  }
  if (i == 2) return false;
  if (i < line.size() && line[i] != ' ' && line[i] != '\t') return false;
  code = static_cast<std::uint32_t>(value);
  rest = line.substr(i);
  return true;
}

// Checks the argument markers of a text: {n} with n from 1 to 10, each once.
bool check_markers(const std::string& text, std::string& why) {
  bool used[kMaxArgs + 1] = {};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '{') continue;
    std::size_t j = i + 1;
    int n = 0;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9' && j - i <= 3) {
      n = n * 10 + (text[j] - '0');
      ++j;
    }
    if (j == i + 1 || j >= text.size() || text[j] != '}') continue;  // a plain brace
    if (n < 1 || n > kMaxArgs) {
      why = "argument marker {" + std::to_string(n) + "} is outside {1} to {10}";
      return false;
    }
    if (used[n]) {
      why = "argument marker {" + std::to_string(n) + "} is used twice";
      return false;
    }
    used[n] = true;
  }
  return true;
}

// Reads and checks a whole file. False with a "path:line: what" reason.
bool load_file(const std::string& path, MessageFile& out, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot open the message file";
    return false;
  }
  out.path = path;
  std::string line;
  int line_number = 0;
  bool in_entry = false;
  int entry_line = 0;
  std::uint32_t code = 0;
  std::string text;
  bool has_text = false;

  auto fail = [&](int at, const std::string& what) {
    error = path + ":" + std::to_string(at) + ": " + what;
    return false;
  };
  auto finish_entry = [&]() {
    if (!in_entry) return true;
    if (!has_text) return fail(entry_line, "message has no text lines ('|')");
    if (text.size() > static_cast<std::size_t>(XMSG_MAX_TEXT)) {
      return fail(entry_line, "message text is longer than " + std::to_string(XMSG_MAX_TEXT) +
                                  " bytes");
    }
    std::string why;
    if (!check_markers(text, why)) return fail(entry_line, why);
    if (!out.texts.emplace(code, text).second) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
      return fail(entry_line, std::string("code ") + hex + " appears twice");
    }
    return true;
  };

  while (std::getline(in, line)) {
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line_number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    if (line[first] == '#') continue;
    if (line[0] == '|') {
      if (!in_entry) return fail(line_number, "text line before the first message code");
      std::string piece = line.substr(1);
      if (!piece.empty() && piece[0] == ' ') piece.erase(0, 1);
      if (has_text) text += '\n';
      text += piece;
      has_text = true;
      if (text.size() > static_cast<std::size_t>(XMSG_MAX_TEXT)) {
        return fail(entry_line, "message text is longer than " + std::to_string(XMSG_MAX_TEXT) +
                                    " bytes");
      }
      continue;
    }
    std::string label;
    std::uint32_t next_code = 0;
    if (!parse_code(line, next_code, label)) {
      return fail(line_number, "expected a message code (0x...), a '|' text line or a '#' comment");
    }
    if (!finish_entry()) return false;
    in_entry = true;
    entry_line = line_number;
    code = next_code;
    text.clear();
    has_text = false;
  }
  if (in.bad()) return fail(line_number, "read error");
  return finish_entry();
}

const std::string* find_text(Service& s, std::uint32_t code) {
  for (const MessageFile& f : s.files) {
    auto it = f.texts.find(code);
    if (it != f.texts.end()) return &it->second;
  }
  return nullptr;
}

// The argument as the text shows it: doubled backslashes become single ones.
std::string undouble_backslashes(const char* arg) {
  std::string out;
  for (const char* p = arg; *p != '\0'; ++p) {
    out += *p;
    if (*p == '\\' && p[1] == '\\') ++p;
  }
  return out;
}

// Writes the text with the markers replaced by the arguments (missing ones empty).
std::size_t put_arguments(char* buffer, const std::string& text,
                          const std::vector<std::string>& args) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') {
      std::size_t j = i + 1;
      int index = 0;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9' && j - i <= 3) {
        index = index * 10 + (text[j] - '0');
        ++j;
      }
      if (j > i + 1 && j < text.size() && text[j] == '}' && index >= 1 && index <= kMaxArgs) {
        if (static_cast<std::size_t>(index) <= args.size()) {
          const std::string& a = args[static_cast<std::size_t>(index) - 1];
          std::memcpy(buffer + n, a.data(), a.size());
          n += a.size();
        }
        i = j;
        continue;
      }
    }
    buffer[n++] = text[i];
  }
  buffer[n] = '\0';
  return n;
}

}  // namespace

extern "C" {

XMSG_EXPORT int XMSGinitialise(const char* path, int /*mode*/) {
  Service& s = service();
  std::lock_guard<std::mutex> guard(s.lock);
  if (path == nullptr || *path == '\0') {
    s.last_error = "no message file named";
    return XMSG_INIT_NO_FILE;
  }
  for (const MessageFile& f : s.files) {
    if (f.path == path) return XMSG_INIT_ALREADY;
  }
  MessageFile file;
  std::string error;
  std::ifstream probe(path);
  bool exists = static_cast<bool>(probe);
  probe.close();
  if (!load_file(path, file, error)) {
    s.last_error = error;
    return exists ? XMSG_INIT_SYNTAX : XMSG_INIT_NO_FILE;
  }
  s.files.push_back(std::move(file));
  return XMSG_INIT_OPENED;
}

XMSG_EXPORT int XMSGrelease(const char* path) {
  Service& s = service();
  std::lock_guard<std::mutex> guard(s.lock);
  if (path == nullptr) return 0;
  for (auto it = s.files.begin(); it != s.files.end(); ++it) {
    if (it->path == path) {
      s.files.erase(it);
      return XMSG_RELEASED;
    }
  }
  return 0;
}

XMSG_EXPORT unsigned XMSGcompose(char* buffer, std::uint32_t code, const char* arg_format, ...) {
  if (buffer == nullptr) return 0;
  Service& s = service();
  std::lock_guard<std::mutex> guard(s.lock);
  const std::string* text = find_text(s, code);
  if (text == nullptr) return 0;

  std::vector<std::string> args;
  va_list ap;
  va_start(ap, arg_format);
  bool ok = true;
  for (const char* p = arg_format; ok && p != nullptr && *p != '\0'; ++p) {
    if (*p != '%') continue;
    char conversion = *++p;  // a '%' at the very end meets the terminator and fails
    char number[32];
    switch (conversion) {
      case 's': {
        const char* a = va_arg(ap, const char*);
        args.push_back(a == nullptr ? std::string() : undouble_backslashes(a));
        break;
      }
      case 'd':
        std::snprintf(number, sizeof number, "%d", va_arg(ap, int));
        args.emplace_back(number);
        break;
      case 'u':
        std::snprintf(number, sizeof number, "%u", va_arg(ap, unsigned));
        args.emplace_back(number);
        break;
      default:
        ok = false;  // the remaining arguments cannot be read safely
        break;
    }
  }
  va_end(ap);
  if (!ok) return 0;
  put_arguments(buffer, *text, args);
  return 1;
}

XMSG_EXPORT unsigned XMSGraw_text(char* buffer, std::uint32_t code, int, int, int, int) {
  if (buffer == nullptr) return 0;
  Service& s = service();
  std::lock_guard<std::mutex> guard(s.lock);
  const std::string* text = find_text(s, code);
  if (text == nullptr) return 0;
  put_arguments(buffer, *text, {});
  return 1;
}

XMSG_EXPORT unsigned XMSGtext_ref(const char** text, int* length, std::uint32_t code) {
  if (text == nullptr || length == nullptr) return 0;
  Service& s = service();
  std::lock_guard<std::mutex> guard(s.lock);
  const std::string* found = find_text(s, code);
  if (found == nullptr) return 0;
  *text = found->c_str();
  *length = static_cast<int>(found->size());
  return 1;
}

XMSG_EXPORT const char* XMSGlast_error() {
  Service& s = service();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.last_error.c_str();
}

}  // extern "C"
