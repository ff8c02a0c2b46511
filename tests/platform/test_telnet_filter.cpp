// The telnet filter: bytes from the client in, data for the door and answers out; the doubling
// of 0xFF towards the client; negotiation that settles without loops; sub-negotiations.
#include "platform/telnet_filter.h"
#include "tests/platform/byte_strings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <string>

namespace {

using platform::TelnetFilter;
namespace tn = platform::telnet;

// Builds one three-byte negotiation command. The same form serves for what the client sends and
// for the answer expected from the filter.
std::string cmd(unsigned char verb, unsigned char option) {
  return bytes({tn::iac, verb, option});
}

// Collects the output of several receive() calls. The filter appends to both strings, so the
// pieces add up to what one call would have given.
struct Received {
  std::string data;
  std::string replies;
};

// A split of 0 or of the full length makes one of the two calls empty, so empty input is covered
// as well. Tests that don't care about splitting pass 0.
Received receive_in_pieces(TelnetFilter& filter, const std::string& input, std::size_t split) {
  Received r;
  filter.receive(input.data(), split, r.data, r.replies);
  filter.receive(input.data() + split, input.size() - split, r.data, r.replies);
  return r;
}

struct ReceiveCase {
  const char* what;
  std::string input;
  std::string data;
  std::string replies;
};

// googletest finds this by argument-dependent lookup and prints the case's name; otherwise it
// would fall back to dumping the raw bytes of the struct.
void PrintTo(const ReceiveCase& c, std::ostream* os) { *os << c.what; }

// Each case on a fresh filter (no greeting sent), whole and split at every point, also one
// byte at a time: a read may end anywhere, inside a command or between CR and its LF.
class TelnetReceive : public ::testing::TestWithParam<ReceiveCase> {};

TEST_P(TelnetReceive, GivesTheSameDataAndAnswersHoweverTheInputIsSplit) {
  const ReceiveCase& c = GetParam();
  for (std::size_t split = 0; split <= c.input.size(); ++split) {
    // Negotiation state lasts as long as the filter. With one filter for all splits, the second DO
    // ECHO would find the option already on and get no answer.
    TelnetFilter filter;
    const Received r = receive_in_pieces(filter, c.input, split);
    EXPECT_EQ(shown(r.data), shown(c.data)) << c.what << ", split at " << split;
    EXPECT_EQ(shown(r.replies), shown(c.replies)) << c.what << ", split at " << split;
  }
  TelnetFilter filter;
  Received r;
  // Single bytes put a read boundary at every place at once, which a single split can't do: IAC,
  // SB and the option then arrive in three separate calls.
  for (const char b : c.input) filter.receive(&b, 1, r.data, r.replies);
  EXPECT_EQ(shown(r.data), shown(c.data)) << c.what << ", byte by byte";
  EXPECT_EQ(shown(r.replies), shown(c.replies)) << c.what << ", byte by byte";
}

// Options the filter doesn't support. Offers or requests for the first two are refused, and the
// third appears just as the subject of a sub-negotiation.
constexpr int ttype = 24, linemode = 34, new_environ = 39;

// A CR is passed on at once, and a NUL or LF directly after it is swallowed. That holds for one
// byte: "\r\n\n" gives "\r\n", and a command in between also ends the pair. Of the client's
// requests, echo, SGA and binary are agreed; of its offers, binary, SGA and NAWS. The other
// options tried here are refused with WONT or DONT. Inside a sub-negotiation IAC IAC is content,
// IAC SE ends it, and IAC with another command drops it and runs that command.
INSTANTIATE_TEST_SUITE_P(
    Cases, TelnetReceive,
    ::testing::Values(
        ReceiveCase{"plain text", "Hallo", "Hallo", ""},
        ReceiveCase{"high bytes pass", bytes({0x81, 0xE1, 0xFE}), bytes({0x81, 0xE1, 0xFE}), ""},
        ReceiveCase{"IAC IAC is one 0xFF", "a" + bytes({tn::iac, tn::iac}) + "b",
                    "a" + bytes({0xFF}) + "b", ""},
        ReceiveCase{"two doubled 0xFF", bytes({tn::iac, tn::iac, tn::iac, tn::iac}),
                    bytes({0xFF, 0xFF}), ""},
        ReceiveCase{"CR NUL is one Enter", bytes({'x', '\r', 0, 'y'}), "x\ry", ""},
        ReceiveCase{"CR LF is one Enter", "x\r\ny", "x\ry", ""},
        ReceiveCase{"a lone CR is an Enter", "x\ry", "x\ry", ""},
        ReceiveCase{"CR CR LF is two Enters", "\r\r\n", "\r\r", ""},
        ReceiveCase{"CR NUL twice", bytes({'\r', 0, '\r', 0}), "\r\r", ""},
        ReceiveCase{"LF after CR LF stays", "\r\n\n", "\r\n", ""},
        ReceiveCase{"a lone LF stays", "a\nb", "a\nb", ""},
        ReceiveCase{"NUL not after CR stays", bytes({'a', 0}), bytes({'a', 0}), ""},
        ReceiveCase{"a command between CR and LF ends the pair",
                    "\r" + bytes({tn::iac, tn::nop}) + "\n", "\r\n", ""},
        ReceiveCase{"CR then doubled 0xFF", "\r" + bytes({tn::iac, tn::iac}),
                    "\r" + bytes({0xFF}), ""},
        ReceiveCase{"one-byte commands vanish",
                    "a" +
                        bytes({tn::iac, tn::nop, tn::iac, tn::ga, tn::iac, tn::ayt, tn::iac,
                               tn::data_mark, tn::iac, tn::ip, tn::iac, tn::brk, tn::iac, tn::se}) +
                        "b",
                    "ab", ""},
        ReceiveCase{"DO ECHO is agreed", cmd(tn::do_, tn::echo), "", cmd(tn::will, tn::echo)},
        ReceiveCase{"DO SGA is agreed", cmd(tn::do_, tn::sga), "", cmd(tn::will, tn::sga)},
        ReceiveCase{"DO BINARY is agreed", cmd(tn::do_, tn::binary), "",
                    cmd(tn::will, tn::binary)},
        ReceiveCase{"DO of an unknown option is refused", cmd(tn::do_, ttype), "",
                    cmd(tn::wont, ttype)},
        ReceiveCase{"DO NAWS is refused (the server has no window)", cmd(tn::do_, tn::naws), "",
                    cmd(tn::wont, tn::naws)},
        ReceiveCase{"WILL BINARY is accepted", cmd(tn::will, tn::binary), "",
                    cmd(tn::do_, tn::binary)},
        ReceiveCase{"WILL SGA is accepted", cmd(tn::will, tn::sga), "", cmd(tn::do_, tn::sga)},
        ReceiveCase{"WILL NAWS is accepted", cmd(tn::will, tn::naws), "",
                    cmd(tn::do_, tn::naws)},
        ReceiveCase{"the client's echo is refused", cmd(tn::will, tn::echo), "",
                    cmd(tn::dont, tn::echo)},
        ReceiveCase{"linemode is refused", cmd(tn::will, linemode), "",
                    cmd(tn::dont, linemode)},
        ReceiveCase{"WONT and DONT of options never on need no answer",
                    cmd(tn::wont, tn::binary) + cmd(tn::dont, tn::echo) + cmd(tn::wont, ttype),
                    "", ""},
        ReceiveCase{"a typical client opening, mixed with text",
                    cmd(tn::do_, tn::echo) + "A" + cmd(tn::will, tn::naws) +
                        cmd(tn::will, ttype) + "B" + cmd(tn::do_, tn::sga),
                    "AB",
                    cmd(tn::will, tn::echo) + cmd(tn::do_, tn::naws) + cmd(tn::dont, ttype) +
                        cmd(tn::will, tn::sga)},
        ReceiveCase{"a sub-negotiation never reaches the door",
                    "a" + bytes({tn::iac, tn::sb, ttype, 0, 'X', 'T', 'E', 'R', 'M', tn::iac,
                                 tn::se}) +
                        "b",
                    "ab", ""},
        ReceiveCase{"IAC IAC and CR inside a sub-negotiation do not end it",
                    bytes({tn::iac, tn::sb, new_environ, 0, tn::iac, tn::iac, '\r', 'z', tn::iac,
                           tn::se}) +
                        "k",
                    "k", ""},
        ReceiveCase{"a command breaks a sub-negotiation off and counts",
                    bytes({tn::iac, tn::sb, ttype, 1, 'q', tn::iac}) + bytes({tn::will, tn::sga}) +
                        "z",
                    "z", cmd(tn::do_, tn::sga)}));

// Binary is negotiated separately for each direction, so it takes both a WILL for the server's
// side and a DO for the client's.
TEST(TelnetFilter, GreetingOffersEchoGoAheadSuppressionAndBinaryBothWays) {
  TelnetFilter filter;
  EXPECT_EQ(shown(filter.greeting()),
            shown(cmd(tn::will, tn::echo) + cmd(tn::will, tn::sga) + cmd(tn::will, tn::binary) +
                  cmd(tn::do_, tn::binary)));
  // Asked once: a second greeting asks nothing again.
  EXPECT_EQ(filter.greeting(), "");
}

TEST(TelnetFilter, AnswersToTheGreetingAreNotAnsweredAgain) {
  TelnetFilter filter;
  // Called for its effect on the filter: the offers are now pending, so a DO or WILL that follows
  // is an answer. On a fresh filter the same DO ECHO would be a request and would get WILL ECHO
  // back.
  filter.greeting();
  const Received r = receive_in_pieces(
      filter,
      cmd(tn::do_, tn::echo) + cmd(tn::do_, tn::sga) + cmd(tn::do_, tn::binary) +
          cmd(tn::will, tn::binary),
      0);
  EXPECT_EQ(shown(r.replies), "");
  // The local side is what the filter does itself, turned on by the client's DO; the remote side
  // is what the client does, turned on by its WILL.
  EXPECT_TRUE(filter.local_enabled(tn::echo));
  EXPECT_TRUE(filter.local_enabled(tn::sga));
  EXPECT_TRUE(filter.local_enabled(tn::binary));
  EXPECT_TRUE(filter.remote_enabled(tn::binary));
}

// A refusal closes the pending offer and leaves the option off. As it was never on, there is no
// change to confirm; a DONT for an option already on does get a WONT.
TEST(TelnetFilter, RefusalsOfTheGreetingAreTakenSilently) {
  TelnetFilter filter;
  filter.greeting();
  const Received r =
      receive_in_pieces(filter, cmd(tn::dont, tn::binary) + cmd(tn::wont, tn::binary), 0);
  EXPECT_EQ(shown(r.replies), "");
  EXPECT_FALSE(filter.local_enabled(tn::binary));
  EXPECT_FALSE(filter.remote_enabled(tn::binary));
}

TEST(TelnetFilter, ARepeatedRequestForTheCurrentStateGetsNoAnswer) {
  // An answer to every request would make two ends that both answer loop for ever.
  TelnetFilter filter;
  struct Step {
    std::string input;
    std::string replies;
  };
  // The steps share one filter and depend on their order: a request is answered when it changes
  // the state and ignored when it repeats it. DONT ECHO in step 2 gets an answer because step 0
  // turned echo on, and step 3 gets none because echo is off by then.
  const Step steps[] = {
      {cmd(tn::do_, tn::echo), cmd(tn::will, tn::echo)},
      {cmd(tn::do_, tn::echo), ""},
      {cmd(tn::dont, tn::echo), cmd(tn::wont, tn::echo)},
      {cmd(tn::dont, tn::echo), ""},
      {cmd(tn::do_, tn::echo), cmd(tn::will, tn::echo)},
      {cmd(tn::will, tn::sga), cmd(tn::do_, tn::sga)},
      {cmd(tn::will, tn::sga), ""},
      {cmd(tn::wont, tn::sga), cmd(tn::dont, tn::sga)},
      {cmd(tn::wont, tn::sga), ""},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Received r = receive_in_pieces(filter, steps[i].input, 0);
    EXPECT_EQ(shown(r.replies), shown(steps[i].replies)) << "step " << i;
  }
  // Echo was last turned on in step 4 and SGA last turned off in step 7, so the end state reflects
  // the latest change and not the first.
  EXPECT_TRUE(filter.local_enabled(tn::echo));
  EXPECT_FALSE(filter.remote_enabled(tn::sga));
}

TEST(TelnetFilter, WindowSizeOfTheClientIsTakenOnceAccepted) {
  TelnetFilter filter;
  // Width and height are two bytes each, high byte first: 0, 80 is 80 columns and 0, 24 is 24
  // rows.
  const std::string naws_80x24 = bytes({tn::iac, tn::sb, tn::naws, 0, 80, 0, 24, tn::iac, tn::se});
  platform::TelnetWindowSize size;

  // Not agreed yet: a report is ignored.
  receive_in_pieces(filter, naws_80x24, 0);
  EXPECT_FALSE(filter.take_window_size(size));

  // The client's offer makes the filter accept reports from here on. The DO NAWS it answers with
  // is not checked here, as the receive cases cover it.
  receive_in_pieces(filter, cmd(tn::will, tn::naws), 0);
  // The same filter takes a report in every round, so this also shows that a finished
  // sub-negotiation leaves nothing behind that spoils the next.
  for (std::size_t split = 0; split <= naws_80x24.size(); ++split) {
    const Received r = receive_in_pieces(filter, naws_80x24, split);
    EXPECT_EQ(r.data, "");
    ASSERT_TRUE(filter.take_window_size(size)) << "split at " << split;
    EXPECT_EQ(size.columns, 80);
    EXPECT_EQ(size.rows, 24);
    // Taking a size clears it, so a caller can poll and act just on new reports.
    EXPECT_FALSE(filter.take_window_size(size)) << "taken once";
  }

  // A width of 511 carries a 0xFF, which the client doubles.
  receive_in_pieces(filter,
                    bytes({tn::iac, tn::sb, tn::naws, 1, tn::iac, tn::iac, 0, 50, tn::iac, tn::se}),
                    0);
  ASSERT_TRUE(filter.take_window_size(size));
  // 1 * 256 + 255 = 511. The doubled 0xFF counts as one byte; counted as two, the report would
  // have five bytes and the wrong length.
  EXPECT_EQ(size.columns, 511);
  EXPECT_EQ(size.rows, 50);

  // A report of the wrong length is no report.
  receive_in_pieces(filter, bytes({tn::iac, tn::sb, tn::naws, 0, 80, 0, tn::iac, tn::se}), 0);
  // Three bytes instead of four. The 511 by 50 report has already been taken, so false means that
  // the short one stored nothing.
  EXPECT_FALSE(filter.take_window_size(size));
}

TEST(TelnetFilter, AnOverlongSubNegotiationIsDroppedWholeAndTheStreamRecovers) {
  TelnetFilter filter;
  // NAWS must be agreed first. Otherwise the flood would be ignored for that reason alone, and the
  // missing size would prove nothing about its length.
  receive_in_pieces(filter, cmd(tn::will, tn::naws), 0);
  // A window report whose first four bytes would be valid, padded far beyond the buffer: taking
  // its head as a report would be wrong, and none of it may leak out as data.
  std::string flood = bytes({tn::iac, tn::sb, tn::naws, 0, 80, 0, 24});
  flood.append(TelnetFilter::subnegotiation_capacity * 4, 'x');
  flood += bytes({tn::iac, tn::se}) + "ok";
  // Half the length falls among the padding, so the filter has to remember across two calls that
  // this sub-negotiation is too long. "ok" shows that it still finds the closing IAC SE.
  const Received r = receive_in_pieces(filter, flood, flood.size() / 2);
  EXPECT_EQ(r.data, "ok");
  EXPECT_EQ(r.replies, "");
  platform::TelnetWindowSize size;
  EXPECT_FALSE(filter.take_window_size(size));

  // The next sub-negotiation starts with an empty buffer.
  receive_in_pieces(filter, bytes({tn::iac, tn::sb, tn::naws, 0, 132, 0, 43, tn::iac, tn::se}),
                    0);
  ASSERT_TRUE(filter.take_window_size(size));
  // Bytes left over from the flood would come before these four and give another size or a wrong
  // length.
  EXPECT_EQ(size.columns, 132);
  EXPECT_EQ(size.rows, 43);
}

TEST(TelnetFilter, SendDoublesEveryFF) {
  // One const filter serves all the cases, as sending depends on no earlier call. The doubling
  // looks at single bytes, so 0xFE and 0xFB pass unchanged although they are command codes after
  // an IAC.
  const TelnetFilter filter;
  struct Case {
    std::string in;
    std::string wire;
  };
  const Case cases[] = {
      {"", ""},
      {"Hallo\r\n\x1b[1;33m", "Hallo\r\n\x1b[1;33m"},
      {bytes({'a', 0xFF, 'b'}), bytes({'a', 0xFF, 0xFF, 'b'})},
      {bytes({0xFF, 0xFF}), bytes({0xFF, 0xFF, 0xFF, 0xFF})},
      {bytes({0xFE, 0xFB, 0x01}), bytes({0xFE, 0xFB, 0x01})},
  };
  for (const Case& c : cases) {
    // The text already in the string must survive, because send() appends to it.
    std::string wire = "kept";
    filter.send(c.in.data(), c.in.size(), wire);
    EXPECT_EQ(shown(wire), shown("kept" + c.wire));
  }
  // What the client receives, read back by a receiving filter, is the door's bytes again.
  std::string all;
  // The counter is an int because a char could never reach 256 and the loop would not end.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  std::string wire;
  filter.send(all.data(), all.size(), wire);
  TelnetFilter reader;
  const Received r = receive_in_pieces(reader, wire, 0);
  // The round trip works for this order of bytes because 13 (CR) is followed by 14. send() leaves
  // CR as it is, so a NUL or LF right after one would be swallowed by the reader.
  EXPECT_EQ(shown(r.data), shown(all));
}

}  // namespace
