// The monitor socket: the door's listener and its monitors' connections (each with the screen
// it was last sent and a queue of bytes not yet taken), and the monitor's connection, node
// list, query and wait.
#include "platform/monitor_socket.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/keyboard.h"
#include "platform/monitor_stream.h"
#include "platform/process.h"

namespace platform {

namespace {

constexpr std::size_t queue_bound = 16 * 1024;  // beyond it, changes wait and are merged
constexpr std::int64_t stall_limit_ms = 5000;   // no byte taken for so long: dropped
// With 512 byte reads, one wake takes at most 4 * 512 = 2048 bytes from a connection, so a busy
// monitor cannot hold up the door.
constexpr int reads_per_wake = 4;
constexpr const char* refused_text = "Refused: only the door's account and root may watch this node.";
constexpr const char* full_text = "Refused: this node has as many monitors as it takes.";

// A slot in the server's fixed array: fd below zero marks it free. Bytes of out before out_at are
// already sent.
struct Connection {
  int fd = -1;
  MonitorParser parser;
  bool watching = false;
  bool closing = false;  // a query answered: closed once its bytes are sent
  std::string out;
  std::size_t out_at = 0;
  std::int64_t waiting_since_ms = -1;  // bytes have waited without progress since then
  bool have_shown = false;
  ConsoleState shown;
};

// The listener descriptor doubles as the "offered" flag. Device and inode identify the socket file
// made at bind time, so that withdrawal can tell it from a later one of the same name.
struct Server {
  int listener = -1;
  int folder_fd = -1;
  char name[24] = {};
  dev_t device = 0;
  ino_t inode = 0;
  MonitorHooks hooks;
  std::array<Connection, monitor_connection_limit> connections;
};

Server server;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void socket_name(unsigned node, char (&name)[24]) { std::snprintf(name, sizeof name, "NODE%u", node); }

// A socket's address holds about a hundred bytes; a folder deeper than that is named through
// an open descriptor of it (folder_fd), which the kernel resolves like the folder itself.
bool socket_path(const char* folder, int folder_fd, unsigned node, sockaddr_un& address,
                 socklen_t& length) {
  char name[24];
  socket_name(node, name);
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  // snprintf returns the length it needed, so a result at or above the array size means the path
  // was cut short.
  int n = std::snprintf(address.sun_path, sizeof address.sun_path, "%s/%s", folder, name);
  if ((n <= 0 || static_cast<std::size_t>(n) >= sizeof address.sun_path) && folder_fd >= 0)
    n = std::snprintf(address.sun_path, sizeof address.sun_path, "/proc/self/fd/%d/%s", folder_fd,
                      name);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof address.sun_path) return false;
  // The length covers the header, the path and its closing zero: "/run/d/NODE3" has 12 characters,
  // so 13 bytes follow the offset.
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + static_cast<std::size_t>(n) + 1);
  return true;
}

// The run folder, made when missing; refused unless it is this account's own folder.
MonitorOffer open_folder(const char* folder, int& fd) {
  if (::mkdir(folder, 0700) != 0 && errno != EEXIST) return MonitorOffer::failed;
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, which is
  // reported as folder_refused rather than failed.
  fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return (errno == ELOOP || errno == ENOTDIR) ? MonitorOffer::folder_refused
                                                          : MonitorOffer::failed;
  struct stat st {};
  // Owner and mode are examined through the open descriptor, so they belong to the folder that was
  // opened even if the name is moved meanwhile.
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
    close_fd(fd);
    return MonitorOffer::folder_refused;
  }
  // Access for group and others is taken away rather than refused: 0755 & 077 leaves 055, so the
  // mode becomes 0700.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) {
    close_fd(fd);
    return MonitorOffer::folder_refused;
  }
  return MonitorOffer::offered;
}

int new_socket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

