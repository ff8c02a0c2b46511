// Answering questions: the loop of picker, answer screen, own-answer screen, recording the vote
// in both data files and the results of the question just answered.
#include "poll/answering.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "door/colour_output.h"
#include "door/monitor_service.h"
#include "door/popup_menu.h"
#include "door/session.h"
#include "door/terminal_ops.h"
#include "platform/cp437.h"
#include "platform/fixed_text.h"
#include "poll/poll_state.h"
#include "poll/question_list.h"
#include "poll/results.h"
#include "poll/screen_frame.h"

namespace {

constexpr std::uint16_t counter_limit = 0xFFFF;
constexpr int leave_choice = -1;

void show_error(const char* message) {
  door_set_colour(12);
  show_status(message, 1);
}

// The own-answer screen; `text` receives up to 30 characters (empty when none was typed).
void read_own_answer(const QuestionRecord& record, char (&text)[31]) {
  draw_screen_frame("Eingeben einer neuen Antwort");
  char line[96];
  std::snprintf(line, sizeof line, " Frage: %-68s", door_literal(record.text).c_str());
  door_move_cursor(6, 3);
  print_styled(line);
  door_move_cursor(8, 3);
  print_styled("`bright cyan`Bitte die neue Antwort eingeben:");
  door_move_cursor(9, 3);
  door_set_colour(0x1E);
  door_print("%-30s", "");
  door_move_cursor(9, 3);
  text[0] = '\0';
  door_read_line(text, 30, 32, 255);
}

// The answer screen, drawn again after every invalid choice. Returns an answer index, the own
// answer (with its text in `own_text`) or leave_choice.
int take_choice(const QuestionRecord& record, bool offer_own, char (&own_text)[31]) {
  const int answers = used_answers(record);
  for (;;) {
    draw_screen_frame(nullptr);
    char line[160];
    TextBuilder(line, sizeof line).put("Frage: ").put_left(door_literal(record.text).c_str(), 68);
    door_move_cursor(3, 3);
    print_literal(line);

    char hint[128];
    TextBuilder(hint, sizeof hint)
        .put("`bright cyan` Gebe Deine Antwort ein, ")
        .put(offer_own ? CP437("-► Einfügen einer eigenen Antwort, ").c_str() : "")
        .put("ESC");
    TextBuilder(line, sizeof line).put_left(hint, 77);
    door_move_cursor(17, 4);
    print_styled(line);

    char menu[max_answers * 40 + 1];
    std::size_t used = 0;
    menu[0] = '\0';
    for (int i = 0; i < answers; ++i) {
      const int n = std::snprintf(
          menu + used, sizeof menu - used, "^%c. %s |", 'A' + i,
          door_literal(record.answers[static_cast<std::size_t>(i)]).c_str());
      if (n > 0) used += static_cast<std::size_t>(n);
    }
    const char* styled = apply_scene_style(menu);
    if (styled != menu) TextBuilder(menu, sizeof menu).put(styled);

    const int result = door_menu(nullptr, menu, 2, 5, 1, menu_allow_escape | menu_left_right);
    // -1: the menu cannot be shown (a terminal with neither ANSI nor AVATAR); it would fail
    // again on every try, so the caller is taken back like ESC.
    if (result == 0 || result == -1) return leave_choice;
    if (result >= 1 && result <= answers) return result - 1;
    if (result == -3 && offer_own) {
      read_own_answer(record, own_text);
      if (own_text[0] != '\0') return own_answer_choice;
    }
    show_error(CP437("Antwort nicht zulässig! [`bright yellow`RETURN`bright red`]").c_str());
  }
}

// The caller's record as the user file holds it now, when it is still the caller's: the flags
// that other nodes of the same caller set meanwhile are taken into caller_record.
bool merge_flags_on_disk(const platform::SharedFile& users, UserRecord& disk) {
  UserBytes bytes{};
  if (users.read_at(user_offset(poll_state.caller_record_index), bytes.data(), bytes.size()) !=
      user_record_size)
    return false;
  disk = decode_user(bytes);
  UserRecord& memory = poll_state.caller_record;
  if (text_of(disk.name) != text_of(memory.name)) return false;
  for (std::size_t k = 0; k < disk.voted.size(); ++k)
    if (memory.voted[k] == 0) memory.voted[k] = disk.voted[k];
  return true;
}

void show_counter_full(bool total) {
  char message[96];
  std::snprintf(message, sizeof message, "%s bereits %u Stimmen! [`bright yellow`RETURN`bright red`]",
                total ? "Die Frage hat" : "Diese Antwort hat", static_cast<unsigned>(counter_limit));
  show_error(message);
}

}  // namespace

