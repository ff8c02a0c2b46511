/*
 * Writes bytes to standard output while a console view is attached, resuming after short writes
 * and giving up on an error.
 */
#include "platform/local_output.h"

#include <unistd.h>

#include "platform/console_view.h"

namespace platform {

void local_terminal_write(std::string_view bytes) {
  if (!console_view_attached()) return;
  while (!bytes.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace platform
