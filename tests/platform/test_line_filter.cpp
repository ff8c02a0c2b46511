// The caller's line filters together: a plain line stays byte for byte; telnet and UTF-8 in
// their order on the wire; output taken only as far as its wire form fits.
#include "platform/line_filter.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

#include "platform/cp437.h"
#include "platform/link.h"
#include "tests/platform/byte_strings.h"

namespace {

using platform::LineCharset;
using platform::LineFilter;
namespace tn = platform::telnet;

constexpr std::size_t any_room = 1u << 20;

std::string out_all(const LineFilter& filter, std::string_view in) {
  std::string wire;
  EXPECT_EQ(filter.outgoing(in.data(), in.size(), 1u << 20, wire), in.size());
  return wire;
}

TEST(LineFilter, WithoutFiltersTheLineIsAPlainByteStream) {
  // Hosts that strip telnet themselves hand the door a clean stream: an 0xFF typed by a code
  // page 437 caller, or bytes that look like telnet, are data.
  LineFilter filter;
  filter.configure(false, LineCharset::cp437);
  EXPECT_TRUE(filter.transparent());
  EXPECT_EQ(filter.greeting(), "");
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  all += bytes({tn::iac, tn::do_, tn::echo}) + "\r\n";
  std::string data, replies;
  filter.incoming(all.data(), all.size(), any_room, data, replies);
  EXPECT_EQ(data, all);
  EXPECT_EQ(replies, "");
  EXPECT_EQ(out_all(filter, all), all);
}

TEST(LineFilter, TelnetAloneKeepsCodePage437AndDoublesFF) {
  LineFilter filter;
  filter.configure(true, LineCharset::cp437);
  EXPECT_EQ(filter.greeting().substr(0, 3), bytes({tn::iac, tn::will, tn::echo}));
  EXPECT_EQ(out_all(filter, "\x81\xFF"), bytes({0x81, 0xFF, 0xFF}));
  std::string data, replies;
  const std::string in = "Gr\x81n\r" + bytes({0}) + bytes({tn::iac, tn::iac});
  filter.incoming(in.data(), in.size(), any_room, data, replies);
  EXPECT_EQ(data, "Gr\x81n\r\xFF");
}

TEST(LineFilter, Utf8AloneConvertsBothWays) {
  LineFilter filter;
  filter.configure(false, LineCharset::utf8);
  EXPECT_EQ(filter.greeting(), "");
  EXPECT_EQ(out_all(filter, CP437("\x1b[1;31mLöschen einer Frage\r\n").view()),
            "\x1b[1;31mLöschen einer Frage\r\n");
  std::string data, replies;
  filter.incoming("Gr\xC3", 3, any_room, data, replies);
  filter.incoming("\xBCn\r", 3, any_room, data, replies);
  EXPECT_EQ(data, "Gr\x81n\r");
  // Without telnet, IAC is just an invalid byte.
  filter.incoming("\xFF", 1, any_room, data, replies);
  EXPECT_EQ(data, "Gr\x81n\r?");
  EXPECT_EQ(replies, "");
}

TEST(LineFilter, TelnetCommandsAreTakenOutBeforeTheUtf8IsDecoded) {
  LineFilter filter;
  filter.configure(true, LineCharset::utf8);
  filter.greeting();
  // An ü whose two bytes a negotiation and a NOP separate, then Enter as CR NUL.
  const std::string in = "Gr\xC3" + bytes({tn::iac, tn::do_, tn::sga, tn::iac, tn::nop}) +
                         "\xBCn\r" + bytes({0, tn::iac, tn::do_, 24});
  std::string data, replies;
  filter.incoming(in.data(), in.size(), any_room, data, replies);
  EXPECT_EQ(data, "Gr\x81n\r");
  EXPECT_EQ(replies, bytes({tn::iac, tn::wont, 24}));  // SGA was asked for: no answer
  // No 0xFF ever reaches the wire from UTF-8, so nothing is doubled: cp437 0xFF is U+00A0.
  EXPECT_EQ(out_all(filter, "\xFF"), "\xC2\xA0");
}

TEST(LineFilter, OutputIsTakenOnlyAsFarAsItsWireFormFits) {
  struct Case {
    bool telnet;
    LineCharset charset;
    std::string in;
    std::size_t room;
    std::size_t taken;
    std::string wire;
  };
  const Case cases[] = {
      {false, LineCharset::cp437, "abcdef", 4, 4, "abcd"},
      {false, LineCharset::cp437, "ab", 4, 2, "ab"},
      {false, LineCharset::cp437, "ab", 0, 0, ""},
      {false, LineCharset::utf8, "Gr\x81n", 3, 2, "Gr"},  // ü needs two
      {false, LineCharset::utf8, "Gr\x81n", 4, 3, "Grü"},
      {false, LineCharset::utf8, "\xDB\xDB", 5, 1, "█"},
      {false, LineCharset::utf8, "\xDB\xDB", 6, 2, "██"},
      {false, LineCharset::utf8, "a\f", 7, 1, "a"},  // the clear is never cut short
      {false, LineCharset::utf8, "a\f", 8, 2, "a\x1b[H\x1b[2J"},
      {true, LineCharset::cp437, "a\xFF", 2, 1, "a"},  // the doubled 0xFF is never split
      {true, LineCharset::cp437, "a\xFF", 3, 2, "a\xFF\xFF"},
      {true, LineCharset::utf8, "\xFF\xFF", 3, 1, "\xC2\xA0"},
  };
  for (const Case& c : cases) {
    LineFilter filter;
    filter.configure(c.telnet, c.charset);
    std::string wire;
    EXPECT_EQ(filter.outgoing(c.in.data(), c.in.size(), c.room, wire), c.taken)
        << c.in << " room " << c.room;
    EXPECT_EQ(wire, c.wire) << c.in << " room " << c.room;
  }
}

TEST(LineFilter, DataBeyondTheRoomIsHeldNotLost) {
  // An ü broken off by CR: the CR alone yields "?\r", one byte more than came in.
  LineFilter filter;
  filter.configure(true, LineCharset::utf8);
  std::string data, replies;
  filter.incoming("a\xC3", 2, 2, data, replies);
  EXPECT_EQ(data, "a");
  filter.incoming("\r", 1, 1, data, replies);
  EXPECT_EQ(data, "a?");
  EXPECT_EQ(filter.held(), 1u);
  filter.incoming(nullptr, 0, 0, data, replies);
  EXPECT_EQ(data, "a?");
  filter.incoming(nullptr, 0, 8, data, replies);
  EXPECT_EQ(data, "a?\r");
  EXPECT_EQ(filter.held(), 0u);
  // Held bytes come before new ones.
  filter.incoming("\xC3x", 2, 1, data, replies);
  filter.incoming("yz", 2, 8, data, replies);
  EXPECT_EQ(data, "a?\r?xyz");
}

TEST(LineFilter, LinkOptionsAndCharsetFromTheEnvironment) {
  struct Case {
    const char* spec;
    const char* base;
    bool telnet;
  };
  const Case cases[] = {
      {"fd:5,telnet", "fd:5", true},  {"stdio,telnet", "stdio", true},
      {"fd:5,TELNET", "fd:5", true},  {"stdio", "stdio", false},
      {"", "", false},                {"serial:/dev/ttyS0", "serial:/dev/ttyS0", false},
      {"fd:5,telnetx", "fd:5,telnetx", false}, {"telnet", "telnet", false},
  };
  for (const Case& c : cases) {
    bool telnet = !c.telnet;
    EXPECT_EQ(platform::split_link_options(c.spec, telnet), c.base) << c.spec;
    EXPECT_EQ(telnet, c.telnet) << c.spec;
  }

  const char* saved = std::getenv("DOOR_CHARSET");
  const std::string kept = saved ? saved : "";
  ::setenv("DOOR_CHARSET", "utf8", 1);
  EXPECT_EQ(platform::line_charset_from_environment(), LineCharset::utf8);
  ::unsetenv("DOOR_CHARSET");
  EXPECT_EQ(platform::line_charset_from_environment(), LineCharset::cp437);
  if (saved) ::setenv("DOOR_CHARSET", kept.c_str(), 1);
}

// The link with its filters on a real socket, as a host hands one over: DOOR_LINK=fd:N,telnet
// and DOOR_CHARSET=utf8, the client's end read and written by the test.
class TelnetLink : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* saved = std::getenv("DOOR_CHARSET");
    had_charset_ = saved != nullptr;
    if (saved) saved_charset_ = saved;
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    client_ = fds[0];
    door_fd_ = fds[1];
  }
  void TearDown() override {
    platform::link_close();
    if (client_ >= 0) ::close(client_);
    if (had_charset_)
      ::setenv("DOOR_CHARSET", saved_charset_.c_str(), 1);
    else
      ::unsetenv("DOOR_CHARSET");
  }
  void open_link(const char* charset, const char* options) {
    if (charset)
      ::setenv("DOOR_CHARSET", charset, 1);
    else
      ::unsetenv("DOOR_CHARSET");
    const std::string spec = "fd:" + std::to_string(door_fd_) + options;
    ASSERT_EQ(platform::link_open(platform::LinkSettings{}, spec), platform::LinkOpenResult::ok);
  }
  // What the client has received by now (the link pushes its output at once when it can).
  std::string client_reads() {
    platform::link_flush();
    std::string out;
    char buffer[512];
    pollfd p{client_, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      const ssize_t n = ::read(client_, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }
  void client_writes(const std::string& bytes) {
    ASSERT_EQ(::write(client_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  std::string door_reads() {
    std::string out;
    char buffer[64];
    while (const std::size_t n = platform::link_receive(buffer, sizeof buffer))
      out.append(buffer, n);
    return out;
  }

  int client_ = -1;
  int door_fd_ = -1;
  bool had_charset_ = false;
  std::string saved_charset_;
};

TEST_F(TelnetLink, GreetsAnswersAndConvertsBothWays) {
  open_link("utf8", ",telnet");
  EXPECT_EQ(platform::link_kind(), platform::LinkKind::descriptor);
  EXPECT_EQ(client_reads(), platform::TelnetFilter().greeting());

  client_writes("Gr\xC3\xBC" + bytes({tn::iac, tn::do_, tn::echo, tn::iac, tn::do_, 24}) +
                "n\r" + bytes({0, tn::iac, tn::iac}));
  EXPECT_EQ(door_reads(), "Gr\x81n\r?");  // the doubled 0xFF is one byte, not UTF-8
  const std::string answer(CP437("Löschen ■").view());
  EXPECT_EQ(platform::link_send(answer.data(), answer.size()), answer.size());
  // ECHO was asked for in the greeting, so only the refusal of option 24 is answered.
  EXPECT_EQ(client_reads(), bytes({tn::iac, tn::wont, 24}) + "Löschen ■");
}

TEST_F(TelnetLink, TelnetWithCodePage437DoublesFFOnTheWire) {
  open_link(nullptr, ",telnet");
  client_reads();
  const std::string out = bytes({'a', 0xFF, 0x81});
  EXPECT_EQ(platform::link_send(out.data(), out.size()), out.size());
  EXPECT_EQ(client_reads(), bytes({'a', 0xFF, 0xFF, 0x81}));
  client_writes(bytes({0xFF, 0xFF, 0x81, '\r', '\n'}));
  EXPECT_EQ(door_reads(), bytes({0xFF, 0x81, '\r'}));
}

TEST_F(TelnetLink, WithoutOptionsTheLinkIsAPlainByteStream) {
  open_link(nullptr, "");
  EXPECT_EQ(client_reads(), "");  // no greeting
  const std::string stream = bytes({tn::iac, tn::do_, tn::echo, 0xFF, '\r', 0});
  client_writes(stream);
  EXPECT_EQ(door_reads(), stream);
  EXPECT_EQ(platform::link_send(stream.data(), stream.size()), stream.size());
  EXPECT_EQ(client_reads(), stream);
}

}  // namespace
