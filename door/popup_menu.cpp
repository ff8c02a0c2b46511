// The popup lightbar menu: item strings, frame geometry, drawing on both screens, the key
// reader with its timed ESC and NUL sequences, the ten menu levels with kept menus, and the
// save and changed-cells-only restore of the area beneath.
#include "door/popup_menu.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "door/background_service.h"
#include "door/colour_output.h"
#include "door/session.h"
#include "door/terminal_ops.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fixed_text.h"
#include "platform/link.h"
#include "platform/wait.h"

namespace {

using platform::Cell;

// The largest area a menu can cover: the whole output window.
constexpr std::size_t max_block_cells =
    static_cast<std::size_t>(platform::screen_columns) * platform::output_window_bottom;

// Key waits inside a sequence, in clock ticks.
constexpr std::uint32_t escape_bracket_ticks = 2;
constexpr std::uint32_t sequence_final_ticks = 9;

struct MenuItem {
  FixedText<menu_max_item_length + 1> text{};
  std::uint8_t length = 0;
  std::uint8_t hotkey_position = 0;  // index into text; no hotkey when >= length
};

using ItemTable = std::array<MenuItem, menu_max_items>;

struct MenuLevel {
  std::unique_ptr<ItemTable> items;  // allocated on the first call for the level
  int item_count = 0;
  int width = 0;  // content width n: the longest item, or the title + 2
  int left = 0, top = 0, right = 0, bottom = 0;
  int highlighted = 0;  // the item drawn highlighted, 0-based
  int flags = 0;
  bool kept = false;  // a kept menu of this level is on screen; `saved` holds what it covers
  ScreenBlock saved;  // reserved once; what a closed menu covered stays until the next save
};

std::array<MenuLevel, menu_level_count> menu_levels;

// What the local screen shows beneath a block being restored (reused between restores).
ScreenBlock shown_cells;

// One open menu: the item the keys have moved to and the result once decided.
struct MenuRun {
  MenuLevel& level;
  int current = 0;
  bool decided = false;
  int result = 0;
  void decide(int value) {
    decided = true;
    result = value;
  }
};

// ---- item string ----

int parse_items(const char* items, ItemTable& table) {
  int count = 0;
  MenuItem item;
  bool marked = false;       // a '^' has set the hotkey of this item
  bool mark_pending = false; // the previous character was '^'
  bool raw_text = false;     // anything at all since the last '|'
  auto finish = [&]() {
    if (item.hotkey_position >= item.length) item.hotkey_position = 0;
    table[static_cast<std::size_t>(count++)] = item;
    item = MenuItem{};
    marked = mark_pending = raw_text = false;
  };
  for (const char* p = items; *p && count < menu_max_items; ++p) {
    const char c = *p;
    if (c == '|') {
      finish();
      continue;
    }
    raw_text = true;
    if (c == '^' && !mark_pending) {
      // A mark at position 76 or later has no character left to mark.
      if (!marked && item.length < menu_max_item_length) mark_pending = true;
      continue;
    }
    if (mark_pending) {
      item.hotkey_position = item.length;
      marked = true;
      mark_pending = false;
    }
    // A stand-in of a literal text (door_literal) is its character, never a mark or an end.
    if (item.length < menu_max_item_length) item.text[item.length++] = literal_shown(c);
  }
  if (raw_text && count < menu_max_items) finish();
  return count;
}

// Letter case for hotkeys: ASCII, and the accented letters of code page 437 that have both.
constexpr std::array<std::pair<std::uint8_t, std::uint8_t>, 8> cp437_case_pairs = {{
    {0x87, 0x80}, {0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E},
    {0x86, 0x8F}, {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5},
}};

std::uint8_t fold_case(std::uint8_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 'a' + 'A');
  for (const auto& pair : cp437_case_pairs)
    if (c == pair.first) return pair.second;
  return c;
}

int hotkey_item(const MenuLevel& level, std::uint8_t key) {
  for (int i = 0; i < level.item_count; ++i) {
    const MenuItem& item = (*level.items)[static_cast<std::size_t>(i)];
    if (item.hotkey_position < item.length &&
        fold_case(static_cast<std::uint8_t>(item.text[item.hotkey_position])) == fold_case(key))
      return i;
  }
  return -1;
}

