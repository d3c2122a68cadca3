// Test helper: opens a schema, inserts N rows one statement at a time, reports
// them, and then ends as if killed: no close, no clean-up of any kind.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "database/zdbdld_api.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  int16_t id = -1;
  std::string open = std::string("default schema ") + argv[1];
  if (ZDBXint_execute_immediate(&id, 0, open.c_str(), nullptr, 7, 0, 0) != 0) return 3;
  int n = std::atoi(argv[2]);
  for (int i = 0; i < n; ++i) {
    std::string sql = "insert into t values (" + std::to_string(i) + ")";
    if (ZDBXint_execute_immediate(&id, 0, sql.c_str(), nullptr, 7, 0, 0) != 0) return 4;
  }
  std::printf("inserted %d\n", n);
  std::fflush(stdout);
#ifdef SIGKILL
  std::raise(SIGKILL);
#endif
  std::_Exit(137);
}
