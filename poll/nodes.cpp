// The node list: the doors' descriptions gathered over their monitor sockets, and the table
// and JSON forms of it.
#include "poll/nodes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "door/monitor_service.h"
#include "platform/clock.h"
#include "platform/cp437.h"
#include "platform/monitor_socket.h"

namespace {

// Lists the nodes found in the monitor folder, asks each for its description and prints the
// answers as a table or as JSON. run_nodes checks its arguments before any socket is touched,
// gather_nodes then fills the list, and one of the two formatters renders it. A node that took the
// connection but gave no reply stays in the list with answered false, and both formatters then
// show no start time and no time left for it.
constexpr int query_timeout_ms = 1000;
constexpr const char* usage_line = "usage: plebisco nodes [--format table|json]\n";

// A code page 437 text in UTF-8, cut to `width` characters and padded to it (0: as it is).
std::string cell(std::string_view cp437_text, std::size_t width) {
  std::string out;
  std::size_t shown = 0;
  for (const char c : cp437_text) {
    // The width counts characters, not output bytes: one code page 437 byte can become up to three
    // bytes of UTF-8, so a printf field width would push the table columns out of line.
    if (width != 0 && shown == width) break;
    cp437::append_utf8(out, cp437::unicode_table[static_cast<unsigned char>(c)]);
    ++shown;
  }
  while (shown < width) {
    out += ' ';
    ++shown;
  }
  return out;
}

// Local time without a zone: 2031-05-03T14:07:09 with the date, 14:07 without it.
std::string clock_time(long long seconds, bool with_date) {
  const std::tm t = platform::local_time(seconds);
  char text[80];
  if (with_date)
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  else
    std::snprintf(text, sizeof text, "%02d:%02d", t.tm_hour, t.tm_min);
  return text;
}

}  // namespace

bool parse_node_info(const std::string& text, NodeInfo& info) {
  // Starts from the defaults, so a reused info keeps nothing from an earlier reply.
  info = NodeInfo{};
  bool named = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // The last line may lack its newline; it then runs to the end of the text, and the next start
    // lies past the size and ends the loop.
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + at, end - at);
    at = end + 1;
    // Splits at the first '=' only, so "caller=A=B" gives the caller "A=B". Lines without one are
    // skipped, as are keys not known below.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    const std::string value(line.substr(equals + 1));
    if (key == "node") {
      info.node = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
      // A number that does not parse reads as 0, so "node=0" and "node=abc" both leave the
      // description unnamed.
      named = info.node != 0;
    } else if (key == "caller") {
      info.caller = value;
    } else if (key == "location") {
      info.location = value;
    } else if (key == "since") {
      info.since = std::strtoll(value.c_str(), nullptr, 10);
    } else if (key == "time_left") {
      info.time_left = std::atoi(value.c_str());
    } else if (key == "activity") {
      info.activity = value;
    } else if (key == "question") {
      info.question = std::atoi(value.c_str());
    } else if (key == "local") {
      info.local = value == "1";
    }
  }
  return named;
}

std::string activity_text(const NodeInfo& info) {
  // Activities outside a question carry 0 and stand alone, with no number after them.
  if (info.question <= 0) return info.activity;
  return info.activity + " question " + std::to_string(info.question);
}

bool gather_nodes(std::vector<NodeInfo>& nodes, std::string& problem) {
  nodes.clear();
  std::vector<unsigned> sockets;
  bool permitted = true;
  if (!platform::monitor_socket_nodes(monitor_folder, sockets, permitted)) {
    // permitted is looked at only after a failure, to choose between the two reasons.
    problem = permitted ? std::string("cannot read ") + monitor_folder
                        : std::string("permission denied on ") + monitor_folder +
                              ": only the doors' account and root see the nodes";
    return false;
  }
  for (const unsigned node : sockets) {
    std::string text;
    NodeInfo info;
    // A socket nobody listens on is one a killed door left behind: not online. A door that
    // takes the connection but does not answer is online and busy (in a shell).
    switch (platform::monitor_query(monitor_folder, node, text, query_timeout_ms)) {
      case platform::MonitorQuery::answered:
        // A reply that names no node is dropped without a message; the other nodes are still
        // asked.
        if (parse_node_info(text, info)) nodes.push_back(info);
        break;
      case platform::MonitorQuery::no_answer:
        // With no reply to parse, the number comes from the socket. Clearing answered keeps the
        // default since of 0 from being printed as a date around 1970.
        info.node = node;
        info.activity = "not answering";
        info.answered = false;
        nodes.push_back(info);
        break;
      case platform::MonitorQuery::not_online:
        break;
    }
  }
  return true;
}

