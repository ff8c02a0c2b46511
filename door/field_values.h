// Small conversions shared by the configuration and drop-file readers: numbers cut to their
// field's range, names in name case, comparisons without regard to letter case.
#pragma once

#include <cctype>
#include <cstdint>
#include <limits>
#include <string_view>

#include "door/session.h"
#include "platform/fixed_text.h"

inline char upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

inline bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

// A number held at the limits of its field instead of wrapping.
template <typename T>
T saturate(std::int64_t value) {
  constexpr auto low = static_cast<std::int64_t>(std::numeric_limits<T>::min());
  constexpr auto high = static_cast<std::int64_t>(std::numeric_limits<T>::max());
  return static_cast<T>(value < low ? low : value > high ? high : value);
}

// Sets a field to a value (cut to the field) in name case.
template <std::size_t N>
void set_name_case(FixedText<N>& field, std::string_view value) {
  set_text(field, value);
  to_name_case(field.data());
}

// Appends a blank and the name-cased value when there is one; the field's size bounds it.
template <std::size_t N>
void append_name_part(FixedText<N>& field, std::string_view value) {
  if (value.empty()) return;
  FixedText<N> part{};
  set_name_case(part, value);
  append_text(field, " ");
  append_text(field, text_of(part));
}