// True when a door answers on the address (a live one); false for a stale socket.
bool someone_listens(const sockaddr_un& address, socklen_t length) {
  const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return true;  // cannot tell: leave it alone
  // Only a refused connection or a missing name counts as dead. Every other error counts as live,
  // because the caller removes the socket file when this returns false.
  const bool live = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), length) == 0 ||
                    (errno != ECONNREFUSED && errno != ENOENT);
  ::close(probe);
  return live;
}

bool bind_listener(int fd, const sockaddr_un& address, socklen_t length) {
  // The mask belongs to the whole process, so it is put back as soon as bind has created the file.
  const mode_t before = ::umask(0177);  // the socket is born 0600
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  // monitor_offer looks for EADDRINUSE after this returns, so bind's error code is carried past
  // the second umask call.
  const int code = errno;
  ::umask(before);
  errno = code;
  return bound;
}

// The kernel records these credentials when the peer connects, so they do not depend on anything
// the peer sends.
bool peer_allowed(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
  return peer.uid == ::geteuid() || peer.uid == 0;
}

// A short refusal the peer may read; never waits.
void refuse(int fd, const char* text) {
  std::string bytes;
  monitor_encode_text(monitor_message::notice, text, bytes);
  const ssize_t ignored = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  (void)ignored;
  ::close(fd);
}

// Returns the slot to its unused state, and does no harm on a slot already free. The old screen in
// shown may stay, since have_shown is what makes it count.
void drop(Connection& c) {
  close_fd(c.fd);
  c.parser = MonitorParser{};
  c.watching = c.closing = c.have_shown = false;
  c.out.clear();
  c.out_at = 0;
  c.waiting_since_ms = -1;
}

