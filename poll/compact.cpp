// Compaction of the question file and the presence sentinel of the running doors.
//
// Under the exclusive presence lock and the exclusive locks of both data files, the question
// file is read and each record classed as live, deleted or damaged; the live ones get new
// numbers in file order. Four new files are written and synced: the compacted pair (.new) and
// a copy of the old pair (.bak.new). Renames then put the backups and the new pair into place.
// Until the first data file is renamed nothing has changed, and every failure before it removes
// the new files again.
#include "poll/compact.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/clock.h"
#include "platform/presence_lock.h"
#include "platform/wait.h"

namespace {

// All names are relative, so the new files are created in the current directory beside the data
// files, and a rename can swap each into place without copying. The four names ending in .new are
// temporary and listed in NewFiles; the two .bak names outlive the run.
constexpr const char* question_new = "PLEBISCO.QST.new";
constexpr const char* user_new = "PLEBISCO.USR.new";
constexpr const char* question_backup = "PLEBISCO.QST.bak";
constexpr const char* user_backup = "PLEBISCO.USR.bak";
constexpr const char* question_backup_new = "PLEBISCO.QST.bak.new";
constexpr const char* user_backup_new = "PLEBISCO.USR.bak.new";

// Both times apply to a starting door in take_node_presence; compact_data_files tries its
// exclusive lock once and gives up at once.
constexpr std::int64_t presence_wait_ms = 20000;
constexpr std::int64_t presence_pause_ms = 100;

constexpr const char* usage_line = "usage: plebisco compact [--drop-damaged]\n";

// Holds the door's shared lock between calls: a local lock object would give it up when
// take_node_presence returns.
platform::PresenceLock node_presence;
// 0 means no injected failure. The count drops by one per rename and fires once: with 4 and a user
// file present, the rename of the new user file fails, and the fifth rename, which restores the
// question file, goes through again.
int rename_failure_countdown = 0;

bool rename_file(const char* from, const char* to) {
  if (rename_failure_countdown > 0 && --rename_failure_countdown == 0) return false;
  return std::rename(from, to) == 0;
}

enum class RecordKind : std::uint8_t { live, deleted, damaged };

// The question file as read: the first 200 records' bytes and class, and the new number of
// each (-1: removed).
struct QuestionScan {
  // The raw bytes are kept rather than decoded records, so a live record is written back byte for
  // byte and only its position changes.
  std::array<QuestionBytes, max_questions> bytes{};
  std::array<RecordKind, max_questions> kind{};
  std::array<std::int16_t, max_questions> new_number{};
  int read = 0;              // records read, at most 200
  // May exceed `read`: a file of 203 whole records gives records 203 and read 200, and the three
  // surplus records are never loaded.
  std::int64_t records = 0;  // whole records in the file
  std::int64_t torn = 0;     // bytes of a torn last record
  int live = 0;
  int deleted = 0;
  int damaged = 0;  // damaged records among those read
  int first_damaged = -1;
  int first_damaged_count = 0;
};

QuestionScan scan;  // 89 KB: kept out of the stack
std::array<std::uint8_t, 65536> copy_buffer;

// The count is stored low byte first and is signed: bytes 03 00 give 3, while FF FF give -1, which
// read_questions then classes as damaged.
std::int16_t answer_count_of(const QuestionBytes& bytes) {
  const std::uint8_t* at = bytes.data() + question_field::answer_count;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(at[0] | (at[1] << 8)));
}

// The files this run has created; removed again unless the run gets as far as committing.
class NewFiles {
 public:
  NewFiles() = default;
  NewFiles(const NewFiles&) = delete;
  NewFiles& operator=(const NewFiles&) = delete;
  // Runs on every return from compact_data_files, so the error paths there need no clean-up of
  // their own. Names passed to forget are null by then and are skipped.
  ~NewFiles() {
    for (int i = 0; i < count_; ++i)
      if (names_[static_cast<std::size_t>(i)]) std::remove(names_[static_cast<std::size_t>(i)]);
  }
  // There is no bounds check: the array has room for four names, and a compaction adds each of the
  // four .new names at most once.
  void add(const char* name) { names_[static_cast<std::size_t>(count_++)] = name; }
  // Compares pointers, not text, so the caller must pass the same constant that was given to add.
  // A name that was never added, such as the user file's when there is none, changes nothing.
  void forget(const char* name) {
    for (int i = 0; i < count_; ++i)
      if (names_[static_cast<std::size_t>(i)] == name)
        names_[static_cast<std::size_t>(i)] = nullptr;
  }

