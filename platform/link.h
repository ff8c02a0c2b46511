// The caller's line (the "serial port" of a DOS door): chosen by DOOR_LINK.
//   stdio (default)    the caller on standard input and output
//   fd:N               an inherited socket (or other descriptor) N
//   serial[:DEVICE]    a serial line through termios, DEVICE defaulting to /dev/ttyS<com_port>
//   fake               in-process scripted line for tests (see fake_link_*)
// Sends go through a transmit buffer and never block; receives come from a receive buffer.
// Output is written when the buffer is three quarters full, when it is full, and on
// link_flush (the door is about to wait); the line is read at most once a millisecond, and
// at once after a wait (link_waited).
// End of input, a hang-up or a reset means carrier lost. SIGPIPE is ignored once a link opens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

enum class LinkKind { none, stdio, descriptor, serial, fake };

struct LinkSettings {
  std::uint8_t com_port = 0;  // 0 = COM1
  std::uint32_t baud_rate = 0;
  std::size_t receive_buffer_size = 256;
  std::size_t transmit_buffer_size = 1024;
};

enum class LinkOpenResult { ok, no_memory, no_device, not_serial };

// Opens the link described by DOOR_LINK (or by `spec` when not empty). Buffer sizes of 0 take
// 256 and 1024. no_device: `serial` without a port (com_port 255); not_serial: the device or
// descriptor cannot be used (or the description is unknown).
LinkOpenResult link_open(const LinkSettings& settings, std::string_view spec = {});
// Gives the line back: waits (bounded) for buffered output, restores the descriptors' flags
// and terminal modes (also on every other way out), closes what the link opened itself.
void link_close();
bool link_is_open();
LinkKind link_kind();

// Queues bytes into the transmit buffer, and pushes what the line takes once the buffer is
// three quarters full; returns how many bytes were accepted (fewer than asked when the buffer
// is full and the line takes nothing). Never blocks.
std::size_t link_send(const char* data, std::size_t length);
void link_flush();                       // non-blocking push of buffered output
// A wait ended: input or a hang-up may have come, so the next look at the line reads it.
void link_waited();
std::size_t link_pending_output();       // bytes still waiting to be sent
void link_discard_output();
// Waits up to `ms` until the transmit buffer is empty; true when it emptied.
bool link_wait_sent(std::int64_t ms);

// Takes up to `capacity` received bytes; returns how many. Never blocks.
std::size_t link_receive(char* buffer, std::size_t capacity);
bool link_input_waiting();
// Something for the next look at the line without asking the device: received bytes not yet
// taken, a look due at once (after a wait), a carrier already lost, scripted input now due.
// A look due because a millisecond passed is not news: that is for the caller to tell.
bool link_has_news();

// Serial lines: DCD, or, without modem lines (a pseudo-terminal), present until the hang-up.
// Streams and sockets: present until the end of input, a hang-up or a failed write.
bool link_carrier();
// Serial lines: the DTR line. Streams and sockets have none: lowering it ends the connection
// as a modem would (the caller's side sees the end of output); raising it again does nothing.
void link_set_dtr(bool raised);
// Ends the connection: drains (bounded), then drops DTR (serial), shuts a socket down for
// writing, or puts /dev/null in place of standard input and output.
void link_hang_up();

// Descriptors for poll(): -1 when there is nothing to wait for on them (no real line, carrier
// gone, receive buffer full; for writing: no output waiting).
int link_read_fd();
int link_write_fd();

// Fake link for tests. Input becomes due at a moment of monotonic_ms() (chunks in the order
// of their moments). The carrier is what the test sets, and goes when DTR is lowered (the
// fake modem hangs up); raising DTR again does not bring it back.
void fake_link_push_input(std::string_view bytes, std::int64_t at_ms = -1);  // -1: now
std::string fake_link_take_output();     // everything sent since the last call
const std::string& fake_link_output();   // everything sent since open (kept after close)
void fake_link_set_carrier(bool present);
void fake_link_set_stalled(bool stalled);  // a caller that stops reading
bool fake_link_dtr();
bool fake_link_hung_up();  // link_hang_up ran or DTR was lowered since open
std::int64_t fake_link_next_due_ms();  // moment of the next scripted input, -1 when none

}  // namespace platform
