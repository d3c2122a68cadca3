/*
 * Empties the pending messages into a list, and searches them by draining and pushing them back.
 */
#include "tests/support/pending_messages.h"

#include "report/tav_msg.h"

namespace tavtest {

std::vector<std::string> drain_pending() {
  std::vector<std::string> lines;
  char buf[4096];
  while (TAVmsg_count() > 0) {
    TAVmsg_pop(buf, sizeof buf);
    lines.emplace_back(buf);
  }
  return lines;
}

bool pending_contains(const std::string& text) {
  std::vector<std::string> lines = drain_pending();
  bool found = false;
  // The list is newest first, so {C, B, A} is pushed as A, B, C, restoring the order.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (it->find(text) != std::string::npos) found = true;
    TAVmsg_push(it->c_str());
  }
  return found;
}

}  // namespace tavtest
