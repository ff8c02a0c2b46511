// Drop-file write-back: each rewritten format read and written back byte for byte, the line
// ends of the file read, EXITINFO.BBS in its class's size with every unlisted byte as read,
// and the replacement that never leaves a cut or half-written file.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "door/drop_file_write_back.h"
#include "door/drop_files.h"
#include "door/session.h"
#include "platform/file_replace.h"
#include "tests/door/fixtures/drop_file_lines.h"
#include "tests/support/door_fixture.h"

namespace {

namespace fs = std::filesystem;

using namespace drop_fixtures;

// Fixture for the write-back tests. Files are named relative to the working directory, which is
// the same directory that dir() returns, and the session under test is the global door_session, so
// a test that runs several cases has to reset both between them.
class WriteBack : public DoorFixture {
 protected:
  // Reads `bytes` as `name`, lets `change` act on the session, writes back, returns the file.
  template <typename Change>
  std::string round_trip(const char* name, const std::string& bytes, Change change) {
    // The cases of one test share a single fixture, so the session and the directory are cleared
    // here. Otherwise a drop file of another format left by the case before could be the one that
    // is read.
    door_reset_for_tests();
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir())) fs::remove_all(entry.path(), ignored);
    write_file(name, bytes);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns a string.
    EXPECT_TRUE(read_drop_file()) << name;
    // The change comes after the read and before the write-back, as a door's own changes would.
    // Made earlier, it could be overwritten by what the file says.
    change(door_session);
    write_back_drop_file();
    return read_file(name);
  }
  // For cases where the door changes nothing: any difference in the result then comes from the
  // write-back itself.
  std::string round_trip(const char* name, const std::string& bytes) {
    return round_trip(name, bytes, [](DoorSession&) {});
  }
};

