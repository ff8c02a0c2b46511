// One poll operation of the main menu.
#pragma once

void view_results();

#include "poll/data_files.h"

// The results table of one question; returns after a key.
void show_results(const QuestionRecord& record);
