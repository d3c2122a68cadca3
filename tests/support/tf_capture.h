// Points the tool frame's console and status files into a scratch directory
// and gives back everything each destination received: for the suites of the
// frame itself and of the programs' message printers.
#pragma once

#include <cstdio>
#include <string>

#include "tests/support/test_support.h"
#include "toolframe/tf_frame.h"
#include "toolframe/toolframe.h"

namespace tavtest {

struct TfCapture {
  TempDir dir;
  std::FILE* out = nullptr;
  std::FILE* err = nullptr;

  // The status files are comp.tmp, err.tmp and out.tmp in the scratch
  // directory; in GUI mode the log is opened (truncated) at once.
  explicit TfCapture(bool gui) {
    TF_reset();
    g_tf.gui = gui;
    g_tf.error_path = dir.file("err.tmp");
    g_tf.log_path = dir.file("out.tmp");
    g_tf.completion_path = dir.file("comp.tmp");
    if (gui) g_tf.log_file = std::fopen(g_tf.log_path.c_str(), "wb");
    out = std::fopen(dir.file("stdout").c_str(), "wb");
    err = std::fopen(dir.file("stderr").c_str(), "wb");
    g_tf.out = out;
    g_tf.err = err;
  }
  ~TfCapture() { restore(); }
  TfCapture(const TfCapture&) = delete;
  TfCapture& operator=(const TfCapture&) = delete;

  // The console back to the process's own streams, the frame cleared.
  void restore() {
    g_tf.out = stdout;
    g_tf.err = stderr;
    TF_reset();
    if (out) std::fclose(out);
    if (err) std::fclose(err);
    out = err = nullptr;
  }

  struct Seen {
    std::string out, err, error_file, log, completion;
    bool error_file_exists = false;
  };
  // Closes the status files, restores the console and reads every destination.
  Seen finish() {
    TF_close_log();
    TF_close_completion();
    const std::string ep = g_tf.error_path, lp = g_tf.log_path, cp = g_tf.completion_path;
    restore();
    const auto error_file = slurp(ep);
    return {slurp(dir.file("stdout")).value_or(""), slurp(dir.file("stderr")).value_or(""),
            error_file.value_or(""), slurp(lp).value_or(""), slurp(cp).value_or(""), error_file.has_value()};
  }
};

}  // namespace tavtest
