// The caller's line filters in sequence: see line_filter.h.
#include "platform/line_filter.h"

#include <cstdlib>

namespace platform {

namespace {

constexpr std::string_view telnet_suffix = ",telnet";

bool ends_with_ignoring_case(std::string_view text, std::string_view tail) {
  if (text.size() < tail.size()) return false;
  const std::string_view end = text.substr(text.size() - tail.size());
  for (std::size_t i = 0; i < tail.size(); ++i) {
    char c = end[i];
    // Only `text` is folded to lower case, so `tail` must be given in lower case.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != tail[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view split_link_options(std::string_view spec, bool& telnet) {
  telnet = ends_with_ignoring_case(spec, telnet_suffix);
  return telnet ? spec.substr(0, spec.size() - telnet_suffix.size()) : spec;
}

LineCharset line_charset_from_environment() {
  const char* name = std::getenv("DOOR_CHARSET");
  return name ? charset_from_name(name) : LineCharset::cp437;
}

void LineFilter::configure(bool telnet, LineCharset charset) {
  telnet_ = telnet;
  charset_ = charset;
  // Fresh filters, so neither the telnet state nor half a character of an earlier line reaches
  // this one.
  telnet_filter_ = TelnetFilter{};
  charset_filter_ = CharsetFilter{};
  held_.clear();
}

std::string LineFilter::greeting() { return telnet_ ? telnet_filter_.greeting() : std::string(); }

std::size_t LineFilter::outgoing(const char* in, std::size_t n, std::size_t room,
                                 std::string& wire) const {
  if (transparent()) {
    const std::size_t taken = n < room ? n : room;
    wire.append(in, taken);
    return taken;
  }
  std::size_t taken = 0;
  for (; taken < n; ++taken) {
    const auto byte = static_cast<unsigned char>(in[taken]);
    const std::string_view form = charset_ == LineCharset::utf8
                                      ? CharsetFilter::encoded(byte)
                                      : std::string_view(&in[taken], 1);
    std::size_t size = form.size();
    // form.size() counts each byte once already, so only the surplus is added: a byte with wire
    // size 2 adds 1.
    if (telnet_)
      for (const char c : form) size += TelnetFilter::wire_size(static_cast<unsigned char>(c)) - 1;
    // Checked before anything is appended, so the wire form of a byte goes out whole or waits; the
    // caller goes on from the returned count.
    if (size > room) break;
    room -= size;
    if (telnet_)
      telnet_filter_.send(form.data(), form.size(), wire);
    else
      wire.append(form);
  }
  return taken;
}

void LineFilter::incoming(const char* in, std::size_t n, std::size_t room, std::string& data,
                          std::string& replies) {
  if (!telnet_ && charset_ == LineCharset::utf8) {
    charset_filter_.decode(in, n, held_);
  } else if (telnet_ && charset_ == LineCharset::cp437) {
    telnet_filter_.receive(in, n, held_, replies);
  } else if (telnet_) {
    // Telnet comes off first: its protocol bytes would otherwise reach the character set decoder
    // as if they were text.
    scratch_.clear();
    telnet_filter_.receive(in, n, scratch_, replies);
    charset_filter_.decode(scratch_.data(), scratch_.size(), held_);
  } else {
    // A call that only collects held data may pass a null `in` with n 0.
    if (n) held_.append(in, n);
  }
  // New data went behind what held_ had, so older bytes leave first: with 3 held and room for 2,
  // two go to `data` and one stays for the next call.
  const std::size_t taken = held_.size() < room ? held_.size() : room;
  data.append(held_, 0, taken);
  held_.erase(0, taken);
}

}  // namespace platform