// ---- keys ----

// Waits up to `ticks` clock ticks for the next key, with the service running and the wait
// blocking; -1 when none came in time or the tick count passed midnight.
int key_within(std::uint32_t ticks) {
  const std::uint32_t start = platform::clock_ticks();
  for (;;) {
    door_service();
    if (!input_queue_empty()) return door_read_key(false);
    const std::uint32_t now = platform::clock_ticks();
    if (now < start || now - start > ticks) return -1;
    const std::int64_t until_late = platform::ticks_to_ms(start + ticks + 1 - now);
    platform::wait_for_input(std::max<std::int64_t>(1, std::min(until_late, door_service_next_due_ms())));
  }
}

enum class Move { up, down, left, right };

void move(MenuRun& run, Move direction) {
  const int count = run.level.item_count;
  const bool left_right = run.level.flags & menu_left_right;
  if (direction == Move::left && left_right) return run.decide(-2);
  if (direction == Move::right && left_right) return run.decide(-3);
  if (direction == Move::up || direction == Move::left)
    run.current = run.current == 0 ? count - 1 : run.current - 1;
  else
    run.current = run.current == count - 1 ? 0 : run.current + 1;
}

void handle_escape(MenuRun& run) {
  const int next = key_within(escape_bracket_ticks);
  if (next == '[') {
    switch (key_within(sequence_final_ticks)) {
      case 'A': move(run, Move::up); break;
      case 'B': move(run, Move::down); break;
      case 'C': move(run, Move::right); break;
      case 'D': move(run, Move::left); break;
      default: break;
    }
    return;
  }
  // A lone ESC; a character that came right after it is consumed with it.
  if (run.level.flags & menu_allow_escape) run.decide(0);
}

void handle_extended(MenuRun& run) {
  switch (key_within(sequence_final_ticks)) {
    case 72: move(run, Move::up); break;
    case 80: move(run, Move::down); break;
    case 75: move(run, Move::left); break;
    case 77: move(run, Move::right); break;
    default: break;
  }
}

void handle_key(MenuRun& run, std::uint8_t key) {
  switch (key) {
    case '\r':
    case '\n': return run.decide(run.current + 1);
    case 27: return handle_escape(run);
    case 0: return handle_extended(run);
    case 5: return move(run, Move::up);     // Ctrl-E
    case 24: return move(run, Move::down);  // Ctrl-X
    case 19: return move(run, Move::left);  // Ctrl-S
    case 4: return move(run, Move::right);  // Ctrl-D
    default: break;
  }
  const int item = hotkey_item(run.level, key);
  if (item >= 0) {
    run.current = item;
    return run.decide(item + 1);
  }
  switch (key) {  // the numeric keypad, when no item uses the digit
    case '8': return move(run, Move::up);
    case '2': return move(run, Move::down);
    case '4': return move(run, Move::left);
    case '6': return move(run, Move::right);
    default: return;
  }
}

// Handles the keys waiting now, until a result is decided or none is left.
void menu_read_keys(MenuRun& run) {
  while (!run.decided) {
    door_service();
    if (input_queue_empty()) return;
    handle_key(run, static_cast<std::uint8_t>(door_read_key(false)));
  }
}

// ---- drawing ----

// Glyphs on the local console at the cursor, in its attribute. The cursor stops at the last
// column instead of wrapping, so a frame that ends in column 80 of the window's last row does
// not scroll the window.
void put_local(std::string_view glyphs) {
  const platform::ConsoleState& console = platform::console();
  const int row = console.row;
  const int column = console.column;
  platform::console_write_at(row, column, glyphs, platform::console_attribute());
  platform::console_move_cursor(row, std::min(column + static_cast<int>(glyphs.size()),
                                              platform::screen_columns));
}

// Both screens: the bytes to the caller, the same glyphs locally.
void put(std::string_view bytes) {
  if (bytes.empty()) return;
  door_send_raw(bytes.data(), bytes.size(), false);
  put_local(bytes);
}

