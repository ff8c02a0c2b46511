// Zero-terminated byte texts in fixed-size fields: a value longer than its field is cut to it.
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// Write `value` in decimal (as printf's %u and %d) at `out`, no terminator, and return its
// length (at most 10 and 11). Cursor moves and colour changes format numbers on every step,
// without printf.
inline std::size_t put_unsigned_decimal(char* out, unsigned value) {
  char digits[10];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (std::size_t i = 0; i < count; ++i) out[i] = digits[count - 1 - i];
  return count;
}
inline std::size_t put_decimal(char* out, int value) {
  if (value >= 0) return put_unsigned_decimal(out, static_cast<unsigned>(value));
  out[0] = '-';
  return 1 + put_unsigned_decimal(out + 1, 0u - static_cast<unsigned>(value));
}

template <std::size_t N>
using FixedText = std::array<char, N>;  // holds at most N - 1 characters and the terminator

// A path as long as Linux takes one (PATH_MAX counts the terminator): paths are never cut.
inline constexpr std::size_t path_capacity = PATH_MAX;
using PathText = FixedText<path_capacity>;

// Sets a path field; false (and the field empty) when the path does not fit whole.
template <std::size_t N>
bool set_path(FixedText<N>& field, std::string_view value) {
  if (value.size() > N - 1) {
    field.fill('\0');
    return false;
  }
  if (!value.empty()) std::memcpy(field.data(), value.data(), value.size());
  std::memset(field.data() + value.size(), 0, N - value.size());
  return true;
}

template <std::size_t N>
std::string_view text_of(const FixedText<N>& field) {
  return {field.data(), ::strnlen(field.data(), N)};
}

template <std::size_t N>
void set_text(FixedText<N>& field, std::string_view value) {
  const std::size_t n = value.size() < N - 1 ? value.size() : N - 1;
  if (n) std::memmove(field.data(), value.data(), n);
  std::memset(field.data() + n, 0, N - n);
}

template <std::size_t N>
bool text_empty(const FixedText<N>& field) {
  return field[0] == '\0';
}

// Appends as much of `value` as fits.
template <std::size_t N>
void append_text(FixedText<N>& field, std::string_view value) {
  const std::size_t used = ::strnlen(field.data(), N - 1);
  const std::size_t room = N - 1 - used;
  const std::size_t n = value.size() < room ? value.size() : room;
  if (n) std::memmove(field.data() + used, value.data(), n);
  field[used + n] = '\0';
}

// Puts a zero-terminated text together in a buffer of `capacity` bytes as snprintf would,
// cutting what does not fit, for the screens' lines that are drawn on every step.
class TextBuilder {
 public:
  TextBuilder(char* out, std::size_t capacity) : out_(out), capacity_(capacity) {
    if (capacity_ > 0) out_[0] = '\0';
  }
  // As %s.
  TextBuilder& put(std::string_view text) {
    const std::size_t n = text.size() < room() ? text.size() : room();
    if (n) std::memmove(out_ + length_, text.data(), n);
    return advance(n);
  }
  // As %-W.Ps: at most `precision` characters, blanks after them up to `width`.
  TextBuilder& put_left(std::string_view text, std::size_t width, std::size_t precision = SIZE_MAX) {
    if (text.size() > precision) text = text.substr(0, precision);
    put(text);
    return put_blanks(width > text.size() ? width - text.size() : 0);
  }
  // As %Wu: blanks before the number up to `width`.
  TextBuilder& put_right(unsigned value, std::size_t width) {
    char digits[10];
    const std::size_t count = put_unsigned_decimal(digits, value);
    put_blanks(width > count ? width - count : 0);
    return put(std::string_view(digits, count));
  }
  std::size_t length() const { return length_; }

 private:
  std::size_t room() const { return capacity_ == 0 ? 0 : capacity_ - 1 - length_; }
  TextBuilder& put_blanks(std::size_t count) {
    const std::size_t n = count < room() ? count : room();
    if (n) std::memset(out_ + length_, ' ', n);
    return advance(n);
  }
  TextBuilder& advance(std::size_t n) {
    length_ += n;
    if (capacity_ > 0) out_[length_] = '\0';
    return *this;
  }

  char* out_;
  std::size_t capacity_;
  std::size_t length_ = 0;
};
