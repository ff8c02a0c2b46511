// The door's data files read back by the end-to-end tests and benchmarks: every whole record of
// a folder's question file and user file, decoded. For programs that link the poll door.
#pragma once

#include <string>
#include <vector>

#include "poll/data_files.h"
#include "tests/e2e/harness/fixtures.h"

namespace e2e {

inline std::vector<QuestionRecord> question_records(const TempDir& dir) {
  const std::string all = dir.read(question_file_name);
  std::vector<QuestionRecord> out;
  for (std::size_t at = 0; at + question_record_size <= all.size(); at += question_record_size) {
    QuestionBytes bytes{};
    all.copy(reinterpret_cast<char*>(bytes.data()), bytes.size(), at);
    out.push_back(decode_question(bytes));
  }
  return out;
}

inline std::vector<UserRecord> user_records(const TempDir& dir) {
  const std::string all = dir.read(user_file_name);
  std::vector<UserRecord> out;
  for (std::size_t at = 0; at + user_record_size <= all.size(); at += user_record_size) {
    UserBytes bytes{};
    all.copy(reinterpret_cast<char*>(bytes.data()), bytes.size(), at);
    out.push_back(decode_user(bytes));
  }
  return out;
}

}  // namespace e2e
