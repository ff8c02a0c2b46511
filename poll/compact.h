// Compaction of the question file, a sysop tool (`plebisco compact`): removes the deleted
// question records, renumbers the live ones in file order and moves every caller's vote flags
// with them, so that a board that has asked 200 questions in its life can take new ones.
// Running doors keep record numbers in memory, so compaction runs only while no session is
// running on any node: each door holds a shared lock on the presence sentinel for its whole
// life, and compaction takes it exclusively without waiting.
#pragma once

#include "poll/bulletin.h"

// The presence sentinel in the door's directory, beside the data files.
inline constexpr const char* presence_file_name = "PLEBISCO.RUN";

// Called once by a door session at its start: takes the shared presence lock and keeps it for
// the life of the process. While a compaction runs it waits for it (up to 20 seconds); when the
// lock cannot be had the door runs without it and the result is false, with the reason in
// `why` when given.
bool take_node_presence(ToolReason* why = nullptr);
// Gives the presence up, so that the next take_node_presence takes it anew (tests).
void release_node_presence();

// What a compaction did.
struct CompactSummary {
  int records = 0;       // question records before, damaged ones included
  int live = 0;          // records kept, now numbered 0 to live - 1
  int deleted = 0;       // deleted records removed
  int damaged = 0;       // damaged records and torn rests dropped (only with drop_damaged)
  int users = 0;         // user records rewritten
  bool changed = false;  // false: the files were compact already and were left alone
};

// Compacts PLEBISCO.QST and PLEBISCO.USR in the current directory. The new files are written
// as PLEBISCO.QST.new and PLEBISCO.USR.new and synced; the old pair is kept as PLEBISCO.QST.bak
// and PLEBISCO.USR.bak; then the new files are renamed into place. A damaged file (a torn
// record, answer_count outside 1 to 10, more than 200 questions) is refused unless
// `drop_damaged`, which drops the damaged records. 1 on success; 0 with `reason` set, the data
// files unchanged and no new file left behind.
int compact_data_files(bool drop_damaged, CompactSummary& summary, ToolReason& reason);

// Fault injection for tests: the nth following rename of a compaction (1 = the next) fails.
void compact_fail_rename(int nth);

// `plebisco compact [--drop-damaged]`, with argv[0] the word "compact"; the process status
// (0, 1 failure, 2 usage).
int run_compact(int argc, char** argv);