void put_char(std::uint8_t c) {
  const char byte = static_cast<char>(c);
  put(std::string_view(&byte, 1));
}

// A run of one character: one repeat command for AVATAR, the copies for ANSI.
void put_repeated(std::uint8_t c, int count) {
  if (count <= 0) return;
  std::array<char, platform::screen_columns> copies{};
  const auto length = static_cast<std::size_t>(std::min(count, platform::screen_columns));
  std::memset(copies.data(), c, length);
  if (door_session.avatar) {
    const char sequence[3] = {25, static_cast<char>(c), static_cast<char>(length)};
    door_send_raw(sequence, sizeof sequence, false);
  } else {
    door_send_raw(copies.data(), length, false);
  }
  put_local(std::string_view(copies.data(), length));
}

// The n + 2 columns inside the frame: a blank, the text with its hotkey picked out, blanks.
void draw_item_row(const MenuLevel& level, int index, bool highlighted) {
  const ColourSettings& colours = door_session.colours;
  const std::uint8_t text_colour = highlighted ? colours.popup_highlight_colour : colours.popup_text_colour;
  const std::uint8_t key_colour = highlighted ? colours.popup_highkey_colour : colours.popup_key_colour;
  const MenuItem& item = (*level.items)[static_cast<std::size_t>(index)];
  const std::string_view text(item.text.data(), item.length);
  std::array<char, menu_max_item_length + 2> before{};
  before[0] = ' ';
  const bool has_hotkey = item.hotkey_position < item.length;
  const std::size_t key_at = has_hotkey ? item.hotkey_position : text.size();
  std::memcpy(before.data() + 1, text.data(), key_at);
  door_set_colour(text_colour);
  put(std::string_view(before.data(), key_at + 1));
  if (has_hotkey) {
    door_set_colour(key_colour);
    put_char(static_cast<std::uint8_t>(text[key_at]));
    door_set_colour(text_colour);
    put(text.substr(key_at + 1));
  }
  put_repeated(' ', level.width - item.length + 1);
}

// An item row drawn on its own, with the cursor at its first column before and after.
void menu_draw_item(const MenuLevel& level, int index, bool highlighted) {
  const CallerBatch one_send;
  const int row = level.top + 1 + index;
  door_move_cursor(row, level.left + 1);
  draw_item_row(level, index, highlighted);
  door_move_cursor(row, level.left + 1);
}

void draw_top_line(const MenuLevel& level, std::string_view title) {
  const auto& frame = door_session.frame_chars;
  const int n = level.width;
  door_move_cursor(level.top, level.left);
  door_set_colour(door_session.colours.popup_border_colour);
  put_char(frame[0]);
  if (title.empty()) {
    put_repeated(frame[1], n + 2);
  } else {
    const int length = std::min(static_cast<int>(title.size()), n - 2);
    const int w = (n - length) / 2;
    put_repeated(frame[1], w);
    door_set_colour(door_session.colours.popup_title_colour);
    std::array<char, menu_max_item_length + 2> text{};
    text[0] = ' ';
    for (int i = 0; i < length; ++i)  // a literal title's stand-ins as their characters
      text[static_cast<std::size_t>(i) + 1] = literal_shown(title[static_cast<std::size_t>(i)]);
    text[static_cast<std::size_t>(length) + 1] = ' ';
    put(std::string_view(text.data(), static_cast<std::size_t>(length) + 2));
    door_set_colour(door_session.colours.popup_border_colour);
    put_repeated(frame[1], n - w - length);
  }
  put_char(frame[2]);
}

void draw_framed_row(const MenuLevel& level, int index) {
  const std::uint8_t vertical = door_session.frame_chars[3];
  door_move_cursor(level.top + 1 + index, level.left);
  door_set_colour(door_session.colours.popup_border_colour);
  put_char(vertical);
  draw_item_row(level, index, index == level.highlighted);
  door_set_colour(door_session.colours.popup_border_colour);
  put_char(vertical);
}

