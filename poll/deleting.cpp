// Deleting a question: the picker over every live question, the confirmation, and the deleted
// mark written into the record as the file holds it at that moment.
#include "poll/deleting.h"

#include <cstdio>

#include "door/colour_output.h"
#include "door/monitor_service.h"
#include "door/terminal_ops.h"
#include "platform/cp437.h"
#include "poll/data_files.h"
#include "poll/question_list.h"
#include "poll/screen_frame.h"

namespace {

void show_error(const char* message) {
  door_set_colour(12);
  show_status(message, 1);
}

}  // namespace

// The record is read again inside the open that writes it, so votes and own answers that other
// nodes recorded after the confirmation screen was drawn are kept.
int mark_deleted(int number) {
  platform::SharedFile file = open_shared(question_file_name, platform::SharedMode::read_write);
  if (!file) {
    show_error("Kann Question File nicht lesen! [`bright yellow`RETURN`bright red`]");
    return 0;
  }
  QuestionBytes bytes{};
  const std::int64_t at = question_offset(number);
  bool written = false;
  if (number >= 0 && file.read_at(at, bytes.data(), bytes.size()) == question_record_size) {
    bytes[question_field::deleted] = 1;
    written = file.write_at(at, bytes.data(), bytes.size());
  }
  file.close();
  if (!written) {
    show_error(CP437("Kann Question nicht löschen! [`bright yellow`RETURN`bright red`]").c_str());
    return 0;
  }
  return 1;
}

void delete_question() {
  std::int16_t page_start = 0;
  const int number = pick_question(list_answered | list_unanswered,
                                   CP437("Löschen einer Frage").c_str(), page_start, false);
  if (number < 0) return;
  QuestionRecord record;
  if (!read_question(number, record)) return;
  monitor_set_activity("deleting", number + 1);

  draw_screen_frame(nullptr);
  door_move_cursor(5, 3);
  print_styled("`bright cyan` Willst Du wirklich die Frage...");
  char line[96];
  std::snprintf(line, sizeof line, "`dark cyan` '%s'",
                door_literal(record.text).c_str());
  door_move_cursor(7, 3);
  print_styled(line);
  door_move_cursor(9, 3);
  print_styled(CP437("`bright cyan` ... wirklich löschen? [`bright blue`J`bright cyan`]a oder "
                     "[`bright blue`N`bright cyan`]ein? `dark cyan`")
                   .c_str());
  if (door_pick_key("JN") != 'J') return;
  mark_deleted(number);
}
