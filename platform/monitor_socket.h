// The node's monitor socket: a running door offers its local screen and keyboard on a
// Unix-domain socket NODE<n> in a run folder beside the data files, for `plebisco monitor`
// and `plebisco nodes`. The folder is the door account's alone (0700, created so, tightened
// when found looser, refused when it belongs to another account or is a link), the socket
// 0600, and each connection's peer must be the door's own account or root. Everything is
// non-blocking: the listener and the connections are more descriptors in the wait's one
// poll(); a monitor that stops reading is dropped, never waited for.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

inline constexpr std::size_t monitor_connection_limit = 8;

// The door's side.
enum class MonitorOffer {
  offered,
  folder_refused,  // the run folder is a link, not a folder, or another account's
  node_taken,      // a live door already answers on this node's socket
  failed,          // the folder or the socket could not be made
};

struct MonitorHooks {
  // A key from a monitor: true when it went to the door, false with a notice for the sysop.
  bool (*take_key)(std::uint16_t code, std::string& notice) = nullptr;
  // The node's description for a query ("key=value" lines).
  void (*describe)(std::string& info) = nullptr;
};

// Offers the console on `folder`/NODE<node>, replacing a stale socket of a door that was
// killed. A previous offer of this process is withdrawn first.
MonitorOffer monitor_offer(const char* folder, unsigned node, const MonitorHooks& hooks);
// Sends what the monitors have not yet got (without waiting), closes every connection and
// removes the socket when it is still this door's.
void monitor_withdraw();
bool monitor_offered();
std::size_t monitor_watchers();  // connections that watch the screen

// For the wait's poll(): the listener and the connections (POLLOUT where bytes wait). Returns
// how many entries were filled, at most `room`.
std::size_t monitor_poll_fds(pollfd* fds, std::size_t room);
// After the poll(): accepts, reads keys and queries, sends; never blocks.
void monitor_after_poll(const pollfd* fds, std::size_t count);
// Queues the console's changes for every watching monitor and sends what it can. Costs
// nothing while no monitor watches or nothing changed.
void monitor_present();

// The monitor's side.
enum class MonitorConnect { connected, not_online, not_permitted, failed };

// A connection to a node's socket, closed with the object.
class MonitorConnection {
 public:
  MonitorConnection() = default;
  MonitorConnection(MonitorConnection&& other) noexcept;
  MonitorConnection& operator=(MonitorConnection&& other) noexcept;
  MonitorConnection(const MonitorConnection&) = delete;
  MonitorConnection& operator=(const MonitorConnection&) = delete;
  ~MonitorConnection();

  int fd() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  void close();
  // Sends every byte (a few at a time: keys); false when the door has gone.
  bool send(const std::string& bytes);
  // Reads what is there: the number of bytes, 0 at the end of the stream, -1 when nothing
  // waits (or on an error, with `ended` set).
  long receive(char* buffer, std::size_t size, bool& ended);

 private:
  friend MonitorConnect monitor_connect(const char*, unsigned, MonitorConnection&);
  int fd_ = -1;
};

MonitorConnect monitor_connect(const char* folder, unsigned node, MonitorConnection& connection);
// The nodes whose socket is in the folder (online or stale), in order. False when the folder
// exists but may not be read (`permitted` then false); a missing folder is no node at all.
bool monitor_socket_nodes(const char* folder, std::vector<unsigned>& nodes, bool& permitted);
// Asks the node for its description.
enum class MonitorQuery {
  answered,
  not_online,  // nothing listens (a stale socket) or the socket may not be reached
  no_answer,   // connected, but no description within `timeout_ms` (a door busy in a shell)
};
MonitorQuery monitor_query(const char* folder, unsigned node, std::string& info, int timeout_ms);

// What woke the monitor's wait.
struct MonitorWake {
  bool connection = false;  // bytes or the end of the stream
  bool keyboard = false;
  bool resized = false;
  bool terminated = false;  // a hang-up or termination signal (termination_requested())
};

// Reports terminal size changes (SIGWINCH) as a descriptor while it lives.
class ResizeWatch {
 public:
  ResizeWatch();
  ~ResizeWatch();
  ResizeWatch(const ResizeWatch&) = delete;
  ResizeWatch& operator=(const ResizeWatch&) = delete;
  int fd() const { return fd_; }
  void drain();

 private:
  int fd_ = -1;
};

// Blocks until the connection, the keyboard (fd, -1 for none), the resize watch or the signal
// pipe has something, or `timeout_ms` (-1: no limit) passes.
MonitorWake monitor_wait(const MonitorConnection& connection, int keyboard_fd,
                         const ResizeWatch& resize, int timeout_ms);
// The terminal's size in rows and columns; false when `fd` is not a terminal.
bool terminal_size(int fd, int& rows, int& columns);
// Puts the terminal's colours and cursor back on every way out (also from a signal).
void terminal_reset_on_exit(int fd);
// Writes bytes to a terminal (the monitor's notices and messages), waiting as needed.
void terminal_write(int fd, const std::string& bytes);

}  // namespace platform
