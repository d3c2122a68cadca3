// Whether a console stream is an interactive terminal.
#pragma once

namespace platform {

// True when standard error is a terminal (a console window on Windows), so a
// line may be redrawn in place; false for files, pipes and the null device.
bool stderr_is_terminal();

}  // namespace platform
