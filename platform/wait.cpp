// Waiting without using the processor: one poll() on the caller's line, the local keyboard and
// the signal pipe. Under the virtual clock a wait moves the clock instead of sleeping, up to the
// moment the next scripted fake input or key becomes due.
#include "platform/wait.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>

#include "platform/clock.h"
#include "platform/console_view.h"
#include "platform/keyboard.h"
#include "platform/link.h"
#include "platform/monitor_socket.h"
#include "platform/process.h"

namespace platform {

namespace {

std::uint64_t ended_waits = 0;

bool input_ready() { return link_input_waiting() || keyboard_key_waiting(); }

// Milliseconds from `now` to the next scripted fake event still to come, or -1.
std::int64_t until_next_scripted(std::int64_t now) {
  std::int64_t next = -1;
  for (const std::int64_t due : {fake_link_next_due_ms(), fake_keyboard_next_due_ms()})
    if (due > now && (next < 0 || due < next)) next = due;
  return next < 0 ? -1 : next - now;
}

// One poll() on the descriptors that matter, for at most `timeout_us` microseconds (ppoll, so
// that a wait can end at a tick's true moment); true when the signal pipe woke it.
bool poll_once(bool for_input, std::int64_t timeout_us) {
  std::array<pollfd, 4 + 1 + monitor_connection_limit> fds{};
  std::size_t count = 0;
  const auto add = [&](int fd, short events) {
    if (fd >= 0) fds[count++] = pollfd{fd, events, 0};
  };
  add(termination_fd(), POLLIN);
  add(link_write_fd(), POLLOUT);
  if (for_input) {
    add(link_read_fd(), POLLIN);
    add(keyboard_fd(), POLLIN);
  }
  const std::size_t monitors = count;
  count += monitor_poll_fds(fds.data() + monitors, fds.size() - monitors);
  timeout_us = std::max<std::int64_t>(timeout_us, 0);
  const timespec timeout{static_cast<time_t>(timeout_us / 1000000),
                         static_cast<long>(timeout_us % 1000000 * 1000)};
  const int n = ::ppoll(fds.data(), count, &timeout, nullptr);
  ++ended_waits;
  coarse_moment_lapse();
  link_waited();
  if (n > 0) monitor_after_poll(fds.data() + monitors, count - monitors);
  const bool signalled = n > 0 && termination_fd() >= 0 && fds[0].fd == termination_fd() &&
                         (fds[0].revents & POLLIN);
  if (signalled) drain_termination_fd();
  return signalled;
}

// Under the virtual clock: moves it by `ms`, stopping where a scripted event becomes due.
void advance_virtually(std::int64_t ms) {
  const std::int64_t until = until_next_scripted(monotonic_ms());
  advance_virtual_clock(until >= 0 ? std::min(ms, until) : ms);
  ++ended_waits;
  link_waited();
}

}  // namespace

void wait_for_input(std::int64_t timeout_ms) {
  wait_for_input_us(std::clamp<std::int64_t>(timeout_ms, 0, INT64_MAX / 1000) * 1000);
}

void wait_for_input_us(std::int64_t timeout_us) {
  console_view_present();
  monitor_present();
  link_flush();
  if (input_ready()) return;
  timeout_us = std::max<std::int64_t>(timeout_us, 0);
  if (virtual_clock_active()) {
    // The virtual clock moves in whole milliseconds.
    if (!poll_once(true, 0) && !input_ready()) advance_virtually((timeout_us + 999) / 1000);
    link_flush();
    return;
  }
  const int escape_left = keyboard_pending_timeout_ms();
  if (escape_left >= 0) timeout_us = std::min<std::int64_t>(timeout_us, escape_left * std::int64_t{1000});
  const std::int64_t scripted = until_next_scripted(monotonic_ms());
  if (scripted >= 0) timeout_us = std::min(timeout_us, scripted * 1000);
  poll_once(true, timeout_us);
  link_flush();
}

std::uint64_t waits_ended() { return ended_waits; }

void sleep_ms(std::int64_t ms) {
  console_view_present();
  monitor_present();
  link_flush();
  ms = std::max<std::int64_t>(ms, 0);
  if (virtual_clock_active()) {
    advance_virtually(ms);
    link_flush();
    return;
  }
  // Output keeps moving while the door sleeps; a termination signal ends the sleep early.
  const std::int64_t deadline = monotonic_ms() + ms;
  for (;;) {
    const std::int64_t left = deadline - monotonic_ms();
    if (left <= 0) break;
    if (poll_once(false, left * 1000)) break;
    link_flush();
  }
}

}  // namespace platform
