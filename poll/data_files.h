// The two poll data files shared by all nodes, records of fixed size, little-endian, no header.
//
// PLEBISCO.QST, QuestionRecord, 445 bytes:
//   offset size field
//        0   69 text          question, at most 68 characters
//       69  310 answers       10 x 31: answer i at 69 + 31 * i, at most 30 characters
//      379    2 answer_count  signed 16-bit, 1 to 10
//      381   20 votes         10 x unsigned 16-bit
//      401    2 total_votes   unsigned 16-bit, sum of the used votes
//      403    1 own_answers   1: callers may add an answer of their own
//      404    1 deleted       1: deleted
//      405   36 author        caller name, at most 35 characters
//      441    4 created       signed 32-bit seconds since 1970
//
// PLEBISCO.USR, UserRecord, 236 bytes:
//        0   36 name          caller name as the session holds it
//       36  200 voted         entry q is 1 once the caller has voted on question q
//
// Record n of a file starts at n x record size. A file whose size is not a whole number of
// records ends in a torn record: readers stop before it, and an append goes to the record
// boundary, over the torn bytes, so the new record is found at the number it was given.
#pragma once

#include <array>
#include <cstdint>

#include "platform/fixed_text.h"
#include "platform/shared_file.h"

inline constexpr int question_record_size = 445;
inline constexpr int user_record_size = 236;
inline constexpr int max_questions = 200;
inline constexpr int max_answers = 10;
inline constexpr int max_users = 30000;
inline constexpr const char* question_file_name = "PLEBISCO.QST";
inline constexpr const char* user_file_name = "PLEBISCO.USR";

// Field offsets of the two records, as in the tables above.
namespace question_field {
inline constexpr int text = 0;
inline constexpr int answers = 69;
inline constexpr int answer_size = 31;
inline constexpr int answer_count = 379;
inline constexpr int votes = 381;
inline constexpr int total_votes = 401;
inline constexpr int own_answers = 403;
inline constexpr int deleted = 404;
inline constexpr int author = 405;
inline constexpr int created = 441;
}  // namespace question_field

namespace user_field {
inline constexpr int name = 0;
inline constexpr int voted = 36;
}  // namespace user_field

struct QuestionRecord {
  FixedText<69> text{};
  std::array<FixedText<31>, max_answers> answers{};
  std::int16_t answer_count = 0;
  std::array<std::uint16_t, max_answers> votes{};
  std::uint16_t total_votes = 0;
  std::uint8_t own_answers = 0;
  std::uint8_t deleted = 0;
  FixedText<36> author{};
  std::int32_t created = 0;
};

struct UserRecord {
  FixedText<36> name{};
  std::array<std::uint8_t, max_questions> voted{};
};

using QuestionBytes = std::array<std::uint8_t, question_record_size>;
using UserBytes = std::array<std::uint8_t, user_record_size>;

// Every byte of a field is carried both ways, also the bytes behind a text's terminator, so
// decoding and encoding again gives a sound record's bytes back unchanged. Decoding ends every
// text field with a zero in its last byte, so a text from a damaged file never runs past it.
void encode_question(const QuestionRecord& record, QuestionBytes& bytes);
QuestionRecord decode_question(const QuestionBytes& bytes);
void encode_user(const UserRecord& record, UserBytes& bytes);
UserRecord decode_user(const UserBytes& bytes);
// Of a question record's bytes only what a list of questions needs: its deleted flag, and its
// text decoded as decode_question does.
bool question_deleted(const std::uint8_t* record);
void decode_question_text(const std::uint8_t* record, FixedText<69>& text);

// answer_count as a safe loop bound: clamped into 1 to 10.
int used_answers(const QuestionRecord& record);

// Byte position of record `number` (computed wide: record 300 of the user file lies beyond 64 KB).
constexpr std::int64_t question_offset(int number) {
  return static_cast<std::int64_t>(number) * question_record_size;
}
constexpr std::int64_t user_offset(int number) {
  return static_cast<std::int64_t>(number) * user_record_size;
}

// Opens a data file, waiting for up to 20 seconds while another node holds it: in the lock's
// queue, in slices no longer than the background service's next timer, with a service pass
// between them. Not found returns at once. A refusal that is not another node's lock (refused
// permissions, a read-only file, a symbolic link) goes to the log and standard error, once per
// file and session.
platform::SharedFile open_shared(const char* name, platform::SharedMode mode);
// The same, telling why the last try failed.
platform::SharedFile open_shared(const char* name, platform::SharedMode mode,
                                 platform::FileError& error);
// Opens a record file for appending ("a+b": created when missing) in a way that lets the next
// record be written at the record boundary even when the file ends in a torn record.
platform::SharedFile open_for_append(const char* name, int record_size);
// Whole records in an open file (the torn rest does not count); -1 on error.
std::int64_t whole_records(const platform::SharedFile& file, int record_size);

// Both data files for a step that changes both ("r+b"), both opened before either is locked
// and locked without ever waiting for one while holding the other: the question file is
// waited for and the user file only tried; when the user file is held, the question file is
// let go, the user file's turn in its queue is waited for (and let go at once), and the
// question file is waited for again. 20 seconds in all; the file that could not be had is
// named in the result.
enum class BothFiles { opened, question_file_failed, user_file_failed };
BothFiles open_both_data_files(platform::SharedFile& questions, platform::SharedFile& users);

// Reads question `number`; on failure shows the status message and returns 0.
int read_question(int number, QuestionRecord& record);
// Loads or creates the caller's user record into the poll state; 1 on success, 0 on failure.
int find_or_add_user();
