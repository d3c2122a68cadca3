/*
 * Turns message patterns into finished text, first by filling in inserts and then by breaking long
 * lines. Both functions scan their input once from left to right, build a new string and share no
 * state.
 */
#include "remover/rm_texts.h"

#include <cctype>

namespace remover {

std::string format_message(const std::string& pattern, const std::vector<std::string>& args) {
  std::string out;
  size_t i = 0;
  while (i < pattern.size()) {
    char c = pattern[i];
    if (c != '%' || i + 1 >= pattern.size()) {
      out += c;
      ++i;
      continue;
    }
    char next = pattern[i + 1];
    if (next == '0') return out;
    if (std::isdigit(static_cast<unsigned char>(next))) {
      size_t j = i + 1;
      unsigned number = 0;
      // At most two digits are taken, so "%123" is insert 12 followed by the character "3".
      while (j < pattern.size() && j < i + 3 && std::isdigit(static_cast<unsigned char>(pattern[j]))) {
        number = number * 10 + static_cast<unsigned>(pattern[j] - '0');
        ++j;
      }
      // Without a closing "!" the format is no format: j stays on the opening one, which is then
      // copied as text.
      if (j < pattern.size() && pattern[j] == '!') {
        size_t end = pattern.find('!', j + 1);
        if (end != std::string::npos) j = end + 1;
      }
      if (number >= 1 && number <= args.size()) out += args[number - 1];
      i = j;
      continue;
    }
    if (next == 'n') out += "\r\n";
    else out += next;
    i += 2;
  }
  return out;
}

std::string wrap_lines(const std::string& text, size_t width) {
  if (width == 0) width = 1;
  std::string out;
  size_t start = 0;
  // The "<=" gives text ending in a line break its last, empty line.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    bool last = nl == std::string::npos;
    size_t end = last ? text.size() : nl;
    size_t line_end = end;
    if (!last && line_end > start && text[line_end - 1] == '\r') --line_end;
    std::string line = text.substr(start, line_end - start);
    while (line.size() > width) {
      // The search includes index `width` itself, so a 60-character word followed by a blank still
      // fits whole.
      size_t cut = line.rfind(' ', width);
      if (cut == std::string::npos || cut == 0) {
        out += line.substr(0, width);
        line.erase(0, width);
      } else {
        out += line.substr(0, cut);
        line.erase(0, cut + 1);
      }
      out += "\r\n";
    }
    out += line;
    if (last) break;
    out += "\r\n";
    start = nl + 1;
  }
  return out;
}

}  // namespace remover