TEST_F(WriteBack, RewrittenFormatsByteForByte) {
  struct Case {
    const char* what;
    const char* name;
    std::string read;
    std::string written;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*change)(DoorSession&);
  };
  auto lock_out_at_30 = [](DoorSession& s) {
    s.time_left = 30;
    s.caller_security = 0;
  };
  const Case cases[] = {
      {"52 lines stay 52", "DOOR.SYS", join(door_sys_52),
       join(with(door_sys_52, {{15, "0"}, {18, "1800"}, {19, "30"}, {35, "Sysop Person"}})),
       lock_out_at_30},
      {"31 lines stay 31", "DOOR.SYS", join(first(door_sys_52, 31)),
       join(with(first(door_sys_52, 31), {{15, "0"}, {18, "1800"}, {19, "30"}})), lock_out_at_30},
      {"40 lines count as 31", "DOOR.SYS", join(first(door_sys_52, 40)),
       join(first(door_sys_52, 31)), [](DoorSession&) {}},
      {"COM0: stays COM0:", "DOOR.SYS", join(with(door_sys_52, {{1, "COM0:"}})),
       join(with(door_sys_52, {{1, "COM0:"}, {5, "0"}, {35, "Sysop Person"}})), [](DoorSession&) {}},
      {"COM1 without a colon is written with one", "DOOR.SYS", join(with(door_sys_52, {{1, "COM1"}})),
       join(with(door_sys_52, {{1, "COM1:"}, {35, "Sysop Person"}})), [](DoorSession&) {}},
      {"line 5 N stays N", "DOOR.SYS", join(with(door_sys_52, {{5, "N"}})),
       join(with(door_sys_52, {{5, "N"}, {35, "Sysop Person"}})), [](DoorSession&) {}},
      {"line 5 Y stays Y", "DOOR.SYS", join(with(door_sys_52, {{5, "Y"}})),
       join(with(door_sys_52, {{5, "Y"}, {35, "Sysop Person"}})), [](DoorSession&) {}},
      {"terminal flags as the door left them", "DOOR.SYS", join(door_sys_52),
       join(with(door_sys_52, {{20, "RIP"}, {35, "Sysop Person"}, {38, "N"}})),
       [](DoorSession& s) {
         s.rip = true;
         s.error_correcting = false;
       }},
      {"a negative balance is no time left, in seconds and in minutes", "DOOR.SYS",
       join(first(door_sys_52, 31)), join(with(first(door_sys_52, 31), {{18, "0"}, {19, "0"}})),
       [](DoorSession& s) { s.time_left = -2; }},
      {"a negative balance in the short form", "DOOR.SYS", join({"JOHN DOE", "2", "2400", "30", "GR"}),
       join({"John Doe", "2", "2400", "0", "G"}), [](DoorSession& s) { s.time_left = -5; }},
      {"a negative balance in SFDOORS.DAT", "SFDOORS.DAT", join(sfdoors_dat),
       join(with(sfdoors_dat, {{2, "Jane Doe"}, {3, "Secret"}, {7, "0"}, {32, "Springfield"}})),
       [](DoorSession& s) { s.time_left = -5; }},
      {"a negative balance in CHAIN.TXT", "CHAIN.TXT", join(chain_txt),
       join(with(chain_txt, {{2, "Jdoe"}, {3, "Jane Doe"}, {16, "    0.00"}, {23, "Secret"}})),
       [](DoorSession& s) { s.time_left = -32768; }},
      {"kept lines of 167, 83 and 100 characters come back whole, in place", "DOOR.SYS",
       join(with(door_sys_52, {{23, std::string(167, 'C')}, {33, std::string(83, 'D')},
                               {34, std::string(100, 'E')}})),
       join(with(door_sys_52, {{23, std::string(167, 'C')}, {33, std::string(83, 'D')},
                               {34, std::string(100, 'E')}, {35, "Sysop Person"}})),
       [](DoorSession&) {}},
      {"a kept line as long as the reader holds comes back whole", "CHAIN.TXT",
       join(with(chain_txt, {{17, std::string(255, 'p')}, {30, std::string(200, 'q')}})),
       join(with(chain_txt, {{2, "Jdoe"}, {3, "Jane Doe"}, {16, "    3600.00"},
                             {17, std::string(255, 'p')}, {23, "Secret"}, {30, std::string(200, 'q')}})),
       [](DoorSession&) {}},
      {"a kept line longer than the reader holds: its first 255 bytes", "SFDOORS.DAT",
       join(with(sfdoors_dat, {{4, std::string(400, 'r')}})),
       join(with(sfdoors_dat, {{2, "Jane Doe"}, {3, "Secret"}, {4, std::string(255, 'r')},
                               {32, "Springfield"}})),
       [](DoorSession&) {}},
      {"the fields the door writes keep their widths", "DOOR.SYS",
       join(with(door_sys_52, {{10, std::string(50, 'N')}, {11, std::string(40, 'L')},
                               {50, std::string(120, 'K')}})),
       join(with(door_sys_52, {{10, std::string(35, 'N')}, {11, std::string(25, 'L')},
                               {35, "Sysop Person"}, {50, std::string(79, 'K')}})),
       [](DoorSession&) {}},
      {"UTF-8 texts come back in UTF-8", "DOOR.SYS",
       join(with(door_sys_52, {{10, "J\xC3\x96RG M\xC3\x9CLLER"}, {11, "K\xC3\xB6ln"}})),
       join(with(door_sys_52, {{10, "J\xC3\x96RG M\xC3\x9CLLER"}, {11, "K\xC3\xB6ln"},
                               {35, "Sysop Person"}})),
       [](DoorSession&) {}},
      {"code page 437 texts come back in code page 437", "DOOR.SYS",
       join(with(door_sys_52, {{10, "J\x99RG M\x9ALLER"}, {11, "K\x94ln"}})),
       join(with(door_sys_52, {{10, "J\x99RG M\x9ALLER"}, {11, "K\x94ln"}, {35, "Sysop Person"}})),
       [](DoorSession&) {}},
      {"control bytes never come back", "DOOR.SYS",
       join(with(door_sys_52, {{10, "EVIL\x1b]0;pwned\x07"}, {36, "\x1b[2J"}})),
       join(with(door_sys_52, {{10, "EVIL?]0;PWNED?"}, {35, "Sysop Person"}, {36, "?[2J"}})),
       [](DoorSession&) {}},
      {"short form", "DOOR.SYS", join({"JOHN DOE", "2", "2400", "30", "GR"}),
       join({"John Doe", "2", "2400", "12", "G"}), [](DoorSession& s) { s.time_left = 12; }},
      {"short form, local", "DOOR.SYS", join({"JOHN DOE", "0", "2400", "30", "M"}),
       join({"John Doe", "-1", "0", "30", "M"}), [](DoorSession&) {}},
      {"SFDOORS.DAT with 33 lines", "SFDOORS.DAT", join(sfdoors_dat),
       join(with(sfdoors_dat, {{2, "Jane Doe"}, {3, "Secret"}, {7, "44"}, {32, "Springfield"}})),
       [](DoorSession& s) { s.time_left = 44; }},
      {"SFDOORS.DAT with 32 lines stays 32", "SFDOORS.DAT", join(first(sfdoors_dat, 32)),
       join(with(first(sfdoors_dat, 32), {{2, "Jane Doe"}, {3, "Secret"}, {32, "Springfield"}})),
       [](DoorSession&) {}},
      {"CHAIN.TXT with 60 minutes", "CHAIN.TXT", join(chain_txt),
       join(with(chain_txt, {{2, "Jdoe"}, {3, "Jane Doe"}, {16, "    3600.00"}, {23, "Secret"}})),
       [](DoorSession&) {}},
      {"CHAIN.TXT local", "CHAIN.TXT", join(with(chain_txt, {{20, "KB"}, {21, "0"}})),
       join(with(chain_txt, {{2, "Jdoe"}, {3, "Jane Doe"}, {15, "0"}, {16, "    600.00"},
                             {20, "KB"}, {21, "0"}, {23, "Secret"}})),
       [](DoorSession& s) { s.time_left = 10; }},
  };
  // A failed case does not stop the loop, so one run reports every format that broke, each by its
  // description.
  for (const Case& c : cases) EXPECT_EQ(round_trip(c.name, c.read, c.change), c.written) << c.what;
}

