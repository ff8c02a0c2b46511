// Unit-test fixture: the door on the fake platform. Every test starts from reset state in a
// fresh temporary directory, on the virtual clock, with a fake line and a fake keyboard.
// A session end (process_exit) throws SessionEnded instead of ending the test process.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

struct SessionEnded {
  int errorlevel;
};

class DoorFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Brings a session up without configuration or drop file: a remote caller on the fake line
  // (baud 38400, ANSI unless told otherwise), or a local session.
  void start_remote(bool ansi = true, bool avatar = false);
  void start_local();

  std::string sent();                     // bytes sent to the caller since the last call
  void type(std::string_view keys, std::int64_t at_ms = -1);  // caller keys on the line
  void press(std::uint16_t code, std::int64_t at_ms = -1);    // a local key (PC code)
  std::string screen_row(int row) const;  // local console row, 80 bytes (code page 437)
  std::uint8_t attribute_at(int row, int column) const;
  void write_file(const std::string& name, std::string_view bytes) const;
  std::string read_file(const std::string& name) const;
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::string old_cwd_;
  int saved_stdin_ = -1;
};
