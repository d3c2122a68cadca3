#include "environment/tav_getopt.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "environment/tav_text.h"
#include "report/tav_alloc.h"
#include "report/tav_codes.h"
#include "report/tav_msg.h"

int TAVoptind = 1;
char* TAVoptarg = nullptr;

namespace {

struct Scan {
  bool active = false;
  int position = 0;
  std::wstring options;
  std::vector<std::wstring> args;
  std::vector<bool> bytewise;  // the argument was widened byte by byte
};

Scan g_scan;

bool wide_copy(const char* text, std::wstring& out) {
  wchar_t* wide = nullptr;
  std::uint32_t st = TAV_SUCCESS;
  if (!TAVstatus_good(TAVmbs_to_wcs_alloc(text, &wide, &st))) return false;
  out.assign(wide);
  TAVfree(wide);
  return true;
}

// An argument that is no text of the current code page (a file name in
// another encoding, or the scan running before the user's locale is set) is
// still an argument: it is widened byte by byte, so option letters are found
// and its value is handed back whole. The conversion's complaint is taken
// back off the pending messages.
void wide_or_bytes(const char* text, std::wstring& out, bool& bytewise) {
  const int pending = TAVmsg_count();
  bytewise = !wide_copy(text, out);
  if (!bytewise) return;
  char dropped[512];
  while (TAVmsg_count() > pending && TAVmsg_pop(dropped, sizeof dropped) >= 0) {
  }
  out.clear();
  for (const char* p = text; *p != '\0'; ++p) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*p)));
}

int end_scan() {
  g_scan = Scan{};
  return -1;
}

// Writes the message text for an option complaint; false when the text is
// missing (then reported).
// The option scan runs before the message files are open: without its
// message text the complaint is said in a built-in text, and the scan goes on.
void complain(std::uint32_t code, wchar_t c) {
  char* text = TAVmsg_text(code, "%C", static_cast<int>(c));
  if (text == nullptr) {
    const unsigned letter = static_cast<unsigned>(c);
    const char* what = code == TAV_OPTION_UNDECLARED ? "Unknown option -%c\n" : "The option -%c needs an argument\n";
    std::fprintf(stderr, what, letter < 0x80 ? static_cast<char>(letter) : '?');
    return;
  }
  std::fputs(text, stderr);
  TAVfree(text);
}

// Byte offset in text of the character with the given wide index.
std::size_t byte_offset(const char* text, std::size_t chars) {
  std::size_t off = 0;
  std::size_t len = std::strlen(text);
  for (std::size_t i = 0; i < chars && off < len; ++i) {
    wchar_t wc = 0;
    int n = TAVmb_to_wc(&wc, text + off, len - off);
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
  return off;
}

}  // namespace

void TAVgetopt_reset() {
  g_scan = Scan{};
  TAVoptind = 1;
  TAVoptarg = nullptr;
}

int TAVgetopt(int argc, char* const argv[], const char* optstring) {
  if (!g_scan.active) {
    if (argv == nullptr || optstring == nullptr || argc < 0) return end_scan();
    Scan fresh;
    if (!wide_copy(optstring, fresh.options)) return end_scan();
    fresh.args.resize(static_cast<std::size_t>(argc));
    fresh.bytewise.resize(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
      if (argv[i] == nullptr) continue;
      bool bytewise = false;
      wide_or_bytes(argv[i], fresh.args[static_cast<std::size_t>(i)], bytewise);
      fresh.bytewise[static_cast<std::size_t>(i)] = bytewise;
    }
    fresh.active = true;
    g_scan = std::move(fresh);
  }

  if (g_scan.position == 0) {
    if (TAVoptind < 1 || TAVoptind >= argc || argv[TAVoptind] == nullptr) return end_scan();
    const std::wstring& arg = g_scan.args[static_cast<std::size_t>(TAVoptind)];
    if (arg == L"-") return end_scan();
    if (arg == L"--") {
      ++TAVoptind;
      return end_scan();
    }
    if (arg.empty() || arg[0] != L'-') return end_scan();
    g_scan.position = 1;
  }

  const std::wstring& arg = g_scan.args[static_cast<std::size_t>(TAVoptind)];
  const auto pos = static_cast<std::size_t>(g_scan.position);
  const wchar_t c = arg[pos];
  const bool last = pos + 1 >= arg.size();
  const std::size_t at = c == L':' ? std::wstring::npos : g_scan.options.find(c);

  if (at == std::wstring::npos) {
    if (last) {
      ++TAVoptind;
      g_scan.position = 0;
    } else {
      ++g_scan.position;
    }
    complain(TAV_OPTION_UNDECLARED, c);
    return '?';
  }

  char mb[MB_LEN_MAX];
  if (TAVwc_to_mb(mb, c) != 1) {
    TAVmsg_report(TAV_OPTION_NOT_CONVERTED, "%C", static_cast<int>(c));
    return end_scan();
  }
  const int result = static_cast<unsigned char>(mb[0]);

  const bool takes_argument = at + 1 < g_scan.options.size() && g_scan.options[at + 1] == L':';
  if (!takes_argument) {
    if (last) {
      ++TAVoptind;
      g_scan.position = 0;
    } else {
      ++g_scan.position;
    }
    return result;
  }

  g_scan.position = 0;
  if (last) {
    ++TAVoptind;
    if (TAVoptind >= argc || argv[TAVoptind] == nullptr) {
      TAVoptarg = nullptr;
      complain(TAV_OPTION_MISSING_ARG, c);
      return '?';
    }
    TAVoptarg = argv[TAVoptind];
    ++TAVoptind;
  } else {
    TAVoptarg = argv[TAVoptind] + (g_scan.bytewise[static_cast<std::size_t>(TAVoptind)]
                                       ? pos + 1
                                       : byte_offset(argv[TAVoptind], pos + 1));
    ++TAVoptind;
  }
  return result;
}