// Three inputs: one kind of line end throughout, alternating ends, and a last line with no end at
// all.
TEST_F(WriteBack, LineEndsFollowTheFileRead) {
  // LF throughout: LF throughout.
  EXPECT_EQ(round_trip("DOOR.SYS", join(door_sys_52, "\n")),
            join(with(door_sys_52, {{35, "Sysop Person"}}), "\n"));

  // Mixed: written lines end as the first line did, kept lines keep their own ends.
  std::string mixed;
  std::string expected;
  const Lines written = with(door_sys_52, {{35, "Sysop Person"}});
  for (std::size_t i = 0; i < door_sys_52.size(); ++i) {
    const int line = static_cast<int>(i) + 1;
    const char* end = i % 2 ? "\n" : "\r\n";
    mixed += door_sys_52[i] + end;
    // kept_slot takes a line number counted from 1 and gives a negative result for a line that is
    // not kept, hence the index plus one above.
    expected += written[i] + (kept_slot(door_sys_kept_lines, line) >= 0 ? end : "\r\n");
  }
  EXPECT_EQ(round_trip("DOOR.SYS", mixed), expected);

  // A last kept line without a line end stays without one.
  std::string unended = join(first(door_sys_52, 31));
  unended.resize(unended.size() - 2);
  EXPECT_EQ(round_trip("DOOR.SYS", unended), unended);
}

// These formats are read for the session but must stay as the BBS wrote them, whatever the door
// does to the session.
TEST_F(WriteBack, FormatsThatAreNeverRewritten) {
  const Lines dorinfo = {"THE BBS", "JOHN", "SYSOP", "COM2", "2400 BAUD,N,8,1", " 0", "JANE",
                         "DOE", "SPRINGFIELD, IL", "1", "50", "45"};
  Lines callinfo(31, "x");
  callinfo[28] = "COM1";
  const Lines door32 = {"0", "-1", "38400", "BBS", "1", "JANE DOE", "JD", "50", "45", "1", "1"};
  const std::pair<const char*, std::string> files[] = {
      {"DORINFO1.DEF", join(dorinfo)}, {"CALLINFO.BBS", join(callinfo)}, {"DOOR32.SYS", join(door32)}};
  // The time left is set to 3, a value that differs from the 45 in DORINFO1.DEF and DOOR32.SYS, so
  // a rewrite would change the bytes and be noticed.
  for (const auto& [name, bytes] : files)
    EXPECT_EQ(round_trip(name, bytes, [](DoorSession& s) { s.time_left = 3; }), bytes) << name;
}

