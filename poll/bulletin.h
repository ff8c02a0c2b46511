// The results bulletin: a sysop tool (`plebisco bulletin`) that writes the results of every
// live question, as the door's results screen shows them, for the BBS to show at logon, for a
// message base or for a web page. Three forms: an ANSI screen file in code page 437 with the
// door's colours and bars, paged to 80 x 24 screens; plain text in code page 437 with '=' bars;
// JSON in UTF-8 with the record number as each question's "id".
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/fixed_text.h"
#include "poll/data_files.h"
#include "poll/results.h"

// One answer's share of a question's votes, as the results table shows it: the percentage
// votes * 100 / total in unsigned 32-bit arithmetic, truncated (0 when there are no votes),
// and the bar of percent * 31 / 100 characters, truncated, never longer than the 31 columns
// of the table (a damaged record can hold more votes for an answer than in total).

enum class BulletinFormat { ansi, text, json };

struct LiveQuestion {
  int number = 0;  // record number: the question's identity
  QuestionRecord record;
};

struct LiveQuestions {
  std::array<LiveQuestion, max_questions> entries{};
  int count = 0;
};

using ToolReason = FixedText<200>;  // the one-line reason of a failure
void set_tool_reason(ToolReason& reason, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// "access denied", "not found" or "input/output error".
const char* file_error_text(platform::FileError error);

// Opens a data file the way the door does for the sysop tools: the same exclusive (or, read
// only, shared) lock, retried for up to 20 seconds while another node holds the file.
platform::SharedFile open_tool_file(const char* name, platform::SharedMode mode,
                                    platform::FileError& error);

// Reads the live questions of the question file in the current directory, in file order,
// under a shared lock (retried while a node writes the file). A missing file holds no
// questions; the torn rest of a file and records from number 200 on are not read, as in the
// door. 1 on success, 0 with `reason` set.
int read_live_questions(LiveQuestions& questions, ToolReason& reason);

// The bulletin of these questions in the given form.
void render_bulletin(BulletinFormat format, const LiveQuestions& questions, std::string& out);

// Screen rows of an ANSI bulletin page: every page is a full 80 x 24 screen whose last row is
// left for the BBS's own prompt.
inline constexpr int bulletin_page_rows = 23;

// Writes `bytes` to `path` atomically (a new file beside it, synced, renamed over it; an
// existing file keeps its owner, group and mode) or to standard output when `path` is null.
// A link at `path` is refused. 1 on success, 0 with `reason` set and no new file left.
int write_tool_output(const char* path, const std::string& bytes, ToolReason& reason);

// `plebisco bulletin [--format ansi|text|json] [--output FILE]`, with argv[0] the word
// "bulletin" and the options after it; returns the process status (0, 1 failure, 2 usage).
int run_bulletin(int argc, char** argv);