void print_node_table(const std::vector<NodeInfo>& nodes, std::FILE* out) {
  if (nodes.empty()) {
    std::fputs("No node is online.\n", out);
    return;
  }
  std::fputs("Node  Caller                    Location              Since  Left  Activity\n", out);
  for (const NodeInfo& n : nodes) {
    const std::string since = n.answered ? clock_time(n.since, false) : "  -  ";
    const std::string left = n.answered ? std::to_string(n.time_left) : "-";
    std::fprintf(out, "%4u  %s  %s  %s  %4s  %s\n", n.node, cell(n.caller, 24).c_str(),
                 cell(n.location, 20).c_str(), since.c_str(), left.c_str(),
                 activity_text(n).c_str());
  }
}

std::string nodes_json(const std::vector<NodeInfo>& nodes) {
  std::string out = "[";
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const NodeInfo& n = nodes[i];
    // The comma goes before each object except the first, since JSON allows none after the last.
    out += i == 0 ? "\n  {" : ",\n  {";
    out += "\"node\": " + std::to_string(n.node);
    out += ", \"caller\": ";
    cp437::append_json_string(out, n.caller);
    out += ", \"location\": ";
    cp437::append_json_string(out, n.location);
    if (n.answered) {
      out += ", \"since\": \"" + clock_time(n.since, true) + "\"";
      out += ", \"since_epoch\": " + std::to_string(n.since);
      out += ", \"time_left\": " + std::to_string(n.time_left);
    } else {
      // The keys stay present with null, so a reader finds the same three names for a silent node.
      out += ", \"since\": null, \"since_epoch\": null, \"time_left\": null";
    }
    out += ", \"activity\": ";
    cp437::append_json_string(out, n.activity);
    // Unlike the three values above, this key is left out altogether when there is no question.
    if (n.question > 0) out += ", \"question\": " + std::to_string(n.question);
    out += ", \"local\": ";
    out += n.local ? "true" : "false";
    out += "}";
  }
  // An empty list closes on the same line and gives "[]".
  out += nodes.empty() ? "]\n" : "\n]\n";
  return out;
}

// Returns 0 after the list or the help, 1 when the nodes cannot be gathered and 2 for a bad
// argument.
int run_nodes(int argc, char** argv) {
  bool json = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--help" || word == "-h") {
      std::fputs(usage_line, stdout);
      return 0;
    }
    std::string_view format;
    // "--format" as the last word has no value to take; it matches neither form and is reported as
    // an unknown argument.
    if (word == "--format" && i + 1 < argc)
      format = argv[++i];
    else if (word.substr(0, 9) == "--format=")
      format = word.substr(9);
    else {
      std::fprintf(stderr, "plebisco nodes: unknown argument '%s' (see --help)\n", argv[i]);
      return 2;
    }
    if (format == "json")
      json = true;
    else if (format != "table") {
      std::fprintf(stderr, "plebisco nodes: --format takes table or json\n");
      return 2;
    }
  }
  std::vector<NodeInfo> nodes;
  std::string problem;
  if (!gather_nodes(nodes, problem)) {
    std::fprintf(stderr, "plebisco nodes: %s\n", problem.c_str());
    return 1;
  }
  if (json)
    std::fputs(nodes_json(nodes).c_str(), stdout);
  else
    print_node_table(nodes, stdout);
  return 0;
}
