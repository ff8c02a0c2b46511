// Scratch directories, drop files and the usual ways of starting the door.
#include "tests/e2e/harness/fixtures.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#ifndef PLEBISCO_BINARY
#error "the harness needs PLEBISCO_BINARY, the path of the program under test"
#endif
#ifndef PLEBISCO_SOURCE_DIR
#error "the harness needs PLEBISCO_SOURCE_DIR"
#endif

namespace e2e {

namespace {

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path);
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/plebisco-e2e-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data())) path_ = buffer.data();
}

TempDir::~TempDir() {
  if (!path_.empty()) ::nftw(path_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string TempDir::make_dir(std::string_view name) const {
  const std::string path = file(name);
  ::mkdir(path.c_str(), 0755);
  return path;
}

void TempDir::write(std::string_view name, std::string_view bytes) const {
  std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempDir::read(std::string_view name) const {
  std::ifstream in(file(name), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool TempDir::exists(std::string_view name) const {
  struct stat info {};
  return ::stat(file(name).c_str(), &info) == 0;
}

std::string door_sys_text(const DoorSysCaller& c) {
  const std::string n = std::to_string(c.node);
  const std::string baud = std::to_string(c.baud);
  // The published DOOR.SYS lines, in order.
  const std::vector<std::string> lines = {
      c.port,                                // 1 COM port
      baud,                                  // 2 baud rate
      "8",                                   // 3 data bits
      n,                                     // 4 node
      baud,                                  // 5 DTE rate (or Y/N)
      "Y", "Y", "Y", "Y",                    // 6-9 screen, printer, page bell, caller alarm
      c.name,                                // 10 caller's name
      c.location,                            // 11 calling from
      "040 1234567", "040 7654321",          // 12-13 phones
      "GEHEIM",                              // 14 password
      std::to_string(c.security),            // 15 security level
      "17",                                  // 16 times on
      "01/15/94",                            // 17 last call date
      std::to_string(c.minutes_left * 60),   // 18 seconds left
      std::to_string(c.minutes_left),        // 19 minutes left
      c.graphics,                            // 20 graphics mode
      std::to_string(c.screen_length),       // 21 page length
      "N",                                   // 22 expert mode
      "ABCDEFG",                             // 23 conferences
      "1",                                   // 24 conference exited from
      "12/31/99",                            // 25 expiry date
      "42",                                  // 26 user record number
      "Z",                                   // 27 default protocol
      "3", "5",                              // 28-29 uploads, downloads
      "0", "9999",                           // 30-31 KB today, daily KB limit
      "01/01/70",                            // 32 birth date
      "C:\\BBS\\", "C:\\BBS\\GEN\\",         // 33-34 main and general directories
      "Sven Sysop",                          // 35 sysop's name
      c.name,                                // 36 alias
      "04:00",                               // 37 event time
      "Y",                                   // 38 error-correcting connection
      "N", "Y",                              // 39-40 ANSI in NG mode, record locking
      "7",                                   // 41 default colour
      "0",                                   // 42 time credits
      "01/15/94",                            // 43 last new-files scan
      "20:15", "19:30",                      // 44-45 time of this call and of the last one
      "32767", "0",                          // 46-47 files per day, files today
      "120", "340",                          // 48-49 KB uploaded, downloaded
      "Testanrufer",                         // 50 comment
      "0",                                   // 51 doors opened
      "0",                                   // 52 messages left
  };
  std::string out;
  const std::size_t count =
      c.lines < 0 ? 0 : std::min(lines.size(), static_cast<std::size_t>(c.lines));
  for (std::size_t i = 0; i < count; ++i) out += utf8_to_cp437(lines[i]) + "\r\n";
  return out;
}

std::string write_door_sys(const TempDir& dir, const DoorSysCaller& caller) {
  const std::string node_dir = "NODE" + std::to_string(caller.node);
  dir.make_dir(node_dir);
  dir.write(node_dir + "/DOOR.SYS", door_sys_text(caller));
  return dir.file(node_dir + "/DOOR.SYS");
}

std::string door_binary() { return PLEBISCO_BINARY; }
std::string source_dir() { return PLEBISCO_SOURCE_DIR; }

DoorOptions local_session(const TempDir& dir) {
  DoorOptions options;
  options.program = door_binary();
  options.working_directory = dir.path();
  options.local_console = true;
  return options;
}

DoorOptions remote_session(const TempDir& dir, const std::string& drop_file, CallerLink link) {
  DoorOptions options;
  options.program = door_binary();
  options.arguments = {drop_file};
  options.working_directory = dir.path();
  options.caller = link;
  return options;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace e2e
