// The local keyboard: the attached terminal in keyboard mode, its bytes run through the key
// decoder with the short ESC timeout, and the scripted fake keyboard of the unit tests.
#include "platform/keyboard.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <deque>
#include <iterator>

#include "platform/clock.h"
#include "platform/key_decoder.h"
#include "platform/process.h"
#include "platform/terminal_mode.h"

namespace platform {

namespace {

constexpr std::int64_t escape_timeout_ms = 50;
constexpr std::size_t key_queue_size = 64;

struct FakeKey {
  std::uint16_t code;
  std::int64_t at_ms;
};

struct Keyboard {
  bool attached = false;
  bool suspended = false;
  int fd = -1;
  termios raw{};
  KeyDecoder decoder;
  std::int64_t sequence_started_ms = 0;
  std::array<std::uint16_t, key_queue_size> keys{};  // decoded, not yet read
  std::size_t head = 0;
  std::size_t count = 0;
  bool fake = false;
  std::deque<FakeKey> fake_keys;  // in the order they become due
};

Keyboard keyboard;

// The terminal's own mode, for the restorer that also runs inside a signal handler.
SavedTerminalMode original_mode;
volatile sig_atomic_t keyboard_mode_on = 0;

// Does nothing unless the keyboard mode is on, so detaching while suspended does not restore the
// terminal a second time.
void restore_terminal() {
  if (keyboard_mode_on) {
    keyboard_mode_on = 0;
    restore_terminal_mode(original_mode);
  }
}

void queue_key(std::uint16_t code) {
  if (keyboard.count == keyboard.keys.size()) return;  // typed far ahead: dropped
  // The slot after the newest key, wrapping round: with head 60 and count 10 it is 70 % 64 = 6.
  keyboard.keys[(keyboard.head + keyboard.count) % keyboard.keys.size()] = code;
  ++keyboard.count;
}

void queue_output(const KeyOutput& out) {
  for (std::size_t i = 0; i < out.count; ++i) queue_key(out.codes[i]);
}

void feed_byte(std::uint8_t byte) {
  const bool was_waiting = keyboard.decoder.waiting();
  KeyOutput out;
  keyboard.decoder.feed(byte, out);
  queue_output(out);
  // The time runs from the first byte of the sequence, not the latest: ESC at 1000 ms and [ at
  // 1030 are due to expire at 1050.
  if (keyboard.decoder.waiting() && !was_waiting) keyboard.sequence_started_ms = monotonic_ms();
}

void expire_if_due() {
  if (!keyboard.decoder.waiting()) return;
  if (monotonic_ms() - keyboard.sequence_started_ms < escape_timeout_ms) return;
  KeyOutput out;
  keyboard.decoder.expire(out);
  queue_output(out);
}

// Takes what the terminal has without waiting; a terminal that went away detaches.
void pull_terminal() {
  // While suspended, the terminal's input belongs to the shell, so nothing may be read from it.
  if (!keyboard.attached || keyboard.suspended) return;
  for (;;) {
    pollfd p{keyboard.fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
      // Detaching resets the decoder, so a half-read sequence gives no key; keys already queued
      // stay readable.
      keyboard_detach();
      return;
    }
    std::array<std::uint8_t, 64> bytes;
    const ssize_t n = ::read(keyboard.fd, bytes.data(), bytes.size());
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) feed_byte(bytes[static_cast<std::size_t>(i)]);
    if (static_cast<std::size_t>(n) < bytes.size()) break;
  }
  // Comes after the reading: when the program looks late, the rest of an arrow key may be there
  // already, and expiring first would split it into ESC and stray characters.
  expire_if_due();
}

// Searches from the back and stops at an equal moment, which keeps the order of pushing: a key for
// 15 goes between those for 10 and 20.
void push_fake(std::uint16_t code, std::int64_t at_ms) {
  auto it = keyboard.fake_keys.end();
  while (it != keyboard.fake_keys.begin() && std::prev(it)->at_ms > at_ms) --it;
  keyboard.fake_keys.insert(it, FakeKey{code, at_ms});
}

bool apply_keyboard_mode() {
  return ::tcsetattr(keyboard.fd, TCSANOW, &keyboard.raw) == 0;
}

}  // namespace

