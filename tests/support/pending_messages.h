// Reading the pending messages in tests.
#pragma once

#include <string>
#include <vector>

namespace tavtest {

// Removes every pending message line and gives them back, newest first.
std::vector<std::string> drain_pending();

// True when a pending line holds the text; the lines stay pending.
bool pending_contains(const std::string& text);

}  // namespace tavtest
