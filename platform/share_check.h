// What `plebisco doctor` asks of the operating system about a data folder: the file system it
// lies on (statfs and the mount table), a child process to try a lock from, the accounts and
// permission bits, and the small files of the handshake between two doctors on two machines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class FileSystemKind {
  local,    // a disk or memory file system of this machine
  nfs,      // NFS: locks through the server (NFSv4) or lockd (v2, v3)
  gluster,  // GlusterFS through FUSE
  smb,      // SMB/CIFS
  network,  // another network or cluster file system
  fuse,     // another FUSE file system
  unknown,
};

struct FileSystemInfo {
  FileSystemKind kind = FileSystemKind::unknown;
  std::uint64_t magic = 0;  // statfs f_type
  std::string type;         // the mount table's type ("ext4", "nfs4", "fuse.glusterfs")
  std::string source;       // what is mounted there
  std::string mount_point;
  std::string options;      // the mount's options and the file system's own, comma-separated
};

// What a GlusterFS client shows of itself under <mount point>/.meta: its command line (the
// mount's options) and the translators of its active graph, with the options of its protocol
// clients. False where the mount shows none of it.
struct GlusterClientView {
  std::string command_line;
  std::vector<std::string> translators;  // "plebisco-write-behind", ...
  std::string strict_locks;              // "on", "off" or empty when not shown
};
bool gluster_client_view(const std::string& mount_point, GlusterClientView& view);

// The file system that holds `directory`; false when statfs fails.
bool file_system_of(const char* directory, FileSystemInfo& info);
const char* file_system_kind_name(FileSystemKind kind);

// Runs `body(context)` in a child process (forked, so it shares nothing with this one but what
// the file system shares) and returns its result 0 to 125; -1 when the child could not be run
// or did not end normally.
int run_in_child(int (*body)(void*), void* context);

struct Account {
  unsigned uid = 0;
  unsigned gid = 0;
};
Account this_account();

struct FileFacts {
  bool exists = false;
  bool is_directory = false;
  unsigned uid = 0;
  unsigned gid = 0;
  unsigned mode = 0;  // permission bits
};
FileFacts facts_of(const char* path);
// Whether this process may read (and write, and for a folder search) `path`, as the kernel
// decides with its effective ids and groups.
bool this_account_may(const char* path, bool write, bool search = false);
// The same decided from the permission bits for another account (by its uid and primary group
// only; a root account passes where any bit would let someone in).
bool account_may(const FileFacts& facts, Account who, bool write, bool search = false);

std::string host_name();
long process_id();

// Small files of the handshake, each written whole and read whole.
// Creates `path` with `text` only where no file is; false when one is there (or on error,
// with `exists` telling which).
bool create_new_file(const char* path, std::string_view text, bool& exists);
bool replace_file_text(const char* path, std::string_view text);  // false on any error
bool read_file_text(const char* path, std::string& text);          // false when absent
// Seconds since the file was last changed; -1 when it is not there.
std::int64_t file_age_seconds(const char* path);
void remove_file(const char* path);
// Lets every account read and write the file (mode 0666), whatever the umask made of it.
void allow_every_account(const char* path);

}  // namespace platform
