// The question picker shared by answering, results and deleting: the live questions that suit
// the purpose, ten to a page, turned with the left and right arrows.
#pragma once

#include <cstdint>

inline constexpr int list_answered = 1;    // questions the caller has voted on
inline constexpr int list_unanswered = 2;  // questions the caller has not voted on

// Returns the chosen record number, or -1 for ESC, an empty list, a question file that cannot
// be opened (after its message) and a menu that cannot be shown. page_start is the page to show
// first (a start past the list falls back to its last page); it is written only when a
// question is chosen, with the start of that question's page. With `all` every live question
// is listed and `purpose` only picks the message for an empty list.
int pick_question(int purpose, const char* title, std::int16_t& page_start, bool all);