// A full record with a pattern in every byte, so that any byte written by mistake shows.
std::string patterned_exitinfo(std::size_t size) {
  std::string record(size, '\0');
  // 7 is odd, so the pattern runs through all 256 byte values before it repeats, and neighbours
  // always differ: byte 0 is 3, byte 1 is 10, byte 37 wraps round to 6. A field written one byte
  // off, or a stretch filled with zeros, therefore fails the comparison.
  for (std::size_t i = 0; i < size; ++i) record[i] = static_cast<char>((i * 7 + 3) & 0xFF);
  // Stores a text as a length byte followed by its characters. The replacement covers as many
  // bytes as it inserts, so the record keeps its size, and the bytes after the text keep the
  // pattern.
  auto text = [&record](std::size_t at, std::string_view value) {
    record[at] = static_cast<char>(value.size());
    record.replace(at + 1, value.size(), value);
  };
  // Gives the caller's name a proper length of 9. The pattern alone would put 154 in the length
  // byte at 241.
  text(241, "Exit Name");
  return record;
}

// Byte ranges the write-back may change in a layout.
std::vector<bool> written_fields(const ExitinfoLayout& l) {
  // One flag for each byte of the layout, not of the file, which can be longer or shorter. The
  // caller has to check the index against the mask's size.
  std::vector<bool> mask(l.size, false);
  auto mark = [&mask](int offset, int width) {
    // A negative offset stands for a field that this layout does not have, so there is nothing to
    // mark.
    if (offset < 0) return;
    for (int i = 0; i < width; ++i) mask[static_cast<std::size_t>(offset + i)] = true;
  };
  // A text takes its limit plus one byte, for the length in front: an alias limited to 35
  // characters covers 36 bytes.
  for (ExitinfoText t : {l.caller_name, l.caller_location, l.caller_password, l.caller_data_phone,
                         l.caller_home_phone, l.caller_last_call_time, l.caller_last_call_date,
                         l.event_time, l.login_time, l.caller_alias, l.caller_comment})
    mark(t.offset, t.limit + 1);
  mark(l.baud_rate, 2);
  mark(l.caller_attributes, 1);
  mark(l.caller_attributes2, 1);
  mark(l.caller_security, 2);
  // The six counters lie one after another, so one range covers them; the width of a single
  // counter depends on the layout.
  mark(l.counters, 6 * l.counter_width);
  mark(l.caller_minutes_used_today, 2);
  mark(l.screen_length, 2);
  mark(l.time_limit, 2);
  mark(l.rip, 1);
  return mask;
}

