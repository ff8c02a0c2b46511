// The poll data files: the byte layout of both records, the shared open that waits for other
// nodes, reading one question and finding or creating the caller's user record.
#include "poll/data_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "door/background_service.h"
#include "door/colour_output.h"
#include "door/log_file.h"
#include "door/session.h"
#include "platform/clock.h"
#include "poll/poll_state.h"
#include "poll/screen_frame.h"

namespace {

namespace q = question_field;
namespace u = user_field;

// The layout tables must add up to the record sizes and match the in-memory fields.
static_assert(q::answers == q::text + sizeof(QuestionRecord::text));
static_assert(q::answer_size == sizeof(FixedText<31>));
static_assert(q::answer_count == q::answers + max_answers * q::answer_size);
static_assert(q::votes == q::answer_count + 2);
static_assert(q::total_votes == q::votes + 2 * max_answers);
static_assert(q::own_answers == q::total_votes + 2);
static_assert(q::deleted == q::own_answers + 1);
static_assert(q::author == q::deleted + 1);
static_assert(q::created == q::author + sizeof(QuestionRecord::author));
static_assert(q::created + 4 == question_record_size);
static_assert(u::voted == u::name + sizeof(UserRecord::name));
static_assert(u::voted + max_questions == user_record_size);

constexpr std::int64_t retry_limit_ms = 20000;
// The longest single wait in a lock's queue: the background service runs at least this often
// while a node waits, so a lost carrier or an operator's key is seen within it.
constexpr std::int64_t longest_slice_ms = 1000;

void put_u16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value & 0xFF);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint16_t get_u16(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

void put_u32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t get_u32(const std::uint8_t* at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(at[i]) << (8 * i);
  return value;
}

template <std::size_t N>
void put_text(std::uint8_t* at, const FixedText<N>& field) {
  std::memcpy(at, field.data(), N);
}

template <std::size_t N>
void get_text(const std::uint8_t* at, FixedText<N>& field) {
  std::memcpy(field.data(), at, N);
  field[N - 1] = '\0';
}

void show_error(const char* message) {
  door_set_colour(12);
  show_status(message, 1);
}

// The user file is searched a block of records per read (236 KB, so a full file takes 30
// reads: on a network file system every read is a round trip); the block is allocated once
// for the process.
constexpr int users_per_read = 1024;
std::array<std::uint8_t, static_cast<std::size_t>(users_per_read) * user_record_size> user_block;

// The name of a stored user record as decode_user gives it: up to its zero, at most 35 bytes.
std::string_view stored_name(const std::uint8_t* record) {
  const auto* text = reinterpret_cast<const char*>(record + u::name);
  return std::string_view(text, ::strnlen(text, sizeof(UserRecord::name) - 1));
}

}  // namespace

void encode_question(const QuestionRecord& record, QuestionBytes& bytes) {
  std::uint8_t* b = bytes.data();
  put_text(b + q::text, record.text);
  for (int i = 0; i < max_answers; ++i)
    put_text(b + q::answers + q::answer_size * i, record.answers[static_cast<std::size_t>(i)]);
  put_u16(b + q::answer_count, static_cast<std::uint16_t>(record.answer_count));
  for (int i = 0; i < max_answers; ++i)
    put_u16(b + q::votes + 2 * i, record.votes[static_cast<std::size_t>(i)]);
  put_u16(b + q::total_votes, record.total_votes);
  b[q::own_answers] = record.own_answers;
  b[q::deleted] = record.deleted;
  put_text(b + q::author, record.author);
  put_u32(b + q::created, static_cast<std::uint32_t>(record.created));
}

QuestionRecord decode_question(const QuestionBytes& bytes) {
  const std::uint8_t* b = bytes.data();
  QuestionRecord record;
  get_text(b + q::text, record.text);
  for (int i = 0; i < max_answers; ++i)
    get_text(b + q::answers + q::answer_size * i, record.answers[static_cast<std::size_t>(i)]);
  record.answer_count = static_cast<std::int16_t>(get_u16(b + q::answer_count));
  for (int i = 0; i < max_answers; ++i)
    record.votes[static_cast<std::size_t>(i)] = get_u16(b + q::votes + 2 * i);
  record.total_votes = get_u16(b + q::total_votes);
  record.own_answers = b[q::own_answers];
  record.deleted = b[q::deleted];
  get_text(b + q::author, record.author);
  record.created = static_cast<std::int32_t>(get_u32(b + q::created));
  return record;
}

bool question_deleted(const std::uint8_t* record) { return record[q::deleted] != 0; }

void decode_question_text(const std::uint8_t* record, FixedText<69>& text) { get_text(record + q::text, text); }

void encode_user(const UserRecord& record, UserBytes& bytes) {
  put_text(bytes.data() + u::name, record.name);
  std::memcpy(bytes.data() + u::voted, record.voted.data(), max_questions);
}

