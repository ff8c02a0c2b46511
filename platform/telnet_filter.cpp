// The telnet protocol state machine of the caller's line: see telnet_filter.h.
#include "platform/telnet_filter.h"

namespace platform {

namespace {

// Options this side agrees to perform when the client sends DO; negotiate answers WONT for the
// rest. Adding one here makes the door promise that behaviour.
constexpr bool offered_here(unsigned char option) {
  return option == telnet::binary || option == telnet::echo || option == telnet::sga;
}

// Options the client may turn on for its own side. Echo is absent because this side does the
// echoing, and window size appears only here because only the client reports it.
constexpr bool accepted_there(unsigned char option) {
  return option == telnet::binary || option == telnet::sga || option == telnet::naws;
}

void append_command(std::string& out, unsigned char verb, unsigned char option) {
  out.push_back(static_cast<char>(telnet::iac));
  out.push_back(static_cast<char>(verb));
  out.push_back(static_cast<char>(option));
}

}  // namespace

// Runs one state transition per byte and keeps everything unfinished in members, so a command cut
// off at the end of one call resumes in the next. Both output strings are appended to, never
// cleared.
void TelnetFilter::receive(const char* in, std::size_t n, std::string& data,
                           std::string& replies) {
  for (std::size_t i = 0; i < n; ++i) {
    const auto byte = static_cast<unsigned char>(in[i]);
    switch (state_) {
      case State::after_cr:
        state_ = State::data;
        // Only the byte right after a CR is swallowed. Any other byte falls through as ordinary
        // data, so CR CR yields two CRs and the second one arms this state again.
        if (byte == '\0' || byte == '\n') break;
        [[fallthrough]];
      case State::data:
        if (byte == telnet::iac) {
          state_ = State::command;
        } else {
          data.push_back(static_cast<char>(byte));
          if (byte == '\r') state_ = State::after_cr;
        }
        break;
      case State::command:
        // A doubled 0xFF is one data byte of that value, the reverse of what send does.
        if (byte == telnet::iac) {
          data.push_back(static_cast<char>(byte));
          state_ = State::data;
        } else {
          command_byte(byte);
        }
        break;
      case State::option:
        negotiate(verb_, byte, replies);
        state_ = State::data;
        break;
      case State::sub_option:
        sub_option_ = byte;
        sub_length_ = 0;
        // The length and the overflow mark start afresh here, so leftovers of a broken-off
        // sub-negotiation cannot leak into the next one.
        sub_overflow_ = false;
        state_ = State::sub_data;
        break;
      case State::sub_data:
        if (byte == telnet::iac) {
          state_ = State::sub_command;
        } else if (sub_length_ < sub_buffer_.size()) {
          sub_buffer_[sub_length_++] = byte;
        } else {
          sub_overflow_ = true;
        }
        break;
      case State::sub_command:
        // Doubling applies inside a sub-negotiation too: a width of 255 arrives as 0, 255, 255 and
        // is stored as two bytes, which keeps the length check in finish_subnegotiation exact.
        if (byte == telnet::iac) {
          if (sub_length_ < sub_buffer_.size())
            sub_buffer_[sub_length_++] = byte;
          else
            sub_overflow_ = true;
          state_ = State::sub_data;
        } else if (byte == telnet::se) {
          finish_subnegotiation();
          state_ = State::data;
        } else {
          // A command inside a sub-negotiation: the client broke it off. Drop what was
          // gathered and take the command as it stands.
          command_byte(byte);
        }
        break;
    }
  }
}

void TelnetFilter::command_byte(unsigned char byte) {
  switch (byte) {
    case telnet::will:
    case telnet::wont:
    case telnet::do_:
    case telnet::dont:
      verb_ = byte;
      state_ = State::option;
      break;
    case telnet::sb:
      state_ = State::sub_option;
      break;
    default:
      // NOP, data mark, break, interrupt, abort output, are-you-there, erase character or
      // line, go-ahead, a stray SE: nothing the door acts on.
      state_ = State::data;
      break;
  }
}

// Both tables have 256 entries, so any option byte is a valid index. A reply goes out only when
// the client starts a change or asks for something refused.
void TelnetFilter::negotiate(unsigned char verb, unsigned char option, std::string& replies) {
  OptionState& local = local_[option];
  OptionState& remote = remote_[option];
  switch (verb) {
    case telnet::do_:
      // The client's DO answers the WILL sent by greeting, so it is recorded without a reply.
      if (local == OptionState::asked) {
        local = OptionState::yes;
      } else if (local == OptionState::no) {
        if (offered_here(option)) {
          local = OptionState::yes;
          append_command(replies, telnet::will, option);
        } else {
          append_command(replies, telnet::wont, option);
        }
      }
      break;
    case telnet::dont:
      // From the asked state a DONT is the client's refusal and needs no answer; only switching
      // off an option in effect is acknowledged.
      if (local == OptionState::yes) append_command(replies, telnet::wont, option);
      local = OptionState::no;
      break;
    case telnet::will:
      if (remote == OptionState::asked) {
        remote = OptionState::yes;
      } else if (remote == OptionState::no) {
        if (accepted_there(option)) {
          remote = OptionState::yes;
          append_command(replies, telnet::do_, option);
        } else {
          append_command(replies, telnet::dont, option);
        }
      }
      break;
    case telnet::wont:
      if (remote == OptionState::yes) append_command(replies, telnet::dont, option);
      remote = OptionState::no;
      break;
    default:
      break;
  }
}

void TelnetFilter::finish_subnegotiation() {
  if (sub_overflow_) return;
  // A size counts only after the client's WILL for this option was accepted, and only with exactly
  // four bytes.
  if (sub_option_ == telnet::naws && remote_enabled(telnet::naws) && sub_length_ == 4) {
    // High byte first: 1 and 44 give 1 * 256 + 44 = 300 columns.
    window_.columns = static_cast<std::uint16_t>(sub_buffer_[0] << 8 | sub_buffer_[1]);
    window_.rows = static_cast<std::uint16_t>(sub_buffer_[2] << 8 | sub_buffer_[3]);
    window_new_ = true;
  }
}

void TelnetFilter::send(const char* out, std::size_t n, std::string& wire) const {
  for (std::size_t i = 0; i < n; ++i) {
    wire.push_back(out[i]);
    if (static_cast<unsigned char>(out[i]) == telnet::iac) wire.push_back(out[i]);
  }
}

std::string TelnetFilter::greeting() {
  std::string out;
  for (const unsigned char option : {telnet::echo, telnet::sga, telnet::binary}) {
    // Marking the option as asked before the client answers lets negotiate tell an answer from a
    // new request, and makes a second call announce nothing still pending.
    if (local_[option] != OptionState::no) continue;
    local_[option] = OptionState::asked;
    append_command(out, telnet::will, option);
  }
  if (remote_[telnet::binary] == OptionState::no) {
    remote_[telnet::binary] = OptionState::asked;
    append_command(out, telnet::do_, telnet::binary);
  }
  return out;
}

bool TelnetFilter::take_window_size(TelnetWindowSize& size) {
  // Reports arriving between two calls overwrite each other, so the caller sees just the latest;
  // without a new one, `size` is left untouched.
  if (!window_new_) return false;
  size = window_;
  window_new_ = false;
  return true;
}

}  // namespace platform
