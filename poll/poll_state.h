// The poll door's own process-wide state.
#pragma once

#include <array>
#include <cstdint>

#include "platform/fixed_text.h"
#include "poll/data_files.h"

struct PollState {
  std::uint16_t add_level = 0;
  std::uint16_t delete_level = 0;
  std::uint16_t scene_style = 0;
  FixedText<80> banner_top{};
  FixedText<80> banner_bottom{};
  UserRecord caller_record{};
  std::int16_t caller_record_index = 0;
  std::int16_t votes_this_call = 0;
  std::uint8_t refusals_reported = 0;  // data files whose refusal the log already names (bits)
  std::array<char, 1024> work_line{};
  std::array<char, 1024> status_text{};
};

extern PollState poll_state;

// The handler of the poll door's own configuration keywords SECADD, SECDELETE, SCENESTYLE.
void poll_keyword_handler(const char* keyword, const char* value);