UserRecord decode_user(const UserBytes& bytes) {
  UserRecord record;
  get_text(bytes.data() + u::name, record.name);
  std::memcpy(record.voted.data(), bytes.data() + u::voted, max_questions);
  return record;
}

int used_answers(const QuestionRecord& record) {
  if (record.answer_count < 1) return 1;
  if (record.answer_count > max_answers) return max_answers;
  return record.answer_count;
}

namespace {

std::uint8_t report_bit(const char* name) {
  if (std::strcmp(name, question_file_name) == 0) return 1;
  if (std::strcmp(name, user_file_name) == 0) return 2;
  return 4;
}

// A refusal that waiting cannot end (another node's lock can) is a fault of the set-up: the
// log and standard error name the file and the cause, once per file.
void report_refusal(const char* name, platform::FileError error,
                    const platform::OpenRefusal& refusal) {
  const bool fault = error == platform::FileError::access_denied
                         ? !refusal.held
                         : error == platform::FileError::symbolic_link ||
                               error == platform::FileError::other;
  const std::uint8_t bit = report_bit(name);
  if (!fault || (poll_state.refusals_reported & bit) != 0) return;
  poll_state.refusals_reported = static_cast<std::uint8_t>(poll_state.refusals_reported | bit);
  char why[200];
  platform::describe_refusal(name, error, refusal, why, sizeof why);
  char line[300];
  std::snprintf(line, sizeof line, "Cannot open %s: %s", name, why);
  door_write_log(line);
  platform::report_on_standard_error(line);
}

// The next wait of a step whose 20 seconds began at `start`: no longer than the background
// service's next timer; 0 once the time is up.
std::int64_t next_slice(std::int64_t start) {
  const std::int64_t left = retry_limit_ms - (platform::monotonic_ms() - start);
  return left <= 0 ? 0
                   : std::min(left, std::clamp<std::int64_t>(door_service_next_due_ms(), 1,
                                                            longest_slice_ms));
}

// open_shared with the 20 seconds counted from `start`; unlocked when `lock` is false (refused
// permissions are still waited out).
platform::SharedFile open_shared_since(const char* name, platform::SharedMode mode,
                                       platform::FileError& error, std::int64_t start,
                                       bool lock = true) {
  for (;;) {
    const std::int64_t slice = next_slice(start);
    platform::OpenRefusal refusal;
    platform::SharedFile file =
        lock ? platform::open_shared_file(name, mode, error, &refusal, slice)
             : platform::open_shared_file_unlocked(name, mode, error, &refusal, slice);
    if (file) return file;
    report_refusal(name, error, refusal);
    if (error != platform::FileError::access_denied) return {};
    if (platform::monotonic_ms() - start >= retry_limit_ms) return {};
    door_service();
  }
}

// Locks an open data file, waiting until 20 seconds from `start` in slices as above.
bool lock_since(platform::SharedFile& file, const char* name, std::int64_t start) {
  for (;;) {
    platform::FileError error = platform::FileError::none;
    platform::OpenRefusal refusal;
    if (file.lock(next_slice(start), error, &refusal)) return true;
    report_refusal(name, error, refusal);
    if (error != platform::FileError::access_denied) return false;
    if (platform::monotonic_ms() - start >= retry_limit_ms) return false;
    door_service();
  }
}

}  // namespace

platform::SharedFile open_shared(const char* name, platform::SharedMode mode,
                                 platform::FileError& error) {
  return open_shared_since(name, mode, error, platform::monotonic_ms());
}

platform::SharedFile open_shared(const char* name, platform::SharedMode mode) {
  platform::FileError error = platform::FileError::none;
  return open_shared(name, mode, error);
}

// An existing file is opened for reading and writing at any position, so that the new record
// can go over a torn last record; writes of a file opened for appending always land at its end.
// Only a missing file is opened in append mode, which creates it. Should another node create the
// file and leave a torn record in it between the two opens, the first open is tried again.
platform::SharedFile open_for_append(const char* name, int record_size) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    platform::FileError error = platform::FileError::none;
    platform::SharedFile file = open_shared(name, platform::SharedMode::read_write, error);
    if (file) return file;
    if (error != platform::FileError::not_found) return {};
    file = open_shared(name, platform::SharedMode::append, error);
    if (!file) return {};
    const std::int64_t size = file.size();
    if (size >= 0 && size % record_size == 0) return file;
  }
  return {};
}

std::int64_t whole_records(const platform::SharedFile& file, int record_size) {
  const std::int64_t size = file.size();
  return size < 0 ? -1 : size / record_size;
}