 private:
  std::array<const char*, 4> names_{};
  int count_ = 0;
};

// Creates `name` empty (one left by an earlier run that died is replaced).
platform::SharedFile create_fresh(const char* name, NewFiles& created, ToolReason& reason) {
  // The result is ignored because a missing file is the normal case. If an old file could not be
  // removed, the size check below catches it.
  std::remove(name);
  platform::FileError error = platform::FileError::none;
  // Append mode creates the missing file. Writes in this mode land at the end of the file whatever
  // offset is given, so callers must write from offset 0 upwards without gaps.
  platform::SharedFile file = open_tool_file(name, platform::SharedMode::append, error);
  if (!file) {
    set_tool_reason(reason, "cannot create %s: %s; nothing changed", name, file_error_text(error));
    return file;
  }
  created.add(name);
  // Old content would end up in front of the new records. Closing the file makes the returned
  // object test false, which is how the caller learns of the refusal.
  if (file.size() != 0) {
    set_tool_reason(reason, "cannot replace the old %s; nothing changed", name);
    file.close();
  }
  return file;
}

// The sync comes before any rename, so a file that takes the place of a data file already has its
// contents on disk. On failure the file stays open and the caller's return ends its life.
bool finish(platform::SharedFile& file, const char* name, ToolReason& reason) {
  if (file.sync()) {
    file.close();
    return true;
  }
  set_tool_reason(reason, "cannot write %s; nothing changed", name);
  return false;
}

// Copies until a read returns 0 bytes, so a torn rest is copied too and an empty file gives an
// empty copy. With full reads, 150000 bytes go over as 65536, 65536 and 18928.
bool copy_whole(const platform::SharedFile& from, platform::SharedFile& to, const char* name,
                ToolReason& reason) {
  std::int64_t offset = 0;
  for (;;) {
    const std::int64_t got = from.read_at(offset, copy_buffer.data(), copy_buffer.size());
    if (got < 0) {
      set_tool_reason(reason, "cannot read the file to copy into %s; nothing changed", name);
      return false;
    }
    if (got == 0) return true;
    if (!to.write_at(offset, copy_buffer.data(), static_cast<std::size_t>(got))) {
      set_tool_reason(reason, "cannot write %s; nothing changed", name);
      return false;
    }
    offset += got;
  }
}

// Classes the records and gives out the new numbers in one pass. It changes no file; its result
// stays in `scan`, which refuse_damage, renumber_user and the writing loop use afterwards.
bool read_questions(const platform::SharedFile& file, ToolReason& reason) {
  scan = QuestionScan{};
  const std::int64_t size = file.size();
  if (size < 0) {
    set_tool_reason(reason, "cannot read %s", question_file_name);
    return false;
  }
  scan.records = size / question_record_size;
  scan.torn = size % question_record_size;
  scan.read = static_cast<int>(scan.records < max_questions ? scan.records : max_questions);
  for (int number = 0; number < scan.read; ++number) {
    const auto index = static_cast<std::size_t>(number);
    QuestionBytes& bytes = scan.bytes[index];
    // The size was taken under the exclusive lock, so each of these records should be there whole;
    // a short read counts as a failure, not as the end of the file.
    if (file.read_at(question_offset(number), bytes.data(), bytes.size()) != question_record_size) {
      set_tool_reason(reason, "cannot read %s", question_file_name);
      return false;
    }
    const std::int16_t answers = answer_count_of(bytes);
    // The default must be -1: the zero left by the reset would send the votes of a removed
    // question to question 0.
    scan.new_number[index] = -1;
    // Damage is tested before the deleted flag, so a deleted record with an impossible answer
    // count is classed as damaged, and without --drop-damaged it stops the run.
    if (answers < 1 || answers > max_answers) {
      scan.kind[index] = RecordKind::damaged;
      if (scan.damaged++ == 0) {
        scan.first_damaged = number;
        scan.first_damaged_count = answers;
      }
    } else if (bytes[question_field::deleted] != 0) {
      scan.kind[index] = RecordKind::deleted;
      ++scan.deleted;
    } else {
      scan.kind[index] = RecordKind::live;
      // The new number is the count of live records before this one. For live, deleted, live the
      // numbers are 0, -1, 1.
      scan.new_number[index] = static_cast<std::int16_t>(scan.live++);
    }
  }
  return true;
}

