// Fuzz target of the local screen-file renderer: arbitrary bytes, fed in two pieces split at a
// point the input chooses, must leave the cursor inside the 80 x 25 model, and rendering the
// same bytes in one piece must give the same cells and end the picture at the same byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "door/screen_renderer.h"
#include "door/session.h"
#include "platform/console.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void check_cursor() {
  const platform::ConsoleState& console = platform::console();
  check(console.row >= 1 && console.row <= platform::screen_rows);
  check(console.column >= 1 && console.column <= platform::screen_columns);
}

// The number of bytes that belong to the picture.
std::size_t render(std::string_view bytes, std::size_t split) {
  platform::console_reset();
  door_session.current_attribute = -1;
  screen_renderer_reset();
  const std::size_t first = screen_renderer_feed(bytes.substr(0, split));
  check_cursor();
  check(first == split || screen_renderer_ended());
  const std::size_t second = screen_renderer_feed(bytes.substr(split));
  check_cursor();
  return first < split ? first : split + second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte picks the control-code mode, the second the split point.
  door_session.plain_control_codes = data[0] & 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::size_t split = bytes.empty() ? 0 : data[1] % (bytes.size() + 1);

  const std::size_t whole_taken = render(bytes, bytes.size());
  const auto whole = platform::console().cells;
  const int whole_row = platform::console().row, whole_column = platform::console().column;
  const std::int16_t whole_attribute = door_session.current_attribute;

  check(render(bytes, split) == whole_taken);
  check(platform::console().cells == whole);
  check(platform::console().row == whole_row && platform::console().column == whole_column);
  check(door_session.current_attribute == whole_attribute);
  return 0;
}
