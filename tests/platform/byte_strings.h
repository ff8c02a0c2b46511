// Byte strings in the line-filter tests: built from numbers, and shown printably in failures.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <string>

inline std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Printable ASCII as it is, every other byte as <XX>.
inline std::string shown(const std::string& s) {
  std::string out;
  char buffer[8];
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out.push_back(c);
    } else {
      std::snprintf(buffer, sizeof buffer, "<%02X>", b);
      out += buffer;
    }
  }
  return out;
}
