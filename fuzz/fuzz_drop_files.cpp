// Fuzz target for the drop-file readers: any bytes as a drop file of any format, with or
// without an EXITINFO.BBS of any size beside it, then the write-back of what was read.
//
// Input layout: byte 0 chooses the file (bits 0-2: DORINFO1.DEF, CHAIN.TXT, SFDOORS.DAT,
// DOOR.SYS, CALLINFO.BBS, DOOR32.SYS, DORINFOC.DEF for node 12, EXITINFO.BBS alone; bit 3:
// the name in lower case; bit 4: info_path names the file rather than its directory);
// bytes 1 and 2 give the length of EXITINFO.BBS, taken from the end; the rest is the file.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "door/drop_file_write_back.h"
#include "door/drop_files.h"
#include "door/session.h"
#include "fuzz/work_dir.h"
#include "platform/clock.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_work_dir::create("plebisco-fuzz-drop");
  ::setenv("DOOR_LINK", "fake", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  fuzz_work_dir::enter_empty();

  static constexpr std::array<const char*, 8> names = {
      "DORINFO1.DEF", "CHAIN.TXT", "SFDOORS.DAT", "DOOR.SYS",
      "CALLINFO.BBS", "DOOR32.SYS", "DORINFOC.DEF", "EXITINFO.BBS"};
  const std::uint8_t selector = data[0];
  std::string name = names[selector & 7];
  if (selector & 8)
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::size_t body_size = size - 3;
  const std::size_t exitinfo_size = std::min<std::size_t>(data[1] | (data[2] << 8), body_size);
  const std::uint8_t* body = data + 3;

  door_reset_for_tests();
  door_session.node_number = (selector & 7) == 6 ? 12 : 1;
  if ((selector & 7) != 7) fuzz_work_dir::write_bytes(name, body, body_size - exitinfo_size);
  if (exitinfo_size > 0) fuzz_work_dir::write_bytes("EXITINFO.BBS", body + body_size - exitinfo_size, exitinfo_size);
  if (selector & 16) set_text(door_session.info_path, name);

  if (read_drop_file()) {
    // The door's own changes between read and write-back.
    door_session.time_left = static_cast<std::int16_t>(door_session.time_left - 1);
    door_session.caller_security = 0;
    write_back_drop_file();
  }
  return 0;
}