void draw_bottom_line(const MenuLevel& level) {
  const auto& frame = door_session.frame_chars;
  door_move_cursor(level.bottom, level.left);
  door_set_colour(door_session.colours.popup_border_colour);
  put_char(frame[4]);
  put_repeated(frame[1], level.width + 2);
  put_char(frame[5]);
  door_move_cursor(level.top + 1, level.left + 1);
}

// ---- closing and the waiting loop ----

int close_menu(MenuLevel& level, int result) {
  door_restore_block(level.left, level.top, level.right, level.bottom, level.saved);
  level.kept = false;
  return result;
}

int run_menu(MenuRun& run) {
  MenuLevel& level = run.level;
  for (;;) {
    menu_read_keys(run);
    if (run.current != level.highlighted) {
      menu_draw_item(level, level.highlighted, false);
      // Take in every key of a burst before drawing the new row. On a serial line the old row
      // goes out first (a tick at most), which gives the rest of a burst time to arrive; any
      // other line takes output at once, so both rows leave together.
      if (door_session.baud_rate != 0) {
        if (platform::link_kind() == platform::LinkKind::serial)
          platform::link_wait_sent(platform::ticks_to_ms(1));
        else
          platform::link_waited();
      }
      menu_read_keys(run);
      level.highlighted = run.current;
      menu_draw_item(level, level.highlighted, true);
    }
    if (run.decided) break;
    if (input_queue_empty())
      platform::wait_for_input(std::max<std::int64_t>(1, door_service_next_due_ms()));
  }
  if ((level.flags & menu_keep) && run.result > 0) {
    level.kept = true;
    return run.result;
  }
  return close_menu(level, run.result);
}

int resume_kept_menu(MenuLevel& level, int flags) {
  if (flags & menu_close) return close_menu(level, 0);
  MenuRun run{level, level.highlighted};
  door_move_cursor(level.top + 1 + level.highlighted, level.left + 1);
  return run_menu(run);
}

bool caller_has_screen_control() { return door_session.ansi || door_session.avatar; }

bool inside_output_window(int left, int top, int right, int bottom) {
  return left >= 1 && top >= 1 && right >= left && bottom >= top &&
         right <= platform::screen_columns && bottom <= platform::output_window_bottom;
}

// ---- restoring ----

bool blank(std::uint8_t c) { return c == ' ' || c == 0; }

bool looks_the_same(const Cell& a, const Cell& b) {
  if (a == b) return true;
  return blank(a.character) && blank(b.character) && (a.attribute & 0x70) == (b.attribute & 0x70);
}

// Bytes that a terminal would act on instead of showing go out as blanks.
constexpr std::array<char, 256> sendable = [] {
  std::array<char, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c) table[c] = static_cast<char>(c);
  for (const std::uint8_t acted_on : {0, 7, 8, 9, 10, 12, 13, 22, 25, 27}) table[acted_on] = ' ';
  return table;
}();

// The caller's side of a restore: runs of characters between colour changes and cursor moves.
class RemoteCells {
 public:
  void cell(const Cell& c) {
    if (!colour_known_ || c.attribute != colour_) {
      flush();
      door_set_colour(c.attribute);
      colour_ = c.attribute;
      colour_known_ = true;
    }
    if (length_ == run_.size()) flush();
    run_[length_++] = sendable[c.character];
  }
  void move_to(int row, int column) {
    flush();
    door_move_cursor(row, column);
  }
  void flush() {
    if (length_) door_send_raw(run_.data(), length_, false);
    length_ = 0;
  }

 private:
  std::array<char, platform::screen_columns> run_{};
  std::size_t length_ = 0;
  std::uint8_t colour_ = 0;
  bool colour_known_ = false;
};

