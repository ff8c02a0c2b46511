// Answering questions: the caller picks an unanswered question, picks one of its answers or
// types one of their own, and the vote is recorded in the question file and the user file.
#pragma once

#include "poll/data_files.h"

void answer_questions();

// The choice that stands for the caller's own answer in record_vote.
inline constexpr int own_answer_choice = max_answers;

// Records a vote on question `number`. Both data files are held together (taken without
// waiting for one while holding the other): the question record is read as it is now, the own
// answer (choice own_answer_choice, text `own_text`) appended and the counters raised and
// written; then the caller's flag is set in the record as it is on disk, merged with the flags
// other nodes of the same caller set, and written. `record` receives the question as written.
// Returns 1 when recorded, 0 after a failure message, -1 when the caller's record on disk
// already holds a vote on this question (cast on another node): nothing is recorded, the
// status row says so, and caller_record takes the flags on disk.
int record_vote(int number, int choice, const char* own_text, QuestionRecord& record);
