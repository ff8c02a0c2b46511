// Local login and the caller's terminal capabilities.
#pragma once

#include <cstdint>

void local_login();
void detect_terminal();
int wait_for_reply(const char* pattern, std::uint32_t ticks);
void ask_terminal_modes();
