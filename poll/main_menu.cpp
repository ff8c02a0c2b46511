// The poll door's entry and main menu.
#include "poll/main_menu.h"

#include <cstdio>

#include "door/colour_output.h"
#include "door/config_file.h"
#include "door/log_file.h"
#include "door/monitor_service.h"
#include "door/popup_menu.h"
#include "door/background_service.h"
#include "door/session.h"
#include "door/terminal_ops.h"
#include "platform/console.h"
#include "platform/console_view.h"
#include "platform/cp437.h"
#include "platform/process.h"
#include "platform/program_seal.h"
#include "poll/adding.h"
#include "poll/answering.h"
#include "poll/compact.h"
#include "poll/data_files.h"
#include "poll/deleting.h"
#include "poll/poll_state.h"
#include "poll/results.h"
#include "poll/screen_frame.h"
#include "poll/terminal_setup.h"

namespace {

constexpr const char* config_file = "PLEBISCO.CFG";
CP437_CONSTANT(banner_top, "■ PLEBISCO V1.21ß ■ Umfragen für Mailboxen, von Anrufern für Anrufer ■");
CP437_CONSTANT(banner_bottom, "■ Eine Stimme pro Frage und Anrufer, auf allen Nodes ■");
CP437_CONSTANT(menu_items, 
    "     ^Beantworten einer Frage     |     ^Anzeigen der Antworten      |"
    "       ^Neue Frage eingeben       |       ^Löschen einer Frage       |");
CP437_CONSTANT(leave_hint, "`bright blue`ESC`bright cyan` für zurück zur BBS");
CP437_CONSTANT(local_hint, "Lokale Benutzer MÜSSEN den Zehnerblock benutzen!!!");
CP437_CONSTANT(user_file_busy, 
    "\r\n\n\rVoter User File im Zugriff! Probiers später nochmal! "
    "[`bright yellow`RETURN`bright red`]");
CP437_CONSTANT(level_too_low, 
    "Dein Security-Level ist nicht ausreichend!  [`bright yellow`RETURN`bright red`]");
CP437_CONSTANT(needs_graphics, 
    "\r\n\nPLEBISCO braucht ein Terminal mit ANSI- oder AVATAR-Grafik; ohne sie kann es "
    "keine Menüs zeigen.\r\nZurück zur BBS mit einer beliebigen Taste... ");

enum class MainMenuChoice { leave = 0, answer = 1, results = 2, add = 3, remove = 4 };

void prepare_session(int argc, char** argv) {
  DoorSession& s = door_session;
  set_text(s.config_file_name, config_file);
  s.config_reader = read_config_file;
  s.keyword_handler = poll_keyword_handler;
  if (argc < 2)
    s.local_mode = true;
  else
    s.info_path_too_long = !set_path(s.info_path, argv[1]);
}

// A program file that no longer matches the checksum the build sealed into it must not run.
// Checked before the session starts, so that it fails like every other start-up failure:
// its message, critical_errorlevel, nothing logged, no drop file written back.
void check_integrity() {
  PathText path{};
  if (!platform::program_path(path.data(), path.size())) return;
  if (platform::check_program_seal(path.data()) == platform::SealCheck::damaged)
    door_critical_error("Program file is damaged (checksum mismatch), reinstall the door.\n");
}

void gate(std::uint16_t level, void (*operation)()) {
  if (door_session.caller_security < level) {
    door_set_colour(12);
    show_status(level_too_low.c_str(), 1);
    return;
  }
  operation();
}

void show_local_hint() {
  if (!platform::console_view_attached()) return;  // the operator's terminal only
  platform::console_move_cursor(17, 20);
  platform::console_write(apply_scene_style(local_hint.c_str()));
}

void leave() {
  char line[96];
  std::snprintf(line, sizeof line, "%s has voted on %d questions", door_session.caller_name.data(),
                poll_state.votes_this_call);
  door_write_log(line);
  door_set_colour(7);
  door_clear_screen();
}

}  // namespace

void main_menu_loop() {
  for (;;) {
    monitor_set_activity("main menu");
    draw_screen_frame("Hauptmenu");
    ColourSettings& c = door_session.colours;
    c.popup_title_colour = 0x00;
    c.popup_border_colour = 0x00;
    c.popup_text_colour = 0x0B;
    c.popup_key_colour = 0x09;
    c.popup_highlight_colour = 0x1B;
    c.popup_highkey_colour = 0x1E;
    door_move_cursor(15, 30);
    print_styled(leave_hint.c_str());
    show_local_hint();
    std::snprintf(poll_state.work_line.data(), poll_state.work_line.size(), "%s", menu_items.c_str());
    const char* items = apply_scene_style(poll_state.work_line.data());
    const int choice = door_menu(nullptr, items, 23, 7, 1, menu_allow_escape);
    switch (static_cast<MainMenuChoice>(choice)) {
      case MainMenuChoice::leave: return;
      case MainMenuChoice::answer: answer_questions(); break;
      case MainMenuChoice::results: view_results(); break;
      case MainMenuChoice::add: gate(poll_state.add_level, add_question); break;
      case MainMenuChoice::remove: gate(poll_state.delete_level, delete_question); break;
      default:
        // A menu that cannot be shown would be redrawn for ever without reading a key.
        if (choice == -1 && !door_session.ansi && !door_session.avatar) return;
        break;
    }
  }
}

int run_poll_door(int argc, char** argv) {
  platform::process_hold_interrupts();
  prepare_session(argc, argv);
  check_integrity();
  door_start();
  platform::process_release_interrupts();
  // Held for the life of the process, so that no compaction renumbers questions under this
  // session; a door that cannot have it still serves its caller, and its log says so. Taken
  // once the configuration's DoorDir applies, beside the data files it guards.
  ToolReason presence_refused{};
  const bool present = take_node_presence(&presence_refused);

  DoorSession& s = door_session;
  set_text(s.program_name, poll_program_name);
  set_text(poll_state.banner_top, banner_top.view());
  set_text(poll_state.banner_bottom, banner_bottom.view());
  char log_name[32];
  std::snprintf(log_name, sizeof log_name, "PLEBISC%i.LOG", static_cast<int>(s.node_number));
  set_text(s.log_file_name, log_name);

  door_set_status_line(8);
  detect_terminal();
  door_clear_screen();
  door_set_colour(15);
  std::snprintf(poll_state.work_line.data(), poll_state.work_line.size(), "%s\r\n\n",
                poll_state.banner_top.data());
  print_styled(poll_state.work_line.data());

  if (s.local_mode) {
    door_set_colour(14);
    local_login();
  } else {
    char line[64];
    std::snprintf(line, sizeof line, "%s enters via BBS", s.caller_name.data());
    door_write_log(line);
    door_set_colour(15);
  }
  if (!present) {
    char line[320];
    std::snprintf(line, sizeof line, "No presence lock on %s (%s): compact cannot see this session",
                  presence_file_name, presence_refused.data());
    door_write_log(line);
  }

  if (!find_or_add_user()) {
    door_set_colour(12);
    door_print_string(user_file_busy.c_str());
    door_read_key(true);
    return 0;
  }

  if (!s.ansi) ask_terminal_modes();
  door_set_status_line(0);

  if (!s.ansi && !s.avatar) {
    // No menu can be drawn for this terminal: say so, take one key, and go back to the BBS.
    door_print_string(needs_graphics.c_str());
    door_read_key(true);
  } else {
    main_menu_loop();
  }
  leave();
  return 0;
}
