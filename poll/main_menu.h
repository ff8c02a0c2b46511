// The poll door's entry: session preparation, start-up order, main menu loop and leaving.
#pragma once

// Runs one door session; returns the process status (0).
int run_poll_door(int argc, char** argv);
// The main menu until the caller leaves with ESC.
void main_menu_loop();

inline constexpr const char* poll_program_name = "PLEBISCO V1.21\xE1";  // ß
