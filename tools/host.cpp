// plebisco-host: a loopback-only BBS host, so that a telnet client on the same machine meets the
// door as a caller would.
//
//   plebisco-host --port P [--door PATH] [--nodes DIR] [--data DIR] [--max N]
//                 [--charset utf8] [--security N] [--name-timeout SECONDS]
//
// It listens on 127.0.0.1 only (port 0 takes a free one; the port is printed at start). For each
// connection it speaks telnet itself (WILL ECHO, WILL SGA, binary both ways), takes the lowest
// free node n, asks the caller's name (Enter alone gives "Guest n"), writes a 52-line DOOR.SYS
// into DIR/node<n>/ and starts the door with a pseudo-terminal as its standard input and output
// (DOOR_LINK=stdio, TASK=n, the data directory as its working directory, the drop file as its
// argument). It then relays between the socket and the pseudo-terminal until the door ends or
// the caller hangs up (the door then gets SIGHUP). SIGINT or SIGTERM end the host; doors still
// running get SIGHUP, and SIGKILL when they have not ended after ten seconds.
//
// Bounds: every byte queued for a client (telnet replies, echoes, the door's output) counts
// against one limit, and a client that lets it fill (one that never reads) is disconnected; a
// client that has not given its name within the name timeout (60 s) is disconnected too, so
// that silent connections cannot hold the nodes.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/charset_filter.h"
#include "platform/telnet_filter.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int node_limit = 99;
constexpr std::size_t to_client_limit = 64 * 1024;  // every byte the client has not taken yet
constexpr std::size_t to_door_limit = 4 * 1024;     // caller input the door has not taken yet
constexpr std::size_t name_capacity = 35;           // DOOR.SYS holds 35 characters of name
constexpr auto linger_time = std::chrono::seconds(5);  // for the door's last output to go out
constexpr auto shutdown_grace = std::chrono::seconds(10);
constexpr long default_name_timeout = 60;  // seconds

const char usage[] =
    "usage: plebisco-host --port P [--door PATH] [--nodes DIR] [--data DIR] [--max N]\n"
    "                     [--charset utf8] [--security N] [--name-timeout SECONDS]\n"
    "  Plays a BBS host on 127.0.0.1:P (0: a free port) for telnet clients on this machine.\n"
    "  --door PATH     the door program (default: plebisco beside this program)\n"
    "  --nodes DIR     where node<n>/DOOR.SYS is written (default: ./nodes)\n"
    "  --data DIR      the door's working directory, with its data files (default: .)\n"
    "  --max N         callers at once, nodes 1 to N (default 4, at most 99)\n"
    "  --charset utf8  the caller's terminal speaks UTF-8 (DOOR_CHARSET=utf8 for the door)\n"
    "  --security N    the callers' security level in DOOR.SYS (default 100)\n"
    "  --name-timeout SECONDS  how long a caller may take over the name (default 60)\n";

// An owned descriptor, closed when it goes.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Options {
  int port = -1;
  std::string door;
  std::string nodes = "nodes";
  std::string data = ".";
  int max_nodes = 4;
  bool utf8 = false;
  long security = 100;
  std::chrono::seconds name_timeout{default_name_timeout};
};

// Signals reach the main loop through a pipe, so that poll() wakes at once.
int signal_pipe_write = -1;
volatile sig_atomic_t stop_requested = 0;

void on_signal(int signal) {
  const int saved = errno;
  if (signal != SIGCHLD) stop_requested = 1;
  if (signal_pipe_write >= 0) {
    const char mark = 1;
    [[maybe_unused]] const ssize_t n = ::write(signal_pipe_write, &mark, 1);
  }
  errno = saved;
}

enum class Phase {
  free,     // no caller on this node
  naming,   // the caller types a name
  in_door,  // the door runs; bytes are relayed
  ending,   // the door has ended; its last output goes to the caller
};

struct Connection {
  Phase phase = Phase::free;
  int node = 0;
  Descriptor socket;
  Descriptor master;  // the door's pseudo-terminal
  pid_t child = -1;
  platform::TelnetFilter telnet;
  platform::CharsetFilter charset;  // the caller's UTF-8 while the host reads the name
  std::string to_client;            // wire bytes
  std::string to_door;
  std::string name;  // code page 437
  winsize window{25, 80, 0, 0};
  Clock::time_point name_until{};  // the end of the name prompt
  Clock::time_point linger_until{};
};

