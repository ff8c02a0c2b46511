// Fuzz target for the configuration reader: any bytes as PLEBISCO.CFG and as the custom drop
// file it may describe, read and then applied as the late settings are.
//
// Input layout: the configuration file up to the first zero byte; what follows it is the
// custom file DOOR.INF (named by a CustomFileName line of the input, if any).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "door/config_file.h"
#include "door/session.h"
#include "platform/clock.h"

namespace {

namespace fs = std::filesystem;

std::string work_dir;
std::size_t handled_bytes = 0;

// Reads every byte it is handed, so that a keyword or value past its end shows.
void keyword_handler(const char* keyword, const char* value) {
  handled_bytes += std::strlen(keyword) + std::strlen(value);
}

void write_bytes(const char* name, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(name, "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/plebisco-fuzz-config-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) std::abort();
  work_dir = pattern;
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(work_dir, ignored);
  });
  for (const char* variable : {"RA", "QUICK", "PCB", "BBS", "TASK"}) ::unsetenv(variable);
  platform::use_virtual_clock();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // DoorDir may have moved the current directory: every input starts in the work directory.
  if (::chdir(work_dir.c_str()) != 0) std::abort();
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(work_dir)) fs::remove_all(entry.path(), ignored);

  const auto* zero = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  const std::size_t config_size = zero ? static_cast<std::size_t>(zero - data) : size;
  write_bytes("PLEBISCO.CFG", data, config_size);
  if (zero) write_bytes("DOOR.INF", zero + 1, size - config_size - 1);

  door_reset_for_tests();
  for (std::size_t i = 0; i < default_config_keywords.size(); ++i)
    set_text(door_session.config_keywords[i], default_config_keywords[i]);
  for (std::size_t i = 0; i < default_custom_line_names.size(); ++i)
    set_text(door_session.custom_line_names[i], default_custom_line_names[i]);
  for (std::size_t i = 0; i < default_colour_words.size(); ++i)
    set_text(door_session.colour_words[i], default_colour_words[i]);
  set_text(door_session.config_file_name, "PLEBISCO.CFG");
  door_session.keyword_handler = keyword_handler;
  config_file_read_lines();
  config_file_apply_late_settings();
  if (::chdir(work_dir.c_str()) != 0) std::abort();
  return 0;
}
