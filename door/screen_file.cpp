// Screen file display: the variant search, the line loop with page prompts and the caller's
// pause and stop requests, RIP files with their companion or the local notice window.
#include "door/screen_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "door/background_service.h"
#include "door/colour_output.h"
#include "door/screen_renderer.h"
#include "door/session.h"
#include "door/terminal_ops.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/fixed_text.h"
#include "platform/link.h"

namespace {

constexpr std::size_t line_capacity = 255;  // bytes of one piece of a line

struct ScreenVariant {
  int number;
  const char* extension;
  bool DoorSession::*capability;  // null: every caller
};
constexpr std::array<ScreenVariant, 4> screen_variants = {{
    {screen_variant_ascii, ".ASC", nullptr},
    {screen_variant_ansi, ".ANS", &DoorSession::ansi},
    {screen_variant_avatar, ".AVT", &DoorSession::avatar},
    {screen_variant_rip, ".RIP", &DoorSession::rip},
}};

// One line of a screen file: up to and including its line feed, at most 255 bytes. The bytes
// are kept as they are, zero bytes included, so that the caller receives the file unchanged.
struct Line {
  std::array<char, line_capacity> bytes{};
  std::size_t length = 0;
  std::string_view view() const { return {bytes.data(), length}; }
  bool ends_line() const {
    return length > 0 && (bytes[length - 1] == '\n' || bytes[length - 1] == '\r');
  }
};

// Where the lines of a display come from: an open file, or the bytes of a kept one.
struct LineSource {
  std::FILE* file = nullptr;
  std::string_view bytes;  // what is left of a kept file's bytes
  bool kept = false;       // the lines come from `bytes`
  bool present() const { return file != nullptr || kept; }
  static LineSource of_stream(std::FILE* stream) { return {stream, {}, false}; }
  static LineSource of_bytes(std::string_view kept_bytes) { return {nullptr, kept_bytes, true}; }
};

// False at the end of the file or on a read error.
bool read_line(LineSource& source, Line& line) {
  line.length = 0;
  if (source.kept) {
    const std::string_view piece = source.bytes.substr(0, line_capacity);
    const std::size_t end = piece.find('\n');
    line.length = end == std::string_view::npos ? piece.size() : end + 1;
    std::memcpy(line.bytes.data(), piece.data(), line.length);
    source.bytes.remove_prefix(line.length);
    return line.length > 0;
  }
  while (line.length < line_capacity) {
    const int c = getc_unlocked(source.file);  // the door's streams are its own thread's
    if (c == EOF) break;
    line.bytes[line.length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  return line.length > 0;
}

void send_to_caller(std::string_view bytes) {
  if (!bytes.empty()) door_send_raw(bytes.data(), bytes.size(), false);
}

void discard_waiting_output() {
  if (door_session.baud_rate != 0) platform::link_discard_output();
}

bool is_stop_key(int key) {
  return key == 'S' || key == 's' || key == 3 || key == 11 || key == 24;
}

bool same_letter(int key, char answer) {
  return answer != 0 && std::tolower(key) == std::tolower(static_cast<unsigned char>(answer));
}

// A key from either keyboard; the scan code of a local extended key is swallowed (0).
int read_one_key() {
  const int key = door_read_key(true);
  if (key == 0) door_read_key(true);
  return key;
}

bool contains_rip_extension(const char* name) {
  for (const char* p = name; *p; ++p)
    if (p[0] == '.' && std::toupper(static_cast<unsigned char>(p[1])) == 'R' &&
        std::toupper(static_cast<unsigned char>(p[2])) == 'I' &&
        std::toupper(static_cast<unsigned char>(p[3])) == 'P')
      return true;
  return false;
}

// A pending pause or stop request, looked at once per line. True when the display must end.
bool handle_output_request() {
  DoorSession& s = door_session;
  const OutputRequest request = s.output_request;
  if (request == OutputRequest::none) return false;
  s.output_request = OutputRequest::none;
  if (request == OutputRequest::stop) {
    if (!s.allow_stop) return false;
    discard_waiting_output();
    return true;
  }
  if (!s.allow_pause) return false;
  door_clear_input();
  s.output_request = OutputRequest::none;  // requests of the discarded keys go with them
  read_one_key();
  // The key that ends a pause does not pause again; a stop key still stops at the next line.
  if (s.output_request == OutputRequest::pause) s.output_request = OutputRequest::none;
  return false;
}

struct Display {
  LineSource file;
  LineSource companion;  // local picture of a RIP file, or none
  bool rip;
  bool page_pausing;
};

constexpr char end_of_file_mark = 26;  // Ctrl-Z

void render_rest_locally(LineSource& file, Line& line) {
  while (!screen_renderer_ended() && read_line(file, line)) screen_renderer_feed(line.view());
}

// A line of a file that is not rendered (RIP), up to its end-of-file mark; true when the mark
// was in it.
bool cut_at_end_mark(Line& line) {
  const std::string_view bytes = line.view();
  const std::size_t mark = bytes.find(end_of_file_mark);
  if (mark == std::string_view::npos) return false;
  line.length = mark;
  return true;
}

void send_rest_to_caller(LineSource& file, Line& line) {
  while (read_line(file, line)) {
    const bool ended = cut_at_end_mark(line);
    send_to_caller(line.view());
    if (ended) return;
  }
}

void show_lines(Display& d) {
  Line line;
  Line companion_line;
  int counter = 2;
  for (;;) {
    door_service();
    if (handle_output_request()) return;
    if (!read_line(d.file, line)) {
      if (d.companion.present()) render_rest_locally(d.companion, companion_line);
      return;
    }
    // A line with a Ctrl-Z in it may end the file there; its line end then does not count.
    const bool counts = line.ends_line() && line.view().find(end_of_file_mark) == std::string_view::npos;
    if (counts && ++counter >= door_session.screen_length && d.page_pausing) {
      if (!door_page_prompt(d.page_pausing)) return;
      counter = 2;
    }
    if (d.rip) {
      const bool ended = cut_at_end_mark(line);
      send_to_caller(line.view());
      if (ended) {
        if (d.companion.present()) render_rest_locally(d.companion, companion_line);
        return;
      }
      if (!d.companion.present()) continue;
      if (screen_renderer_ended() || !read_line(d.companion, companion_line)) {
        send_rest_to_caller(d.file, line);
        return;
      }
      screen_renderer_feed(companion_line.view());
      continue;
    }
    // The caller gets what the local screen draws: the bytes before the end-of-file mark.
    const std::size_t shown = screen_renderer_feed(line.view());
    send_to_caller(line.view().substr(0, shown));
    if (screen_renderer_ended()) return;
  }
}

// The last screen file shown by a name with its extension (the background before every poll
// screen): its bytes kept while the file keeps its identity, so that showing it again opens
// and reads nothing. The bytes are shared, so a display keeps them while a nested one
// replaces the entry.
struct CachedScreenFile {
  std::string path;
  platform::FileIdentity identity;
  std::shared_ptr<const std::string> bytes;
};
CachedScreenFile cached_screen_file;
constexpr std::size_t largest_cached_file = 64 * 1024;

// A screen file named with its extension: its bytes, from the cache where the file is the one
// cached, or else an open stream. A file is cached only once it has settled, so that a change
// in the same timestamp tick cannot hide behind the entry.
struct NamedScreenFile {
  std::shared_ptr<const std::string> bytes;
  ScreenFileHandle stream;
  bool found() const { return bytes != nullptr || stream != nullptr; }
};

NamedScreenFile open_named_screen_file(const char* name) {
  std::string found;
  platform::FileIdentity identity;
  if (!platform::regular_file_identity(name, found, identity)) return {};
  CachedScreenFile& cache = cached_screen_file;
  if (cache.bytes && cache.path == found && cache.identity == identity) return {cache.bytes, nullptr};
  const bool settled = platform::identity_settled(identity);
  auto bytes = std::make_shared<std::string>();
  platform::FileIdentity read_identity;
  // The same identity before and while it was read: no change came between. A file too large
  // to keep, or one that changes, is streamed as it is.
  if (!platform::read_regular_file(found.c_str(), largest_cached_file, *bytes, read_identity) ||
      read_identity != identity || bytes->empty())
    return {nullptr, platform::open_read_only_file(found.c_str())};
  if (settled) {
    cache.path = found;
    cache.identity = identity;
    cache.bytes = bytes;
  }
  return {std::move(bytes), nullptr};
}

}  // namespace

void screen_file_reset() { cached_screen_file = CachedScreenFile{}; }

namespace {

void wait_until_sent() {
  while (door_session.baud_rate != 0 && platform::link_pending_output() > 0) {
    door_service();
    platform::link_wait_sent(platform::ticks_to_ms(9));
  }
}

}  // namespace

FoundScreenFile find_screen_file(const char* name, int start_variant) {
  FoundScreenFile found;
  if (name == nullptr) return found;
  for (auto variant = screen_variants.rbegin(); variant != screen_variants.rend(); ++variant) {
    if (variant->number > start_variant) continue;
    if (variant->capability && !(door_session.*(variant->capability))) continue;
    const std::string path = std::string(name) + variant->extension;
    found.file = platform::open_read_only_file(path.c_str());
    if (found.file) {
      found.variant = variant->number;
      return found;
    }
  }
  return found;
}

bool show_rip_notice(const char* name, bool add_extension, platform::ConsoleWindow& window) {
  std::string text = name;
  if (add_extension) text += ".RIP";
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string_view shown = text;
  std::array<char, 76> cut{};
  if (shown.size() > 76) {
    std::memcpy(cut.data(), "...", 3);
    std::memcpy(cut.data() + 3, shown.data() + shown.size() - 73, 73);
    shown = std::string_view(cut.data(), cut.size());
  }
  const int length = static_cast<int>(shown.size());
  const int width = std::max(length, 20) + 3;
  const int left = 40 - width / 2;
  const int right = left + width - 1;
  constexpr int top = 10, bottom = 14;
  constexpr std::uint8_t notice_attribute = 0x19;
  window = platform::ConsoleWindow(left, top, right, bottom, notice_attribute,
                                   platform::double_side_frame);
  if (!window.is_open()) return false;
  const std::string_view title = text_of(door_session.rip_notice_title);
  const int title_length = std::min(static_cast<int>(title.size()), width);
  platform::console_write_at(top, left + (width - title_length) / 2, title.substr(0, title_length),
                             notice_attribute);
  platform::console_write_at(12, left + (width - length) / 2, shown, notice_attribute);
  platform::console_show_cursor(false);
  return true;
}

int door_show_file(const char* name) {
  door_start();
  if (name == nullptr || name[0] == '\0') return 0;
  NamedScreenFile file;
  ScreenFileHandle companion;
  bool rip = false;
  const bool has_extension = std::strchr(name, '.') != nullptr;
  if (has_extension) {
    rip = contains_rip_extension(name);
    file = rip ? NamedScreenFile{nullptr, platform::open_read_only_file(name)} : open_named_screen_file(name);
    if (!file.found()) return 0;
  } else {
    FoundScreenFile found = find_screen_file(name, screen_variant_rip);
    if (!found.file) return 0;
    file.stream = std::move(found.file);
    if (found.variant == screen_variant_rip) {
      rip = true;
      companion = find_screen_file(name, screen_variant_avatar).file;
    }
  }

  screen_renderer_reset();
  door_session.output_request = OutputRequest::none;
  platform::ConsoleWindow notice;
  if (rip && !companion && !show_rip_notice(name, !has_extension, notice)) return 0;

  Display display{file.bytes ? LineSource::of_bytes(*file.bytes) : LineSource::of_stream(file.stream.get()),
                  LineSource::of_stream(companion.get()), rip, door_session.page_pausing && !rip};
  show_lines(display);

  file = NamedScreenFile{};
  companion.reset();
  if (notice.is_open()) {
    wait_until_sent();
    notice.close();
    platform::console_show_cursor(true);
  }
  return 1;
}

int door_page_prompt(bool& page_pausing) {
  if (!page_pausing) return 1;
  DoorSession& s = door_session;
  const std::uint8_t remembered = platform::console_attribute();
  door_set_colour(s.colours.page_prompt_colour);
  door_print_text(s.page_prompt.data());
  door_set_colour(remembered);

  int answer = -1;
  while (answer < 0) {
    const int key = read_one_key();
    if (key == 0) continue;
    if (key == '\r' || same_letter(key, s.page_prompt_keys[0])) {
      answer = 1;
    } else if (key == static_cast<unsigned char>(s.page_prompt_keys[2]) && key != 0) {
      page_pausing = false;
      answer = 1;
    } else if (same_letter(key, s.page_prompt_keys[1]) || is_stop_key(key)) {
      discard_waiting_output();
      answer = 0;
    }
  }

  // Backspace, blank, backspace for every character of the prompt, in one block.
  std::array<char, 3 * 80> erase{};
  std::size_t length = 0;
  for (std::size_t i = 0; i < text_of(s.page_prompt).size() && length + 3 <= erase.size(); ++i) {
    erase[length++] = '\b';
    erase[length++] = ' ';
    erase[length++] = '\b';
  }
  if (length) door_send_raw(erase.data(), length, true);
  return answer;
}
