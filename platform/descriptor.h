// Descriptors the door inherits or writes through: what kind of file an open descriptor is
// (the host may hand the caller over as a socket, a terminal or neither), and forcing a
// written file onto the disk before it replaces another.
#pragma once

#include <cstdio>

namespace platform {

bool descriptor_is_socket(int fd);    // open and a socket
bool descriptor_is_terminal(int fd);  // open and a terminal
// Flushes the stream and waits until its data is on the disk; false on any error.
bool file_sync(std::FILE* file);

}  // namespace platform