void accept_connections() {
  for (;;) {
    const int fd = ::accept4(server.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    // The listener does not block, so an empty backlog ends the loop here, as does any other
    // error.
    if (fd < 0) return;
    if (!peer_allowed(fd)) {
      refuse(fd, refused_text);
      continue;
    }
    auto free = std::find_if(server.connections.begin(), server.connections.end(),
                             [](const Connection& c) { return c.fd < 0; });
    if (free == server.connections.end()) {
      refuse(fd, full_text);
      continue;
    }
    // Setting the descriptor is enough because drop left the other fields reset. The peer gets no
    // screen until it sends a watch message.
    free->fd = fd;
  }
}

// Sends what it can; drops a connection that took nothing for too long or has gone.
void flush(Connection& c) {
  while (c.fd >= 0 && c.out_at < c.out.size()) {
    const ssize_t n = ::send(c.fd, c.out.data() + c.out_at, c.out.size() - c.out_at,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      c.out_at += static_cast<std::size_t>(n);
      // Any progress restarts the stall clock, so a slow reader is kept as long as it takes some
      // bytes.
      c.waiting_since_ms = -1;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const std::int64_t now = monotonic_ms();
      // The clock starts at the first refused send: blocked at 1000 ms, the connection is dropped
      // by the first flush that still finds it blocked at 6000 ms or later.
      if (c.waiting_since_ms < 0) c.waiting_since_ms = now;
      if (now - c.waiting_since_ms >= stall_limit_ms) drop(c);
      return;
    }
    drop(c);
    return;
  }
  if (c.fd < 0) return;
  // The queue is emptied only once everything has gone; until then out_at moves forward and the
  // sent bytes stay in front.
  c.out.clear();
  c.out_at = 0;
  c.waiting_since_ms = -1;
  if (c.closing) drop(c);
}

// Only queues the changes; the bytes leave in flush.
void present_to(Connection& c) {
  if (c.fd < 0 || !c.watching) return;
  const ConsoleState& now = console();
  // The cells are compared rather than the generation: not every change to a cell raises it.
  if (c.out.size() - c.out_at < queue_bound) {
    const std::size_t queued = c.out.size();
    monitor_encode_frame(c.have_shown ? &c.shown : nullptr, now, c.out);
    // The screen is copied only when the encoder added bytes; otherwise the monitor's copy needs
    // no update.
    if (c.out.size() != queued) c.shown = now;
    c.have_shown = true;
  }
}

void on_message(Connection& c, const MonitorMessage& message) {
  switch (message.type) {
    case monitor_message::watch:
      c.watching = true;
      // Forgetting the shown screen makes a repeated watch start again without an earlier screen
      // to compare with.
      c.have_shown = false;
      present_to(c);
      break;
    case monitor_message::query: {
      std::string info;
      // Without a describe hook the info message still goes out, with empty text, so the asker is
      // not left waiting.
      if (server.hooks.describe) server.hooks.describe(info);
      monitor_encode_text(monitor_message::info, info, c.out);
      c.closing = true;
      break;
    }
    case monitor_message::key: {
      // The high byte comes first: arguments 1 and 2 give 1 * 256 + 2 = 258.
      const auto code = static_cast<std::uint16_t>(message.arguments[0] << 8 | message.arguments[1]);
      std::string notice;
      // Without a hook the key goes straight to the keyboard. With one, the hook decides, and a
      // false result sends its notice back to this monitor.
      if (!server.hooks.take_key)
        keyboard_inject(code);
      else if (!server.hooks.take_key(code, notice))
        monitor_encode_text(monitor_message::notice, notice, c.out);
      break;
    }
    default:
      drop(c);  // a monitor sends nothing else
      break;
  }
}

void read_from(Connection& c) {
  std::array<char, 512> bytes;
  for (int i = 0; i < reads_per_wake && c.fd >= 0; ++i) {
    const ssize_t n = ::recv(c.fd, bytes.data(), bytes.size(), MSG_DONTWAIT);
    // An interrupted call uses up one of the tries; poll reports any unread bytes again at the
    // next wake.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    // Zero means that the peer closed its end; a negative result here is a real error. Both free
    // the slot.
    if (n <= 0) {
      drop(c);
      return;
    }
    const bool whole = c.parser.feed(std::string_view(bytes.data(), static_cast<std::size_t>(n)),
                                     [&](const MonitorMessage& m) {
                                       if (c.fd >= 0) on_message(c, m);
                                     });
    if (!whole) drop(c);
    // A read that did not fill the buffer has emptied the socket for now, which saves a further
    // call.
    if (static_cast<std::size_t>(n) < bytes.size()) return;
  }
}

}  // namespace