// With both files present, the changes go to EXITINFO.BBS and DOOR.SYS must stay byte for byte as
// it was. The record must also keep the layout that its size implies.
TEST_F(WriteBack, ExitinfoInItsSizeWithTheDropFileUntouched) {
  struct Case {
    std::size_t size;
    std::size_t written_size;
    int time_limit;  // offset of the time limit in this class
  };
  // 3000 bytes is a full record with 637 more bytes, which must survive. 1493 bytes still uses the
  // basic offsets, with the time limit at 435. The short ones grow to the next size: 500 to 644
  // and 452 to 476.
  const Case cases[] = {{2363, 2363, 1293}, {3000, 3000, 1293}, {1493, 1493, 435},
                        {500, 644, 435},    {452, 476, 435}};
  for (const Case& c : cases) {
    door_reset_for_tests();
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir())) fs::remove_all(entry.path(), ignored);
    const std::string door_sys = join(door_sys_52);
    const std::string before = patterned_exitinfo(c.size);
    write_file("DOOR.SYS", door_sys);
    write_file("EXITINFO.BBS", before);
    ASSERT_TRUE(read_drop_file()) << c.size;
    // Three changes of different kinds: a two-byte number, a security of zero that must not be
    // taken for "not set", and a text.
    door_session.time_left = 20;
    door_session.caller_security = 0;
    set_text(door_session.caller_name, "Renamed");
    write_back_drop_file();

    const std::string after = read_file("EXITINFO.BBS");
    // Fatal, since the checks below index into the record and need it to have the expected length.
    ASSERT_EQ(after.size(), c.written_size) << c.size;
    EXPECT_EQ(read_file("DOOR.SYS"), door_sys) << c.size;
    EXPECT_EQ(after[static_cast<std::size_t>(c.time_limit)], 20) << c.size;
    // Eight bytes: the length 7 and the seven letters of the new name.
    EXPECT_EQ(after.substr(241, 8), std::string("\x07Renamed", 8)) << c.size;
    // Picks the layout by the same sizes as the table: 2363 bytes and up get the full one,
    // everything shorter the basic one.
    const ExitinfoLayout& layout = exitinfo_layout_for(c.size >= 2363 ? 11 : 1);
    EXPECT_EQ(after.substr(static_cast<std::size_t>(layout.caller_security), 2), std::string(2, '\0'));
    const std::vector<bool> mask = written_fields(layout);
    for (std::size_t i = 0; i < after.size(); ++i) {
      // Bytes past the end of the mask are not skipped. They belong to no field, so they too must
      // come back as read.
      if (i < mask.size() && mask[i]) continue;
      // Where the record grew, the added bytes must be zero: for 452 bytes these are 452 to 475,
      // apart from any that lie in a written field.
      const char expected = i < before.size() ? before[i] : '\0';
      ASSERT_EQ(after[i], expected) << "size " << c.size << ", byte " << i;
    }
  }
}

// EXITINFO.BBS comes back byte for byte where the door changed nothing: a full comment of 80
// characters, a text longer than its field, control bytes in a text; what the door changed
// is written, and the caller's time never as a negative number.
TEST_F(WriteBack, ExitinfoFieldsComeBackAsReadUnlessChanged) {
  // Overwrites bytes in place without changing the record's size. Values that contain a zero byte
  // need a string built with an explicit length, or they would end at that zero.
  auto put = [](std::string& record, std::size_t at, std::string_view bytes) {
    record.replace(at, bytes.size(), bytes);
  };
  // Fills fields with contents that would not survive being cut or cleaned and stored again, so an
  // unchanged field has to come back from the bytes read. Numbers are stored low byte first: 5A 00
  // is 90.
  auto full = [&put] {
    std::string record = patterned_exitinfo(2363);
    put(record, 543, "\x50" + std::string(80, 'c'));          // an 80-character comment
    put(record, 507, "\x24" + std::string(36, 'a'));          // alias longer than its 35
    put(record, 277, std::string("\x05K\x1b[1m", 6));        // a control byte in the location
    put(record, 1293, std::string("\x5A\x00", 2));           // 90 minutes
    return record;
  };
  // The record's limit equals the one in DOOR.SYS, 2D 00 being 45, so an unchanged session leaves
  // these two bytes the same.
  auto basic = [&put] {
    std::string record = patterned_exitinfo(476);
    put(record, 435, std::string("\x2D\x00", 2));  // the drop file's 45 minutes
    return record;
  };
  struct Case {
    const char* what;
    std::string before;
    void (*change)(DoorSession&);
    // Offset and new bytes. An empty list means that the whole record must come back as read.
    std::vector<std::pair<std::size_t, std::string>> written;  // bytes that change
  };
  // The changed comment is cut from 90 characters to 79, with 4F (79) as its length, whereas the
  // untouched 80-character comment stays at 80. A negative balance is stored as 0, since -3 in
  // these two bytes would be FD FF.
  const Case cases[] = {
      {"full record, nothing changed", full(), [](DoorSession&) {}, {}},
      {"basic record, nothing changed", basic(), [](DoorSession&) {}, {}},
      {"full record, a new name: only the name's bytes", full(),
       [](DoorSession& s) { set_text(s.caller_name, "Renamed"); }, {{241, "\x07Renamed"}}},
      {"full record, a comment the door changed is cut to its field", full(),
       [](DoorSession& s) { set_text(s.caller_comment, std::string(90, 'z')); },
       {{543, "\x4F" + std::string(79, 'z')}}},
      {"full record, time used and security taken", full(),
       [](DoorSession& s) {
         s.time_left = 12;
         s.caller_security = 0;
       },
       {{1293, std::string("\x0C\x00", 2)}, {691, std::string("\x00\x00", 2)}}},
      {"full record, a negative balance", full(), [](DoorSession& s) { s.time_left = -3; },
       {{1293, std::string("\x00\x00", 2)}}},
      {"basic record, a negative balance", basic(), [](DoorSession& s) { s.time_left = -3; },
       {{435, std::string("\x00\x00", 2)}}},
  };
  for (const Case& c : cases) {
    door_reset_for_tests();
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir())) fs::remove_all(entry.path(), ignored);
    write_file("DOOR.SYS", join(door_sys_52));
    write_file("EXITINFO.BBS", c.before);
    ASSERT_TRUE(read_drop_file()) << c.what;
    c.change(door_session);
    write_back_drop_file();
    std::string expected = c.before;
    // Patches only the listed bytes, so the tail of an old text has to stay. "Renamed" replaces
    // the first seven letters of "Exit Name", and the final "me" at 249 and 250 remains behind the
    // new length.
    for (const auto& [at, bytes] : c.written) put(expected, at, bytes);
    const std::string after = read_file("EXITINFO.BBS");
    // Checked first so that the loop below never reads past the end of the expected record.
    ASSERT_EQ(after.size(), expected.size()) << c.what;
    for (std::size_t i = 0; i < after.size(); ++i)
      ASSERT_EQ(after[i], expected[i]) << c.what << ", byte " << i;
  }
}