void log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void log_line(const char* format, ...) {
  std::fputs("plebisco-host: ", stdout);
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string printable_name(const std::string& cp437) {
  std::string out;
  platform::CharsetFilter::encode(cp437.data(), cp437.size(), out);
  return out;
}

bool parse_number(const char* text, long low, long high, long& value) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (errno || *end || v < low || v > high) return false;
  value = v;
  return true;
}

std::string absolute_path(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

std::string default_door() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "plebisco";
  std::string self(buffer, static_cast<std::size_t>(n));
  const std::size_t slash = self.rfind('/');
  return self.substr(0, slash + 1) + "plebisco";
}

// 0 to go on, else the exit status.
int parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    long number = 0;
    if (arg == "--help" || arg == "-h") {
      std::fputs(usage, stdout);
      return -1;
    }
    if (!value) {
      std::fprintf(stderr, "plebisco-host: %s needs a value\n%s", argv[i], usage);
      return 2;
    }
    ++i;
    if (arg == "--port" && parse_number(value, 0, 65535, number)) {
      options.port = static_cast<int>(number);
    } else if (arg == "--max" && parse_number(value, 1, node_limit, number)) {
      options.max_nodes = static_cast<int>(number);
    } else if (arg == "--security" && parse_number(value, 0, 65535, number)) {
      options.security = number;
    } else if (arg == "--name-timeout" && parse_number(value, 1, 86400, number)) {
      options.name_timeout = std::chrono::seconds(number);
    } else if (arg == "--door") {
      options.door = value;
    } else if (arg == "--nodes") {
      options.nodes = value;
    } else if (arg == "--data") {
      options.data = value;
    } else if (arg == "--charset" &&
               platform::charset_from_name(value) == platform::LineCharset::utf8) {
      options.utf8 = true;
    } else if (arg == "--charset" && std::string_view(value) == "cp437") {
      options.utf8 = false;
    } else {
      std::fprintf(stderr, "plebisco-host: bad option %s %s\n%s", argv[i - 1], value, usage);
      return 2;
    }
  }
  if (options.port < 0) {
    std::fprintf(stderr, "plebisco-host: --port is required\n%s", usage);
    return 2;
  }
  if (options.door.empty()) options.door = default_door();
  const std::string door = absolute_path(options.door);
  if (door.empty() || ::access(door.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "plebisco-host: no door program at %s\n", options.door.c_str());
    return 2;
  }
  options.door = door;
  const std::string data = absolute_path(options.data);
  if (data.empty()) {
    std::fprintf(stderr, "plebisco-host: no data directory %s\n", options.data.c_str());
    return 2;
  }
  options.data = data;
  ::mkdir(options.nodes.c_str(), 0755);
  const std::string nodes = absolute_path(options.nodes);
  if (nodes.empty()) {
    std::fprintf(stderr, "plebisco-host: cannot make the node directory %s\n",
                 options.nodes.c_str());
    return 2;
  }
  options.nodes = nodes;
  return 0;
}

