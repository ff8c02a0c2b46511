// Answering questions: the caller picks an unanswered question, picks one of its answers or
// types one of their own, and the vote is recorded in the question file and the user file.
#pragma once

#include "poll/data_files.h"

void answer_questions();

// The choice that stands for the caller's own answer in record_vote.
inline constexpr int own_answer_choice = max_answers;

// Records a vote on question `number`: within one open of the question file the record is read
// as it is now, the own answer (choice own_answer_choice, text `own_text`) appended and the
// counters raised; then within one open of the user file the caller's flag is set in the
// record as it is on disk and the merged flags are taken into caller_record. `record` receives
// the question as written. Returns 1 when recorded, 0 after a failure message, -1 when the
// caller's record on disk already holds a vote on this question (cast on another node; nothing
// is recorded and no message is shown).
int record_vote(int number, int choice, const char* own_text, QuestionRecord& record);
