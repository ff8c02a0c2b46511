// The question picker: the live questions that suit the purpose, ten to a page.
#pragma once

#include <cstdint>

inline constexpr int list_answered = 1;
inline constexpr int list_unanswered = 2;

// Returns the chosen record number, or -1. page_start is in and out (see the picker's rules).
int pick_question(int purpose, const char* title, std::int16_t& page_start, bool all);
