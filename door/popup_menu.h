// The popup lightbar menu: a framed list drawn over the caller's screen, a highlight bar moved
// by cursor keys or hotkeys, and the screen beneath put back when it closes.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/console.h"

inline constexpr int menu_allow_escape = 1;
inline constexpr int menu_left_right = 2;
inline constexpr int menu_keep = 4;
inline constexpr int menu_close = 8;

using ScreenBlock = std::vector<platform::Cell>;

// Returns 1..n for the chosen item, 0 for ESC or a closed kept menu, -2/-3 for left/right,
// -1 when the menu cannot be shown.
int door_menu(const char* title, const char* items, int left, int top, int level, int flags);
bool door_save_block(int left, int top, int right, int bottom, ScreenBlock& block);
bool door_restore_block(int left, int top, int right, int bottom, const ScreenBlock& block);
void popup_menu_reset();  // tests
