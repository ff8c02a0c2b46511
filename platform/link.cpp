// The caller's line: the backends behind DOOR_LINK (standard input and output, an inherited
// descriptor, a serial line through termios, the scripted fake line of the tests), each with a
// transmit and a receive buffer of the sizes the session asks for. Bytes enter the receive
// buffer through ingest() and the transmit buffer through accept_output() only, so that
// filters of the byte stream have one place to go.
//
// System calls are spent sparingly: output is written when the door is about to wait
// (link_flush), when the transmit buffer is three quarters full, or when a send finds it full;
// a socket is told that more follows until the last of these, so a screen leaves in as few
// segments as its size needs. The line is read, and its carrier looked at, at most once a
// millisecond, and always after a wait (link_waited), which is when news can have come.
#include "platform/link.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <new>

#include "platform/clock.h"
#include "platform/line_filter.h"
#include "platform/process.h"
#include "platform/terminal_mode.h"

namespace platform {

namespace {

constexpr std::size_t default_receive_size = 256;
constexpr std::size_t default_transmit_size = 1024;
// A socket, pipe or terminal on stdio or fd:N has the kernel's buffer behind it: the queue
// here only gathers what the door writes between two waits, so it holds a whole screen.
constexpr std::size_t stream_transmit_size = 8192;
constexpr std::uint32_t drain_ticks = 192;  // how long a close or hang-up waits for output
constexpr int drain_poll_ms = 10;           // re-check of the device's own output queue
constexpr std::int64_t check_interval_ms = 1;  // the line is read at most this often between waits

// A byte ring of fixed capacity, allocated once when the link opens.
class Ring {
 public:
  bool allocate(std::size_t capacity) {
    data_.reset(new (std::nothrow) char[capacity]);
    capacity_ = data_ ? capacity : 0;
    head_ = count_ = 0;
    return data_ != nullptr;
  }
  void release() {
    data_.reset();
    capacity_ = head_ = count_ = 0;
  }
  std::size_t count() const { return count_; }
  std::size_t room() const { return capacity_ - count_; }
  std::size_t capacity() const { return capacity_; }
  void clear() { head_ = count_ = 0; }
  std::size_t push(const char* bytes, std::size_t n) {
    n = std::min(n, room());
    if (n == 0) return 0;
    const std::size_t tail = (head_ + count_) % capacity_;
    const std::size_t first = std::min(n, capacity_ - tail);
    std::memcpy(data_.get() + tail, bytes, first);
    std::memcpy(data_.get(), bytes + first, n - first);
    count_ += n;
    return n;
  }
  // The first stretch of stored bytes that lies in one piece.
  const char* front(std::size_t& n) const {
    n = std::min(count_, capacity_ - head_);
    return data_.get() + head_;
  }
  // The stored bytes as one or two stretches; returns how many.
  int pieces(iovec (&out)[2]) {
    std::size_t n = 0;
    const char* first = front(n);
    out[0] = iovec{const_cast<char*>(first), n};
    if (n == count_) return 1;
    out[1] = iovec{data_.get(), count_ - n};
    return 2;
  }
  void consume(std::size_t n) {
    n = std::min(n, count_);
    head_ = capacity_ ? (head_ + n) % capacity_ : 0;
    count_ -= n;
  }
  std::size_t pop(char* out, std::size_t n) {
    n = std::min(n, count_);
    if (n == 0) return 0;
    const std::size_t first = std::min(n, capacity_ - head_);
    std::memcpy(out, data_.get() + head_, first);
    std::memcpy(out + first, data_.get(), n - first);
    consume(n);
    return n;
  }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

struct Line {
  bool open = false;
  LinkKind kind = LinkKind::none;
  int read_fd = -1;
  int write_fd = -1;
  bool read_is_socket = false;
  bool write_is_socket = false;
  bool output_is_input = false;  // one socket or terminal behind both: its end shows on reading
  bool owns_fd = false;        // opened by us (serial device, fd:N): closed with the link
  bool modem_lines = false;    // a serial port with DCD and DTR
  bool is_tty = false;         // the output queue of the device counts as waiting output
  bool carrier = true;         // once lost, stays lost (real backends)
  bool dtr = true;
  Ring transmit;
  Ring receive;
  // When the line was last read and its carrier last looked at; a wait makes both due.
  std::int64_t read_at_ms = 0;
  std::int64_t carrier_at_ms = 0;
  bool read_due = true;
  bool carrier_due = true;
};

Line line;

// Telnet and the caller's character set (line_filter.h): transparent unless DOOR_LINK ends in
// ",telnet" or DOOR_CHARSET is utf8.
LineFilter filter;
std::string filter_data;
std::string filter_replies;
std::string filter_wire;

struct FakeChunk {
  std::string bytes;
  std::int64_t at_ms;
};

struct FakeLine {
  std::deque<FakeChunk> script;  // in the order they become due
  std::string output;
  std::size_t taken = 0;
  bool carrier = true;
  bool stalled = false;
  bool dtr = true;
  bool hung_up = false;
};

FakeLine fake;

// What the restorer puts back on every way out: descriptor flags and terminal modes of the
// descriptors that are shared with the host.
constexpr int max_saved = 2;
SavedDescriptorFlags saved_flags[max_saved];
SavedTerminalMode saved_modes[max_saved];
volatile sig_atomic_t restore_armed = 0;

void restore_descriptors() {
  if (!restore_armed) return;
  restore_armed = 0;
  for (int i = max_saved - 1; i >= 0; --i) {
    restore_terminal_mode(saved_modes[i]);
    restore_descriptor_flags(saved_flags[i]);
  }
}

void forget_saved() {
  for (int i = 0; i < max_saved; ++i) {
    saved_flags[i] = SavedDescriptorFlags{};
    saved_modes[i] = SavedTerminalMode{};
  }
}

bool is_socket(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// --- the byte path ---------------------------------------------------------------------------

void ingest(const char* bytes, std::size_t n) {
  if (filter.transparent()) {
    line.receive.push(bytes, n);
    return;
  }
  filter_data.clear();
  filter_replies.clear();
  filter.incoming(bytes, n, line.receive.room(), filter_data, filter_replies);
  line.receive.push(filter_data.data(), filter_data.size());
  // Protocol answers go out whole or not at all: half of one would garble the stream.
  if (filter_replies.size() <= line.transmit.room())
    line.transmit.push(filter_replies.data(), filter_replies.size());
}

std::size_t accept_output(const char* bytes, std::size_t n) {
  if (filter.transparent()) return line.transmit.push(bytes, n);
  filter_wire.clear();
  const std::size_t taken = filter.outgoing(bytes, n, line.transmit.room(), filter_wire);
  line.transmit.push(filter_wire.data(), filter_wire.size());
  return taken;
}

// --- the backends ----------------------------------------------------------------------------

void lose_carrier() {
  line.carrier = false;
  line.transmit.clear();  // nobody is left to read it
}

bool carrier_now() {
  if (!line.open) return false;
  if (line.kind == LinkKind::fake) return fake.carrier;
  return line.carrier;
}

// A failed read or write: end of input, a hang-up or a reset ends the carrier.
void judge_error(int error) {
  if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) return;
  lose_carrier();
}

// True when a look at the line (a read, or a look at its carrier) is due now, and notes it:
// after a wait at once, otherwise once a millisecond. The coarse clock is enough for that.
bool look_is_due(bool& due, std::int64_t& at_ms) {
  const std::int64_t now = coarse_monotonic_ms();
  if (!due && now - at_ms < check_interval_ms) return false;
  due = false;
  at_ms = now;
  return true;
}

bool read_is_due() { return look_is_due(line.read_due, line.read_at_ms); }
bool carrier_check_is_due() { return look_is_due(line.carrier_due, line.carrier_at_ms); }

void pump_input() {
  if (!line.open || !carrier_now()) return;
  if (filter.held() > 0) ingest(nullptr, 0);
  if (line.kind == LinkKind::fake) {
    const std::int64_t now = monotonic_ms();
    while (line.receive.room() > 0 && !fake.script.empty() && fake.script.front().at_ms <= now) {
      FakeChunk& chunk = fake.script.front();
      const std::size_t n = std::min(chunk.bytes.size(), line.receive.room());
      ingest(chunk.bytes.data(), n);
      chunk.bytes.erase(0, n);
      if (chunk.bytes.empty()) fake.script.pop_front();
    }
    return;
  }
  if (!read_is_due()) return;
  char buffer[512];
  while (line.receive.room() > 0 && line.carrier) {
    const std::size_t want = std::min(sizeof buffer, line.receive.room());
    const ssize_t n = line.read_is_socket ? ::recv(line.read_fd, buffer, want, MSG_DONTWAIT)
                                          : ::read(line.read_fd, buffer, want);
    if (n > 0) {
      ingest(buffer, static_cast<std::size_t>(n));
      // A short read took all there was; the end of input shows on the next read.
      if (static_cast<std::size_t>(n) < want) return;
      continue;
    }
    if (n == 0) {
      lose_carrier();  // end of input
      return;
    }
    if (errno == EINTR) continue;
    judge_error(errno);
    return;
  }
}

// Writes what the transmit buffer holds, both pieces of the ring in one call. `more`: the door
// goes on sending, so a socket may hold a part segment back; the last byte then stays in the
// buffer, so that the write before the next wait, without that flag, has something to push.
void flush_output(bool more = false) {
  if (!line.open) return;
  if (line.kind == LinkKind::fake) {
    if (fake.stalled || !fake.carrier) return;
    std::size_t n = 0;
    while (line.transmit.count() > 0) {
      const char* bytes = line.transmit.front(n);
      fake.output.append(bytes, n);
      line.transmit.consume(n);
    }
    return;
  }
  while (line.transmit.count() > 0 && line.carrier) {
    iovec pieces[2];
    int count = line.transmit.pieces(pieces);
    if (more && line.write_is_socket) {
      if (--pieces[count - 1].iov_len == 0) --count;
      if (count == 0) return;
    }
    ssize_t sent = 0;
    if (line.write_is_socket) {
      msghdr message{};
      message.msg_iov = pieces;
      message.msg_iovlen = static_cast<std::size_t>(count);
      sent = ::sendmsg(line.write_fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    } else {
      sent = ::writev(line.write_fd, pieces, count);
    }
    if (sent > 0) {
      const std::size_t offered = pieces[0].iov_len + (count > 1 ? pieces[1].iov_len : 0);
      line.transmit.consume(static_cast<std::size_t>(sent));
      // Less than offered: the line is full for now. All offered under `more`: the kept byte.
      if (static_cast<std::size_t>(sent) < offered || more) return;
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) judge_error(errno);
    return;
  }
}

// Bytes the device itself still holds (a serial port's output queue).
std::size_t device_pending() {
  if (!line.is_tty || line.kind != LinkKind::serial) return 0;
  int queued = 0;
  if (::ioctl(line.write_fd, TIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::size_t>(queued);
}

bool same_terminal(int a, int b) {
  struct stat sa {}, sb {};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && S_ISCHR(sa.st_mode) &&
         sa.st_rdev == sb.st_rdev;
}

// Prepares the descriptors shared with the host: first remembers the flags and modes of all of
// them for the restorer (one open file description may stand behind both), then makes them
// non-blocking (sockets are driven with per-call flags instead) and a terminal raw.
bool prepare_shared(int read_fd, int write_fd) {
  const int fds[max_saved] = {read_fd, write_fd != read_fd ? write_fd : -1};
  for (int slot = 0; slot < max_saved; ++slot) {
    const int fd = fds[slot];
    if (fd < 0) continue;
    if (::fcntl(fd, F_GETFL) < 0) return false;
    if (is_socket(fd)) continue;
    save_descriptor_flags(saved_flags[slot], fd);
    const bool mode_saved_already = slot == 1 && saved_modes[0].saved && same_terminal(fds[0], fd);
    if (!mode_saved_already && ::isatty(fd)) save_terminal_mode(saved_modes[slot], fd);
  }
  for (int slot = 0; slot < max_saved; ++slot) {
    if (saved_modes[slot].saved) {
      termios mode = saved_modes[slot].mode;
      make_line_mode(mode);
      ::tcsetattr(saved_modes[slot].fd, TCSANOW, &mode);
      line.is_tty = true;
    }
    if (saved_flags[slot].saved && !set_non_blocking(saved_flags[slot].fd)) return false;
  }
  return true;
}

LinkOpenResult open_descriptors(int read_fd, int write_fd, LinkKind kind) {
  forget_saved();
  process_register_restorer(restore_descriptors);
  restore_armed = 1;
  if (!prepare_shared(read_fd, write_fd)) {
    restore_descriptors();
    forget_saved();
    return LinkOpenResult::not_serial;
  }
  line.read_fd = read_fd;
  line.write_fd = write_fd;
  line.read_is_socket = is_socket(read_fd);
  line.write_is_socket = is_socket(write_fd);
  struct stat read_st {}, write_st {};
  line.output_is_input = read_fd == write_fd ||
                         (::fstat(read_fd, &read_st) == 0 && ::fstat(write_fd, &write_st) == 0 &&
                          (S_ISSOCK(read_st.st_mode) || S_ISCHR(read_st.st_mode)) &&
                          read_st.st_dev == write_st.st_dev && read_st.st_ino == write_st.st_ino);
  line.kind = kind;
  return LinkOpenResult::ok;
}

speed_t speed_of(std::uint32_t baud) {
  struct Speed {
    std::uint32_t baud;
    speed_t code;
  };
  static constexpr Speed speeds[] = {
      {300, B300},         {600, B600},         {1200, B1200},       {2400, B2400},
      {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
      {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},
      {500000, B500000},   {576000, B576000},   {921600, B921600},   {1000000, B1000000},
  };
  for (const Speed& s : speeds)
    if (s.baud == baud) return s.code;
  return B0;  // not a speed of the port: its speed stays as it is
}

LinkOpenResult open_serial(const char* device, std::uint32_t baud) {
  const int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return LinkOpenResult::not_serial;
  forget_saved();
  if (!::isatty(fd) || !save_terminal_mode(saved_modes[0], fd)) {
    ::close(fd);
    return LinkOpenResult::not_serial;
  }
  termios mode = saved_modes[0].mode;
  make_line_mode(mode);
  mode.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
  mode.c_cflag |= CS8 | CREAD | CLOCAL | CRTSCTS;  // carrier is watched through DCD, not by the driver
  const speed_t speed = speed_of(baud);
  if (speed != B0) {
    ::cfsetispeed(&mode, speed);
    ::cfsetospeed(&mode, speed);
  }
  ::tcsetattr(fd, TCSANOW, &mode);
  process_register_restorer(restore_descriptors);
  restore_armed = 1;

  int lines = 0;
  line.modem_lines = ::ioctl(fd, TIOCMGET, &lines) == 0;
  if (line.modem_lines) {
    int dtr = TIOCM_DTR;
    ::ioctl(fd, TIOCMBIS, &dtr);
  }
  line.read_fd = line.write_fd = fd;
  line.output_is_input = true;
  line.owns_fd = true;
  line.is_tty = true;
  line.kind = LinkKind::serial;
  return LinkOpenResult::ok;
}

bool parse_descriptor(std::string_view text, int& fd) {
  if (text.empty() || text.size() > 9) return false;
  fd = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    fd = fd * 10 + (c - '0');
  }
  return true;
}

// Ends the connection of a stream or socket line: the caller's side sees the end of output.
void disconnect() {
  if (line.write_is_socket) {
    ::shutdown(line.write_fd, SHUT_WR);
  } else {
    // The descriptors are shared with the host: give them back as they were, then put
    // /dev/null in their place so that our copy of the connection is gone.
    restore_descriptors();
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd >= 0) {
      ::dup2(null_fd, line.write_fd);
      if (line.read_fd != line.write_fd && !line.read_is_socket) ::dup2(null_fd, line.read_fd);
      ::close(null_fd);
    }
  }
  lose_carrier();
}

}  // namespace

LinkOpenResult link_open(const LinkSettings& settings, std::string_view spec) {
  if (line.open) link_close();
  if (spec.empty()) {
    const char* from_environment = environment("DOOR_LINK");
    spec = from_environment ? std::string_view(from_environment) : std::string_view();
  }
  if (spec.empty()) spec = "stdio";
  bool telnet = false;
  spec = split_link_options(spec, telnet);
  filter.configure(telnet, line_charset_from_environment());

  const std::size_t receive_size = settings.receive_buffer_size ? settings.receive_buffer_size : default_receive_size;
  std::size_t transmit_size = settings.transmit_buffer_size ? settings.transmit_buffer_size : default_transmit_size;
  if (spec == "stdio" || spec.substr(0, 3) == "fd:") transmit_size = std::max(transmit_size, stream_transmit_size);
  if (!line.receive.allocate(receive_size) || !line.transmit.allocate(transmit_size)) {
    line.receive.release();
    line.transmit.release();
    return LinkOpenResult::no_memory;
  }
  ::signal(SIGPIPE, SIG_IGN);  // a vanished caller is a carrier loss, never the door's death

  line.carrier = true;
  line.dtr = true;
  line.owns_fd = line.modem_lines = line.is_tty = false;
  line.read_is_socket = line.write_is_socket = line.output_is_input = false;
  LinkOpenResult result = LinkOpenResult::not_serial;
  int fd = -1;
  if (spec == "fake") {
    line.kind = LinkKind::fake;
    fake.output.clear();
    fake.taken = 0;
    fake.hung_up = false;
    result = LinkOpenResult::ok;
  } else if (spec == "stdio") {
    result = open_descriptors(STDIN_FILENO, STDOUT_FILENO, LinkKind::stdio);
  } else if (spec.substr(0, 3) == "fd:" && parse_descriptor(spec.substr(3), fd)) {
    result = open_descriptors(fd, fd, LinkKind::descriptor);
    if (result == LinkOpenResult::ok) line.owns_fd = fd > STDERR_FILENO;
  } else if (spec == "serial") {
    if (settings.com_port == 255) {
      result = LinkOpenResult::no_device;
    } else {
      char device[32];
      std::snprintf(device, sizeof device, "/dev/ttyS%u", static_cast<unsigned>(settings.com_port));
      result = open_serial(device, settings.baud_rate);
    }
  } else if (spec.substr(0, 7) == "serial:" && spec.size() > 7) {
    const std::string device(spec.substr(7));
    result = open_serial(device.c_str(), settings.baud_rate);
  }
  if (result != LinkOpenResult::ok) {
    line.receive.release();
    line.transmit.release();
    line.kind = LinkKind::none;
    return result;
  }
  line.open = true;
  const std::string greeting = filter.greeting();
  line.transmit.push(greeting.data(), greeting.size());
  flush_output();
  return LinkOpenResult::ok;
}

void link_close() {
  if (line.open) {
    // Output still buffered reaches the caller before the line is given back.
    if (line.kind != LinkKind::fake && carrier_now()) link_wait_sent(ticks_to_ms(drain_ticks));
    restore_descriptors();
    forget_saved();
    if (line.owns_fd) ::close(line.read_fd);
    line.receive.release();
    line.transmit.release();
  }
  line = Line{};
  line.receive.release();
  line.transmit.release();
  // The fake line's script and state start afresh; what was sent stays readable.
  fake.script.clear();
  fake.carrier = true;
  fake.stalled = false;
  fake.dtr = true;
}

bool link_is_open() { return line.open; }

LinkKind link_kind() { return line.open ? line.kind : LinkKind::none; }

std::size_t link_send(const char* data, std::size_t length) {
  if (!line.open || !carrier_now()) return length;  // no line: the bytes go nowhere
  std::size_t accepted = 0;
  while (accepted < length) {
    const std::size_t n = accept_output(data + accepted, length - accepted);
    accepted += n;
    const std::size_t before = line.transmit.count();
    const bool full = accepted < length;
    // Three quarters full, or full: write now; otherwise the bytes wait for the next wait.
    if (!full && before * 4 < line.transmit.capacity() * 3) break;
    flush_output(true);
    if (!carrier_now()) return length;
    if (n == 0 && line.transmit.count() == before) break;  // full, and the line takes nothing
  }
  return accepted;
}

void link_flush() { flush_output(); }

void link_waited() {
  line.read_due = true;
  line.carrier_due = true;
}

std::size_t link_pending_output() {
  if (!line.open) return 0;
  return line.transmit.count() + device_pending();
}

void link_discard_output() {
  if (!line.open) return;
  // What the line takes now was, to the caller, sent already: only the rest is dropped.
  flush_output();
  line.transmit.clear();
  if (line.is_tty && line.kind != LinkKind::fake) ::tcflush(line.write_fd, TCOFLUSH);
}

bool link_wait_sent(std::int64_t ms) {
  if (!line.open) return true;
  link_waited();  // a wait: what came meanwhile is read at the next look
  const std::int64_t deadline = monotonic_ms() + std::max<std::int64_t>(ms, 0);
  for (;;) {
    flush_output();
    if (!carrier_now()) return false;
    const std::size_t buffered = line.transmit.count();
    if (buffered == 0 && device_pending() == 0) return true;
    const std::int64_t left = deadline - monotonic_ms();
    if (left <= 0) return false;
    if (virtual_clock_active()) {
      advance_virtual_clock(line.kind == LinkKind::fake ? left : std::min<std::int64_t>(left, drain_poll_ms));
      continue;
    }
    if (line.kind == LinkKind::fake || buffered == 0) {
      ::poll(nullptr, 0, static_cast<int>(std::min<std::int64_t>(left, drain_poll_ms)));
      continue;
    }
    pollfd p{line.write_fd, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, 1000)));
  }
}

std::size_t link_receive(char* buffer, std::size_t capacity) {
  if (!line.open || capacity == 0) return 0;
  pump_input();
  const std::size_t n = line.receive.pop(buffer, capacity);
  if (n > 0) pump_input();
  return n;
}

bool link_input_waiting() {
  if (!line.open) return false;
  pump_input();
  return line.receive.count() > 0;
}

bool link_has_news() {
  if (!line.open) return false;
  if (!carrier_now() || line.receive.count() > 0 || filter.held() > 0) return true;
  if (line.kind == LinkKind::fake) return !fake.script.empty() && fake.script.front().at_ms <= monotonic_ms();
  return line.read_due || line.carrier_due;
}

bool link_carrier() {
  if (!line.open) return false;
  if (line.kind == LinkKind::fake) return fake.carrier;
  if (!line.carrier) return false;
  if (!carrier_check_is_due()) return line.carrier;
  if (line.modem_lines) {
    int lines = 0;
    if (::ioctl(line.read_fd, TIOCMGET, &lines) == 0 && !(lines & TIOCM_CAR)) lose_carrier();
    return line.carrier;
  }
  // The end of input shows when the line is read (and a failed write ends the carrier too); a
  // reader that went away from an output of its own shows as an error there.
  if (line.carrier && !line.output_is_input) {
    pollfd p{line.write_fd, 0, 0};  // a reader that went away shows as an error on the output
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP))) lose_carrier();
  }
  return line.carrier;
}

