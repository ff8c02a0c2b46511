// Saving and restoring terminal modes and descriptor flags.
#include "platform/terminal_mode.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform {

bool save_terminal_mode(SavedTerminalMode& saved, int fd) {
  saved.saved = false;
  saved.fd = fd;
  if (fd < 0 || ::tcgetattr(fd, &saved.mode) != 0) return false;
  saved.saved = true;
  return true;
}

void restore_terminal_mode(const SavedTerminalMode& saved) {
  if (saved.saved) ::tcsetattr(saved.fd, TCSANOW, &saved.mode);  // never waits for output to drain
}

void make_keyboard_mode(termios& mode) {
  mode.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                         ICRNL | IXON | IXOFF);
  mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
  mode.c_lflag |= ISIG;
  mode.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  mode.c_cflag |= CS8;
  mode.c_cc[VQUIT] = _POSIX_VDISABLE;
  mode.c_cc[VSUSP] = _POSIX_VDISABLE;
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
}

void make_line_mode(termios& mode) {
  ::cfmakeraw(&mode);
  // One byte at least: with O_NONBLOCK an empty line then reads as EAGAIN, and a read of 0
  // bytes means the end of the connection.
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
}

bool save_descriptor_flags(SavedDescriptorFlags& saved, int fd) {
  saved.saved = false;
  saved.fd = fd;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  saved.flags = flags;
  saved.saved = true;
  return true;
}

void restore_descriptor_flags(const SavedDescriptorFlags& saved) {
  if (saved.saved) ::fcntl(saved.fd, F_SETFL, saved.flags);
}

bool set_non_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

}  // namespace platform
