/*
 * Asks isatty about the descriptor, so redirecting standard error changes the answer.
 */
#include <unistd.h>

#include "platform/terminal.h"

namespace platform {

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace platform
