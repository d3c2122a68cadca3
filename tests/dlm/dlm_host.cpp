// Test helper standing in for the CAD host: loads a dlmshared library by path
// (dlopen/dlsym, LoadLibrary/GetProcAddress), finds its entries by name and
// calls them, printing what it saw.
//
//   dlm_host LIBRARY [--messages MSGFILE] [--client CLIENTLIB --then SQL] SPEC...
//
// --messages opens a message file through the message-file service in this
// process, as the host's other applications would. After the checks,
// --then runs SQL through the client library at CLIENTLIB (the one the
// library loaded) in whatever schema is now the default. A SPEC of "@N" stands
// for N characters of 'x'.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "platform/process.h"

namespace {

using InitializeFn = int (*)();
using IspwdFn = int (*)(const char*, std::uint32_t*);
using PendingCountFn = int (*)();
using PendingTopFn = const char* (*)();
using XmsgInitFn = int (*)(const char*, int);
using ExecImmediateFn = int (*)(std::int16_t*, int, const char*, void*, int, int, int);

void* entry(const platform::DynLib& lib, unsigned ordinal, const char* name) {
  void* fn = platform::dynlib_symbol_by_ordinal(lib, ordinal);
  return fn != nullptr ? fn : platform::dynlib_symbol(lib, name);
}

}  // namespace

int main(int argc, char** argv) {
  platform::init_console();
  if (argc < 2) {
    std::fprintf(stderr, "usage: dlm_host LIBRARY [--messages F] [--client L --then SQL] SPEC...\n");
    return 2;
  }
  std::string messages, client, then_sql;
  std::vector<std::string> specs;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--messages" && i + 1 < argc) {
      messages = argv[++i];
    } else if (a == "--client" && i + 1 < argc) {
      client = argv[++i];
    } else if (a == "--then" && i + 1 < argc) {
      then_sql = argv[++i];
    } else if (a.size() > 1 && a[0] == '@') {
      specs.push_back(std::string(std::stoul(a.substr(1)), 'x'));
    } else {
      specs.push_back(a);
    }
  }
  platform::DynLib lib = platform::dynlib_open(argv[1]);
  if (lib.handle == nullptr) {
    std::printf("load failed: %s\n", platform::dynlib_error_text().c_str());
    return 3;
  }
  // The message-file service the library brought in (found by name once loaded).
  if (!messages.empty()) {
    platform::DynLib xmsg = platform::dynlib_open(platform::library_file_name("i9xmsg2"));
    auto init = reinterpret_cast<XmsgInitFn>(entry(xmsg, 12, "XMSGinitialise"));
    std::printf("messages=%d\n", init != nullptr ? init(messages.c_str(), 5) : -1);
  }
  auto init = reinterpret_cast<InitializeFn>(platform::dynlib_symbol(lib, "initialize"));
  auto ispwd = reinterpret_cast<IspwdFn>(platform::dynlib_symbol(lib, "COMMONispwd"));
  if (init == nullptr || ispwd == nullptr) {
    std::printf("entries missing\n");
    return 4;
  }
  // Present only in the inspection build used by the tests.
  auto pending_count = reinterpret_cast<PendingCountFn>(platform::dynlib_symbol(lib, "dlmtest_pending_count"));
  auto pending_top = reinterpret_cast<PendingTopFn>(platform::dynlib_symbol(lib, "dlmtest_pending_top"));
  std::printf("initialize=%d\n", init());
  for (const std::string& schema_text : specs) {
    std::uint32_t status = 0;
    int result = ispwd(schema_text.c_str(), &status);
    std::printf("result=%d status=0x%x", result, static_cast<unsigned>(status));
    if (pending_count != nullptr) std::printf(" pending=%d", pending_count());
    std::printf("\n");
    if (pending_top != nullptr) std::printf("top=%s\n", pending_top());
  }
  if (!client.empty() && !then_sql.empty()) {
    platform::DynLib zdb = platform::dynlib_open(client);
    auto exec = reinterpret_cast<ExecImmediateFn>(platform::dynlib_symbol(zdb, "ZDBXint_execute_immediate"));
    std::int16_t id = -1;
    std::printf("then=%d\n", exec != nullptr ? exec(&id, 0, then_sql.c_str(), nullptr, 7, 0, 0) : -1);
  }
  std::fflush(stdout);
  return 0;
}
