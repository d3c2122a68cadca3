// The error log and the paged message boxes that show it.
#include <cstdio>
#include <cwchar>
#include <memory>
#include <new>
#include <string>

#include "platform/env.h"
#include "platform/file_io.h"
#include "platform/fs.h"
#include "platform/msgbox.h"
#include "report/tav_codes.h"
#include "report/tav_msg.h"

namespace {

constexpr int kLinesPerPage = 29;
constexpr std::size_t kMaxLineBytes = 500;

// TAVTMP when it is set to something; an empty value names no directory.
std::string temp_dir() { return platform::get_env("TAVTMP").value_or(std::string()); }

// The longest prefix of line that has at most max bytes and ends on a whole character.
std::size_t cut_length(const std::string& line, std::size_t max) {
  std::mbstate_t state{};
  std::size_t n = 0;
  while (n < line.size()) {
    std::size_t len = std::mbrlen(line.data() + n, line.size() - n, &state);
    if (len == static_cast<std::size_t>(-1) || len == static_cast<std::size_t>(-2) || len == 0) {
      state = std::mbstate_t{};
      len = 1;
    }
    if (n + len > max) break;
    n += len;
  }
  return n;
}

std::uint32_t finish(std::uint32_t result, std::uint32_t* status) {
  if (status != nullptr) *status = result;
  return result;
}

std::uint32_t show_pages(const TAVmsg_box_rec& rec, const std::string& text,
                         const std::string& log_path) {
  const std::string title = rec.title.empty() ? std::string("Message") : rec.title;
  std::string note;
  std::string prompt;
  std::string page;
  int lines_on_page = 0;
  bool noted = false;

  std::size_t start = 0;
  for (;;) {
    std::size_t nl = text.find('\n', start);
    bool last = nl == std::string::npos;
    std::string line = text.substr(start, last ? std::string::npos : nl - start);
    start = last ? text.size() : nl + 1;

    if (line.size() > kMaxLineBytes) {
      line.resize(cut_length(line, kMaxLineBytes));
      if (!noted) {
        if (note.empty()) {
          bool ok = rec.log_note ? TAVmsg_lookup(TAV_CUT_LINE_NOTE, note, "%s", log_path.c_str())
                                 : TAVmsg_lookup(TAV_CUT_LINE_NOTE, note, "");
          if (!ok) {
            TAVmsg_report(TAV_NO_MESSAGE_TEXT, "");
            return TAV_NO_MESSAGE_TEXT;
          }
        }
        page.insert(0, note + "\n");
        ++lines_on_page;
        noted = true;
      }
    }

    if (last) {
      page += line;
      platform::MsgBox box;
      box.title = title;
      box.text = page;
      box.buttons = platform::MsgBoxButtons::Ok;
      box.default_answer = platform::MsgBoxAnswer::Ok;
      platform::show_message_box(box);
      return TAV_SUCCESS;
    }

    page += line;
    page += '\n';
    ++lines_on_page;
    if (lines_on_page >= kLinesPerPage) {
      if (prompt.empty() && !TAVmsg_lookup(TAV_PAGE_PROMPT, prompt, "")) {
        TAVmsg_report(TAV_NO_MESSAGE_TEXT, "");
        return TAV_NO_MESSAGE_TEXT;
      }
      platform::MsgBox box;
      box.title = title;
      box.text = page + prompt;
      box.buttons = platform::MsgBoxButtons::YesNo;
      // Unattended, every page is shown, so nothing of the log is held back.
      box.default_answer = platform::MsgBoxAnswer::Yes;
      if (platform::show_message_box(box) != platform::MsgBoxAnswer::Yes) return TAV_SUCCESS;
      page.clear();
      lines_on_page = 0;
      noted = false;
    }
  }
}

}  // namespace