bool keyboard_attach(int fd) {
  if (keyboard.fake) return false;  // unit tests never touch the real terminal
  // The old terminal is given back first; if it is the same one, the mode saved next would
  // otherwise be the keyboard mode and not its own.
  if (keyboard.attached) keyboard_detach();
  if (fd < 0 || !::isatty(fd) || !save_terminal_mode(original_mode, fd)) return false;
  keyboard.fd = fd;
  keyboard.raw = original_mode.mode;
  make_keyboard_mode(keyboard.raw);
  // Registered before the mode changes; until keyboard_mode_on is set, the restorer does nothing.
  process_register_restorer(restore_terminal);
  if (!apply_keyboard_mode()) return false;
  keyboard_mode_on = 1;
  keyboard.attached = true;
  keyboard.suspended = false;
  keyboard.decoder.reset();
  keyboard.head = keyboard.count = 0;
  return true;
}

void keyboard_detach() {
  if (!keyboard.attached) return;
  restore_terminal();
  keyboard.attached = false;
  keyboard.suspended = false;
  keyboard.fd = -1;
  keyboard.decoder.reset();
}

bool keyboard_attached() { return keyboard.attached; }

int keyboard_fd() { return keyboard.attached && !keyboard.suspended ? keyboard.fd : -1; }

std::optional<std::uint16_t> keyboard_read() {
  if (keyboard.fake) {
    if (keyboard.fake_keys.empty() || keyboard.fake_keys.front().at_ms > monotonic_ms())
      return std::nullopt;
    const std::uint16_t code = keyboard.fake_keys.front().code;
    keyboard.fake_keys.pop_front();
    return code;
  }
  // The terminal is read only when the queue is empty, and a held ESC expires only during that
  // read, so the caller must come back here after the timeout.
  if (keyboard.count == 0) pull_terminal();
  if (keyboard.count == 0) return std::nullopt;
  const std::uint16_t code = keyboard.keys[keyboard.head];
  keyboard.head = (keyboard.head + 1) % keyboard.keys.size();
  --keyboard.count;
  return code;
}

bool keyboard_key_waiting() {
  if (keyboard.fake)
    return !keyboard.fake_keys.empty() && keyboard.fake_keys.front().at_ms <= monotonic_ms();
  return keyboard.count > 0;
}

void keyboard_inject(std::uint16_t code) {
  if (keyboard.fake) {
    push_fake(code, monotonic_ms());
    return;
  }
  queue_key(code);
}

int keyboard_pending_timeout_ms() {
  if (keyboard.fake || !keyboard.attached || keyboard.suspended || !keyboard.decoder.waiting())
    return -1;
  // With ESC at 1000 ms, a call at 1020 gives 30 and one at 1060 gives 0. Nothing is expired here.
  const std::int64_t left = keyboard.sequence_started_ms + escape_timeout_ms - monotonic_ms();
  return left > 0 ? static_cast<int>(left) : 0;
}

void keyboard_suspend() {
  if (!keyboard.attached || keyboard.suspended) return;
  restore_terminal();
  keyboard.suspended = true;
  // Half a sequence must not be joined to bytes that arrive after the shell.
  keyboard.decoder.reset();
}

void keyboard_resume() {
  if (!keyboard.attached || !keyboard.suspended) return;
  keyboard.suspended = false;
  if (apply_keyboard_mode()) keyboard_mode_on = 1;
}

void fake_keyboard_enable() {
  // Gives the real terminal its own mode back; switching the fake off later does not attach it
  // again.
  keyboard_detach();
  keyboard.fake = true;
  keyboard.fake_keys.clear();
  // Keys still queued must not turn up once the fake is off.
  keyboard.head = keyboard.count = 0;
}

void fake_keyboard_disable() {
  keyboard.fake = false;
  keyboard.fake_keys.clear();
}

bool fake_keyboard_enabled() { return keyboard.fake; }

void fake_keyboard_push(std::uint16_t code, std::int64_t at_ms) {
  push_fake(code, at_ms < 0 ? monotonic_ms() : at_ms);
}

void fake_keyboard_push_text(const char* text) {
  if (!text) return;
  const std::int64_t now = monotonic_ms();
  // The decoder is not involved, so an ESC in the text never opens a sequence.
  for (const char* p = text; *p; ++p) push_fake(character_key(static_cast<std::uint8_t>(*p)), now);
}

std::int64_t fake_keyboard_next_due_ms() {
  if (!keyboard.fake || keyboard.fake_keys.empty()) return -1;
  // May lie in the past, when that key is due but not yet read.
  return keyboard.fake_keys.front().at_ms;
}

}  // namespace platform
