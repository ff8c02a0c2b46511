// Bytes for the operator's terminal only (the bell of the scene style): written to the local
// terminal when the console is shown on one, never to the caller's line.
#pragma once

#include <string_view>

namespace platform {

void local_terminal_write(std::string_view bytes);

}  // namespace platform
