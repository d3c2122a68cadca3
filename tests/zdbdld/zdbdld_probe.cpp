// Test helper: loads the client through the loader twice and reports what it
// saw; with a schema name, also runs statements through the wrappers.
#include <cstdio>
#include <string>

#include "database/zdbdld.h"
#include "platform/process.h"

// The caller reads the outcome from the printed lines. The exit code is 1 only when the load
// failed; a failing statement still ends with 0 and shows in the statements value.
int main(int argc, char** argv) {
  platform::init_console();
  int first = ZDBdld_is_dload_done();
  int second = ZDBdld_is_dload_done();
  std::printf("first=%d second=%d sqlcode=%d\n", first, second, ZDBXget_sqlcode());
  if (first != 0) {
    char* text = nullptr;
    int16_t id = -1;
    // Called without a loaded client on purpose, to show that a wrapper then returns an error
    // code.
    std::printf("prepare=%d\n", ZDBXint_prepare(&id, "select 1", 1, 0));
    ZDBXint_report_error(0, &text);
    std::printf("text:\n%s", text != nullptr ? text : "(none)");
    return 1;
  }
  if (argc > 1) {
    int16_t id = -1;
    std::string open = std::string("default schema ") + argv[1];
    int rc = ZDBXint_execute_immediate(&id, 0, open.c_str(), nullptr, 7, 0, 0);
    // Each step runs only while rc is 0, so the printed code is that of the first failure.
    if (rc == 0) rc = ZDBXint_execute_immediate(&id, 0, "create table t (n int)", nullptr, 7, 0, 0);
    if (rc == 0) rc = ZDBXint_execute_immediate(&id, 0, "insert into t values (5)", nullptr, 7, 0, 0);
    int32_t n = 0;
    SqlVariable v{};
    // The fetch writes through this pointer, so n stays 0 if an earlier step fails.
    v.data = &n;
    v.type = kSqlInteger;
    v.length = 4;
    SqlDescriptor d{1, 1, &v};
    if (rc == 0) rc = ZDBXint_prepare(&id, "select sum(n) from t", 1, 0);
    if (rc == 0) rc = ZDBXint_execute(&id, 0, nullptr, 7, 1, 0);
    if (rc == 0) rc = ZDBXint_fetch(id, 0, &d, 0, 7);
    std::printf("statements=%d sum=%d\n", rc, n);
  }
  return 0;
}
