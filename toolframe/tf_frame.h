// The tool frame's state, one per process: read and set by the frame itself
// (toolframe.cpp, tf_schema.cpp) and by the tests that point it at scratch
// files. The programs reach it only through the functions of toolframe.h.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "toolframe/toolframe.h"

struct TF_frame {
  bool gui = false;                        // CALLEDBYGUI exists, whatever its value
  std::optional<std::string> status_dir;   // TESSBULK_TEMP_DIR, else temp, when either exists
  std::string completion_path;
  std::string error_path;
  std::string log_path;
  std::FILE* log_file = nullptr;           // GUI mode, from TF_start to TF_close_log
  std::FILE* completion_file = nullptr;    // GUI mode, from TF_open_completion to TF_close_completion
  int last_percent = 0;                    // last percent written to the completion file
  // The console streams; tests point them at files.
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  bool out_failed = false;                 // a write to `out` failed
  std::string status_failed;               // the first status file a write, flush or close failed on
  int status_error = 0;                    // its errno
  bool live_line_shown = false;            // the terminal progress line is on screen
  // While held (TF_hold), what the four writers below would write, in order:
  // the writer (0 standard output, 1 standard error, 2 log file, 3 error file)
  // and the text.
  bool holding = false;
  std::vector<std::pair<int, std::string>> held;
};
extern TF_frame g_tf;
