// The results display: one question's table of votes, percentages and bars, and the main-menu
// operation that lets the caller view the results of any live question.
#pragma once

#include "poll/data_files.h"

void view_results();

// The results table of one question; returns after a key (or after the message for a question
// without votes).
void show_results(const QuestionRecord& record);