void send_changed_cells(int left, int top, int right, int bottom, const ScreenBlock& block) {
  const int gap_limit = door_session.avatar ? 4 : 7;
  const int width = right - left + 1;
  RemoteCells remote;
  for (int row = 0; row <= bottom - top; ++row) {
    const Cell* shown = shown_cells.data() + static_cast<std::size_t>(row * width);
    const Cell* wanted = block.data() + static_cast<std::size_t>(row * width);
    int last_sent = -1;
    for (int column = 0; column < width; ++column) {
      if (looks_the_same(shown[column], wanted[column])) continue;
      if (last_sent < 0 || column - last_sent - 1 > gap_limit) {
        remote.move_to(top + row, left + column);
      } else {
        for (int gap = last_sent + 1; gap < column; ++gap) remote.cell(wanted[gap]);
      }
      remote.cell(wanted[column]);
      last_sent = column;
    }
  }
  remote.flush();
}

}  // namespace

int door_menu(const char* title, const char* items, int left, int top, int level_number, int flags) {
  door_start();
  if (level_number < 1 || level_number > menu_level_count) return -1;
  MenuLevel& level = menu_levels[static_cast<std::size_t>(level_number - 1)];
  if (level.kept) return resume_kept_menu(level, flags);
  if (items == nullptr) return -1;
  if (!level.items) {
    level.items.reset(new (std::nothrow) ItemTable{});
    if (!level.items) return -1;
    level.saved.reserve(max_block_cells);
  }
  const int count = parse_items(items, *level.items);
  if (count == 0) return -1;
  if (!caller_has_screen_control()) return -1;

  const std::string_view title_text = title ? std::string_view(title) : std::string_view();
  int width = 0;
  for (int i = 0; i < count; ++i) width = std::max<int>(width, (*level.items)[static_cast<std::size_t>(i)].length);
  if (!title_text.empty() && static_cast<int>(title_text.size()) + 2 > width)
    width = std::min(static_cast<int>(title_text.size()) + 2, menu_max_item_length);
  const int right = left + width + 3;
  const int bottom = top + count + 1;
  if (left < 1 || top < 1 || right > platform::screen_columns || bottom > platform::screen_rows)
    return -1;
  if (!door_save_block(left, top, right, bottom, level.saved)) return -1;

  level.item_count = count;
  level.width = width;
  level.left = left;
  level.top = top;
  level.right = right;
  level.bottom = bottom;
  level.flags = flags;
  level.highlighted = 0;

  MenuRun run{level};
  {
    // The frame leaves as one block; keys are still taken between its rows.
    const CallerBatch one_send;
    draw_top_line(level, title_text);
    menu_read_keys(run);
    level.highlighted = run.current;
    for (int k = 0; k < count; ++k) {
      menu_read_keys(run);
      if (run.decided && !(flags & menu_keep)) return close_menu(level, run.result);
      draw_framed_row(level, k);
    }
    draw_bottom_line(level);
  }
  return run_menu(run);
}

bool door_save_block(int left, int top, int right, int bottom, ScreenBlock& block) {
  door_start();
  if (!caller_has_screen_control()) return false;
  if (!inside_output_window(left, top, right, bottom)) return false;
  return platform::console_read_block(left, top, right, bottom, block);
}

bool door_restore_block(int left, int top, int right, int bottom, const ScreenBlock& block) {
  door_start();
  if (!inside_output_window(left, top, right, bottom)) return false;
  const std::size_t cells = static_cast<std::size_t>(right - left + 1) * static_cast<std::size_t>(bottom - top + 1);
  if (block.size() != cells) return false;
  if (!caller_has_screen_control()) return false;

  const platform::ConsoleState& console = platform::console();
  const int cursor_row = console.row;
  const int cursor_column = console.column;
  const std::uint8_t attribute = platform::console_attribute();
  const bool remote = door_session.baud_rate != 0;
  if (remote) {
    shown_cells.reserve(max_block_cells);
    platform::console_read_block(left, top, right, bottom, shown_cells);
  }
  platform::console_write_block(left, top, right, bottom, block);
  const CallerBatch one_send;  // the cells' many small pieces leave together
  if (remote) send_changed_cells(left, top, right, bottom, block);
  door_move_cursor(cursor_row, cursor_column);
  door_set_colour(attribute);
  return true;
}

void popup_menu_reset() {
  for (MenuLevel& level : menu_levels) level = MenuLevel{};
  shown_cells = ScreenBlock{};
}
