// Adding a question: three screens (the question, up to ten answers, the confirmation), then
// the new record appended to the question file within one open that also checks the limit.
#include "poll/adding.h"

#include <cstdio>

#include "door/colour_output.h"
#include "door/log_file.h"
#include "door/monitor_service.h"
#include "door/session.h"
#include "door/terminal_ops.h"
#include "platform/clock.h"
#include "platform/cp437.h"
#include "poll/data_files.h"
#include "poll/screen_frame.h"

namespace {

// Sets the message colour first; the texts passed in switch back to bright red after the
// highlighted key name, so the closing bracket matches the rest.
void show_error(const char* message) {
  door_set_colour(12);
  show_status(message, 1);
}

// Screen 1; false when the caller typed nothing.
bool read_question_text(QuestionRecord& record) {
  draw_screen_frame("Neue Frage eingeben");
  door_move_cursor(6, 5);
  print_styled("`bright cyan`Eingabe der Frage:");
  door_move_cursor(7, 5);
  door_set_colour(0x1E);
  // Paints an input bar of 68 blanks, as wide as the longest text accepted, and the cursor then
  // goes back to its start for typing. The buffer holds one byte more for the terminator.
  door_print("%-68s", "");
  door_move_cursor(7, 5);
  char text[69] = {};
  door_read_line(text, 68, 32, 255);
  // Leaves before the record is touched.
  if (text[0] == '\0') return false;
  set_text(record.text, text);
  return true;
}

// Screen 2; the number of answers typed.
int read_answers(QuestionRecord& record, const char* title) {
  draw_screen_frame(title);
  door_move_cursor(5, 5);
  print_styled(CP437("`bright cyan`Eingabe der möglichen Antworten (Leerzeile=Ende)").c_str());
  int count = 0;
  while (count < max_answers) {
    // Answer 1 stands on row 7 and answer 10 on row 16. The number and its colon take four columns
    // from column 5, so typing starts at column 9.
    const int row = 7 + count;
    door_move_cursor(row, 5);
    door_print("`bright cyan`%2d: `dark cyan`", count + 1);
    door_move_cursor(row, 9);
    door_set_colour(0x1E);
    door_print("%-30s", "");
    door_move_cursor(row, 9);
    char answer[31] = {};
    door_read_line(answer, 30, 32, 255);
    door_set_colour(3);
    door_move_cursor(row, 9);
    // Repaints the row in the plain colour before the test for an empty line, so the unused last
    // row loses its input bar too. door_print interprets backtick colour codes, hence door_literal
    // around typed text.
    door_print("%-30s", door_literal(answer).c_str());
    if (answer[0] == '\0') break;
    set_text(record.answers[static_cast<std::size_t>(count)], answer);
    record.votes[static_cast<std::size_t>(count)] = 0;
    ++count;
  }
  return count;
}

// Screen 3; false when the caller does not want the question saved.
bool confirm(QuestionRecord& record, const char* title) {
  draw_screen_frame(title);
  // Set before the question is asked: with all answer slots taken there is no room for an own
  // answer, so the prompt is skipped and the value stays 0.
  record.own_answers = 0;
  if (record.answer_count < max_answers) {
    door_move_cursor(5, 3);
    print_styled(CP437("`bright cyan`Sollen die User eigene Antworten dazufügen können? "
                       "[`bright blue`J`bright cyan`/`bright blue`N`bright cyan`] `dark cyan`")
                     .c_str());
    if (door_pick_key("JN") == 'J') {
      print_styled("Ja\n\r\n\r");
      record.own_answers = 1;
    } else {
      print_styled("Nein\n\r\n\r");
    }
  }
  door_move_cursor(7, 3);
  print_styled(
      "`bright cyan`Frage speichern [`bright blue`J`bright cyan`/`bright blue`N`bright cyan`] "
      "`dark cyan`");
  return door_pick_key("JN") == 'J';
}

// The file stays open from the count to the write. Closing it in between would let another node
// append a record under the same number.
void save(QuestionRecord& record) {
  record.total_votes = 0;
  set_text(record.author, text_of(door_session.caller_name));
  record.created = static_cast<std::int32_t>(platform::calendar_seconds());
  record.deleted = 0;

  platform::SharedFile file = open_for_append(question_file_name, question_record_size);
  if (!file) {
    show_error("Question File im Zugriff! [`bright yellow`RETURN`bright red`]");
    return;
  }
  // Deleted questions keep their records, so they count toward the limit too.
  const std::int64_t count = whole_records(file, question_record_size);
  if (count < 0) {
    file.close();
    show_error("Question File im Zugriff! [`bright yellow`RETURN`bright red`]");
    return;
  }
  // The count is also the new record's zero-based number: with 37 whole records the new one
  // becomes number 37, and the last number allowed is max_questions - 1.
  if (count >= max_questions) {
    file.close();
    char message[128];
    std::snprintf(message, sizeof message,
                  CP437("Kann Frage nicht hinzufügen! (Nur %d Fragen möglich!) "
                        "[`bright yellow`RETURN`bright red`]")
                      .c_str(),
                  max_questions);
    show_error(message);
    return;
  }
  QuestionBytes bytes{};
  encode_question(record, bytes);
  // At the record boundary: over a torn last record, where the record's number points.
  const bool written =
      file.write_at(question_offset(static_cast<int>(count)), bytes.data(), bytes.size());
  // Closed before the result is reported, so the file is not held while the message is shown.
  file.close();
  if (!written) {
    show_error("Kann Frage nicht schreiben! [`bright yellow`RETURN`bright red`]");
    return;
  }
  char line[96];
  std::snprintf(line, sizeof line, "%s has added questions", door_session.caller_name.data());
  door_write_log(line);
}

}  // namespace

// Nothing reaches the question file until the last screen is confirmed; leaving any screen earlier
// discards the record.
void add_question() {
  monitor_set_activity("adding");
  QuestionRecord record;
  if (!read_question_text(record)) return;
  char title[96];
  std::snprintf(title, sizeof title, "Frage: %-68s", door_literal(record.text).c_str());
  // Must be stored before confirm(), which reads it to decide whether own answers can be offered.
  record.answer_count = static_cast<std::int16_t>(read_answers(record, title));
  if (record.answer_count == 0) return;
  if (!confirm(record, title)) return;
  save(record);
}
