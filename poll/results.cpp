// The results of a question: a table of answers with votes, percentages and bars, the total
// and the author; and the main-menu operation that lets the caller view any live question.
#include "poll/results.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "door/colour_output.h"
#include "door/monitor_service.h"
#include "door/session.h"
#include "door/terminal_ops.h"
#include "platform/fixed_text.h"
#include "poll/question_list.h"
#include "poll/screen_frame.h"

namespace {

// Works out each answer's share of the votes and draws the results table. view_results lets the
// caller pick questions in a loop and hands each record to show_results, which takes percentages
// and bar lengths from result_share and places the rows by the number of used answers. With or
// without votes, the screen ends in a status line that waits for a key.
constexpr int bar_width = 31;

void print_rule(int row) {
  char rule[16 + 76 + 1];
  const int lead = std::snprintf(rule, sizeof rule, "`dark blue`");
  std::memset(rule + lead, 0xC4, 76);
  rule[lead + 76] = '\0';
  door_move_cursor(row, 3);
  print_literal(rule);
}

}  // namespace

ResultShare result_share(std::uint16_t votes, std::uint16_t total) {
  ResultShare share;
  // Without votes both values stay 0, which also avoids dividing by zero.
  if (total == 0) return share;
  share.percent = static_cast<unsigned>(static_cast<std::uint32_t>(votes) * 100u / total);
  // Both divisions round down: 2 votes of 3 give 66 percent and 66 * 31 / 100 = 20 characters.
  // Below 4 percent the bar is empty.
  const unsigned bar = share.percent * bar_width / 100u;
  share.bar = bar > bar_width ? bar_width : static_cast<int>(bar);
  return share;
}

void show_results(const QuestionRecord& record) {
  monitor_set_activity("results");
  char line[160];
  TextBuilder(line, sizeof line).put("Frage: ").put_left(door_literal(record.text).c_str(), 68);
  draw_screen_frame(line);
  if (record.total_votes == 0) {
    door_set_colour(12);
    show_status(
        "Bis jetzt hat noch niemand diese Frage beantwortet! [`bright yellow`RETURN`bright red`]",
        1);
    return;
  }

  {
    // The inner block ends the batch before show_status waits for a key.
    const CallerBatch one_send;  // the table leaves as one block
    door_move_cursor(5, 3);
    print_styled("`bright cyan`Antwort                         Votes  PCT   Grafik\n\r`dark cyan`");
    print_rule(6);

    const char bar = (door_session.ansi || door_session.avatar) ? static_cast<char>(0xFE) : '=';
    const int answers = used_answers(record);
    for (int i = 0; i < answers; ++i) {
      const std::uint16_t votes = record.votes[static_cast<std::size_t>(i)];
      const ResultShare share = result_share(votes, record.total_votes);
      // With four answers the rows are 7 to 10, the closing rule is 11 and the total is 12.
      door_move_cursor(7 + i, 3);
      TextBuilder(line, sizeof line)
          .put("`dark cyan`")
          .put_left(door_literal(record.answers[static_cast<std::size_t>(i)]).c_str(), 30, 30)
          .put("  ")
          .put_right(votes, 5)
          .put("  ")
          .put_right(share.percent, 3)
          .put("%  `bright white`");
      print_styled(line);
      if (share.bar > 0) door_repeat(bar, share.bar);
    }
    print_rule(answers + 7);

    door_move_cursor(answers + 8, 3);
    TextBuilder(line, sizeof line)
        .put("`bright cyan`                  Gesamt Votes: ")
        .put_right(record.total_votes, 5);
    print_styled(line);
  }

  door_set_colour(2);
  TextBuilder(line, sizeof line)
      .put("Frage wurde von ")
      .put(door_literal(record.author).c_str())
      .put(" gestellt! [`bright green`RETURN`dark green`]");
  show_status(line, 1);
}

void view_results() {
  // Kept outside the loop, so the list opens again at the page of the question just viewed.
  std::int16_t page_start = 0;
  for (;;) {
    const int number = pick_question(list_answered, "Anzeigen der Antworten", page_start, true);
    if (number < 0) return;
    QuestionRecord record;
    if (!read_question(number, record)) return;
    show_results(record);
  }
}
