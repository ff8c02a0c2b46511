// The caller's line (the "serial port" of a DOS door): chosen by DOOR_LINK.
//   stdio (default)    the caller on standard input and output
//   fd:N               an inherited socket (or other descriptor) N
//   serial[:DEVICE]    a serial line through termios, DEVICE defaulting to /dev/ttyS<com_port>
//   fake               in-process scripted line for tests (see fake_link_*)
// Sends go through a transmit buffer and never block; receives come from a receive buffer.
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

// Opens the link described by DOOR_LINK (or by `spec` when not empty).
LinkOpenResult link_open(const LinkSettings& settings, std::string_view spec = {});
void link_close();
bool link_is_open();
LinkKind link_kind();

// Queues bytes into the transmit buffer and pushes what the line takes now; returns how many
// bytes were accepted (fewer than asked when the buffer is full). Never blocks.
std::size_t link_send(const char* data, std::size_t length);
void link_flush();                       // non-blocking push of buffered output
std::size_t link_pending_output();       // bytes still waiting to be sent
void link_discard_output();
// Waits up to `ms` until the transmit buffer is empty; true when it emptied.
bool link_wait_sent(std::int64_t ms);

// Takes up to `capacity` received bytes; returns how many. Never blocks.
std::size_t link_receive(char* buffer, std::size_t capacity);
bool link_input_waiting();

bool link_carrier();
void link_set_dtr(bool raised);
// Ends the connection: drains (bounded), then shuts the socket down for writing, or drops DTR.
void link_hang_up();

// Descriptors for poll(): -1 when none. wants_write tells whether output is waiting.
int link_read_fd();
int link_write_fd();

// Fake link for tests.
void fake_link_push_input(std::string_view bytes, std::int64_t at_ms = -1);  // -1: now
std::string fake_link_take_output();     // everything sent since the last call
const std::string& fake_link_output();   // everything sent since open
void fake_link_set_carrier(bool present);
void fake_link_set_stalled(bool stalled);  // a caller that stops reading
bool fake_link_dtr();

}  // namespace platform