TEST_F(WriteBack, KeepsTheFilesMode) {
  write_file("DOOR.SYS", join(first(door_sys_52, 31)));
  // Group may read and others may not, which is unlike the usual mode of a new file, so a
  // replacement that lost the mode would show.
  ASSERT_EQ(::chmod("DOOR.SYS", 0640), 0);
  ASSERT_TRUE(read_drop_file());
  door_session.time_left = 5;
  write_back_drop_file();
  EXPECT_EQ(read_file("DOOR.SYS"), join(with(first(door_sys_52, 31), {{18, "300"}, {19, "5"}})));
  // Masked to the permission bits, leaving out set-user-ID, set-group-ID and the sticky bit.
  EXPECT_EQ(fs::status(dir() + "/DOOR.SYS").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  for (const auto& entry : fs::directory_iterator(dir()))
    EXPECT_EQ(entry.path().filename(), "DOOR.SYS");  // no new file left beside it
}

// A drop file that is a link (perhaps planted to make the door write elsewhere) or that the
// BBS made read-only is never written; the log says why.
TEST_F(WriteBack, ALinkOrAReadOnlyFileIsLeftAloneAndTheLogSaysSo) {
  // For a link the real file is outside.txt, next to node1, and node1/DOOR.SYS only points to it.
  struct Case {
    const char* name;
    bool link;
    const char* logged;
  };
  const Case cases[] = {
      {"link", true, "Cannot write back node1/DOOR.SYS: is a symbolic link"},
      {"0444", false, "Cannot write back node1/DOOR.SYS: is read-only"},
  };
  const std::string door_sys = join(first(door_sys_52, 31));
  for (const Case& c : cases) {
    // Adds the case's name to every failure message in the loop body, including those without a
    // message of their own.
    SCOPED_TRACE(c.name);
    door_reset_for_tests();
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir())) fs::remove_all(entry.path(), ignored);
    fs::create_directory(dir() + "/node1");
    write_file(c.link ? "outside.txt" : "node1/DOOR.SYS", door_sys);
    if (c.link) fs::create_symlink(dir() + "/outside.txt", dir() + "/node1/DOOR.SYS");
    else ASSERT_EQ(::chmod("node1/DOOR.SYS", 0444), 0);
    // Points the read at the file inside node1, which is also the path the log message must show.
    set_text(door_session.info_path, "node1/DOOR.SYS");
    ASSERT_TRUE(read_drop_file());
    door_session.session_active = true;  // as at the end of a session
    set_text(door_session.log_file_name, "DOOR.LOG");
    door_session.time_left = 5;
    write_back_drop_file();
    EXPECT_EQ(read_file(c.link ? "outside.txt" : "node1/DOOR.SYS"), door_sys);
    // For the link case the link itself must survive too: a rename over it would leave outside.txt
    // intact but turn the link into an ordinary file.
    EXPECT_EQ(fs::is_symlink(dir() + "/node1/DOOR.SYS"), c.link);
    EXPECT_NE(read_file("DOOR.LOG").find(c.logged), std::string::npos) << read_file("DOOR.LOG");
  }
}

