// The scratch directory of a file-reading fuzz target: made once, emptied before every input,
// removed at exit; the environment cleared of the drop-file search variables.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/clock.h"

namespace fuzz_work_dir {

inline std::string& path() {
  static std::string dir;
  return dir;
}

inline void create(const char* prefix) {
  std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path() = pattern;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(path(), ignored);
  });
  for (const char* variable : {"RA", "QUICK", "PCB", "BBS", "TASK"}) ::unsetenv(variable);
  platform::use_virtual_clock();
}

// A change of directory by the input (DoorDir) never carries over to the next input.
inline void enter_empty() {
  if (::chdir(path().c_str()) != 0) std::abort();
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(path()))
    std::filesystem::remove_all(entry.path(), ignored);
}

inline void write_bytes(const std::string& name, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
}

}  // namespace fuzz_work_dir