void link_set_dtr(bool raised) {
  if (!line.open) return;
  switch (line.kind) {
    case LinkKind::fake:
      fake.dtr = raised;
      if (!raised) {  // the fake modem hangs up, as a real one does
        fake.hung_up = true;
        fake.carrier = false;
      }
      break;
    case LinkKind::serial:
      if (line.modem_lines) {
        int dtr = TIOCM_DTR;
        ::ioctl(line.read_fd, raised ? TIOCMBIS : TIOCMBIC, &dtr);
      }
      break;
    default:
      // A stream or socket has no DTR: lowering it ends the connection, as a modem would.
      if (!raised && line.carrier) disconnect();
      break;
  }
  line.dtr = raised;
}

void link_hang_up() {
  if (!line.open) return;
  if (carrier_now()) link_wait_sent(ticks_to_ms(drain_ticks));
  switch (line.kind) {
    case LinkKind::fake:
      fake.hung_up = true;
      fake.carrier = false;
      break;
    case LinkKind::serial:
      link_set_dtr(false);
      break;
    default:
      if (line.carrier) disconnect();
      break;
  }
}

int link_read_fd() {
  if (!line.open || line.kind == LinkKind::fake || !line.carrier || line.receive.room() == 0)
    return -1;
  return line.read_fd;
}

