// What the remover parses: its command line, the MicroStation configuration
// file it rewrites, and the message texts it formats and wraps. The first
// byte chooses the reader (its value modulo 3) and, for messages, the wrap
// width; the rest is the text. A message's pattern ends at the first NUL byte,
// each further NUL-separated part is an insert.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "remover/rm_removal.h"
#include "remover/rm_texts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      const std::vector<std::string> tokens = remover::split_command_line(text);
      remover::classify_command_line(tokens, '/', '-', 's');
      break;
    }
    case 1: {
      std::string out;
      remover::strip_product_lines(text, out);
      break;
    }
    default: {
      std::vector<std::string> parts;
      std::size_t start = 0;
      for (;;) {
        const std::size_t nul = text.find('\0', start);
        parts.push_back(text.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
        if (nul == std::string::npos) break;
        start = nul + 1;
      }
      const std::string pattern = parts.front();
      parts.erase(parts.begin());
      const std::string message = remover::format_message(pattern, parts);
      remover::wrap_lines(message, 1 + (data[0] / 3) % 80);
      remover::wrap_lines(message);
      break;
    }
  }
  return 0;
}
