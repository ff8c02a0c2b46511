// The filters of the caller's line, in the order the wire needs them: the character set next to
// the door, the telnet protocol next to the wire. The link backends pass every byte through one
// LineFilter; with neither filter chosen the line is a plain byte stream and nothing changes.
//   DOOR_LINK=fd:N,telnet or stdio,telnet   the telnet protocol on that link
//   DOOR_CHARSET=utf8                       UTF-8 for the caller instead of code page 437
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/charset_filter.h"
#include "platform/telnet_filter.h"

namespace platform {

// Takes a trailing ",telnet" (any case) off a DOOR_LINK value: "fd:5,telnet" gives "fd:5" and
// sets `telnet`. Any other value comes back whole, with `telnet` cleared.
std::string_view split_link_options(std::string_view spec, bool& telnet);
// The character set DOOR_CHARSET asks for.
LineCharset line_charset_from_environment();

class LineFilter {
 public:
  void configure(bool telnet, LineCharset charset);
  bool telnet() const { return telnet_; }
  LineCharset charset() const { return charset_; }
  // Neither filter chosen: bytes pass both ways unchanged.
  bool transparent() const { return !telnet_ && charset_ == LineCharset::cp437; }

  // What goes on the wire as soon as the line opens (the telnet greeting), else empty.
  std::string greeting();
  // The door's bytes for the wire: takes bytes from `in` for as long as their wire form fits in
  // `room` more bytes, appends that form to `wire` and returns how many bytes it took. A byte is
  // never split.
  std::size_t outgoing(const char* in, std::size_t n, std::size_t room, std::string& wire) const;
  // Bytes from the wire: data for the door to `data`, at most `room` bytes of it; protocol
  // answers (to be sent on the wire as they are) to `replies`. Data beyond `room` is held and
  // comes first on the next call (a call with no input hands it over): a character broken off
  // by the byte after it yields two bytes for that one. Read no more than `room` bytes from the
  // wire per call and this never holds more than a byte or two.
  void incoming(const char* in, std::size_t n, std::size_t room, std::string& data,
                std::string& replies);
  std::size_t held() const { return held_.size(); }

  TelnetFilter& telnet_filter() { return telnet_filter_; }

 private:
  bool telnet_ = false;
  LineCharset charset_ = LineCharset::cp437;
  TelnetFilter telnet_filter_;
  CharsetFilter charset_filter_;
  std::string scratch_;  // telnet data on its way to the character set decoder
  std::string held_;     // data for the door that found no room yet
};

}  // namespace platform
