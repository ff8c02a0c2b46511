// `plebisco monitor [NODE]`: the sysop's view of a running node from any terminal. Draws the
// node's 80 x 25 screen, status rows included, and sends the sysop's keys to the door as local
// keys, so the hot keys work as at the door's own console (all but the shell). Ctrl-] leaves
// the session as it was. Without NODE it lists the nodes online and asks which one.
#pragma once

int run_monitor(int argc, char** argv);
