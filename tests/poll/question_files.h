// Test helpers for the poll data files: building records and writing or reading whole files
// in the current (temporary) directory.
#pragma once

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "poll/data_files.h"

namespace poll_test {

// Builds poll records in memory, turns them into bytes with the encoders of the data file code,
// and reads or replaces whole files so that tests can set up and compare exact contents. The write
// helpers join encoded records and hand the result to put_file, which drops what the file held
// before. The lookup helpers read the file again on every call, so they show what is on disk at
// that moment and not what a test still holds in memory.
inline QuestionRecord make_question(std::string_view text,
                                    std::initializer_list<std::string_view> answers,
                                    bool own_answers = false) {
  QuestionRecord record;
  set_text(record.text, text);
  int i = 0;
  for (std::string_view answer : answers) set_text(record.answers[static_cast<std::size_t>(i++)], answer);
  record.answer_count = static_cast<std::int16_t>(i);
  record.own_answers = own_answers ? 1 : 0;
  set_text(record.author, "Erika Muster");
  return record;
}

// "Frage-R<n>" with two answers, so that every record's title is unique in the output.
inline QuestionRecord numbered_question(int n, bool deleted = false) {
  QuestionRecord record = make_question("Frage-R" + std::to_string(n), {"Ja", "Nein"});
  record.deleted = deleted ? 1 : 0;
  return record;
}

inline std::string bytes_of(const QuestionRecord& record) {
  // Zeroed first, so a byte that the encoder might leave alone still has a fixed value and two
  // encodings can be compared.
  QuestionBytes bytes{};
  encode_question(record, bytes);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

inline std::string bytes_of(const UserRecord& record) {
  UserBytes bytes{};
  encode_user(record, bytes);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

inline UserRecord make_user(std::string_view name) {
  UserRecord record;
  set_text(record.name, name);
  return record;
}

inline std::string file_bytes(const char* name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream all;
  // A file that cannot be opened yields no characters, so a missing file and an empty one both
  // come back as an empty string.
  all << in.rdbuf();
  return all.str();
}

inline void put_file(const char* name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline void write_questions(const std::vector<QuestionRecord>& records, std::string_view tail = {}) {
  std::string all;
  for (const QuestionRecord& record : records) all += bytes_of(record);
  // The tail goes in as raw bytes after the last whole record, which is how tests make a torn
  // record.
  all += tail;
  put_file(question_file_name, all);
}

inline void write_users(const std::vector<UserRecord>& records, std::string_view tail = {}) {
  std::string all;
  for (const UserRecord& record : records) all += bytes_of(record);
  all += tail;
  put_file(user_file_name, all);
}

inline QuestionRecord question_at(int number) {
  const std::string all = file_bytes(question_file_name);
  QuestionBytes bytes{};
  const std::size_t at = static_cast<std::size_t>(number) * question_record_size;
  // An incomplete record is not copied, and zero bytes are decoded instead. With 990 bytes in the
  // file, record 2 would need 890 + 445 = 1335.
  if (all.size() >= at + bytes.size()) all.copy(reinterpret_cast<char*>(bytes.data()), bytes.size(), at);
  return decode_question(bytes);
}

inline UserRecord user_at(int number) {
  const std::string all = file_bytes(user_file_name);
  UserBytes bytes{};
  const std::size_t at = static_cast<std::size_t>(number) * user_record_size;
  if (all.size() >= at + bytes.size()) all.copy(reinterpret_cast<char*>(bytes.data()), bytes.size(), at);
  return decode_user(bytes);
}

// Every record numbered 0 to count - 1.
inline std::vector<QuestionRecord> numbered_questions(int count) {
  std::vector<QuestionRecord> records;
  for (int n = 0; n < count; ++n) records.push_back(numbered_question(n));
  return records;
}

}  // namespace poll_test
