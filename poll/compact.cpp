// Compaction of the question file and the presence sentinel of the running doors.
//
// Under the exclusive presence lock and the exclusive locks of both data files, the question
// file is read in one block and each record classed as live, deleted or damaged; the live ones
// get new numbers in file order. The user file is read in blocks of whole records. Four
// replacements are prepared: the compacted pair and a copy of the old pair (.bak). The copies
// are committed first, then the pair; each keeps the owner, group and mode of the data file
// it belongs to, so that the nodes' accounts go on using the files after a compaction by root.
// Until the first data file is committed nothing has changed, and every failure before it
// leaves no new file behind.
#include "poll/compact.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/file_replace.h"
#include "platform/presence_lock.h"
#include "platform/wait.h"

namespace {

constexpr const char* question_backup = "PLEBISCO.QST.bak";
constexpr const char* user_backup = "PLEBISCO.USR.bak";

constexpr std::int64_t presence_wait_ms = 20000;
constexpr std::int64_t presence_pause_ms = 100;
constexpr std::size_t block_records = 256;  // user records per read and per write

constexpr const char* usage_line = "usage: plebisco compact [--drop-damaged]\n";

platform::PresenceLock node_presence;

enum class RecordKind : std::uint8_t { live, deleted, damaged };

// The question file as read: all its bytes, the class of its first 200 records and the new
// number of each (-1: removed).
struct QuestionScan {
  std::string bytes;  // the whole file, for its copy
  std::array<RecordKind, max_questions> kind{};
  std::array<std::int16_t, max_questions> new_number{};
  int read = 0;              // records classed, at most 200
  std::int64_t records = 0;  // whole records in the file
  std::int64_t torn = 0;     // bytes of a torn last record
  int live = 0;
  int deleted = 0;
  int damaged = 0;  // damaged records among those read
  ToolReason first_damage{};  // what is wrong with the first damaged record
};

QuestionScan scan;
std::array<std::uint8_t, block_records * user_record_size> user_block;
std::array<std::uint8_t, block_records * user_record_size> renumbered_block;

const std::uint8_t* record_at(int number) {
  return reinterpret_cast<const std::uint8_t*>(scan.bytes.data()) + question_offset(number);
}

unsigned get16(const std::uint8_t* at) { return static_cast<unsigned>(at[0] | (at[1] << 8)); }

// Why a record cannot be a sound question, or false: answer_count outside 1 to 10, or votes
// that do not add up to the total (a counter written half, or bytes from elsewhere).
bool damage_of(int number, ToolReason& why) {
  const std::uint8_t* record = record_at(number);
  const auto answers = static_cast<std::int16_t>(get16(record + question_field::answer_count));
  if (answers < 1 || answers > max_answers) {
    set_tool_reason(why, "record %d has answer_count %d", number, answers);
    return true;
  }
  unsigned sum = 0;
  for (int i = 0; i < answers; ++i) sum += get16(record + question_field::votes + 2 * i);
  const unsigned total = get16(record + question_field::total_votes);
  if (sum != total) {
    set_tool_reason(why, "record %d has votes adding up to %u, not to its total of %u", number,
                    sum, total);
    return true;
  }
  return false;
}

bool read_whole(const platform::SharedFile& file, std::string& bytes) {
  const std::int64_t size = file.size();
  if (size < 0) return false;
  bytes.resize(static_cast<std::size_t>(size));
  return file.read_at(0, bytes.data(), bytes.size()) == size;
}

bool read_questions(const platform::SharedFile& file, ToolReason& reason) {
  scan = QuestionScan{};
  if (!read_whole(file, scan.bytes)) {
    set_tool_reason(reason, "cannot read %s", question_file_name);
    return false;
  }
  const auto size = static_cast<std::int64_t>(scan.bytes.size());
  scan.records = size / question_record_size;
  scan.torn = size % question_record_size;
  scan.read = static_cast<int>(scan.records < max_questions ? scan.records : max_questions);
  for (int number = 0; number < scan.read; ++number) {
    const auto index = static_cast<std::size_t>(number);
    scan.new_number[index] = -1;
    ToolReason why{};
    if (damage_of(number, why)) {
      scan.kind[index] = RecordKind::damaged;
      if (scan.damaged++ == 0) scan.first_damage = why;
    } else if (record_at(number)[question_field::deleted] != 0) {
      scan.kind[index] = RecordKind::deleted;
      ++scan.deleted;
    } else {
      scan.kind[index] = RecordKind::live;
      scan.new_number[index] = static_cast<std::int16_t>(scan.live++);
    }
  }
  return true;
}

// The refusal of a damaged file, or false when both are sound.
bool refuse_damage(std::int64_t user_torn, ToolReason& reason) {
  constexpr const char* advice = "nothing changed (--drop-damaged drops the damaged records)";
  if (scan.damaged > 0) {
    set_tool_reason(reason, "%s is damaged: %s; %s", question_file_name, scan.first_damage.data(),
                    advice);
  } else if (scan.records > max_questions) {
    set_tool_reason(reason, "%s is damaged: it holds %ld records, more than %d; %s",
                    question_file_name, static_cast<long>(scan.records), max_questions, advice);
  } else if (scan.torn > 0) {
    set_tool_reason(reason, "%s is damaged: it ends in a torn record of %ld bytes; %s",
                    question_file_name, static_cast<long>(scan.torn), advice);
  } else if (user_torn > 0) {
    set_tool_reason(reason, "%s is damaged: it ends in a torn record of %ld bytes; %s",
                    user_file_name, static_cast<long>(user_torn), advice);
  } else {
    return false;
  }
  return true;
}

// A caller's record with the vote flags moved to the new numbers; flags of removed questions
// and flags with no question behind them are dropped. True when it differs from the old one.
bool renumber_user(const std::uint8_t* old_bytes, std::uint8_t* new_bytes) {
  std::memset(new_bytes, 0, user_record_size);
  std::memcpy(new_bytes, old_bytes, user_field::voted);  // the name, byte for byte
  const std::uint8_t* old_voted = old_bytes + user_field::voted;
  std::uint8_t* new_voted = new_bytes + user_field::voted;
  for (int number = 0; number < scan.read; ++number) {
    const int moved_to = scan.new_number[static_cast<std::size_t>(number)];
    if (moved_to >= 0) new_voted[moved_to] = old_voted[number];
  }
  return std::memcmp(new_bytes, old_bytes, user_record_size) != 0;
}

// A replacement of `name`: the data file itself keeps its own owner, group and mode; a copy
// (`like` set) becomes a new file with those of the file it copies.
platform::FileReplacement prepare(const char* name, const platform::FileOwnership* like,
                                  ToolReason& reason) {
  platform::ReplaceOptions options;
  options.like = like;
  options.new_file = like != nullptr;
  platform::ReplaceError error = platform::ReplaceError::none;
  platform::FileReplacement replacement = platform::prepare_replace(name, options, error);
  if (!replacement)
    set_tool_reason(reason, "cannot write %s: %s; nothing changed", name,
                    platform::replace_error_text(error));
  return replacement;
}

bool put(platform::FileReplacement& file, const void* bytes, std::size_t size, const char* name,
         ToolReason& reason) {
  if (file.write(bytes, size)) return true;
  set_tool_reason(reason, "cannot write %s; nothing changed", name);
  return false;
}

bool commit(platform::FileReplacement& file, const char* name, ToolReason& reason) {
  platform::ReplaceError error = platform::ReplaceError::none;
  if (file.commit(error)) return true;
  set_tool_reason(reason, "cannot write %s: %s; nothing changed", name,
                  platform::replace_error_text(error));
  return false;
}

}  // namespace

