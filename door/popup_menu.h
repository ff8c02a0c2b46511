// The popup lightbar menu: a framed list drawn over the caller's screen, a highlight bar moved
// by cursor keys or hotkeys, and the screen beneath put back when it closes. Ten menu levels
// for the process; a level's item table and saved area are allocated once and reused.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/console.h"

inline constexpr int menu_allow_escape = 1;  // ESC closes the menu with result 0
inline constexpr int menu_left_right = 2;    // left gives -2, right -3 (else up and down)
inline constexpr int menu_keep = 4;          // a chosen item leaves the menu on screen
inline constexpr int menu_close = 8;         // removes the menu kept on this level

inline constexpr int menu_level_count = 10;
inline constexpr int menu_max_items = 21;
inline constexpr int menu_max_item_length = 76;

// Cells of a rectangle of the local console, row by row.
using ScreenBlock = std::vector<platform::Cell>;

// Shows a menu. `items`: texts each ended by '|', '^' before the hotkey character (else the
// first character is the hotkey); a text from outside goes in as door_literal(text), whose
// "|" and "^" are shown as they are. `title` may be null. Returns 1..n for the chosen item, 0 for
// ESC (with menu_allow_escape) or a kept menu removed with menu_close, -2/-3 for left/right
// (with menu_left_right), -1 when the menu cannot be shown (nothing is drawn then).
int door_menu(const char* title, const char* items, int left, int top, int level, int flags);
// Copies a rectangle (1-based, inclusive) of the local console; false for a caller with neither
// ANSI nor AVATAR and for a rectangle outside the output window.
bool door_save_block(int left, int top, int right, int bottom, ScreenBlock& block);
// Puts a saved rectangle back on the local console and sends the caller only the cells that
// differ from what it shows; cursor and colour are put back afterwards.
bool door_restore_block(int left, int top, int right, int bottom, const ScreenBlock& block);
// Frees every level (tests).
void popup_menu_reset();
