// The poll data files as the end-to-end tests read them back after the door has run.
#pragma once

#include <string>
#include <vector>

#include "poll/data_files.h"
#include "tests/e2e/harness/fixtures.h"

namespace e2e {

// Every whole record of a file; a torn tail is left out.
template <typename Record, typename Bytes, Record (*decode)(const Bytes&)>
std::vector<Record> records_in(const TempDir& dir, const char* name) {
  const std::string all = dir.read(name);
  std::vector<Record> records;
  for (std::size_t at = 0; at + Bytes{}.size() <= all.size(); at += Bytes{}.size()) {
    Bytes bytes{};
    all.copy(reinterpret_cast<char*>(bytes.data()), bytes.size(), at);
    records.push_back(decode(bytes));
  }
  return records;
}

inline std::vector<QuestionRecord> questions_in(const TempDir& dir) {
  return records_in<QuestionRecord, QuestionBytes, decode_question>(dir, question_file_name);
}

inline std::vector<UserRecord> users_in(const TempDir& dir) {
  return records_in<UserRecord, UserBytes, decode_user>(dir, user_file_name);
}

// Question `number`, or an empty record when the file does not hold it.
inline QuestionRecord question_in(const TempDir& dir, int number) {
  const std::vector<QuestionRecord> all = questions_in(dir);
  return number >= 0 && static_cast<std::size_t>(number) < all.size()
             ? all[static_cast<std::size_t>(number)]
             : QuestionRecord{};
}

}  // namespace e2e
