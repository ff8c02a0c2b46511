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
#include "fuzz/work_dir.h"
#include "platform/clock.h"

namespace {

std::size_t handled_bytes = 0;

// Reads every byte it is handed, so that a keyword or value past its end shows.
void keyword_handler(const char* keyword, const char* value) {
  handled_bytes += std::strlen(keyword) + std::strlen(value);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_work_dir::create("plebisco-fuzz-config");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_work_dir::enter_empty();

  const auto* zero = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
  const std::size_t config_size = zero ? static_cast<std::size_t>(zero - data) : size;
  fuzz_work_dir::write_bytes("PLEBISCO.CFG", data, config_size);
  if (zero) fuzz_work_dir::write_bytes("DOOR.INF", zero + 1, size - config_size - 1);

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
  if (::chdir(fuzz_work_dir::path().c_str()) != 0) std::abort();
  return 0;
}