// Covers a replacement that fails at its commit and one whose directory does not exist. The old
// contents must be whole after both.
TEST_F(WriteBack, AWriteThatCannotBeDoneLeavesTheOldFile) {
  const std::string door_sys = join(door_sys_52);
  write_file("DOOR.SYS", door_sys);
  write_file("EXITINFO.BBS", patterned_exitinfo(2363));
  ASSERT_TRUE(read_drop_file());
  door_session.session_active = true;
  set_text(door_session.log_file_name, "DOOR.LOG");
  platform::file_replace_fail_step(2);  // EXITINFO.BBS's replacement fails as it is committed
  door_session.time_left = 1;
  write_back_drop_file();
  // Turns the forced failure off again, so that the call to replace_file below fails because of
  // the missing directory and not because of this setting.
  platform::file_replace_fail_step(0);
  EXPECT_EQ(read_file("EXITINFO.BBS"), patterned_exitinfo(2363));
  EXPECT_NE(read_file("DOOR.LOG").find("EXITINFO.BBS: input/output error"), std::string::npos)
      << read_file("DOOR.LOG");
  // Only the two drop files and the log may exist: a failed replacement has to remove its own new
  // file.
  for (const auto& entry : fs::directory_iterator(dir()))
    EXPECT_TRUE(entry.path().filename() == "DOOR.SYS" || entry.path().filename() == "EXITINFO.BBS" ||
                entry.path().filename() == "DOOR.LOG")
        << entry.path();

  EXPECT_FALSE(replace_file("no-such-dir/DOOR.SYS", "x"));
  // DOOR.SYS is unchanged as well: when EXITINFO.BBS cannot be written, the changes are not put
  // into DOOR.SYS instead.
  EXPECT_EQ(read_file("DOOR.SYS"), door_sys);
}

TEST_F(WriteBack, KeptLinesNeverReadStillHoldTheirPlaces) {
  // A session that names a 31-line DOOR.SYS without having read one: every line keeps its place.
  door_session.info_type = info_door_sys;
  door_session.kept_lines_reserved = true;
  // Plain LF ends, which the count and the comparison below rely on.
  door_session.drop_file_crlf = false;
  door_session.baud_rate = 2400;
  door_session.time_left = 10;
  set_text(door_session.drop_file_path, "DOOR.SYS");
  write_back_drop_file();
  const std::string written = read_file("DOOR.SYS");
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 31);
  EXPECT_EQ(written.substr(0, 8), "COM1:\n\n\n");
}

// The first write-back uses up the kept lines, so a second one could only produce a file with
// those lines lost.
TEST_F(WriteBack, OnlyOnceAfterARead) {
  write_file("DOOR.SYS", join(first(door_sys_52, 31)));
  ASSERT_TRUE(read_drop_file());
  door_session.time_left = 7;
  write_back_drop_file();
  const std::string written = read_file("DOOR.SYS");
  door_session.time_left = 99;
  write_back_drop_file();  // the kept lines are gone: nothing is written
  EXPECT_EQ(read_file("DOOR.SYS"), written);
}

}  // namespace