// Both files are opened before either is locked, so the question file is held only for the
// user file's lock and the step's reads and writes, never for an open.
BothFiles open_both_data_files(platform::SharedFile& questions, platform::SharedFile& users) {
  const std::int64_t start = platform::monotonic_ms();
  platform::FileError error = platform::FileError::none;
  const auto failed = [&questions, &users](BothFiles which) {
    users.close();
    questions.close();
    return which;
  };
  questions = open_shared_since(question_file_name, platform::SharedMode::read_write, error,
                                start, false);
  if (!questions) return failed(BothFiles::question_file_failed);
  users = open_shared_since(user_file_name, platform::SharedMode::read_write, error, start, false);
  if (!users) return failed(BothFiles::user_file_failed);
  for (;;) {
    if (!lock_since(questions, question_file_name, start))
      return failed(BothFiles::question_file_failed);
    platform::OpenRefusal refusal;
    if (users.lock(0, error, &refusal)) return BothFiles::opened;
    questions.unlock();
    report_refusal(user_file_name, error, refusal);
    if (error != platform::FileError::access_denied) return failed(BothFiles::user_file_failed);
    // The user file's turn in its queue, let go at once: a node never holds the user file
    // alone here, so the nodes that hold the question file find it free.
    if (!lock_since(users, user_file_name, start)) return failed(BothFiles::user_file_failed);
    users.unlock();
  }
}

int read_question(int number, QuestionRecord& record) {
  // Only reads: shares the file with other readers, as a writer still has it alone.
  platform::SharedFile file = open_shared(question_file_name, platform::SharedMode::read_write_shared);
  if (!file) {
    show_error("Kann Question File nicht lesen! [`bright yellow`RETURN`bright red`]");
    return 0;
  }
  QuestionBytes bytes{};
  const bool whole = number >= 0 && file.read_at(question_offset(number), bytes.data(),
                                                 bytes.size()) == question_record_size;
  file.close();
  if (!whole) {
    show_error("Kann Question FIle nicht lesen! [`bright yellow`RETURN`bright red`]");
    return 0;
  }
  record = decode_question(bytes);
  return 1;
}

namespace {

enum class Search { found, more, end, failed };

// One block of whole records from record `count` on: the caller's record (then in the poll
// state), or how the search goes on; `count` moves past the whole records read. A file from
// elsewhere may hold more than the limit, and the records past it are never read. Only a short
// read is the end of the file: a read that fails ends the step.
Search search_block(const platform::SharedFile& file, int& count, std::string_view caller) {
  if (count >= max_users) return Search::end;
  const int wanted = std::min(users_per_read, max_users - count);
  const std::int64_t got = file.read_at(user_offset(count), user_block.data(),
                                        static_cast<std::size_t>(wanted) * user_record_size);
  if (got < 0) return Search::failed;
  const int whole = static_cast<int>(got / user_record_size);
  for (int i = 0; i < whole; ++i, ++count) {
    const std::uint8_t* stored = user_block.data() + static_cast<std::size_t>(i) * user_record_size;
    if (stored_name(stored) != caller) continue;
    UserBytes bytes{};
    std::memcpy(bytes.data(), stored, bytes.size());
    poll_state.caller_record = decode_user(bytes);
    poll_state.caller_record_index = static_cast<std::int16_t>(count);
    return Search::found;
  }
  return whole == wanted ? Search::more : Search::end;
}

}  // namespace

// A name once written never changes and records are only appended, so the search may let the
// file go between two blocks: it reads a block per open under a shared lock, and a vote on
// another node gets the file in between instead of waiting for the whole search. The end is
// read again under the exclusive lock, which covers what other nodes appended meanwhile and the
// new record.
int find_or_add_user() {
  const std::string_view caller = text_of(door_session.caller_name);
  int count = 0;
  for (Search step = Search::more; step == Search::more;) {
    platform::FileError error = platform::FileError::none;
    platform::SharedFile file =
        open_shared(user_file_name, platform::SharedMode::read_write_shared, error);
    if (!file) {
      if (error == platform::FileError::not_found) break;  // the first call ever creates it
      return 0;
    }
    step = search_block(file, count, caller);
    if (step == Search::found) return 1;
    if (step == Search::failed) return 0;
  }
  platform::SharedFile file = open_for_append(user_file_name, user_record_size);
  if (!file) return 0;
  for (Search step = Search::more; step == Search::more;) {
    step = search_block(file, count, caller);
    if (step == Search::found) return 1;
    if (step == Search::failed) return 0;
  }
  if (count >= max_users) return 0;
  UserRecord& record = poll_state.caller_record;
  record = UserRecord{};
  set_text(record.name, caller);
  UserBytes bytes{};
  encode_user(record, bytes);
  if (!file.write_at(user_offset(count), bytes.data(), bytes.size())) return 0;
  poll_state.caller_record_index = static_cast<std::int16_t>(count);
  return 1;
}
