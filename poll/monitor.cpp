// The monitor: the node's screen mirrored in a console model from the monitor stream and drawn
// with the console view's frame diff (changed cells only, the local view's glyphs and
// colours); keys read by the keyboard decoder and sent as PC codes; a footer row below the
// screen where the terminal has one, for the node and the door's notices.
#include "poll/monitor.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "door/monitor_service.h"
#include "platform/console.h"
#include "platform/console_view.h"
#include "platform/cp437.h"
#include "platform/keyboard.h"
#include "platform/monitor_socket.h"
#include "platform/monitor_stream.h"
#include "platform/process.h"
#include "poll/nodes.h"

namespace {

constexpr const char* usage_line = "usage: plebisco monitor [NODE]   (Ctrl-] detaches)\n";
constexpr std::uint8_t detach_character = 0x1D;  // Ctrl-]

enum class Outcome { detached, session_ended, lost, signalled };

struct Monitor {
  unsigned node = 0;
  platform::MonitorConnection connection;
  platform::MonitorParser parser;
  platform::ConsoleState screen;  // the node's screen as the stream describes it
  platform::MonitorScreenWriter writer{screen};
  platform::ConsoleState shown;   // what the terminal shows of it
  bool fits = false;       // the terminal holds 80 x 25
  bool has_footer = false; // and a row below it
  bool drawn = false;      // `shown` is on the terminal (false: draw it whole)
  std::string notice;
  bool got_screen = false;  // a frame came (a refused monitor gets a notice and the end)
};

// The footer's text in UTF-8, one row of the screen's width at most (a longer notice is cut).
std::string footer_text(const Monitor& m) {
  std::string text = "plebisco monitor: node " + std::to_string(m.node) + " - ";
  text += m.notice.empty() ? std::string("Ctrl-] detaches") : m.notice;
  if (text.size() > platform::screen_columns - 2) text.resize(platform::screen_columns - 2);
  return cp437::to_utf8(text);
}

void draw_footer(const Monitor& m) {
  if (!m.fits) return;
  if (!m.has_footer) {  // no row to spare: the notice goes to the window title
    if (!m.notice.empty()) platform::terminal_write(1, "\x1b]2;" + footer_text(m) + "\x07\a");
    return;
  }
  std::string bytes = "\x1b" "7\x1b[26;1H\x1b[0;7m ";
  bytes += footer_text(m);
  bytes += " \x1b[0m\x1b[K\x1b" "8";
  platform::terminal_write(1, bytes);
}

// Draws what changed since the last draw (everything after a resize).
void present(Monitor& m) {
  if (!m.fits) return;
  const std::string bytes = platform::console_frame_diff(m.drawn ? &m.shown : nullptr, m.screen);
  if (!bytes.empty()) platform::terminal_write(1, bytes);
  m.shown = m.screen;
  if (!m.drawn) {
    m.drawn = true;
    draw_footer(m);  // a whole draw clears the terminal
  }
}

void check_size(Monitor& m) {
  int rows = 0, columns = 0;
  platform::terminal_size(1, rows, columns);
  const bool fitted = m.fits;
  m.fits = rows >= platform::screen_rows && columns >= platform::screen_columns;
  m.has_footer = rows > platform::screen_rows;
  if (!m.fits) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "\x1b[0m\x1b[2J\x1b[Hplebisco monitor: the screen of node %u is 80 x 25; this "
                  "terminal is %d x %d.\r\nMake it larger, or press Ctrl-] to detach.\r\n",
                  m.node, columns, rows);
    platform::terminal_write(1, text);
    m.drawn = false;
    return;
  }
  if (!fitted) m.drawn = false;
  present(m);
}

// Everything that came from the door; false at the end of the stream.
bool take_door_bytes(Monitor& m, bool& broken) {
  char bytes[4096];
  for (;;) {
    bool ended = false;
    const long n = m.connection.receive(bytes, sizeof bytes, ended);
    if (n > 0) {
      const bool whole =
          m.parser.feed(std::string_view(bytes, static_cast<std::size_t>(n)),
                        [&](const platform::MonitorMessage& message) {
                          if (m.writer.apply(message)) return;
                          if (message.type == platform::monitor_message::frame) {
                            m.got_screen = true;
                            present(m);
                          } else if (message.type == platform::monitor_message::notice) {
                            m.notice.assign(message.text);
                            draw_footer(m);
                          }
                        });
      if (!whole) {
        broken = true;
        return false;
      }
      continue;
    }
    return !ended;
  }
}

// The sysop's keys; false when Ctrl-] asks to detach (or the door cannot be reached).
bool send_keys(Monitor& m, bool& detach) {
  std::string keys;
  while (const std::optional<std::uint16_t> code = platform::keyboard_read()) {
    if ((*code & 0xFF) == detach_character) {
      detach = true;
      break;
    }
    platform::monitor_encode_key(*code, keys);
  }
  if (!keys.empty() && !m.connection.send(keys)) return false;
  return !detach;
}