// The published DOOR.SYS lines, CR LF ended, for a caller on node `node`.
std::string door_sys_text(const Options& options, int node, const std::string& name) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char date[16];
  char clock[8];
  std::strftime(date, sizeof date, "%m/%d/%y", &local);
  std::strftime(clock, sizeof clock, "%H:%M", &local);
  const std::string n = std::to_string(node);
  const std::string dir = options.data + "/";
  const char* const lines[] = {
      "COM1:", "38400", "8", n.c_str(), "38400",            // 1-5 port, baud, bits, node, DTE
      "Y", "Y", "Y", "Y",                                 // 6-9 screen, printer, bell, alarm
      name.c_str(), "Loopback",                           // 10-11 name, calling from
      "000 0000000", "000 0000000", "-",                  // 12-14 phones, password
      nullptr,                                            // 15 security (below)
      "1", date, "3600", "60", "GR", "25", "N",           // 16-22 times on .. expert mode
      "1", "1", "12/31/99", "0", "Z",                     // 23-27 conferences .. protocol
      "0", "0", "0", "9999", "01/01/70",                  // 28-32 uploads .. birth date
      dir.c_str(), dir.c_str(), "Sysop", name.c_str(),   // 33-36 directories, sysop, alias
      "00:00", "Y", "N", "Y", "7", "0", date,             // 37-43 event .. last new-files scan
      clock, clock, "32767", "0", "0", "0",               // 44-49 times, files, KB
      "Called through plebisco-host", "0", "0",           // 50-52 comment, doors, messages
  };
  static_assert(std::size(lines) == 52);
  const std::string security = std::to_string(options.security);
  std::string out;
  for (const char* line : lines) {
    out += line ? line : security.c_str();
    out += "\r\n";
  }
  return out;
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Starts the door for the connection on a fresh pseudo-terminal; false when it cannot.
bool start_door(const Options& options, Connection& c) {
  const std::string node_dir = options.nodes + "/node" + std::to_string(c.node);
  ::mkdir(node_dir.c_str(), 0755);
  const std::string drop_file = node_dir + "/DOOR.SYS";
  if (!write_file(drop_file, door_sys_text(options, c.node, c.name))) {
    log_line("node %d: cannot write %s: %s", c.node, drop_file.c_str(), std::strerror(errno));
    return false;
  }

  Descriptor master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  char slave_name[128];
  if (!master.valid() || ::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0 ||
      ::ptsname_r(master.get(), slave_name, sizeof slave_name) != 0) {
    log_line("node %d: no pseudo-terminal: %s", c.node, std::strerror(errno));
    return false;
  }
  Descriptor slave(::open(slave_name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  termios mode{};
  if (!slave.valid() || ::tcgetattr(slave.get(), &mode) != 0) {
    log_line("node %d: cannot open %s: %s", c.node, slave_name, std::strerror(errno));
    return false;
  }
  // A raw line: the door's bytes reach the caller as they are, and the caller's as typed.
  ::cfmakeraw(&mode);
  ::tcsetattr(slave.get(), TCSANOW, &mode);
  ::ioctl(slave.get(), TIOCSWINSZ, &c.window);

  const std::string task = std::to_string(c.node);
  const pid_t pid = ::fork();
  if (pid < 0) {
    log_line("node %d: cannot fork: %s", c.node, std::strerror(errno));
    return false;
  }
  if (pid == 0) {
    ::setsid();
    ::ioctl(slave.get(), TIOCSCTTY, 0);
    ::dup2(slave.get(), STDIN_FILENO);
    ::dup2(slave.get(), STDOUT_FILENO);
    // The host ignores SIGPIPE and catches the rest; the door starts with the defaults.
    for (const int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) ::signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::setenv("DOOR_LINK", "stdio", 1);
    ::setenv("TASK", task.c_str(), 1);
    if (options.utf8)
      ::setenv("DOOR_CHARSET", "utf8", 1);
    else
      ::unsetenv("DOOR_CHARSET");
    if (::chdir(options.data.c_str()) == 0) {
      char* const argv[] = {const_cast<char*>(options.door.c_str()),
                            const_cast<char*>(drop_file.c_str()), nullptr};
      ::execv(options.door.c_str(), argv);
    }
    const char failed[] = "\r\nThe door could not be started.\r\n";
    [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, failed, sizeof failed - 1);
    ::_exit(127);
  }
  set_nonblocking(master.get());
  c.master = std::move(master);
  c.child = pid;
  c.phase = Phase::in_door;
  log_line("node %d: %s starts the door (pid %d)", c.node, printable_name(c.name).c_str(),
           static_cast<int>(pid));
  return true;
}

enum class Gone {
  hung_up,      // the client closed the connection, or it failed
  not_reading,  // the client let its queue fill
};

// The caller's side has gone (or is sent away): the door hears it as a hang-up.
void client_gone(Connection& c, Gone why) {
  if (why == Gone::not_reading)
    log_line("node %d: the caller takes no output (%zu bytes queued), disconnected", c.node,
             c.to_client.size());
  c.socket.reset();
  c.to_client.clear();
  if (c.phase == Phase::in_door) {
    if (why == Gone::hung_up) log_line("node %d: the caller hung up", c.node);
    if (c.child > 0) ::kill(-c.child, SIGHUP);  // none once the door has been reaped
    c.master.reset();
  } else if (c.phase == Phase::naming) {
    if (why == Gone::hung_up) log_line("node %d: the caller left before the door", c.node);
    c = Connection{};
  }
}

// Queues wire bytes for the client, whatever they are: all of them count against the one
// limit. A client whose queue would overflow is disconnected; false when it was (or had gone).
bool queue_for_client(Connection& c, std::string_view wire) {
  if (!c.socket.valid()) return false;
  if (c.to_client.size() + wire.size() > to_client_limit) {
    client_gone(c, Gone::not_reading);
    return false;
  }
  c.to_client.append(wire);
  return true;
}

// Bytes for the client, as telnet data (every 0xFF doubled).
bool send_to_client(Connection& c, std::string_view bytes) {
  std::string wire;
  c.telnet.send(bytes.data(), bytes.size(), wire);
  return queue_for_client(c, wire);
}

void begin_ending(Connection& c) {
  c.phase = Phase::ending;
  c.linger_until = Clock::now() + linger_time;
}

// One key of the caller's name, as a code page 437 byte.
void name_key(const Options& options, Connection& c, unsigned char key) {
  const auto echo = [&](unsigned char byte) {
    if (options.utf8)
      send_to_client(c, platform::CharsetFilter::encoded(byte));
    else
      send_to_client(c, std::string_view(reinterpret_cast<const char*>(&byte), 1));
  };
  if (key == '\r') {
    while (!c.name.empty() && c.name.back() == ' ') c.name.pop_back();
    if (c.name.empty()) c.name = "Guest " + std::to_string(c.node);
    if (!send_to_client(c, "\r\n")) return;
    if (!start_door(options, c)) {
      if (send_to_client(c, "Sorry, the door cannot be started now.\r\n")) begin_ending(c);
    }
  } else if (key == '\b' || key == 0x7F) {
    if (!c.name.empty()) {
      c.name.pop_back();
      send_to_client(c, "\b \b");
    }
  } else if (key >= 0x20 && !(key == ' ' && c.name.empty()) && c.name.size() < name_capacity) {
    c.name.push_back(static_cast<char>(key));
    echo(key);
  }
}

void read_client(const Options& options, Connection& c) {
  char buffer[4096];
  const ssize_t n = ::recv(c.socket.get(), buffer, sizeof buffer, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    client_gone(c, Gone::hung_up);
    return;
  }
  std::string data;
  std::string replies;
  c.telnet.receive(buffer, static_cast<std::size_t>(n), data, replies);
  if (!queue_for_client(c, replies)) return;
  platform::TelnetWindowSize size;
  if (c.telnet.take_window_size(size) && size.columns && size.rows) {
    c.window.ws_col = size.columns;
    c.window.ws_row = size.rows;
    if (c.master.valid()) ::ioctl(c.master.get(), TIOCSWINSZ, &c.window);
  }
  std::size_t i = 0;
  for (; i < data.size() && c.phase == Phase::naming; ++i) {
    std::string keys;
    if (options.utf8)
      c.charset.decode(&data[i], 1, keys);
    else
      keys.assign(1, data[i]);
    for (const char k : keys)
      if (c.phase == Phase::naming) name_key(options, c, static_cast<unsigned char>(k));
  }
  // What the caller typed ahead of the door goes to the door.
  if (c.phase == Phase::in_door && c.socket.valid()) c.to_door.append(data, i, std::string::npos);
}

void write_client(Connection& c) {
  const ssize_t n = ::send(c.socket.get(), c.to_client.data(), c.to_client.size(), MSG_NOSIGNAL);
  if (n > 0) {
    c.to_client.erase(0, static_cast<std::size_t>(n));
  } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
    client_gone(c, Gone::hung_up);
  }
}

// Reads the door's output; false once the pseudo-terminal has no writer left (the door ended).
bool read_door(Connection& c) {
  char buffer[4096];
  const ssize_t n = ::read(c.master.get(), buffer, sizeof buffer);
  if (n > 0) {
    if (c.socket.valid()) send_to_client(c, std::string_view(buffer, static_cast<std::size_t>(n)));
    return true;
  }
  return n < 0 && (errno == EAGAIN || errno == EINTR);
}

void write_door(Connection& c) {
  const ssize_t n = ::write(c.master.get(), c.to_door.data(), c.to_door.size());
  if (n > 0) c.to_door.erase(0, static_cast<std::size_t>(n));
}

void reap_children(std::array<Connection, node_limit>& nodes) {
  for (;;) {
    int status = 0;
    const pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid <= 0) return;
    for (Connection& c : nodes) {
      if (c.child != pid || c.phase != Phase::in_door) continue;
      if (WIFEXITED(status))
        log_line("node %d: the door ended with errorlevel %d", c.node, WEXITSTATUS(status));
      else
        log_line("node %d: the door ended by signal %d", c.node, WTERMSIG(status));
      c.child = -1;
      // Whatever the door wrote last is still in the pseudo-terminal.
      if (c.master.valid()) {
        for (int reads = 0; reads < 64 && c.socket.valid(); ++reads) {
          char buffer[4096];
          const ssize_t n = ::read(c.master.get(), buffer, sizeof buffer);
          if (n <= 0) break;
          send_to_client(c, std::string_view(buffer, static_cast<std::size_t>(n)));
        }
        c.master.reset();
      }
      if (c.socket.valid())
        begin_ending(c);
      else
        c = Connection{};
    }
  }
}

