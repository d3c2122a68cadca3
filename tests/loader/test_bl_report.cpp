// The loader's error printer, console and GUI mode.
#include <gtest/gtest.h>

#include <cstdio>

#include "loader/bl_report.h"
#include "tests/support/test_support.h"
#include "tests/support/tf_capture.h"

namespace {

using Capture = tavtest::TfCapture;

// Runs the error printer over a table of statuses and compares the text that arrives on each
// route. A row gives the status, label and mode, then the exact text expected on standard error,
// standard output and in the two GUI status files. The capture must exist before the printer is
// called, and its finish() hands back what was written. A separate test asks the MicroStation text
// lookup directly.
struct ErrorCase {
  int32_t status;
  const char* label;
  bool gui;
  const char* err;         // standard error
  const char* out;         // standard output
  const char* error_file;  // GUI: the error file holds the last line written alone
  const char* log;         // GUI: the log holds the prefix and the text
};

// Rows 899, 900, 1024 and 1025 pin both ends of the MicroStation range. The low half of 0x7FFFFFFF
// is 0xFFFF, which is -1 as a signed 16-bit value, so it prints without a number just as -1 does.
// In GUI mode status 304 writes its prefix first and its text second: the log keeps both, the
// error file only the text. Status 948 sends its text to standard output, so the prefix stays as
// the last write.
const ErrorCase kErrorCases[] = {
    {25, "BL_load", false, "bulkload:  BL_load:25 - Bulk Loader error\n", "", "", ""},
    {-1, "BL_setup", false, "bulkload:  BL_setup - Bulk Loader error\n", "", "", ""},
    {0, "BL_reqele", false, "bulkload:  BL_reqele:0 - Bulk Loader error\n", "", "", ""},
    {303, "BL_load", false, "bulkload:  BL_load:303 - Bulk Loader error\n", "", "", ""},
    {1, "BL_reqele", false, "bulkload:  BL_reqele:1 -  End of file encountered\n", "", "", ""},
    {2, "BL_reqele", false, "bulkload:  BL_reqele:2 - Buffer too small to hold element\n", "", "", ""},
    {22, "x", false, "bulkload:  x:22 - PROJECTDIR not defined\n", "", "", ""},
    {899, "x", false, "bulkload:  x:899 - Bulk Loader error\n", "", "", ""},
    {1025, "x", false, "bulkload:  x:1025 - Bulk Loader error\n", "", "", ""},
    // Only the low 16 bits count.
    {0x10005, "BL_load", false, "bulkload:  BL_load:5 - Invalid element\n", "", "", ""},
    {0xFFFF, "BL_setup", false, "bulkload:  BL_setup - Bulk Loader error\n", "", "", ""},
    {0x7FFFFFFF, "BL_setup", false, "bulkload:  BL_setup - Bulk Loader error\n", "", "", ""},
    // 900 to 1024: the MicroStation text on standard output, never in the status files.
    {907, "BL_load", false, "bulkload:  BL_load:907 - ", "ERROR (907): Unknown\n", "", ""},
    {900, "x", false, "bulkload:  x:900 - ", "ERROR (900): Nonexistent request\n", "", ""},
    {1003, "x", false, "bulkload:  x:1003 - ", "ERROR (1003): Bad format specifiedr\n", "", ""},
    {1014, "x", false, "bulkload:  x:1014 - ", "ERROR (1014): Number of poles must be >= the order\n",
     "", ""},
    {1024, "x", false, "bulkload:  x:1024 - ", "ERROR (1024): Unknown\n", "", ""},
    {948, "x", true, "bulkload:  x:948 - ", "ERROR (948): Unable to open design file\n",
     "bulkload:  x:948 - ", "bulkload:  x:948 - "},
    {304, "calloc - BL_feature", true, "bulkload:  calloc - BL_feature:304 - OUT OF MEMORY\n", "",
     "OUT OF MEMORY\n", "bulkload:  calloc - BL_feature:304 - OUT OF MEMORY\n"},
    {301, "BL_load", true, "bulkload:  BL_load:301 - Error reading file\n", "", "Error reading file\n",
     "bulkload:  BL_load:301 - Error reading file\n"},
    {-1, "BL_setup", true, "bulkload:  BL_setup - Bulk Loader error\n", "", "Bulk Loader error\n",
     "bulkload:  BL_setup - Bulk Loader error\n"},
};

TEST(BLError, PrintsPrefixAndTextAlongItsRoutes) {
  for (const auto& c : kErrorCases) {
    // The mode is part of the trace because status -1 appears once for each mode.
    SCOPED_TRACE(testing::Message() << "status " << c.status << " gui " << c.gui);
    Capture cap(c.gui);
    BL_error(c.status, c.label);
    auto seen = cap.finish();
    EXPECT_EQ(seen.err, c.err);
    EXPECT_EQ(seen.out, c.out);
    EXPECT_EQ(seen.error_file, c.error_file);
    EXPECT_EQ(seen.log, c.log);
    // An absent file and an empty one both compare equal to "" above, so its absence in console
    // mode needs a check of its own.
    if (!c.gui) {
      EXPECT_FALSE(seen.error_file_exists);
    }
  }
}

// Status 0 gives an empty string, while a number in the range without a text of its own, such as
// 910, still gives a line with "Unknown". The lookup returns no newline; the printed form in the
// table above has one. Texts are compared byte for byte, so a change of wording has to be made
// here too.
TEST(BLError, MicroStationTextLookup) {
  EXPECT_EQ(BL_ms_error_text(0), "");
  EXPECT_EQ(BL_ms_error_text(909), "ERROR (909): Can't find TCB variable");
  EXPECT_EQ(BL_ms_error_text(910), "ERROR (910): Unknown");
  EXPECT_EQ(BL_ms_error_text(952), "ERROR (952): Cant find or read ustation.rsc");
}

}  // namespace
