// featpost.exe's export table: the allocation wrappers and the project and
// product reads, found by name by a program that loads it.
#include <gtest/gtest.h>

#include "platform/dynlib.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace {

TEST(FeatpostExports, TheSevenFunctionsAreFoundByName) {
  const std::string exe = platform::join_path(platform::self_exe_dir(), platform::program_file_name("featpost"));
  platform::DynLib lib = platform::dynlib_open(exe);
  ASSERT_NE(lib.handle, nullptr) << platform::dynlib_error_text();
  for (const char* name : {"TAVcalloc", "TAVfree", "TAVget_all_prds", "TAVget_prj_sch", "TAVload_prj_def",
                           "TAVmalloc", "TAVrealloc"}) {
    EXPECT_NE(platform::dynlib_symbol(lib, name), nullptr) << name;
  }
  EXPECT_EQ(platform::dynlib_symbol(lib, "BL_load"), nullptr);  // nothing else is offered
  platform::dynlib_close(lib);
}

}  // namespace