bool take_node_presence(ToolReason* why) {
  if (node_presence) return true;
  const std::int64_t start = platform::monotonic_ms();
  for (;;) {
    platform::FileError error = platform::FileError::none;
    platform::OpenRefusal refusal;
    node_presence = platform::take_presence_lock(presence_file_name, platform::PresenceMode::shared,
                                                 error, user_file_name, &refusal);
    if (node_presence) return true;
    // Only a running compaction conflicts with a shared lock; it is over within moments.
    const bool give_up = error != platform::FileError::access_denied ||
                         platform::monotonic_ms() - start >= presence_wait_ms;
    if (give_up) {
      if (why) {
        char text[160];
        platform::describe_refusal(presence_file_name, error, refusal, text, sizeof text);
        set_tool_reason(*why, "%s", text);
      }
      return false;
    }
    platform::sleep_ms(presence_pause_ms);
  }
}

void release_node_presence() { node_presence.release(); }

int compact_data_files(bool drop_damaged, CompactSummary& summary, ToolReason& reason) {
  summary = CompactSummary{};
  platform::FileError error = platform::FileError::none;
  const platform::PresenceLock presence =
      platform::take_presence_lock(presence_file_name, platform::PresenceMode::exclusive, error,
                                   user_file_name);
  if (!presence) {
    if (error == platform::FileError::access_denied)
      set_tool_reason(reason, "a door session is running on a node (%s is held); nothing changed",
                      presence_file_name);
    else
      set_tool_reason(reason, "cannot open %s: %s", presence_file_name, file_error_text(error));
    return 0;
  }

  platform::SharedFile questions =
      open_tool_file(question_file_name, platform::SharedMode::read_write, error);
  if (!questions) {
    if (error == platform::FileError::not_found)
      set_tool_reason(reason, "%s not found: run this in the door's directory", question_file_name);
    else
      set_tool_reason(reason, "cannot open %s: %s", question_file_name, file_error_text(error));
    return 0;
  }
  platform::SharedFile users =
      open_tool_file(user_file_name, platform::SharedMode::read_write, error);
  const bool have_users = static_cast<bool>(users);
  if (!have_users && error != platform::FileError::not_found) {
    set_tool_reason(reason, "cannot open %s: %s", user_file_name, file_error_text(error));
    return 0;
  }
  platform::FileOwnership question_owner;
  platform::FileOwnership user_owner;
  if (!platform::ownership_of(questions.fd(), question_owner) ||
      (have_users && !platform::ownership_of(users.fd(), user_owner))) {
    set_tool_reason(reason, "cannot read the owner of the data files");
    return 0;
  }

  if (!read_questions(questions, reason)) return 0;
  const std::int64_t user_size = have_users ? users.size() : 0;
  if (user_size < 0) {
    set_tool_reason(reason, "cannot read %s", user_file_name);
    return 0;
  }
  const std::int64_t user_records = user_size / user_record_size;
  const std::int64_t user_torn = user_size % user_record_size;
  if (!drop_damaged && refuse_damage(user_torn, reason)) return 0;

  summary.records = static_cast<int>(scan.records);
  summary.live = scan.live;
  summary.deleted = scan.deleted;
  summary.damaged = scan.damaged + static_cast<int>(scan.records - scan.read) +
                    (scan.torn > 0 ? 1 : 0) + (user_torn > 0 ? 1 : 0);
  summary.users = static_cast<int>(user_records);
  bool changed = scan.live != scan.records || scan.torn > 0 || user_torn > 0;

  // The copies first: nothing of the data files is touched until both are on the disk.
  platform::FileReplacement question_copy = prepare(question_backup, &question_owner, reason);
  if (!question_copy ||
      !put(question_copy, scan.bytes.data(), scan.bytes.size(), question_backup, reason))
    return 0;
  platform::FileReplacement question_out = prepare(question_file_name, nullptr, reason);
  if (!question_out) return 0;
  std::string live;  // the kept records, written in one block
  live.reserve(static_cast<std::size_t>(scan.live) * question_record_size);
  for (int number = 0; number < scan.read; ++number)
    if (scan.kind[static_cast<std::size_t>(number)] == RecordKind::live)
      live.append(reinterpret_cast<const char*>(record_at(number)), question_record_size);
  if (!put(question_out, live.data(), live.size(), question_file_name, reason)) return 0;

  platform::FileReplacement user_copy;
  platform::FileReplacement user_out;
  if (have_users) {
    user_copy = prepare(user_backup, &user_owner, reason);
    if (!user_copy) return 0;
    user_out = prepare(user_file_name, nullptr, reason);
    if (!user_out) return 0;
    // Blocks of whole records; the torn rest of the file goes into the copy only.
    for (std::int64_t offset = 0; offset < user_size;) {
      const std::int64_t got = users.read_at(offset, user_block.data(), user_block.size());
      if (got <= 0) {
        set_tool_reason(reason, "cannot read %s", user_file_name);
        return 0;
      }
      if (!put(user_copy, user_block.data(), static_cast<std::size_t>(got), user_backup, reason))
        return 0;
      const std::int64_t whole = std::min<std::int64_t>(got, user_records * user_record_size - offset) /
                                 user_record_size;
      for (std::int64_t i = 0; i < whole; ++i)
        changed = renumber_user(user_block.data() + i * user_record_size,
                                renumbered_block.data() + i * user_record_size) ||
                  changed;
      if (whole > 0 && !put(user_out, renumbered_block.data(),
                            static_cast<std::size_t>(whole * user_record_size), user_file_name,
                            reason))
        return 0;
      offset += got;
    }
  }
  if (!changed) return 1;  // already compact: the replacements go, the files stay as they are

  if (!commit(question_copy, question_backup, reason)) return 0;
  if (have_users && !commit(user_copy, user_backup, reason)) return 0;
  if (!have_users) std::remove(user_backup);  // an older copy would not belong to these questions
  if (!commit(question_out, question_file_name, reason)) return 0;
  platform::ReplaceError user_error = platform::ReplaceError::none;
  if (have_users && !user_out.commit(user_error)) {
    // The old questions go back, so the pair in place still belongs together.
    platform::ReplaceError restore_error = platform::ReplaceError::none;
    const bool restored =
        platform::replace_file(question_file_name, scan.bytes, {}, restore_error);
    set_tool_reason(reason,
                    restored ? "cannot write %s: %s; the old files are back in place"
                             : "cannot write %s: %s; restore both files from their .bak copies",
                    user_file_name, platform::replace_error_text(user_error));
    return 0;
  }
  summary.changed = true;
  return 1;
}

int run_compact(int argc, char** argv) {
  bool drop_damaged = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--help" || word == "-h") {
      std::fputs(usage_line, stdout);
      return 0;
    }
    if (word == "--drop-damaged") {
      drop_damaged = true;
    } else {
      std::fprintf(stderr, "plebisco compact: unknown argument '%s' (see --help)\n", argv[i]);
      return 2;
    }
  }
  CompactSummary summary;
  ToolReason reason{};
  if (!compact_data_files(drop_damaged, summary, reason)) {
    std::fprintf(stderr, "plebisco compact: %s\n", reason.data());
    return 1;
  }
  if (!summary.changed) {
    std::printf("plebisco compact: nothing to do: %d questions, none deleted\n", summary.records);
    return 0;
  }
  std::printf(
      "plebisco compact: %d of %d questions kept and renumbered, %d deleted removed, %d damaged "
      "dropped; vote flags moved in %d user records; old files kept as %s and %s\n",
      summary.live, summary.records, summary.deleted, summary.damaged, summary.users,
      question_backup, user_backup);
  return 0;
}