std::uint32_t TAVmsg_box(const TAVmsg_box_rec* rec, const char* text, std::uint32_t* status) {
  try {
    TAVmsg_box_rec plain;
    const TAVmsg_box_rec& r = rec != nullptr ? *rec : plain;
    std::string log_path;
    if (r.log_note) {
      std::string dir = temp_dir();
      if (dir.empty()) {
        TAVmsg_report(TAV_ENV_NOT_SET, "%s", "TAVTMP");
        return finish(TAV_ENV_NOT_SET, status);
      }
      while (!dir.empty() && dir.back() == platform::kPathSeparator) dir.pop_back();
      log_path = dir + platform::kPathSeparator + "error.log";
    }
    return finish(show_pages(r, text == nullptr ? std::string() : std::string(text), log_path),
                  status);
  } catch (const std::bad_alloc&) {
    TAVmsg_report(TAV_NO_MEMORY, "");
    return finish(TAV_NO_MEMORY, status);
  }
}

std::uint32_t TAVmsg_flush_log(std::int32_t termination_code, std::uint32_t* status) {
  try {
    std::string title;
    std::uint32_t title_code =
        (termination_code == 0 || termination_code == 2) ? TAV_LOG_TITLE : TAV_LOG_TITLE_FAILURE;
    if (!TAVmsg_lookup(title_code, title, "")) {
      TAVmsg_report(TAV_NO_MESSAGE_TEXT, "");
      return finish(TAV_NO_MESSAGE_TEXT, status);
    }
    if (TAVmsg_count() == 0) return finish(TAV_SUCCESS, status);

    // The log keeps the user's file-creation mask (it holds statements and
    // paths that other users have no business changing), and a link planted
    // at its name in a shared directory is refused rather than followed.
    platform::FilePtr file;
    std::string dir = temp_dir();
    if (!dir.empty()) {
      std::string path = dir + platform::kPathSeparator + "error.log";
      file = platform::file_create_no_follow(path);
      if (!file) {
        TAVmsg_report(TAV_ERROR_LOG_NOT_WRITTEN, "");
        TAVmsg_report(TAV_FILE_OPEN_FAILED, "%s", path.c_str());
      }
    } else {
      TAVmsg_report(TAV_ERROR_LOG_NOT_WRITTEN, "");
      TAVmsg_report(TAV_ENV_NOT_SET, "%s", "TAVTMP");
    }

    std::string text;
    while (TAVmsg_count() > 0) {
      text += TAVmsg_top();
      text += '\n';
      TAVmsg_pop(nullptr, 0);
    }
    if (!text.empty()) text.pop_back();

    bool written = false;
    if (file) {
      // The log is a text file of the platform.
      written = platform::file_write_text(file.get(), text);
      written = platform::file_close(file) && written;
      if (!written) {
        // A log cut short by a full disk or an I/O error: the boxes say so on
        // top, as they do when the log cannot be created.
        std::string complaint;
        if (TAVmsg_lookup(TAV_ERROR_LOG_NOT_WRITTEN, complaint, "")) text = complaint + "\n" + text;
      }
    }

    TAVmsg_box_rec rec;
    rec.title = title;
    const int pending_before = TAVmsg_count();
    std::uint32_t shown = TAVmsg_box(&rec, text.c_str(), nullptr);
    if (!written && shown != TAV_SUCCESS) {
      // Neither the log nor a box took the messages: standard error is the
      // last place where they can still be read.
      std::fprintf(stderr, "%s\n", text.c_str());
      std::fflush(stderr);
      // Without TAVTMP the boxes only repeat that TAVTMP is not set, which the
      // text above already says: termination would print it a second time.
      if (dir.empty())
        while (TAVmsg_count() > pending_before) TAVmsg_pop(nullptr, 0);
    }
    // A log that was asked for (TAVTMP set) and not written is a failure even
    // when the boxes showed the messages.
    if (shown == TAV_SUCCESS && !written && !dir.empty()) return finish(TAV_ERROR_LOG_NOT_WRITTEN, status);
    return finish(shown, status);
  } catch (const std::bad_alloc&) {
    TAVmsg_report(TAV_NO_MEMORY, "");
    return finish(TAV_NO_MEMORY, status);
  }
}