// Withdraws any earlier offer first, then prepares folder, address, socket and listener in that
// order. The server's fields are filled in last, so every failure leaves nothing offered and
// closes the descriptors opened here.
MonitorOffer monitor_offer(const char* folder, unsigned node, const MonitorHooks& hooks) {
  monitor_withdraw();
  int folder_fd = -1;
  const MonitorOffer folder_state = open_folder(folder, folder_fd);
  if (folder_state != MonitorOffer::offered) return folder_state;
  sockaddr_un address{};
  socklen_t length = 0;
  if (!socket_path(folder, folder_fd, node, address, length)) {
    close_fd(folder_fd);
    return MonitorOffer::failed;
  }
  char name[24];
  socket_name(node, name);

  int fd = new_socket();
  bool bound = fd >= 0 && bind_listener(fd, address, length);
  if (fd >= 0 && !bound && errno == EADDRINUSE) {
    // A socket left by a door that was killed is replaced; a live door's is not touched.
    struct stat st {};
    // The file type is checked without following links, so an ordinary file or a link with the
    // node's name is left in place and the result is failed.
    const bool is_socket = ::fstatat(folder_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISSOCK(st.st_mode);
    if (is_socket && !someone_listens(address, length)) {
      ::unlinkat(folder_fd, name, 0);
      // A failed bind leaves the descriptor unbound, so the same one can be tried again.
      bound = bind_listener(fd, address, length);
    } else {
      close_fd(fd);
      close_fd(folder_fd);
      return is_socket ? MonitorOffer::node_taken : MonitorOffer::failed;
    }
  }
  struct stat st {};
  if (!bound || ::listen(fd, static_cast<int>(monitor_connection_limit)) != 0 ||
      ::fstatat(folder_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    close_fd(fd);
    close_fd(folder_fd);
    return MonitorOffer::failed;
  }
  server.listener = fd;
  // Kept open for as long as the offer lasts, so that withdrawal removes the name from this very
  // folder even if its path has changed.
  server.folder_fd = folder_fd;
  std::memcpy(server.name, name, sizeof name);
  server.device = st.st_dev;
  server.inode = st.st_ino;
  server.hooks = hooks;
  return MonitorOffer::offered;
}

void monitor_withdraw() {
  if (server.listener < 0) return;
  // Gives the watchers the final screen before their connections close. Nothing here waits, so a
  // monitor whose socket is full loses the rest.
  monitor_present();
  for (Connection& c : server.connections) {
    if (c.fd >= 0) flush(c);
    drop(c);
  }
  close_fd(server.listener);
  // Only this door's socket: a later door on the node may have replaced it already.
  struct stat st {};
  // An inode number is unique only within its device, so both must match before the name is
  // removed.
  if (::fstatat(server.folder_fd, server.name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      st.st_dev == server.device && st.st_ino == server.inode)
    ::unlinkat(server.folder_fd, server.name, 0);
  close_fd(server.folder_fd);
  server.hooks = MonitorHooks{};
}

bool monitor_offered() { return server.listener >= 0; }

// Connections that only ask a query are not counted.
std::size_t monitor_watchers() {
  return static_cast<std::size_t>(std::count_if(
      server.connections.begin(), server.connections.end(),
      [](const Connection& c) { return c.fd >= 0 && c.watching; }));
}

std::size_t monitor_poll_fds(pollfd* fds, std::size_t room) {
  if (server.listener < 0) return 0;
  std::size_t count = 0;
  // The listener takes the first entry, so a full set needs room for monitor_connection_limit + 1;
  // connections beyond the room given are left out.
  if (count < room) fds[count++] = pollfd{server.listener, POLLIN, 0};
  for (const Connection& c : server.connections) {
    if (c.fd < 0 || count == room) continue;
    // POLLOUT is asked for only while bytes wait. An idle socket is nearly always writable, and
    // poll would then return at once every time.
    const short events = static_cast<short>(POLLIN | (c.out_at < c.out.size() ? POLLOUT : 0));
    fds[count++] = pollfd{c.fd, events, 0};
  }
  return count;
}

void monitor_after_poll(const pollfd* fds, std::size_t count) {
  if (server.listener < 0) return;
  bool any_connection = false;
  for (std::size_t i = 0; i < count; ++i) {
    if (fds[i].revents == 0) continue;
    if (fds[i].fd == server.listener) {
      accept_connections();
      continue;
    }
    // Entries are matched by descriptor rather than position, since the poll list skips free
    // slots.
    for (Connection& c : server.connections)
      if (c.fd == fds[i].fd) {
        any_connection = true;
        // A hang-up or error is also handled by reading, because recv then reports the end and the
        // slot is freed.
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) read_from(c);
      }
  }
  // A connection that merely became writable gets here too, and this call sends its queued bytes.
  if (any_connection) monitor_present();
}

void monitor_present() {
  for (Connection& c : server.connections) {
    if (c.fd < 0) continue;
    present_to(c);
    // Applies to connections that are not watching as well, which is how query answers leave.
    // Stalled connections are noticed here too.
    if (c.out_at < c.out.size()) flush(c);
  }
}

MonitorConnection::MonitorConnection(MonitorConnection&& other) noexcept : fd_(other.fd_) {
  // The source gives up the descriptor, otherwise its destructor would close it under the new
  // owner.
  other.fd_ = -1;
}

MonitorConnection& MonitorConnection::operator=(MonitorConnection&& other) noexcept {
  // Without this test, assigning an object to itself would close its descriptor.
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

MonitorConnection::~MonitorConnection() { close(); }

void MonitorConnection::close() { close_fd(fd_); }

// The socket made by monitor_connect blocks, so this may wait for the door to read. False may come
// after part of the bytes has gone, and also when there is no connection.
bool MonitorConnection::send(const std::string& bytes) {
  std::size_t done = 0;
  while (fd_ >= 0 && done < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return false;
    }
  }
  return fd_ >= 0;
}

// Three outcomes matter to callers: a positive count is data, -1 with ended false means nothing
// has arrived yet, and ended true means that the connection is over.
long MonitorConnection::receive(char* buffer, std::size_t size, bool& ended) {
  ended = false;
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, size, MSG_DONTWAIT);
    if (n >= 0) {
      ended = n == 0;
      return static_cast<long>(n);
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
    ended = true;
    return -1;
  }
}

MonitorConnect monitor_connect(const char* folder, unsigned node, MonitorConnection& connection) {
  connection.close();
  sockaddr_un address{};
  socklen_t length = 0;
  // O_PATH does not need read permission on the folder. A failed open is tolerated, since
  // socket_path uses the descriptor only when the direct path is too long.
  int folder_fd = ::open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
  const bool named = socket_path(folder, folder_fd, node, address, length);
  const int fd = named ? ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
  if (fd < 0) {
    close_fd(folder_fd);
    return MonitorConnect::failed;
  }
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  // Saved before close_fd, which may change errno. The folder has to stay open until connect is
  // done, because the address may pass through its descriptor.
  const int code = errno;
  close_fd(folder_fd);
  if (!connected) {
    ::close(fd);
    if (code == EACCES || code == EPERM) return MonitorConnect::not_permitted;
    // A refused connection is a socket file without a listener, as a killed door leaves it; that
    // counts as not online, like a missing file.
    if (code == ECONNREFUSED || code == ENOENT || code == ENOTDIR) return MonitorConnect::not_online;
    return MonitorConnect::failed;
  }
  connection.fd_ = fd;
  return MonitorConnect::connected;
}

bool monitor_socket_nodes(const char* folder, std::vector<unsigned>& nodes, bool& permitted) {
  nodes.clear();
  permitted = true;
  DIR* dir = ::opendir(folder);
  if (!dir) {
    permitted = errno != EACCES && errno != EPERM;
    // A missing folder is a success with an empty list.
    return errno == ENOENT;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    // Requiring a first digit from 1 to 9 rejects NODE0 and NODE07, so an accepted name is spelled
    // as socket_name would write it. Only names are examined, so the socket of a killed door is
    // listed too.
    if (std::strncmp(name, "NODE", 4) != 0 || name[4] < '1' || name[4] > '9') continue;
    char* end = nullptr;
    const unsigned long node = std::strtoul(name + 4, &end, 10);
    // Rejects trailing characters, as in NODE12x. A number too large for strtoul comes back as its
    // maximum and fails the range test.
    if (*end != '\0' || node > 65535) continue;
    nodes.push_back(static_cast<unsigned>(node));
  }
  ::closedir(dir);
  // readdir gives entries in no particular order.
  std::sort(nodes.begin(), nodes.end());
  return true;
}

MonitorQuery monitor_query(const char* folder, unsigned node, std::string& info, int timeout_ms) {
  MonitorConnection connection;
  if (monitor_connect(folder, node, connection) != MonitorConnect::connected)
    return MonitorQuery::not_online;
  if (!connection.send(std::string(1, monitor_message::query))) return MonitorQuery::no_answer;
  MonitorParser parser;
  // A fixed deadline keeps bytes that trickle in from extending the wait: with a timeout of 500, a
  // wake after 300 ms leaves 200 for the next poll.
  const std::int64_t deadline = monotonic_ms() + timeout_ms;
  for (;;) {
    const std::int64_t left = deadline - monotonic_ms();
    if (left <= 0) return MonitorQuery::no_answer;
    pollfd p{connection.fd(), POLLIN, 0};
    // After an interrupted poll the receive below finds nothing, does not block, and the loop
    // computes the time left again.
    if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return MonitorQuery::no_answer;
    std::array<char, 1024> bytes;
    bool ended = false;
    bool answered = false;
    const long n = connection.receive(bytes.data(), bytes.size(), ended);
    if (n > 0) {
      const bool whole = parser.feed(std::string_view(bytes.data(), static_cast<std::size_t>(n)),
                                     [&](const MonitorMessage& m) {
                                       if (m.type != monitor_message::info) return;
                                       info.assign(m.text);
                                       answered = true;
                                     });
      // Tested before the other outcomes because the door closes the connection after answering,
      // and the end may follow right behind the text.
      if (answered) return MonitorQuery::answered;
      if (!whole) return MonitorQuery::no_answer;
    }
    if (ended) return MonitorQuery::no_answer;
  }
}

ResizeWatch::ResizeWatch() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGWINCH);
  // The signal must be blocked for the descriptor to receive it instead of the normal signal
  // handling.
  if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) return;
  fd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

