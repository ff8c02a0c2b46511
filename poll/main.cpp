// plebisco: the poll door. Without an argument a local session; with one, the drop file (or
// its directory) of a caller on the line that DOOR_LINK names.
#include <cstdio>
#include <cstring>

#include "poll/bulletin.h"
#include "poll/compact.h"
#include "poll/doctor.h"
#include "poll/main_menu.h"
#include "poll/monitor.h"
#include "poll/nodes.h"

namespace {

// Adjacent literals join into a single printf format with no arguments, so a literal percent sign
// added to this text must be written twice.
void print_usage() {
  std::printf(
      "usage: plebisco [DROPFILE|DIRECTORY]\n"
      "       plebisco bulletin [--format ansi|text|json] [--output FILE]\n"
      "       plebisco compact [--drop-damaged]\n"
      "       plebisco monitor [NODE]    watch a node and use the sysop keys (Ctrl-] leaves)\n"
      "       plebisco nodes [--format table|json]\n"
      "       plebisco doctor [DIR] [--peer] [--timeout SECONDS]\n"
      "  Poll door for BBS systems. Without an argument: a local session at this terminal.\n"
      "  With a drop file (DOOR.SYS, DORINFOx.DEF, CHAIN.TXT, SFDOORS.DAT, CALLINFO.BBS,\n"
      "  DOOR32.SYS) or its directory: a remote caller's session.\n"
      "  DOOR_LINK=stdio|fd:N|serial[:DEVICE][,telnet]  where the caller is (default stdio)\n"
      "  DOOR_LINK=local  the operator sits at this terminal: no caller line\n"
      "  DOOR_CHARSET=utf8  send UTF-8 instead of code page 437\n"
      "  Errorlevels: 0 normal, 1 carrier lost, 2 sysop hang-up, 3 time used up,\n"
      "  4 inactivity, 5 sysop sent the caller back to the BBS.\n");
}

}  // namespace

// Tool words match exactly and win over paths: a drop directory called nodes has to be given as
// ./nodes to reach the door. The status of whichever function is chosen becomes the process
// status.
int main(int argc, char** argv) {
  // The sysop tools' words are never taken as a drop-file path.
  if (argc >= 2 && std::strcmp(argv[1], "bulletin") == 0) return run_bulletin(argc - 1, argv + 1);
  // Shifting by one makes the tool's word its argv[0]: for "plebisco compact --drop-damaged", argc
  // 3 becomes 2 and argv[1] is the option.
  if (argc >= 2 && std::strcmp(argv[1], "compact") == 0) return run_compact(argc - 1, argv + 1);
  if (argc >= 2 && std::strcmp(argv[1], "monitor") == 0) return run_monitor(argc - 1, argv + 1);
  if (argc >= 2 && std::strcmp(argv[1], "nodes") == 0) return run_nodes(argc - 1, argv + 1);
  if (argc >= 2 && std::strcmp(argv[1], "doctor") == 0) return run_doctor(argc - 1, argv + 1);
  // Only a lone --help counts; with a further argument it falls through to run_poll_door, which
  // takes argv[1] as the drop-file path.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    print_usage();
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("plebisco %s\n", PLEBISCO_VERSION);
    return 0;
  }
  // Passed unshifted, because prepare_session reads the path from argv[1] and selects local mode
  // when argc is below 2.
  return run_poll_door(argc, argv);
}
