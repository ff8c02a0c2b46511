// Descriptor kinds through fstat and isatty, and durable writes through fsync.
#include "platform/descriptor.h"

#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool descriptor_is_socket(int fd) {
  if (fd < 0) return false;
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

bool descriptor_is_terminal(int fd) { return fd >= 0 && ::isatty(fd) == 1; }

bool file_sync(std::FILE* file) {
  if (file == nullptr || std::fflush(file) != 0) return false;
  return ::fsync(::fileno(file)) == 0;
}

}  // namespace platform
