/*
 * Runs each test against a door session in a temporary directory of its own, with fakes for the
 * clock, the keyboard and the caller's line. SetUp installs the fakes and clears the session; a
 * test then calls start_remote or start_local, queues input with type or press, and checks the
 * bytes from sent or the cells of the screen. TearDown restores the working directory, standard
 * input and exit hook, since these belong to the whole process.
 */
#include "tests/support/door_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "door/popup_menu.h"
#include "door/session.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/link.h"
#include "platform/process.h"
#include "poll/poll_state.h"
#include "poll/screen_frame.h"

namespace {
// Turns an exit of the door into an exception, so the test process lives on and a test can catch
// the errorlevel.
void throw_session_end(int errorlevel) { throw SessionEnded{errorlevel}; }
}  // namespace

void DoorFixture::SetUp() {
  char cwd[4096];
  old_cwd_ = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
  char pattern[] = "/tmp/plebisco-test-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  ASSERT_NE(made, nullptr);
  dir_ = made;
  // From here on, relative file names land in the test's own directory.
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  // Standard input is never the terminal the tests were started from: the door decides by it
  // where a caller may be.
  saved_stdin_ = ::dup(0);
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(null_fd, 0);
  ::dup2(null_fd, 0);
  ::close(null_fd);
  ::unsetenv("TASK");
  ::unsetenv("DOOR_CHARSET");  // the fake line honours it; tests choose it themselves
  ::setenv("DOOR_LINK", "fake", 1);
  platform::use_virtual_clock();
  platform::process_set_exit_hook(throw_session_end);
  platform::fake_keyboard_enable();
  platform::console_reset();
  door_reset_for_tests();
  poll_state = PollState{};
  set_installed_background("no-installed-background/PLEBISCO.ANS");  // none, unless a test sets one
}

void DoorFixture::TearDown() {
  platform::link_close();
  door_reset_for_tests();
  platform::process_set_exit_hook(nullptr);
  (void)::chdir(old_cwd_.c_str());
  if (saved_stdin_ >= 0) {
    ::dup2(saved_stdin_, 0);
    ::close(saved_stdin_);
    saved_stdin_ = -1;
  }
  // With an error code, a failed removal is ignored instead of throwing out of TearDown.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void DoorFixture::start_remote(bool ansi, bool avatar) {
  door_session.local_mode = false;
  door_session.baud_rate = 38400;
  door_session.time_left = 60;
  set_text(door_session.caller_name, "Test Caller");
  door_session.caller_security = 100;
  door_session.custom_file_read = true;  // no drop file search: the fields above stand
  door_session.info_type = 9;
  door_start();
  // Set after door_start, so the arguments have the last word.
  door_session.ansi = ansi;
  door_session.avatar = avatar;
  sent();
}

void DoorFixture::start_local() {
  door_session.local_mode = true;
  door_start();
  sent();
}

// Taking the output empties it, so a bare call discards what came before.
std::string DoorFixture::sent() { return platform::fake_link_take_output(); }

// at_ms is a point on the clock, not a delay: a second from now is monotonic_ms() + 1000.
void DoorFixture::type(std::string_view keys, std::int64_t at_ms) {
  platform::fake_link_push_input(keys, at_ms);
}

void DoorFixture::press(std::uint16_t code, std::int64_t at_ms) {
  platform::fake_keyboard_push(code, at_ms);
}

// Columns count from 1 but the string from 0: column 3 is at index 2.
std::string DoorFixture::screen_row(int row) const {
  std::string out;
  for (int column = 1; column <= platform::screen_columns; ++column)
    out.push_back(static_cast<char>(platform::console_cell(row, column).character));
  return out;
}

std::uint8_t DoorFixture::attribute_at(int row, int column) const {
  return platform::console_cell(row, column).attribute;
}

void DoorFixture::write_file(const std::string& name, std::string_view bytes) const {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string DoorFixture::read_file(const std::string& name) const {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}