Outcome watch(Monitor& m) {
  platform::ResizeWatch resize;
  check_size(m);
  for (;;) {
    const platform::MonitorWake wake = platform::monitor_wait(
        m.connection, platform::keyboard_fd(), resize, platform::keyboard_pending_timeout_ms());
    if (wake.terminated) return Outcome::signalled;
    if (wake.resized) {
      resize.drain();
      check_size(m);
    }
    if (wake.connection) {
      bool broken = false;
      if (!take_door_bytes(m, broken)) return broken ? Outcome::lost : Outcome::session_ended;
    }
    bool detach = false;
    if (!send_keys(m, detach)) return detach ? Outcome::detached : Outcome::session_ended;
    if (!platform::keyboard_attached()) return Outcome::lost;  // the terminal went away
  }
}

// The node to watch: the argument, or the sysop's choice from the list of nodes online.
bool choose_node(int argc, char** argv, unsigned& node) {
  if (argc >= 2) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(argv[1], &end, 10);
    if (*argv[1] == '\0' || *end != '\0' || n == 0 || n > 65535) {
      std::fprintf(stderr, "plebisco monitor: '%s' is not a node number\n", argv[1]);
      return false;
    }
    node = static_cast<unsigned>(n);
    return true;
  }
  std::vector<NodeInfo> nodes;
  std::string problem;
  if (!gather_nodes(nodes, problem)) {
    std::fprintf(stderr, "plebisco monitor: %s\n", problem.c_str());
    return false;
  }
  print_node_table(nodes, stdout);
  if (nodes.empty()) return false;
  std::printf("Watch which node? [%u] ", nodes.front().node);
  std::fflush(stdout);
  char line[32];
  if (!std::fgets(line, sizeof line, stdin)) return false;
  const unsigned long n = std::strtoul(line, nullptr, 10);
  node = n == 0 ? nodes.front().node : static_cast<unsigned>(n);
  for (const NodeInfo& info : nodes)
    if (info.node == node) return true;
  std::fprintf(stderr, "plebisco monitor: node %u is not online\n", node);
  return false;
}

}  // namespace

int run_monitor(int argc, char** argv) {
  if (argc >= 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(usage_line, stdout);
    return 0;
  }
  if (argc > 2) {
    std::fputs(usage_line, stderr);
    return 2;
  }
  int rows = 0, columns = 0;
  Monitor m;
  if (!choose_node(argc, argv, m.node)) return 1;
  switch (platform::monitor_connect(monitor_folder, m.node, m.connection)) {
    case platform::MonitorConnect::connected: break;
    case platform::MonitorConnect::not_online:
      std::fprintf(stderr, "plebisco monitor: node %u is not online\n", m.node);
      return 1;
    case platform::MonitorConnect::not_permitted:
      std::fprintf(stderr,
                   "plebisco monitor: node %u: permission denied (only the door's account and "
                   "root may watch it)\n", m.node);
      return 1;
    case platform::MonitorConnect::failed:
      std::fprintf(stderr, "plebisco monitor: cannot reach node %u\n", m.node);
      return 1;
  }
  platform::process_install_signal_handlers(false);
  platform::terminal_reset_on_exit(1);
  if (!platform::keyboard_attach(0) || !platform::terminal_size(1, rows, columns)) {
    std::fputs("plebisco monitor: needs a terminal on standard input and output\n", stderr);
    return 2;
  }
  if (!m.connection.send(std::string(1, platform::monitor_message::watch))) {
    // Refused at once: the door's notice may be waiting.
    bool broken = false;
    take_door_bytes(m, broken);
    platform::keyboard_detach();
    std::fprintf(stderr, "plebisco monitor: node %u: %s\n", m.node,
                 m.notice.empty() ? "went away" : m.notice.c_str());
    return 1;
  }
  const Outcome outcome = watch(m);
  m.connection.close();
  platform::keyboard_detach();
  if (m.fits && m.has_footer) platform::terminal_write(1, "\x1b[26;1H\x1b[0m\x1b[K");
  platform::terminal_write(1, m.fits ? "\x1b[0m\x1b[25;1H\x1b[?25h\r\n" : "\x1b[0m\x1b[?25h\r\n");
  switch (outcome) {
    case Outcome::detached:
      std::printf("Detached from node %u; the session goes on.\n", m.node);
      return 0;
    case Outcome::session_ended:
      if (!m.got_screen && !m.notice.empty()) {
        std::fprintf(stderr, "plebisco monitor: node %u: %s\n", m.node, m.notice.c_str());
        return 1;
      }
      std::printf("The session on node %u has ended.\n", m.node);
      return 0;
    case Outcome::lost:
      std::printf("Lost the connection to node %u.\n", m.node);
      return 1;
    case Outcome::signalled:
      return 1;
  }
  return 0;
}
