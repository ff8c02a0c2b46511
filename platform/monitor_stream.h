// The byte stream between a running door and a sysop's monitor, on the node's monitor socket.
// Each message is a type byte, a fixed number of argument bytes and, for some types, a length
// byte and that many bytes of text:
//   door to monitor   A attr             attribute of the glyphs that follow
//                     P row column       where the glyphs that follow go (1-based)
//                     G n glyphs...      n code page 437 glyphs from there along the row
//                     C row column shown the cursor
//                     F                  a whole frame has arrived: draw it
//                     M n text...        a notice for the sysop (not part of the screen)
//                     I n text...        the node's description, "key=value" lines
//   monitor to door   W                  watch: send the screen, then its changes
//                     Q                  query: send the description and close
//                     K high low         a key as a local key (PC keyboard code)
// A changed cell costs about one byte; a new run on the row costs five more.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace platform {

namespace monitor_message {
inline constexpr char attribute = 'A', position = 'P', glyphs = 'G', cursor = 'C', frame = 'F';
inline constexpr char notice = 'M', info = 'I', watch = 'W', query = 'Q', key = 'K';
}  // namespace monitor_message

// Appends the messages that turn `before` into `after`, ended by F (nothing when nothing
// changed). Without `before` the whole screen is sent.
void monitor_encode_frame(const ConsoleState* before, const ConsoleState& after, std::string& out);
void monitor_encode_text(char type, std::string_view text, std::string& out);  // M or I, cut to 255
void monitor_encode_key(std::uint16_t code, std::string& out);

struct MonitorMessage {
  char type = 0;
  std::uint8_t arguments[3] = {};
  std::string_view text;  // the text of G, M and I; valid until the next feed
};

enum class MonitorParserState {
  type,       // between messages
  arguments,  // the type's fixed argument bytes
  length,     // the length byte of a message with text
  text,       // the text bytes
  broken,     // an unknown type or a value out of range: nothing more is taken
};

// One state machine over the stream, so a message split between two reads is still whole.
class MonitorParser {
 public:
  // Feeds bytes; calls `on_message` for each whole message. False once the stream is broken.
  template <typename Handler>
  bool feed(std::string_view bytes, Handler&& on_message) {
    for (const char c : bytes) {
      if (!step(static_cast<std::uint8_t>(c))) return false;
      if (ready_) {
        ready_ = false;
        on_message(message_);
      }
    }
    return state_ != MonitorParserState::broken;
  }
  MonitorParserState state() const { return state_; }

 private:
  bool step(std::uint8_t byte);
  void finish_arguments();

  MonitorParserState state_ = MonitorParserState::type;
  MonitorMessage message_;
  int arguments_needed_ = 0;
  int arguments_read_ = 0;
  std::size_t text_needed_ = 0;
  std::string text_;
  bool ready_ = false;
};

// Applies the screen messages (A, P, G, C) to a console model, as the monitor's mirror.
class MonitorScreenWriter {
 public:
  explicit MonitorScreenWriter(ConsoleState& screen) : screen_(screen) {}
  // False for a message that is not about the screen.
  bool apply(const MonitorMessage& message);

 private:
  ConsoleState& screen_;
  std::uint8_t attribute_ = 0x07;
  int row_ = 1;
  int column_ = 1;
};

}  // namespace platform
