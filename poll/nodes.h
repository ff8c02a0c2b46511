// `plebisco nodes`: the nodes online now, each asked through its monitor socket for the
// caller, the location, the start of the session, the time left and what the caller is doing;
// as a table or as JSON. Also the list that `plebisco monitor` offers to choose from.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

struct NodeInfo {
  unsigned node = 0;
  std::string caller;    // code page 437, as the door has it
  std::string location;
  long long since = 0;   // calendar seconds
  int time_left = 0;     // minutes
  std::string activity;  // "main menu", "list", "answering", "results", "adding", ...
  int question = 0;      // the question of the activity, from 1; 0: none
  bool local = false;
  bool answered = true;  // false: the door took the connection but said nothing (busy)
};

// Reads a door's "key=value" description; false when it names no node.
bool parse_node_info(const std::string& text, NodeInfo& info);
// "answering question 3", "main menu", ...
std::string activity_text(const NodeInfo& info);
// The nodes that answer now, in node order. False with a reason when the run folder cannot be
// read (another account's doors).
bool gather_nodes(std::vector<NodeInfo>& nodes, std::string& problem);
void print_node_table(const std::vector<NodeInfo>& nodes, std::FILE* out);
std::string nodes_json(const std::vector<NodeInfo>& nodes);

int run_nodes(int argc, char** argv);