// Both files are held from the check of the caller's record to the write of the caller's flag
// (taken without waiting for one while holding the other), so a second node of the same
// caller cannot count the same vote in between. Both are held for the same span and the user
// file is let go first: the other nodes wait for the question file first, and then find the
// user file free at once.
int record_vote(int number, int choice, const char* own_text, QuestionRecord& record) {
  if (number < 0 || number >= max_questions) {
    show_error("Kann Question nicht lesen! [`bright yellow`RETURN`bright red`]");
    return 0;
  }
  platform::SharedFile questions;
  platform::SharedFile users;
  // Both locks go before either file is closed: the closes are no part of the held time.
  const auto let_go = [&questions, &users] {
    users.unlock();
    questions.unlock();
    users.close();
    questions.close();
  };
  switch (open_both_data_files(questions, users)) {
    case BothFiles::opened: break;
    case BothFiles::question_file_failed:
      show_error("Question File im Zugriff! [`bright yellow`RETURN`bright red`]");
      return 0;
    case BothFiles::user_file_failed:
      show_error("User File im Zugriff! [`bright yellow`RETURN`bright red`]");
      return 0;
  }
  QuestionBytes bytes{};
  if (questions.read_at(question_offset(number), bytes.data(), bytes.size()) !=
      question_record_size) {
    let_go();
    show_error("Kann Question nicht lesen! [`bright yellow`RETURN`bright red`]");
    return 0;
  }
  QuestionRecord fresh = decode_question(bytes);
  UserRecord disk;
  const bool caller_on_disk = merge_flags_on_disk(users, disk);
  if (caller_on_disk && disk.voted[static_cast<std::size_t>(number)] != 0) {
    let_go();
    show_error("Du hast diese Frage schon auf einem anderen Node beantwortet! "
               "[`bright yellow`RETURN`bright red`]");
    return -1;
  }

  int index = choice;
  if (choice == own_answer_choice) {
    if (fresh.answer_count >= max_answers) {
      let_go();
      char message[96];
      std::snprintf(message, sizeof message,
                    "Die Frage hat bereits %d Antworten! [`bright yellow`RETURN`bright red`]",
                    max_answers);
      show_error(message);
      return 0;
    }
    index = used_answers(fresh);
  } else if (choice < 0 || choice >= used_answers(fresh)) {
    let_go();
    show_error("Kann Question nicht lesen! [`bright yellow`RETURN`bright red`]");
    return 0;
  }
  // A counter at its 16-bit limit would wrap to 0; such a vote is refused instead.
  const std::size_t slot = static_cast<std::size_t>(index);
  const bool total_full = fresh.total_votes >= counter_limit;
  if (total_full || (choice != own_answer_choice && fresh.votes[slot] >= counter_limit)) {
    let_go();
    show_counter_full(total_full);
    return 0;
  }
  if (choice == own_answer_choice) {
    set_text(fresh.answers[slot], own_text);
    fresh.votes[slot] = 0;
    fresh.answer_count = static_cast<std::int16_t>(index + 1);
  }
  ++fresh.votes[slot];
  ++fresh.total_votes;
  encode_question(fresh, bytes);
  const bool written = questions.write_at(question_offset(number), bytes.data(), bytes.size());
  if (!written) {
    let_go();
    show_error("Kann Antwort nicht schreiben! [`bright yellow`RETURN`bright red`]");
    return 0;
  }
  record = fresh;

  UserRecord& memory = poll_state.caller_record;
  memory.voted[static_cast<std::size_t>(number)] = 1;
  UserBytes user_bytes{};
  encode_user(memory, user_bytes);
  const bool flagged = users.write_at(user_offset(poll_state.caller_record_index),
                                      user_bytes.data(), user_bytes.size());
  let_go();
  if (!flagged) {
    show_error("Kann User File nicht schreiben! [`bright yellow`RETURN`bright red`]");
    return 0;
  }
  return 1;
}

void answer_questions() {
  std::int16_t page_start = 0;
  for (;;) {
    const int number = pick_question(list_unanswered, "Eingeben einer Antwort", page_start, false);
    if (number < 0) return;
    QuestionRecord record;
    if (!read_question(number, record)) return;
    monitor_set_activity("answering", number + 1);
    const bool offer_own = record.own_answers != 0 && record.answer_count < max_answers;
    char own_text[31];
    const int choice = take_choice(record, offer_own, own_text);
    if (choice == leave_choice) return;
    const int recorded = record_vote(number, choice, own_text, record);
    if (recorded == 0) return;
    if (recorded < 0) continue;  // answered on another node (said so): the list again
    show_results(record);
    ++poll_state.votes_this_call;
  }
}