// The refusal of a damaged file, or false when both are sound.
bool refuse_damage(std::int64_t user_torn, ToolReason& reason) {
  constexpr const char* advice = "nothing changed (--drop-damaged drops the damaged records)";
  // Only the first cause found is reported, in this order: a bad record, too many records, a torn
  // question file, a torn user file. Deleted records are no damage and never cause a refusal.
  if (scan.damaged > 0) {
    set_tool_reason(reason, "%s is damaged: record %d has answer_count %d; %s", question_file_name,
                    scan.first_damaged, scan.first_damaged_count, advice);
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
bool renumber_user(const UserBytes& old_bytes, UserBytes& new_bytes) {
  // Flags are copied only for questions that stay, so the zero fill is what clears the rest. With
  // question 1 of three removed, flags 1, 0, 1 become 1, 1, 0: question 2 is now number 1 and slot
  // 2 is empty.
  new_bytes.fill(0);
  std::memcpy(new_bytes.data(), old_bytes.data(), user_field::voted);  // the name, byte for byte
  const std::uint8_t* old_voted = old_bytes.data() + user_field::voted;
  std::uint8_t* new_voted = new_bytes.data() + user_field::voted;
  for (int number = 0; number < scan.read; ++number) {
    const int moved_to = scan.new_number[static_cast<std::size_t>(number)];
    if (moved_to >= 0) new_voted[moved_to] = old_voted[number];
  }
  // A leftover flag with no live question behind it makes a difference as well, so it can cause a
  // rewrite even when no question is removed.
  return new_bytes != old_bytes;
}

}  // namespace

bool take_node_presence(ToolReason* why) {
  // A repeated call keeps the lock already held instead of taking another.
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
    // Tested after an attempt, so at least one is made. Only access_denied is worth waiting for;
    // another error ends the loop at once.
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

void compact_fail_rename(int nth) { rename_failure_countdown = nth; }

int compact_data_files(bool drop_damaged, CompactSummary& summary, ToolReason& reason) {
  summary = CompactSummary{};
  platform::FileError error = platform::FileError::none;
  // Held by this local until the function returns, so no door can take its shared lock between the
  // first read and the last rename.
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
  // The question file is locked first and the user file second, the same order as in
  // open_both_data_files, so the two cannot each hold the file the other waits for.
  platform::SharedFile users =
      open_tool_file(user_file_name, platform::SharedMode::read_write, error);
  const bool have_users = static_cast<bool>(users);
  // A missing user file is accepted: the question file is then compacted alone, and the steps for
  // users are left out.
  if (!have_users && error != platform::FileError::not_found) {
    set_tool_reason(reason, "cannot open %s: %s", user_file_name, file_error_text(error));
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
  // Counts bad records among the first 200, whole records beyond them and a torn rest in either
  // file. One bad record, 203 records in all and a torn question file give 1 + 3 + 1 = 5.
  summary.damaged = scan.damaged + static_cast<int>(scan.records - scan.read) +
                    (scan.torn > 0 ? 1 : 0) + (user_torn > 0 ? 1 : 0);
  summary.users = static_cast<int>(user_records);
  // If live equals records, nothing was deleted, damaged or surplus, and the new question file
  // would match the old one. The user loop below can still set this through stray vote flags.
  bool changed = scan.live != scan.records || scan.torn > 0 || user_torn > 0;

  // Must be declared before `out`: locals are destroyed in reverse order, so `out` goes first and
  // the files are removed after it.
  NewFiles created;
  platform::SharedFile out = create_fresh(question_new, created, reason);
  if (!out) return 0;
  std::int64_t offset = 0;
  for (int number = 0; number < scan.read; ++number) {
    const auto index = static_cast<std::size_t>(number);
    if (scan.kind[index] != RecordKind::live) continue;
    if (!out.write_at(offset, scan.bytes[index].data(), question_record_size)) {
      set_tool_reason(reason, "cannot write %s; nothing changed", question_new);
      return 0;
    }
    // Moves on only after a live record, so each one lands at the position of the new number
    // read_questions gave it.
    offset += question_record_size;
  }
  if (!finish(out, question_new, reason)) return 0;

  // Copied from the open file, not from `scan`, so the backup also keeps deleted and damaged
  // records, surplus ones and a torn rest.
  out = create_fresh(question_backup_new, created, reason);
  if (!out || !copy_whole(questions, out, question_backup_new, reason) ||
      !finish(out, question_backup_new, reason))
    return 0;

  if (have_users) {
    out = create_fresh(user_new, created, reason);
    if (!out) return 0;
    UserBytes old_bytes{};
    UserBytes new_bytes{};
    for (std::int64_t number = 0; number < user_records; ++number) {
      if (users.read_at(user_offset(static_cast<int>(number)), old_bytes.data(),
                        old_bytes.size()) != user_record_size) {
        set_tool_reason(reason, "cannot read %s", user_file_name);
        return 0;
      }
      // The call must stand to the left of ||. The other way round, the first difference would
      // stop further calls, and the later users would be written with stale new_bytes.
      changed = renumber_user(old_bytes, new_bytes) || changed;
      if (!out.write_at(user_offset(static_cast<int>(number)), new_bytes.data(),
                        new_bytes.size())) {
        set_tool_reason(reason, "cannot write %s; nothing changed", user_new);
        return 0;
      }
    }
    if (!finish(out, user_new, reason)) return 0;
    out = create_fresh(user_backup_new, created, reason);
    if (!out || !copy_whole(users, out, user_backup_new, reason) ||
        !finish(out, user_backup_new, reason))
      return 0;
  }
  if (!changed) return 1;  // already compact: the new files go again, the old ones stay

  // Both backups are in place before a data file is replaced, so the old pair can be found under
  // the .bak names from then on.
  if (!rename_file(question_backup_new, question_backup)) {
    set_tool_reason(reason, "cannot rename %s to %s; nothing changed", question_backup_new,
                    question_backup);
    return 0;
  }
  created.forget(question_backup_new);
  if (have_users) {
    if (!rename_file(user_backup_new, user_backup)) {
      set_tool_reason(reason, "cannot rename %s to %s; nothing changed", user_backup_new,
                      user_backup);
      return 0;
    }
    created.forget(user_backup_new);
  } else {
    std::remove(user_backup);  // an older backup would not belong to this question file
  }
  // From here until the user file is renamed, the new question numbers stand beside the old vote
  // flags. The exclusive presence lock keeps door sessions that hold the shared lock out of this
  // gap.
  if (!rename_file(question_new, question_file_name)) {
    set_tool_reason(reason, "cannot rename %s to %s; nothing changed", question_new,
                    question_file_name);
    return 0;
  }
  created.forget(question_new);
  // Putting the question file back uses up its backup. If that rename fails as well, both .bak
  // files are still there, and the message sends the sysop to them.
  if (have_users && !rename_file(user_new, user_file_name)) {
    // The old question file goes back, so the pair in place still belongs together.
    const bool restored = rename_file(question_backup, question_file_name);
    set_tool_reason(reason,
                    restored ? "cannot rename %s to %s; the old files are back in place"
                             : "cannot rename %s to %s; restore both files from their .bak copies",
                    user_new, user_file_name);
    return 0;
  }
  created.forget(user_new);
  questions.close();
  users.close();
  // Renames change the directory, not the file contents, so the syncs in finish do not cover them.
  platform::sync_directory(".");
  summary.changed = true;
  return 1;
}

int run_compact(int argc, char** argv) {
  bool drop_damaged = false;
  // Words are handled from left to right and the first decisive one ends the run: `--help x`
  // prints the usage and returns 0, `x --help` returns 2.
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
  // Without a change every record was live, so the words "none deleted" hold and the record count
  // is also the number of live questions.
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