int link_write_fd() {
  if (!line.open || line.kind == LinkKind::fake || !line.carrier || line.transmit.count() == 0)
    return -1;
  return line.write_fd;
}

void fake_link_push_input(std::string_view bytes, std::int64_t at_ms) {
  const std::int64_t at = at_ms < 0 ? monotonic_ms() : at_ms;
  auto it = fake.script.end();
  while (it != fake.script.begin() && std::prev(it)->at_ms > at) --it;
  fake.script.insert(it, FakeChunk{std::string(bytes), at});
}

std::string fake_link_take_output() {
  flush_output();
  std::string out = fake.output.substr(std::min(fake.taken, fake.output.size()));
  fake.taken = fake.output.size();
  return out;
}

const std::string& fake_link_output() {
  flush_output();
  return fake.output;
}

void fake_link_set_carrier(bool present) { fake.carrier = present; }

void fake_link_set_stalled(bool stalled) {
  fake.stalled = stalled;
  if (!stalled) flush_output();
}

bool fake_link_dtr() { return fake.dtr; }

bool fake_link_hung_up() { return fake.hung_up; }

std::int64_t fake_link_next_due_ms() {
  if (!line.open || line.kind != LinkKind::fake || fake.script.empty()) return -1;
  return fake.script.front().at_ms;
}

}  // namespace platform
