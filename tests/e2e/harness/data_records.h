// The door's data files read back by the end-to-end tests and benchmarks: every whole record of
// a folder's question file and user file, decoded. For programs that link the poll door.
#pragma once

#include <string>
#include <vector>

#include "poll/data_files.h"
#include "tests/e2e/harness/fixtures.h"

namespace e2e {

// Every whole record of the file `name` in `dir`, decoded by `decode`.
template <typename Record, typename Bytes>
std::vector<Record> records_of(const TempDir& dir, const char* name, Record (*decode)(const Bytes&)) {
  const std::string all = dir.read(name);
  std::vector<Record> out;
  Bytes bytes{};
  for (std::size_t at = 0; at + bytes.size() <= all.size(); at += bytes.size()) {
    all.copy(reinterpret_cast<char*>(bytes.data()), bytes.size(), at);
    out.push_back(decode(bytes));
  }
  return out;
}

inline std::vector<QuestionRecord> question_records(const TempDir& dir) {
  return records_of(dir, question_file_name, decode_question);
}

inline std::vector<UserRecord> user_records(const TempDir& dir) {
  return records_of(dir, user_file_name, decode_user);
}

}  // namespace e2e
