// The results display: one question's table of votes, percentages and bars, and the main-menu
// operation that lets the caller view the results of any live question.
#pragma once

#include <cstdint>

#include "poll/data_files.h"

// One answer's share of the votes: the truncated percentage (product in 32 bits) and the bar
// length, 0 to 31 (a damaged file with more votes for an answer than in total still ends at 31).
struct ResultShare {
  unsigned percent = 0;
  int bar = 0;
};
ResultShare result_share(std::uint16_t votes, std::uint16_t total);

void view_results();

// The results table of one question; returns after a key (or after the message for a question
// without votes).
void show_results(const QuestionRecord& record);
