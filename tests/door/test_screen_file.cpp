// Screen file display: page prompts, pause and stop requests, the variant search, RIP files
// with and without a companion, and the shipped background screen.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "door/background_service.h"
#include "door/colour_output.h"
#include "door/screen_file.h"
#include "door/session.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/link.h"
#include "tests/support/door_fixture.h"

namespace {

using namespace std::string_view_literals;

std::string numbered_lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    text += "Line " + std::string(i < 10 ? "0" : "") + std::to_string(i) + "\r\n";
  }
  return text;
}

std::size_t occurrences(const std::string& text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Seventeen characters, without the colour sequences that surround it on the wire, so a search for
// it works whatever colour it is shown in. The erase test derives its number of backspaces from
// this length.
constexpr std::string_view prompt = "Continue? [Y/n/=]";

// Adds helpers for judging a display from its three visible effects: the bytes sent to the caller,
// the cells of the local console and the keys left in the input queue.
class ScreenFile : public DoorFixture {
 protected:
  // A moment after everything the display does without waiting.
  static std::int64_t later(int ms = 1000) { return platform::monotonic_ms() + ms; }

  // Lines that reached the caller before the first prompt, or -1 without a prompt.
  static int lines_before_prompt(const std::string& out) {
    // Only complete CR LF pairs ahead of the prompt count. The -1 keeps "no prompt at all" apart
    // from 0, a prompt ahead of the first complete line.
    const std::size_t at = out.find(prompt);
    if (at == std::string::npos) return -1;
    return static_cast<int>(occurrences(out.substr(0, at), "\r\n"));
  }

  // Finds the source tree from the path the compiler recorded for this file. When the path lacks
  // "tests/door/" or the file cannot be opened, the result is an empty string, so callers must
  // check for that before using the content.
  static std::string asset(const char* name) {
    const std::string here = __FILE__;
    const std::string root = here.substr(0, here.rfind("tests/door/"));
    std::ifstream in(root + "assets/" + name, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }

  // Takes the key out of the queue, so a second call sees the next one. -1 means the queue was
  // empty; a queued zero byte would come back as 0.
  static int pending_key() {
    std::uint8_t key = 0;
    return input_queue_pop(key) ? key : -1;
  }
};

struct PagingCase {
  const char* name;
  int lines;
  std::uint16_t screen_length;
  bool page_pausing;
  std::string_view keys;  // typed once the display waits
  int lines_sent;
  std::size_t prompts;
  // -1 stands for a display without any prompt, matching lines_before_prompt().
  int lines_before_first_prompt;
};

TEST_F(ScreenFile, PagePromptsComeBeforeTheLineThatFillsTheScreen) {
  const PagingCase cases[] = {
      {"25 lines pause after 20, y shows the rest", 25, 23, true, "y", 25, 1, 20},
      {"Enter continues", 25, 23, true, "\r", 25, 1, 20},
      {"Y in upper case continues", 25, 23, true, "Y", 25, 1, 20},
      {"other keys are ignored at the prompt", 25, 23, true, "xq y", 25, 1, 20},
      {"n stops", 25, 23, true, "n", 20, 1, 20},
      {"S stops", 25, 23, true, "S", 20, 1, 20},
      {"Ctrl-C stops", 25, 23, true, "\x03", 20, 1, 20},
      {"Ctrl-K stops", 25, 23, true, "\x0b", 20, 1, 20},
      {"y pauses again a page later", 60, 23, true, "yy", 60, 2, 20},
      {"= shows the rest of the file without prompts", 60, 23, true, "=", 60, 1, 20},
      {"a short screen pauses every eight lines", 25, 10, true, "yyy", 25, 3, 7},
      {"without page pausing there is no prompt", 60, 23, false, "", 60, 0, -1},
      {"a file that fits shows no prompt", 20, 23, true, "", 20, 0, -1},
  };
  for (const PagingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture object, so door state left by the previous case, such as its
    // session settings, has to go before the next one starts.
    door_reset_for_tests();
    start_remote();
    door_session.screen_length = c.screen_length;
    door_session.page_pausing = c.page_pausing;
    write_file("PAGE.ASC", numbered_lines(c.lines));
    // The keys are due a second from now, so they meet the waiting prompt. An S that was already
    // queued while lines go out would count as a stop request instead of an answer.
    if (!c.keys.empty()) type(c.keys, later());
    EXPECT_EQ(door_show_file("PAGE.ASC"), 1);
    // Kept in a variable because sent() hands out what has gathered since the last call: a second
    // call here would find nothing.
    const std::string out = sent();
    EXPECT_EQ(static_cast<int>(occurrences(out, "Line ")), c.lines_sent);
    EXPECT_EQ(occurrences(out, prompt), c.prompts);
    EXPECT_EQ(lines_before_prompt(out), c.lines_before_first_prompt);
    // Answering = silences the prompts of one display only and must not do so by switching off the
    // session's own setting.
    EXPECT_EQ(door_session.page_pausing, c.page_pausing) << "the session's setting stays";
  }
}

// There is deliberately no reset between the two displays: if = outlived its file, the second
// display of the same 60 lines would show no prompt instead of two.
TEST_F(ScreenFile, NonStopLastsForOneFileOnly) {
  start_remote();
  write_file("PAGE.ASC", numbered_lines(60));
  type("=", later());
  door_show_file("PAGE.ASC");
  EXPECT_EQ(occurrences(sent(), prompt), 1u);
  type("yy", later());
  door_show_file("PAGE.ASC");
  EXPECT_EQ(occurrences(sent(), prompt), 2u);
}

TEST_F(ScreenFile, PromptIsShownInItsColourAndErased) {
  start_remote();
  write_file("PAGE.ASC", numbered_lines(21));
  type("y", later());
  door_show_file("PAGE.ASC");
  const std::string out = sent();
  std::string erase;
  for (std::size_t i = 0; i < prompt.size(); ++i) erase += "\b \b";
  const std::string expected =
      "\x1b[0;1;37;40m" + std::string(prompt) + "\x1b[0;37;40m" + erase + "Line 21\r\n";
  // Stops the test on output that is too short; the unsigned subtraction below would otherwise
  // wrap round and substr() would throw.
  ASSERT_GE(out.size(), expected.size());
  EXPECT_EQ(out.substr(out.size() - expected.size()), expected);
  // On the local screen the prompt is gone as well.
  EXPECT_EQ(screen_row(21).find("Continue"), std::string::npos);
}

TEST_F(ScreenFile, StopRequestEndsBeforeTheNextLineAndTheKeyStaysQueued) {
  start_remote();
  write_file("PAGE.ASC", numbered_lines(25));
  type("ys", later());  // the s arrives with the answer to the prompt
  EXPECT_EQ(door_show_file("PAGE.ASC"), 1);
  const std::string out = sent();
  EXPECT_NE(out.find("Line 21"), std::string::npos);
  EXPECT_EQ(out.find("Line 22"), std::string::npos);
  EXPECT_EQ(pending_key(), 's');
}

// Same keys as with stopping allowed, but all 25 lines go out. The s is ignored rather than
// swallowed and remains for whoever reads the queue next.
TEST_F(ScreenFile, StopRequestIsDroppedWhenStoppingIsNotAllowed) {
  start_remote();
  door_session.allow_stop = false;
  write_file("PAGE.ASC", numbered_lines(25));
  type("ys", later());
  door_show_file("PAGE.ASC");
  EXPECT_EQ(occurrences(sent(), "Line "), 25u);
  EXPECT_EQ(pending_key(), 's');
}

// A p behind the prompt's answer either holds the display until another key comes or has no
// effect. The two outcomes are told apart by the time of return and by what is left in the queue.
TEST_F(ScreenFile, PauseRequestWaitsForAKeyWhenAllowed) {
  struct PauseCase {
    bool allow_pause;
    bool waits;
  };
  for (const PauseCase c : {PauseCase{true, true}, PauseCase{false, false}}) {
    SCOPED_TRACE(c.allow_pause ? "pause allowed" : "pause not allowed");
    door_reset_for_tests();
    start_remote();
    door_session.allow_pause = c.allow_pause;
    write_file("PAGE.ASC", numbered_lines(25));
    // Both moments are fixed before any key is scheduled, so that resume_at is the very time at
    // which x becomes available and can serve as the limit in the checks below.
    const std::int64_t answer_at = later();
    const std::int64_t resume_at = later(5000);
    type("yp", answer_at);
    type("x", resume_at);
    door_show_file("PAGE.ASC");
    EXPECT_EQ(occurrences(sent(), "Line "), 25u);
    if (c.waits) {
      EXPECT_GE(platform::monotonic_ms(), resume_at);
      EXPECT_EQ(pending_key(), -1) << "p was discarded, x ended the pause";
    } else {
      // Without a pause the display is over before x is due, and the p that nobody acted on is
      // still first in the queue.
      EXPECT_LT(platform::monotonic_ms(), resume_at);
      EXPECT_EQ(pending_key(), 'p');
    }
  }
}

// The result tells whether a file was found, not whether anything was sent: an empty file gives 1.
// A missing file, a name whose variants are all missing, an empty name and a null pointer give 0
// and send nothing.
TEST_F(ScreenFile, EmptyAndMissingFiles) {
  start_remote();
  write_file("EMPTY.ANS", "");
  EXPECT_EQ(door_show_file("EMPTY.ANS"), 1);
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(door_show_file("MISSING.ANS"), 0);
  EXPECT_EQ(door_show_file("MISSING"), 0);
  EXPECT_EQ(door_show_file(""), 0);
  EXPECT_EQ(door_show_file(nullptr), 0);
  EXPECT_EQ(sent(), "");
}

TEST_F(ScreenFile, BytesReachTheCallerUnchangedAndTheConsoleRendersThem) {
  start_remote();
  // ESC [ m leaves the local colour; a zero byte (AVATAR attribute 0) is sent like any other.
  const std::string_view file = "\x1b[1;33mA\x1b[mB\r\n\x16\x01\x00" "C\r\n"sv;
  // The view was made with the sv suffix, so its length includes the zero byte; taken as a plain C
  // string the file would end just before the C.
  write_file("MIXED.ANS", file);
  door_show_file("MIXED.ANS");
  EXPECT_EQ(sent(), file);
  EXPECT_EQ(screen_row(1).substr(0, 2), "AB");
  EXPECT_EQ(attribute_at(1, 1), 0x0E);
  // B is still yellow (0x0E) although ESC [ m went out ahead of it: the sequence passes to the
  // caller but does not change the local attribute.
  EXPECT_EQ(attribute_at(1, 2), 0x0E);
  EXPECT_EQ(screen_row(2).substr(0, 1), "C");
  EXPECT_EQ(attribute_at(2, 1), 0x00);
}

// The colour sequence starts at offset 250, so a first read of 255 bytes ends after ESC [ 1 ; 3
// and the second begins with 1;44m. The console has to carry the half-read sequence over, or its
// remainder would appear as text.
TEST_F(ScreenFile, SequenceSplitAcrossTwoReadsRendersWhole) {
  start_remote();
  // 250 blanks put the colour sequence across the 255-byte boundary of the line reader.
  const std::string file = std::string(250, ' ') + "\x1b[1;31;44mX";
  write_file("LONG.ANS", file);
  door_show_file("LONG.ANS");
  EXPECT_EQ(sent(), file);
  // Offset 250 on rows of 80 is row 4, column 11. The attribute there is 0x1C: bright red (4 + 8)
  // on blue (1 in the high half).
  const int row = 1 + 250 / 80, column = 1 + 250 % 80;
  EXPECT_EQ(screen_row(row)[static_cast<std::size_t>(column - 1)], 'X');
  EXPECT_EQ(attribute_at(row, column), 0x1C);
}

// Screen files as they really come: bytes in, bytes to the caller and cells out.
TEST_F(ScreenFile, FilesAsTheyReallyCome) {
  // The bytes sent and the local cells are stated separately because they may differ: a zero byte
  // goes to the caller but takes no cell here. The blanks at the end of row_1 prove that nothing
  // else was drawn after the text.
  const struct {
    const char* name;
    // Files containing a zero byte need the sv suffix on their literals, since a view built from a
    // plain literal ends at the first zero.
    std::string_view file;
    std::string_view sent;  // to the caller
    const char* row_1;      // the local screen's first columns
  } cases[] = {
      {"a zero byte reaches the caller and is dropped locally", "A\0B\r\n"sv, "A\0B\r\n"sv, "AB "},
      {"an AVATAR zero parameter stays", "\x16\x01\x00" "A\0B"sv, "\x16\x01\x00" "A\0B"sv, "AB "},
      {"SAUCE after Ctrl-Z reaches neither screen", "Art\r\n\x1aSAUCE00 title\r\nmore",
       "Art\r\n", "Art    "},
      {"Ctrl-Z in the middle of a line", "Art\x1a" "SAUCE00", "Art", "Art    "},
      {"Ctrl-Z as an AVATAR attribute is no end", "\x16\x01\x1a" "Art\x1a" "SAUCE",
       "\x16\x01\x1a" "Art", "Art   "},
      {"private and unknown sequences leave nothing locally", "\x1b[=7h\x1b[?25l\x1b[1 qOK",
       "\x1b[=7h\x1b[?25l\x1b[1 qOK", "OK  "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    door_reset_for_tests();
    start_remote(true, true);
    write_file("ART.ANS", c.file);
    EXPECT_EQ(door_show_file("ART.ANS"), 1);
    EXPECT_EQ(sent(), c.sent);
    EXPECT_EQ(screen_row(1).substr(0, std::strlen(c.row_1)), c.row_1);
  }
}

// After a form feed the caller's terminal may show any colour (an ANSI one keeps its own, an
// AVATAR one sets 3): the next colour change is sent in full.
TEST_F(ScreenFile, AfterAFormFeedTheNextColourIsSentInFull) {
  // The second ANSI case asks for the colour the file had already set. Were the old colour still
  // taken as known after the form feed, nothing would need sending; the full sequence shows that
  // it is not.
  const struct {
    const char* name;
    bool avatar;
    std::string_view file;
    int colour;
    std::string_view sent_after;
  } cases[] = {
      {"ANSI: bright white after yellow and a form feed", false, "\x1b[0;1;33m\x0c", 0x0F,
       "\x1b[0;1;37;40m"},
      {"ANSI: the colour the file set before the form feed", false, "\x1b[0;1;33m\x0c", 0x0E,
       "\x1b[0;1;33;40m"},
      {"AVATAR: grey after a form feed", true, "\x0c", 0x07, "\x16\x01\x07"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    door_reset_for_tests();
    start_remote(true, c.avatar);
    write_file("FF.ANS", c.file);
    door_show_file("FF.ANS");
    // Discards the file's own bytes, so that the next call returns only what the colour change
    // sends.
    sent();
    door_set_colour(c.colour);
    EXPECT_EQ(sent(), c.sent_after);
  }
}

// The mark comes in the middle of the second line: the part before it is sent without a line end,
// while the mark, the rest of that line and the third line are not.
TEST_F(ScreenFile, ARipFileEndsAtItsEndOfFileMark) {
  start_remote(true, false);
  door_session.rip = true;
  write_file("PIC.RIP", "!|1\r\n!|2\x1aSAUCE00\r\n!|3\r\n");
  EXPECT_EQ(door_show_file("PIC"), 1);
  EXPECT_EQ(sent(), "!|1\r\n!|2");
}

// Only regular files are shown: a link to a device or a FIFO in the file's place must neither
// stream into the caller's line nor block the door.
TEST_F(ScreenFile, OnlyRegularFilesAreShown) {
  start_remote();
  // A device that never ends would stream for ever, and opening a FIFO for reading waits for a
  // writer. The display must therefore learn the type of the file without risking a blocking open.
  ASSERT_EQ(::symlink("/dev/zero", "ZERO.ANS"), 0);
  ASSERT_EQ(::mkfifo("PIPE.ANS", 0600), 0);
  ASSERT_EQ(::mkdir("DIR.ANS", 0700), 0);
  ASSERT_EQ(::symlink("MISSING-TARGET.ANS", "DANGLING.ANS"), 0);
  // ZERO and PIPE without an extension reach the same two entries through the variant search,
  // which must apply the same check.
  for (const char* name : {"ZERO.ANS", "PIPE.ANS", "DIR.ANS", "DANGLING.ANS", "ZERO", "PIPE"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(door_show_file(name), 0);
    EXPECT_EQ(sent(), "");
  }
  write_file("REAL.ANS", "real");
  ASSERT_EQ(::symlink("REAL.ANS", "LINKED.ANS"), 0);
  EXPECT_EQ(door_show_file("LINKED.ANS"), 1);  // a link to a regular file is that file
  EXPECT_EQ(sent(), "real");
}

TEST_F(ScreenFile, NamesAreFoundInAnyLetterCase) {
  start_remote();
  write_file("plebisco.ans", "lower");
  EXPECT_EQ(door_show_file("PLEBISCO.ANS"), 1);
  EXPECT_EQ(sent(), "lower");
  // From here both spellings exist side by side, which takes a file system that distinguishes
  // case. The exact spelling has to win over the one found by ignoring case.
  write_file("PLEBISCO.ANS", "exact");
  EXPECT_EQ(door_show_file("PLEBISCO.ANS"), 1);  // the exact name first
  EXPECT_EQ(sent(), "exact");
  write_file("Menu.Ans", "mixed");
  EXPECT_EQ(door_show_file("MENU"), 1);  // the variants too
  EXPECT_EQ(sent(), "mixed");
  ASSERT_EQ(::mkdir("Sub", 0700), 0);
  write_file("Sub/art.ans", "in a folder");
  EXPECT_EQ(door_show_file("Sub/ART.ANS"), 1);
  EXPECT_EQ(sent(), "in a folder");
  EXPECT_EQ(door_show_file("SUB/ART.ANS"), 0);  // folders are taken as named
}

// Paths of Linux length: a screen file four folders of 100 characters deep, named with and
// without its extension, and the RIP notice naming it by its last characters.
TEST_F(ScreenFile, LongPathsAreTakenWhole) {
  start_remote();
  std::string folder;  // no dot in it: a name without one gets the variants
  // Each pass creates one level, since mkdir() makes only the last folder of a path. The names
  // consist of a, b, c and d; with three slashes the folder path is 403 characters long.
  for (int i = 0; i < 4; ++i) {
    folder += (i ? "/" : "") + std::string(100, static_cast<char>('a' + i));
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  }
  write_file(folder + "/MENU.ANS", "deep");
  EXPECT_EQ(door_show_file((folder + "/MENU.ANS").c_str()), 1);
  EXPECT_EQ(sent(), "deep");
  EXPECT_EQ(door_show_file((folder + "/MENU").c_str()), 1);
  EXPECT_EQ(sent(), "deep");
  platform::ConsoleWindow window;
  ASSERT_TRUE(show_rip_notice((folder + "/PIC").c_str(), true, window));
  // The notice shows 76 characters: three dots, 65 letters from the end of the last folder name,
  // in upper case, and the eight of "/PIC.RIP".
  EXPECT_NE(screen_row(12).find("..." + std::string(65, 'D') + "/PIC.RIP"), std::string::npos)
      << screen_row(12);
}

struct VariantCase {
  const char* name;
  bool ansi, avatar, rip;
  // As each file contains its own extension, the bytes sent reveal which variant was picked.
  std::vector<const char*> extensions;  // files MENU.<ext> that exist, each holding its extension
  int result;
  const char* sent;
};

// The terminal's abilities decide both what is eligible and what comes first: .RIP before .ANS for
// a RIP caller, .AVT before .ANS for AVATAR, .ANS before .ASC for ANSI, and .ASC alone for a plain
// caller. Files of a kind the caller cannot show are passed over even when nothing else exists.
TEST_F(ScreenFile, NameWithoutExtensionPicksTheVariantOfTheTerminal) {
  const VariantCase cases[] = {
      {"ANSI caller gets .ANS", true, false, false, {"ANS", "ASC"}, 1, "ANS"},
      {"ANSI caller without .ANS gets .ASC", true, false, false, {"ASC"}, 1, "ASC"},
      {"ANSI caller skips .AVT", true, false, false, {"AVT", "ASC"}, 1, "ASC"},
      {"AVATAR caller gets .AVT first", true, true, false, {"AVT", "ANS"}, 1, "AVT"},
      {"plain caller gets .ASC", false, false, false, {"ANS", "ASC"}, 1, "ASC"},
      {"plain caller without .ASC gets nothing", false, false, false, {"ANS", "AVT"}, 0, ""},
      {"a caller without RIP never gets .RIP", true, false, false, {"RIP", "ASC"}, 1, "ASC"},
      {"RIP caller gets .RIP", true, false, true, {"RIP", "ANS"}, 1, "RIP"},
  };
  for (const VariantCase& c : cases) {
    SCOPED_TRACE(c.name);
    door_reset_for_tests();
    start_remote(c.ansi, c.avatar);
    door_session.rip = c.rip;
    for (const char* extension : c.extensions) {
      write_file(std::string("MENU.") + extension, extension);
    }
    EXPECT_EQ(door_show_file("MENU"), c.result);
    EXPECT_EQ(sent(), c.sent);
    // A MENU.ANS left over from one case would be picked ahead of the .ASC that the next one
    // expects.
    for (const char* extension : c.extensions) std::remove((std::string("MENU.") + extension).c_str());
  }
}

// The caller receives the RIP file complete and nothing of the companion; the local screen shows
// the companion and nothing of the RIP file. Neither may be cut short when the other ends first.
TEST_F(ScreenFile, RipFileWithCompanionShowsTheCompanionLocally) {
  struct CompanionCase {
    const char* name;
    std::string_view rip;
    std::string_view companion;
    const char* local_row_1;
    const char* local_row_2;
  };
  const CompanionCase cases[] = {
      {"companion as long as the RIP file", "!|1\r\n!|2\r\n", "AA\r\nBB\r\n", "AA", "BB"},
      {"companion ends first: the rest of the RIP file goes out", "!|1\r\n!|2\r\n!|3\r\n", "AA\r\n",
       "AA", "  "},
      {"RIP file ends first: the rest of the companion is rendered", "!|1\r\n", "AA\r\nBB\r\n", "AA",
       "BB"},
  };
  for (const CompanionCase& c : cases) {
    SCOPED_TRACE(c.name);
    door_reset_for_tests();
    start_remote(true, false);
    door_session.rip = true;
    // With two rows an ordinary file would soon stop at a prompt. No key is typed here, and the
    // comparison of the bytes sent would also catch a prompt.
    door_session.screen_length = 2;  // RIP files never pause
    write_file("PIC.RIP", c.rip);
    write_file("PIC.ANS", c.companion);
    EXPECT_EQ(door_show_file("PIC"), 1);
    EXPECT_EQ(sent(), c.rip);
    EXPECT_EQ(screen_row(1).substr(0, 2), c.local_row_1);
    EXPECT_EQ(screen_row(2).substr(0, 2), c.local_row_2);
  }
}

TEST_F(ScreenFile, RipFileWithoutCompanionGoesToTheCallerOnly) {
  start_remote(true, false);
  door_session.rip = true;
  const std::string rip = "!|*\r\n!|w0000270M12\r\n" + std::string(40, 'R') + "\r\n";
  write_file("PIC.RIP", rip);
  // Puts something on the screen that the notice has to give back; on an empty console a window
  // that merely cleared itself would pass too.
  platform::console_write("beneath");
  const auto before = platform::console().cells;
  EXPECT_EQ(door_show_file("PIC"), 1);
  EXPECT_EQ(sent(), rip);
  EXPECT_TRUE(platform::console().cells == before) << "nothing rendered, the notice removed";
  EXPECT_TRUE(platform::console().cursor_visible);
  // Named with its extension: the same.
  EXPECT_EQ(door_show_file("PIC.RIP"), 1);
  EXPECT_EQ(sent(), rip);
  EXPECT_TRUE(platform::console().cells == before);
}

TEST_F(ScreenFile, RipNoticeStaysUntilTheCallerHasEverything) {
  start_remote(true, false);
  door_session.rip = true;
  write_file("PIC.RIP", "!|*\r\n");
  write_file("TEXT.ANS", "text\r\n");
  // With the line stalled, output can only pile up. An ordinary file counts as shown once its
  // bytes are queued, whereas the RIP display must keep its notice up until they are gone.
  platform::fake_link_set_stalled(true);  // a caller that reads nothing more
  EXPECT_EQ(door_show_file("TEXT.ANS"), 1) << "other files do not wait for the line";
  // The RIP display waits for the line until the session itself gives up on the caller.
  try {
    // The one correct way out is the SessionEnded exception; a normal return would mean that the
    // notice was taken down with bytes still unsent.
    door_show_file("PIC");
    ADD_FAILURE() << "returned with output still waiting";
  } catch (const SessionEnded& end) {
    EXPECT_EQ(end.errorlevel, 4);
  }
}

TEST_F(ScreenFile, RipNoticeWindowNamesTheFile) {
  struct NoticeCase {
    const char* name;
    bool add_extension;
    const char* text;
    int left, right;
  };
  // The case table keeps only pointers into these two strings, so they must be declared before it
  // and outlive the loop. The name has 105 characters; its last 73 plus three dots make the 76
  // that are expected.
  const std::string long_name = std::string(60, 'a') + "/" + std::string(40, 'b') + ".rip";
  const std::string long_text = "..." + std::string(28, 'A') + "/" + std::string(40, 'B') + ".RIP";
  const NoticeCase cases[] = {
      {"plebisco", true, "PLEBISCO.RIP", 29, 51},
      {"x.rip", false, "X.RIP", 29, 51},
      {long_name.c_str(), false, long_text.c_str(), 1, 79},
  };
  const std::string_view title = CP437("┤ Sending RIP File ├").view();
  for (const NoticeCase& c : cases) {
    SCOPED_TRACE(c.name);
    door_reset_for_tests();
    start_remote(true, false);
    platform::console_reset();
    const auto before = platform::console().cells;
    {
      platform::ConsoleWindow window;
      ASSERT_TRUE(show_rip_notice(c.name, c.add_extension, window));
      const int width = c.right - c.left + 1;
      const std::string text = c.text;
      // The cast is needed where char is signed: 0xD6 would otherwise be negative and never equal
      // the constant. The two bytes are the frame's top left and bottom right corners.
      EXPECT_EQ(static_cast<std::uint8_t>(screen_row(10)[static_cast<std::size_t>(c.left - 1)]), 0xD6);
      EXPECT_EQ(static_cast<std::uint8_t>(screen_row(14)[static_cast<std::size_t>(c.right - 1)]), 0xBD);
      EXPECT_EQ(screen_row(10).substr(static_cast<std::size_t>(c.left - 1 + (width - 20) / 2), 20), title);
      // The text is centred, rounding to the left: PLEBISCO.RIP has 12 characters in a window 23
      // wide, so it starts 5 columns in, at column 34.
      EXPECT_EQ(screen_row(12).substr(static_cast<std::size_t>(c.left - 1 + (width - static_cast<int>(text.size())) / 2),
                                      text.size()),
                text);
      EXPECT_EQ(attribute_at(12, c.left + 1), 0x19);
      EXPECT_FALSE(platform::console().cursor_visible);
    }
    EXPECT_TRUE(platform::console().cells == before);
  }
}

// The picture has to leave certain rows blank on a black background for what is drawn over it, and
// must also clear whatever was on the screen before.
TEST_F(ScreenFile, BackgroundScreenLeavesTheFrameRowsReadable) {
  const std::string background = asset("PLEBISCO.ANS");
  ASSERT_FALSE(background.empty());
  EXPECT_LE(background.size(), 1024u) << "every byte costs time on a slow line";
  for (const bool ansi : {true, false}) {
    SCOPED_TRACE(ansi ? "ANSI caller" : "plain caller");
    door_reset_for_tests();
    start_remote(ansi, false);
    // This lands in row 1, one of the rows that must be blank afterwards, so a picture that failed
    // to clear the screen would be noticed.
    platform::console_write("old screen");
    write_file("PLEBISCO.ANS", background);
    EXPECT_EQ(door_show_file("PLEBISCO.ANS"), 1);
    EXPECT_EQ(sent(), background) << "the same bytes, whatever the terminal";
    for (const int row : {1, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 20, 22}) {
      EXPECT_EQ(screen_row(row), std::string(80, ' ')) << "row " << row;
      // The mask selects the background colour. Blank cells may keep any foreground, but a
      // coloured background would show behind text written there later.
      for (int column = 1; column <= 80; ++column)
        ASSERT_EQ(attribute_at(row, column) & 0x70, 0) << "background of " << row << "," << column;
    }
    for (int row = 1; row <= 23; ++row) EXPECT_EQ(screen_row(row)[79], ' ') << "column 80 of row " << row;
    // A completely empty picture would satisfy all the checks above, so one row has to contain
    // something.
    EXPECT_NE(screen_row(2), std::string(80, ' ')) << "the picture shows";
    EXPECT_EQ(platform::console_attribute(), 0x07);
    // The colour tracked for the session must agree with the console's at the end, as later colour
    // changes start from it.
    EXPECT_EQ(door_session.current_attribute, 0x07);
  }
}

}  // namespace

// A screen file named with its extension is kept in memory once it has settled, and shown
// again from there while it stays the same file: rewritten in place with the same size,
// replaced by another file, removed or turned into something else, it is shown as it is now.
TEST_F(ScreenFile, AKeptScreenFileIsShownAsItIsNow) {
  start_remote();
  write_file("KEPT.ANS", "\x1b[1;31mfirst\r\n");
  // Past the settling time, so that the next display keeps the file.
  ::usleep(2'100'000);
  // The cases form a sequence without a reset: each change works on the file the previous one
  // left, and the pipe can be created only because the name was removed just before. All three
  // texts have the same size, so size alone cannot reveal a change.
  const struct {
    const char* name;
    std::function<void()> change;
    int shown;
    std::string_view bytes;
    std::uint8_t attribute;  // of the first cell
  } cases[] = {
      {"kept", [] {}, 1, "\x1b[1;31mfirst\r\n", 0x0C},
      {"shown again unchanged", [] {}, 1, "\x1b[1;31mfirst\r\n", 0x0C},
      {"rewritten in place, same size", [this] { write_file("KEPT.ANS", "\x1b[1;32msecnd\r\n"); }, 1,
       "\x1b[1;32msecnd\r\n", 0x0A},
      {"replaced by another file",
       [this] {
         write_file("OTHER.ANS", "\x1b[1;33mthird\r\n");
         // Renaming puts a different file under the old name without the name ever being absent.
         // An ASSERT in here leaves only the lambda, so the display below would still run after a
         // failure.
         ASSERT_EQ(std::rename("OTHER.ANS", "KEPT.ANS"), 0);
       },
       1, "\x1b[1;33mthird\r\n", 0x0E},
      {"removed", [] { ASSERT_EQ(std::remove("KEPT.ANS"), 0); }, 0, "", 0},
      {"a pipe in its place", [] { ASSERT_EQ(::mkfifo("KEPT.ANS", 0600), 0); }, 0, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    EXPECT_EQ(door_show_file("KEPT.ANS"), c.shown);
    EXPECT_EQ(sent(), c.bytes);
    if (c.shown) {
      // The colour sequence takes the first seven bytes; the five letters after it are what row 1
      // must show.
      EXPECT_EQ(screen_row(1).substr(0, 5), std::string(c.bytes.substr(7, 5)));
      EXPECT_EQ(attribute_at(1, 1), c.attribute);
    }
    // Every case expects its text in row 1, and without clearing, a display that drew nothing
    // could pass on the cells of the one before.
    platform::console_clear_window(0x07);
  }
}
