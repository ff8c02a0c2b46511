// The question picker shared by answering, results and deleting: reads the question file once,
// keeps the live questions that suit the purpose, and shows them ten to a page in a popup menu
// whose pages the caller turns with the left and right arrows.
#include "poll/question_list.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "door/colour_output.h"
#include "door/monitor_service.h"
#include "door/popup_menu.h"
#include "door/terminal_ops.h"
#include "platform/cp437.h"
#include "platform/fixed_text.h"
#include "poll/data_files.h"
#include "poll/poll_state.h"
#include "poll/screen_frame.h"

namespace {

constexpr int page_size = 10;

// The list of the current call: list position i shows picker_titles[i] and stands for the
// question with record number picker_records[i].
std::array<FixedText<69>, max_questions> picker_titles;
std::array<std::int16_t, max_questions> picker_records;
// The current page's menu text, kept apart from work_line, which the hint and the status row
// reuse while the menu is called again.
std::array<char, 1024> menu_text;

void show_error(const char* message) {
  door_set_colour(12);
  show_status(message, 1);
}

bool wanted(const std::uint8_t* record, int number, int purpose, bool all) {
  if (question_deleted(record)) return false;
  if (all) return true;
  const bool voted = poll_state.caller_record.voted[static_cast<std::size_t>(number)] != 0;
  return voted ? (purpose & list_answered) != 0 : (purpose & list_unanswered) != 0;
}

// The whole question file as one read takes it, decoded after the file is let go.
std::array<std::uint8_t, static_cast<std::size_t>(max_questions) * question_record_size> file_image;

// Fills the tables from the question file; the list length, or -1 when the file cannot be
// opened or read. Records from number 200 on (only in a file from elsewhere) have no vote flag
// and no place in the tables, so they are not listed.
int build_list(int purpose, bool all) {
  // Only reads: shares the file with other readers, as a writer still has it alone.
  platform::SharedFile file = open_shared(question_file_name, platform::SharedMode::read_write_shared);
  if (!file) return -1;
  const std::int64_t got = file.read_at(0, file_image.data(), file_image.size());
  file.close();
  if (got < 0) return -1;
  const int records = static_cast<int>(got / question_record_size);
  int count = 0;
  for (int number = 0; number < records; ++number) {
    const std::uint8_t* record = file_image.data() + question_offset(number);
    if (!wanted(record, number, purpose, all)) continue;
    decode_question_text(record, picker_titles[static_cast<std::size_t>(count)]);
    picker_records[static_cast<std::size_t>(count)] = static_cast<std::int16_t>(number);
    ++count;
  }
  return count;
}

const char* empty_list_message(int purpose) {
  switch (purpose & (list_answered | list_unanswered)) {
    case list_answered:
      return "Du hast noch auf keine Frage geantwortet! [`bright yellow`RETURN`bright red`]";
    case list_unanswered:
      return "Du hast auf alle Fragen geantwortet! [`bright yellow`RETURN`bright red`]";
    default:
      return "Da sind keine Fragen! [`bright yellow`RETURN`bright red`]";
  }
}

void show_page_hint(int page, int count) {
  char hint[128];
  TextBuilder text(hint, sizeof hint);
  text.put("`bright cyan`[Seite ")
      .put_right(static_cast<unsigned>(page / page_size + 1), 0)
      .put(CP437("] ■ ").c_str());
  if (page < count - page_size) text.put(CP437("Seite -►,").c_str());
  if (page > 0) text.put(CP437(" Seite ◄-,").c_str());
  text.put(" ESC.");
  const char* styled = apply_scene_style(hint);
  char line[128];
  TextBuilder(line, sizeof line).put_left(styled, 77);
  door_move_cursor(17, 4);
  door_print_string(line);
}

// Each item "^X. " with its title as typed, padded to 70 columns, and " |".
void build_menu_text(int page, int count) {
  std::size_t used = 0;
  const auto put = [&used](const char* bytes, std::size_t n) {
    n = std::min(n, menu_text.size() - 1 - used);
    std::memcpy(menu_text.data() + used, bytes, n);
    used += n;
  };
  constexpr std::size_t title_width = 70;
  static constexpr auto blanks = [] {
    std::array<char, title_width> text{};
    for (char& c : text) c = ' ';
    return text;
  }();
  for (int k = 0; k < page_size && page + k < count; ++k) {
    const char head[4] = {'^', static_cast<char>('A' + k), '.', ' '};
    put(head, sizeof head);
    const auto title = door_literal(picker_titles[static_cast<std::size_t>(page + k)]);
    const std::size_t length = std::strlen(title.c_str());
    put(title.c_str(), length);
    if (length < title_width) put(blanks.data(), title_width - length);
    put(" |", 2);
  }
  menu_text[used] = '\0';
  const char* styled = apply_scene_style(menu_text.data());
  if (styled != menu_text.data()) TextBuilder(menu_text.data(), menu_text.size()).put(styled);
}

}  // namespace

int pick_question(int purpose, const char* title, std::int16_t& page_start, bool all) {
  const int count = build_list(purpose, all);
  if (count < 0) {
    show_error("Es wurden bisher noch keine Fragen eingegeben! [`bright yellow`RETURN`bright red`]");
    return -1;
  }
  if (count == 0) {
    show_error(empty_list_message(purpose));
    return -1;
  }

  int page = page_start < 0 ? 0 : page_start - page_start % page_size;
  while (page >= count) page -= page_size;

  monitor_set_activity("list");
  draw_screen_frame(title);
  for (;;) {
    show_page_hint(page, count);
    build_menu_text(page, count);
    bool turned = false;
    while (!turned) {
      const int result =
          door_menu(nullptr, menu_text.data(), 2, 5, 1, menu_allow_escape | menu_left_right);
      // -1: the menu cannot be shown at all (a terminal with neither ANSI nor AVATAR); asking
      // again would fail the same way without ever waiting for a key, so the list is left.
      if (result == 0 || result == -1) return -1;
      if (result >= 1 && result <= page_size) {
        const int position = page + result - 1;
        if (position < count) {
          page_start = static_cast<std::int16_t>(page);
          return picker_records[static_cast<std::size_t>(position)];
        }
      } else if (result == -3 && page < count - page_size) {
        page += page_size;
        turned = true;
      } else if (result == -2 && page > 0) {
        page -= page_size;
        turned = true;
      }
    }
  }
}