ResizeWatch::~ResizeWatch() {
  close_fd(fd_);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGWINCH);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

void ResizeWatch::drain() {
  signalfd_siginfo info;
  // Reads until nothing is pending. Left unread, a signal would keep the descriptor readable and
  // make every monitor_wait return at once.
  while (fd_ >= 0 && ::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
  }
}

MonitorWake monitor_wait(const MonitorConnection& connection, int keyboard_fd,
                         const ResizeWatch& resize, int timeout_ms) {
  // poll ignores entries with a negative descriptor, so a source that is absent can be passed as
  // -1.
  std::array<pollfd, 4> fds{{{connection.fd(), POLLIN, 0}, {keyboard_fd, POLLIN, 0},
                             {resize.fd(), POLLIN, 0}, {termination_fd(), POLLIN, 0}}};
  MonitorWake wake;
  // Asked before sleeping, so that a request already made is not held up until the timeout.
  wake.terminated = termination_requested();
  if (wake.terminated || ::poll(fds.data(), fds.size(), timeout_ms) <= 0) return wake;
  // Any event counts, a hang-up included, so the caller learns of a closed connection by reading
  // from it.
  wake.connection = fds[0].revents != 0;
  wake.keyboard = fds[1].revents != 0;
  wake.resized = fds[2].revents != 0;
  wake.terminated = termination_requested();
  return wake;
}

bool terminal_size(int fd, int& rows, int& columns) {
  winsize size{};
  // Success may still bring zeros: a terminal whose size was never set reports 0 rows and 0
  // columns.
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return false;
  rows = size.ws_row;
  columns = size.ws_col;
  return true;
}

namespace {
// This type and a plain write keep reset_terminal within what a signal handler may do.
volatile sig_atomic_t reset_fd = -1;
void reset_terminal() {
  const int fd = reset_fd;
  if (fd < 0) return;
  // Cleared before writing, so a second run of the restorer writes nothing.
  reset_fd = -1;
  // Plain attributes, then a visible cursor. The string's closing zero is left out of the write.
  static const char reset[] = "\x1b[0m\x1b[?25h";
  const ssize_t ignored = ::write(fd, reset, sizeof reset - 1);
  (void)ignored;
}
}  // namespace

void terminal_reset_on_exit(int fd) {
  // Set before registering, so the restorer finds its descriptor from the start.
  reset_fd = fd;
  process_register_restorer(reset_terminal);
}

// Copes with a terminal in non-blocking mode: when it is full, waits up to a second for room, and
// drops the remaining bytes if none comes.
void terminal_write(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 1000) > 0) continue;
    }
    return;
  }
}

}  // namespace platform
