// The telnet protocol on the caller's line (DOOR_LINK=fd:N,telnet or stdio,telnet, and the
// loopback host): bytes from the client are split into data for the door and the answers a
// minimal server gives to the client's negotiations; bytes for the client get every 0xFF doubled.
//
// What the server side agrees to: it echoes (ECHO), suppresses go-ahead (SGA) and sends binary
// (BINARY); it accepts the client's BINARY, SGA and its window size (NAWS). Everything else is
// refused. Negotiation follows the rule of never answering a request for the state an option is
// already in, so two ends cannot loop. A CR from the client followed by NUL or LF is one CR.
// Sub-negotiations are gathered in a bounded buffer; one that overflows it is dropped whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

namespace telnet {
// Command bytes (after IAC) and the options this server knows.
inline constexpr unsigned char se = 240, nop = 241, data_mark = 242, brk = 243, ip = 244,
                               ao = 245, ayt = 246, ec = 247, el = 248, ga = 249, sb = 250,
                               will = 251, wont = 252, do_ = 253, dont = 254, iac = 255;
inline constexpr unsigned char binary = 0, echo = 1, sga = 3, naws = 31;
}  // namespace telnet

struct TelnetWindowSize {
  std::uint16_t columns = 0;
  std::uint16_t rows = 0;
};

class TelnetFilter {
 public:
  static constexpr std::size_t subnegotiation_capacity = 64;

  // Bytes from the client: data for the door is appended to `data`, answers to `replies`.
  // Any split of the input over several calls gives the same result.
  void receive(const char* in, std::size_t n, std::string& data, std::string& replies);
  // Bytes for the client, appended to `wire` with every 0xFF doubled.
  void send(const char* out, std::size_t n, std::string& wire) const;
  // Wire size of one byte for the client.
  static constexpr std::size_t wire_size(unsigned char byte) { return byte == telnet::iac ? 2 : 1; }
  // What the server announces on connect (WILL ECHO, WILL SGA, WILL BINARY, DO BINARY). Options
  // already settled by the client are not asked again.
  std::string greeting();

  // Whether an option is in effect on this side (ours) or on the client's side (his).
  bool local_enabled(unsigned char option) const { return local_[option] == OptionState::yes; }
  bool remote_enabled(unsigned char option) const { return remote_[option] == OptionState::yes; }
  // The window size the client last reported, once; false when no new report came.
  bool take_window_size(TelnetWindowSize& size);

 private:
  enum class State {
    data,         // plain bytes
    after_cr,     // a CR was passed on; a NUL or LF right after it is dropped
    command,      // after IAC
    option,       // after IAC WILL/WONT/DO/DONT, waiting for the option byte
    sub_option,   // after IAC SB, waiting for the option byte
    sub_data,     // inside a sub-negotiation
    sub_command,  // IAC inside a sub-negotiation
  };
  enum class OptionState : std::uint8_t { no, yes, asked };

  void command_byte(unsigned char byte);
  void negotiate(unsigned char verb, unsigned char option, std::string& replies);
  void finish_subnegotiation();

  State state_ = State::data;
  unsigned char verb_ = 0;
  unsigned char sub_option_ = 0;
  std::array<unsigned char, subnegotiation_capacity> sub_buffer_{};
  std::size_t sub_length_ = 0;
  bool sub_overflow_ = false;
  std::array<OptionState, 256> local_{};
  std::array<OptionState, 256> remote_{};
  TelnetWindowSize window_;
  bool window_new_ = false;
};

}  // namespace platform
