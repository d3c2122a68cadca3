// A message file loaded by the message service, every code it names composed
// with ten arguments and fetched raw, then the file released.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "report/tav_xmsg.h"

namespace {

// The codes the file's lines start with ("0x..." in hexadecimal).
std::vector<std::uint32_t> codes_in(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint32_t> codes;
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start < text.size() && codes.size() < 64) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (text.compare(start, 2, "0x") == 0)
      codes.push_back(static_cast<std::uint32_t>(std::strtoul(text.c_str() + start, nullptr, 16)));
    start = end + 1;
  }
  return codes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz::write_file("input.msg", data, size);
  if (XMSGinitialise(path.c_str(), 5) != XMSG_INIT_OPENED) return 0;
  std::vector<char> buffer(XMSG_MAX_TEXT + 1 + 10 * 16 + 1);
  for (std::uint32_t code : codes_in(data, size)) {
    XMSGcompose(buffer.data(), code, "%s%s%s%s%s%s%s%s%s%s", "a1", "b\\2", "c3", "d4", "e5", "f6", "g7",
                "h8", "i9", "j10");
    XMSGraw_text(buffer.data(), code, 0, 0, 0, 0);
    const char* ref = nullptr;
    int length = 0;
    XMSGtext_ref(&ref, &length, code);
  }
  XMSGrelease(path.c_str());
  return 0;
}