Descriptor listen_on_loopback(int port, int& bound_port) {
  Descriptor s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s.valid()) return s;
  const int yes = 1;
  ::setsockopt(s.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(s.get(), 16) != 0 ||
      ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return Descriptor();
  }
  bound_port = ntohs(address.sin_port);
  return s;
}

void accept_caller(const Options& options, int listener,
                   std::array<Connection, node_limit>& nodes) {
  Descriptor s(::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
  if (!s.valid()) return;
  const int yes = 1;
  ::setsockopt(s.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  for (int i = 0; i < options.max_nodes; ++i) {
    Connection& c = nodes[static_cast<std::size_t>(i)];
    if (c.phase != Phase::free) continue;
    c = Connection{};
    c.phase = Phase::naming;
    c.node = i + 1;
    c.socket = std::move(s);
    c.name_until = Clock::now() + options.name_timeout;
    c.to_client = c.telnet.greeting();
    const std::string n = std::to_string(c.node);
    send_to_client(c, "\r\nPlebisco host, node " + n + ".\r\nYour name (Enter alone: Guest " + n +
                          "): ");
    log_line("node %d: a caller connected", c.node);
    return;
  }
  const char busy[] = "\r\nAll nodes are busy. Please call again later.\r\n";
  [[maybe_unused]] const ssize_t n = ::send(s.get(), busy, sizeof busy - 1, MSG_NOSIGNAL);
  log_line("a caller was turned away: all %d nodes are busy", options.max_nodes);
}

void install_signals() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  ::sigaction(SIGCHLD, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);  // the host outlives the terminal that started it
}

void drain(int fd) {
  char buffer[64];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

int wait_ms(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
}

// Ends every door: SIGHUP first, as a hang-up, and SIGKILL for those that outstay the grace.
void end_all(std::array<Connection, node_limit>& nodes, int signal_fd) {
  for (Connection& c : nodes) {
    c.socket.reset();
    c.master.reset();
    if (c.phase == Phase::in_door) ::kill(-c.child, SIGHUP);
  }
  const Clock::time_point until = Clock::now() + shutdown_grace;
  for (;;) {
    reap_children(nodes);
    bool running = false;
    for (const Connection& c : nodes) running = running || c.phase == Phase::in_door;
    if (!running) return;
    if (Clock::now() >= until) break;
    pollfd wake{signal_fd, POLLIN, 0};
    if (::poll(&wake, 1, wait_ms(until)) > 0) drain(signal_fd);
  }
  for (Connection& c : nodes) {
    if (c.phase != Phase::in_door) continue;
    ::kill(-c.child, SIGKILL);
    ::waitpid(c.child, nullptr, 0);
    log_line("node %d: the door did not end on SIGHUP and was killed", c.node);
    c = Connection{};
  }
}

int run(const Options& options) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::perror("plebisco-host: pipe");
    return 1;
  }
  const Descriptor signal_read(pipe_fds[0]);
  const Descriptor signal_write(pipe_fds[1]);
  signal_pipe_write = signal_write.get();
  install_signals();

  int port = 0;
  const Descriptor listener = listen_on_loopback(options.port, port);
  if (!listener.valid()) {
    std::fprintf(stderr, "plebisco-host: cannot listen on 127.0.0.1:%d: %s\n", options.port,
                 std::strerror(errno));
    return 1;
  }
  log_line("listening on 127.0.0.1:%d (door %s, nodes in %s, data in %s)", port,
           options.door.c_str(), options.nodes.c_str(), options.data.c_str());

  static std::array<Connection, node_limit> nodes;
  std::vector<pollfd> fds;
  // Which connection and which of its descriptors each pollfd stands for.
  struct Slot {
    Connection* connection;
    bool is_master;
  };
  std::vector<Slot> slots;

  while (!stop_requested) {
    fds.clear();
    slots.clear();
    fds.push_back({signal_read.get(), POLLIN, 0});
    fds.push_back({listener.get(), POLLIN, 0});
    Clock::time_point deadline = Clock::time_point::max();
    for (Connection& c : nodes) {
      if (c.phase == Phase::free) continue;
      if (c.socket.valid()) {
        short events = 0;
        if (c.phase != Phase::ending && c.to_door.size() < to_door_limit) events |= POLLIN;
        if (!c.to_client.empty()) events |= POLLOUT;
        fds.push_back({c.socket.get(), events, 0});
        slots.push_back({&c, false});
      }
      if (c.master.valid()) {
        // The door's output is read as it comes; a client that does not take it is sent away
        // once its queue is full, rather than holding the door (and the node) for ever.
        short events = POLLIN;
        if (!c.to_door.empty()) events |= POLLOUT;
        fds.push_back({c.master.get(), events, 0});
        slots.push_back({&c, true});
      }
      if (c.phase == Phase::ending && c.linger_until < deadline) deadline = c.linger_until;
      if (c.phase == Phase::naming && c.name_until < deadline) deadline = c.name_until;
    }
    const int timeout = deadline == Clock::time_point::max() ? -1 : wait_ms(deadline);
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      std::perror("plebisco-host: poll");
      break;
    }
    if (fds[0].revents) {
      drain(signal_read.get());
      reap_children(nodes);
    }
    if (fds[1].revents & POLLIN) accept_caller(options, listener.get(), nodes);
    for (std::size_t i = 0; i < slots.size(); ++i) {
      Connection& c = *slots[i].connection;
      const short revents = fds[i + 2].revents;
      if (!revents || c.phase == Phase::free) continue;
      if (slots[i].is_master) {
        if (!c.master.valid() || fds[i + 2].fd != c.master.get()) continue;
        if (revents & POLLOUT) write_door(c);
        if ((revents & (POLLIN | POLLHUP | POLLERR)) && !read_door(c)) c.master.reset();
      } else {
        if (!c.socket.valid() || fds[i + 2].fd != c.socket.get()) continue;
        if (revents & POLLOUT) write_client(c);
        if (c.socket.valid() && (revents & (POLLIN | POLLHUP | POLLERR)))
          read_client(options, c);
      }
    }
    const Clock::time_point now = Clock::now();
    for (Connection& c : nodes) {
      if (c.phase == Phase::naming && now >= c.name_until) {
        log_line("node %d: no name within %lld s, disconnected", c.node,
                 static_cast<long long>(options.name_timeout.count()));
        if (send_to_client(c, "\r\nNo name given in time. Goodbye.\r\n")) begin_ending(c);
      }
      if (c.phase == Phase::ending && (c.to_client.empty() || now >= c.linger_until)) {
        log_line("node %d: the line is free", c.node);
        c = Connection{};
      }
    }
  }
  log_line("stopping");
  end_all(nodes, signal_read.get());
  signal_pipe_write = -1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  const int status = parse_options(argc, argv, options);
  if (status != 0) return status < 0 ? 0 : status;
  return run(options);
}
