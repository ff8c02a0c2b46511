// Texts put together in fixed buffers: the builder writes what snprintf would, cut where
// snprintf cuts.
#include "platform/fixed_text.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>

namespace {

// `capacity` counts the closing zero and must not exceed the 80 bytes of `out`.
std::string printed(std::size_t capacity, const char* format, ...) {
  char out[80];
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(out, capacity, format, args);
  va_end(args);
  return out;
}

TEST(TextBuilder, WritesWhatPrintfWritesAndCutsAtTheBuffersEnd) {
  const struct {
    const char* what;
    std::function<std::string(std::size_t)> expected;
    std::function<void(TextBuilder&)> build;
  } cases[] = {
      {"texts", [](std::size_t n) { return printed(n, "Frage: %s", "Wer?"); },
       [](TextBuilder& b) { b.put("Frage: ").put("Wer?"); }},
      {"left in a field", [](std::size_t n) { return printed(n, "[%-10s]", "ab"); },
       [](TextBuilder& b) { b.put("[").put_left("ab", 10).put("]"); }},
      {"longer than its field", [](std::size_t n) { return printed(n, "%-3s", "abcdef"); },
       [](TextBuilder& b) { b.put_left("abcdef", 3); }},
      {"cut to its precision", [](std::size_t n) { return printed(n, "%-5.3s|", "abcdef"); },
       [](TextBuilder& b) { b.put_left("abcdef", 5, 3).put("|"); }},
      {"numbers right in their fields",
       [](std::size_t n) { return printed(n, "%5u%7u%3u%%", 0u, 65535u, 4294967295u); },
       [](TextBuilder& b) { b.put_right(0, 5).put_right(65535, 7).put_right(4294967295u, 3).put("%"); }},
  };
  // Capacity 1 has room for the closing zero alone, and 80 holds each text whole. At 12, "Frage:
  // Wer?" with its 11 characters just fits, while the bracketed field of 12 loses its "]". At 5
  // the first text becomes "Frag".
  for (const std::size_t capacity : {1, 5, 12, 80}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", capacity " + std::to_string(capacity));
      char out[80];
      TextBuilder builder(out, capacity);
      c.build(builder);
      EXPECT_EQ(std::string(out), c.expected(capacity));
      // length() counts the characters that were kept, unlike the return value of snprintf, which
      // is the length the uncut text would have had. For "Frage: Wer?" at capacity 5 it is 4, not
      // 11.
      EXPECT_EQ(builder.length(), c.expected(capacity).size());
    }
  }
}

}  // namespace
