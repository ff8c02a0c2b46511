// The Linux side of the data-folder checks: statfs and /proc/self/mountinfo, fork for a second
// process, permission bits, and whole small files.
#include "platform/share_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace platform {

namespace {

// statfs magic numbers of the file systems the doctor names (linux/magic.h).
constexpr std::uint64_t nfs_magic = 0x6969;
constexpr std::uint64_t smb2_magic = 0xFE534D42;
constexpr std::uint64_t cifs_magic = 0xFF534D42;
constexpr std::uint64_t smb_magic = 0x517B;
constexpr std::uint64_t fuse_magic = 0x65735546;
constexpr std::uint64_t ceph_magic = 0x00C36400;
constexpr std::uint64_t afs_magic = 0x6B414653;
constexpr std::uint64_t v9fs_magic = 0x01021997;

// Mount table text escapes blanks as \040 and so on.
std::string unescape(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Three characters must follow the backslash. "/mnt/my\040disk" becomes "/mnt/my disk", as
    // octal 040 is 32, a blank; a backslash without a number after it is copied as it stands.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string octal = field.substr(i + 1, 3);
      char* end = nullptr;
      const long value = std::strtol(octal.c_str(), &end, 8);
      if (end && *end == '\0') {
        out += static_cast<char>(value);
        // With the loop's own step this passes all four characters of the escape.
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// The character after the prefix must be a slash or the end, so "/mnt/data2" is not inside
// "/mnt/data". The root is handled apart because its slash is already part of the prefix.
bool inside(const std::string& path, const std::string& mount_point) {
  if (mount_point == "/") return true;
  return path.compare(0, mount_point.size(), mount_point) == 0 &&
         (path.size() == mount_point.size() || path[mount_point.size()] == '/');
}

// The mount table's entry for the longest mount point that holds `path`.
void fill_from_mount_table(const std::string& path, FileSystemInfo& info) {
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  std::size_t best = 0;
  while (std::getline(table, line)) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::istringstream in(line);
    std::string id, parent, device, root, mount_point, options;
    in >> id >> parent >> device >> root >> mount_point >> options;
    std::string word;
    // The number of optional fields varies from line to line, so words are skipped up to the lone
    // "-".
    while (in >> word && word != "-") {
    }
    std::string type, source, super_options;
    in >> type >> source >> super_options;
    // Unescaped before the comparison, since `path` holds real blanks.
    mount_point = unescape(mount_point);
    // An equal length is let through, so of two mounts on the same point the later line of the
    // table wins.
    if (!inside(path, mount_point) || mount_point.size() < best) continue;
    best = mount_point.size();
    info.mount_point = mount_point;
    info.type = type;
    info.source = unescape(source);
    info.options = options + (super_options.empty() ? "" : "," + super_options);
  }
}

// The order matters: the GlusterFS, Ceph and sshfs types that run over FUSE must be recognised
// before the general FUSE test, which would take them too. The prefix test on "nfs" also covers
// "nfs4".
FileSystemKind kind_of(std::uint64_t magic, const std::string& type) {
  if (type.rfind("nfs", 0) == 0 || magic == nfs_magic) return FileSystemKind::nfs;
  if (type == "fuse.glusterfs" || type == "glusterfs") return FileSystemKind::gluster;
  if (type == "cifs" || type == "smb3" || type == "smbfs" || magic == smb2_magic ||
      magic == cifs_magic || magic == smb_magic)
    return FileSystemKind::smb;
  if (type == "ceph" || type == "fuse.ceph-fuse" || type == "afs" || type == "9p" ||
      type == "ocfs2" || type == "gfs2" || type == "lustre" || type == "fuse.sshfs" ||
      magic == ceph_magic || magic == afs_magic || magic == v9fs_magic)
    return FileSystemKind::network;
  if (type.rfind("fuse", 0) == 0 || magic == fuse_magic) return FileSystemKind::fuse;
  // Reached when the mount table gave no type and the magic number matched nothing above.
  if (type.empty()) return FileSystemKind::unknown;
  return FileSystemKind::local;
}

// write may take only part of the text, so it goes on from `done`. A result of 0 counts as
// failure, or the loop might never end.
bool write_all(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The first class that fits decides alone, as in the kernel: with mode 0077 the owner gets 0,
// although everyone else gets 7.
unsigned permission_bits(const FileFacts& facts, Account who) {
  if (who.uid == facts.uid) return (facts.mode >> 6) & 7;
  if (who.gid == facts.gid) return (facts.mode >> 3) & 7;
  return facts.mode & 7;
}

}  // namespace

bool gluster_client_view(const std::string& mount_point, GlusterClientView& view) {
  view = GlusterClientView{};
  const std::string meta = mount_point + "/.meta";
  std::string text;
  if (read_file_text((meta + "/cmdline").c_str(), text)) {
    // { "Cmdlinestr": "..." }
    const std::size_t key = text.find("\"Cmdlinestr\"");
    const std::size_t open = key == std::string::npos ? key : text.find('"', text.find(':', key));
    const std::size_t close = open == std::string::npos ? open : text.find('"', open + 1);
    if (close != std::string::npos) view.command_line = text.substr(open + 1, close - open - 1);
  }
  const std::string graph = meta + "/graphs/active";
  if (DIR* dir = ::opendir(graph.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      view.translators.push_back(name);
      const std::string strict = graph + "/" + name + "/options/strict-locks";
      if (name.find("-client-") != std::string::npos && read_file_text(strict.c_str(), text)) {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        // "on" is stored only while nothing is kept, and another value replaces what is there: on,
        // off, on ends as off, so one client that differs shows in the result.
        if (view.strict_locks.empty() || text != "on") view.strict_locks = text;
      }
    }
    ::closedir(dir);
  }
  return !view.command_line.empty() || !view.translators.empty();
}

bool file_system_of(const char* directory, FileSystemInfo& info) {
  info = FileSystemInfo{};
  struct statfs fs {};
  if (::statfs(directory, &fs) != 0) return false;
  // Narrowed to 32 bits first: where f_type is signed, 0xFE534D42 would otherwise be widened with
  // leading ones and miss smb2_magic.
  info.magic = static_cast<std::uint64_t>(static_cast<std::uint32_t>(fs.f_type));
  char resolved[PATH_MAX];
  // The mount table lists absolute paths, so a relative path or one through a link has to be
  // resolved before it is matched.
  const std::string path = ::realpath(directory, resolved) ? resolved : directory;
  fill_from_mount_table(path, info);
  // Needs the type that the mount table lookup has just filled in.
  info.kind = kind_of(info.magic, info.type);
  return true;
}

const char* file_system_kind_name(FileSystemKind kind) {
  switch (kind) {
    case FileSystemKind::local: return "a local file system";
    case FileSystemKind::nfs: return "NFS";
    case FileSystemKind::gluster: return "GlusterFS";
    case FileSystemKind::smb: return "SMB/CIFS";
    case FileSystemKind::network: return "a network file system";
    case FileSystemKind::fuse: return "a FUSE file system";
    case FileSystemKind::unknown: break;
  }
  return "an unknown file system";
}

int run_in_child(int (*body)(void*), void* context) {
  // Text still in the buffers would be copied into the child and could be printed twice.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    // The child leaves by _exit, so exit handlers inherited from the parent do not run in it.
    // Results outside 0 to 125 arrive as 125, so -1 from `body` is not confused with the -1 below.
    const int result = body(context);
    ::_exit(result < 0 || result > 125 ? 125 : result);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal gives -1, the same as a failed fork.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The effective ids, which the kernel uses for file access. Supplementary groups are not part of
// it.
Account this_account() {
  return Account{static_cast<unsigned>(::geteuid()), static_cast<unsigned>(::getegid())};
}

FileFacts facts_of(const char* path) {
  FileFacts facts;
  struct stat st {};
  // Follows links, so the facts are those of the target; when it fails, the default facts go back.
  if (::stat(path, &st) != 0) return facts;
  facts.exists = true;
  facts.is_directory = S_ISDIR(st.st_mode);
  facts.uid = static_cast<unsigned>(st.st_uid);
  facts.gid = static_cast<unsigned>(st.st_gid);
  // Drops the file type bits: 0100644 becomes 0644.
  facts.mode = static_cast<unsigned>(st.st_mode & 07777);
  return facts;
}

// Asks the kernel with the effective ids, so it sees more than the mode bits, such as a read-only
// mount. Reading is asked for in every case.
bool this_account_may(const char* path, bool write, bool search) {
  const int how = R_OK | (write ? W_OK : 0) | (search ? X_OK : 0);
  return ::faccessat(AT_FDCWD, path, how, AT_EACCESS) == 0;
}

// Works from the bits alone, so it can answer for an account other than the running one. With mode
// 0750 a group member has 5; reading and writing want 6, and 5 & 6 is 4, so the answer is no.
bool account_may(const FileFacts& facts, Account who, bool write, bool search) {
  const unsigned wanted = 4u | (write ? 2u : 0u) | (search ? 1u : 0u);
  if (who.uid == 0) {
    // Root reads and writes regardless of the bits, but searches only where some x bit is set.
    return !search || (facts.mode & 0111) != 0;
  }
  return (permission_bits(facts, who) & wanted) == wanted;
}

std::string host_name() {
  char name[256] = {};
  // The last byte is held back and stays zero, so a name cut short still ends properly.
  if (::gethostname(name, sizeof name - 1) != 0) return "unknown";
  return name;
}

long process_id() { return static_cast<long>(::getpid()); }

bool create_new_file(const char* path, std::string_view text, bool& exists) {
  exists = false;
  // O_EXCL makes the test and the creation one step: of two processes trying at once, only one
  // succeeds, and the other gets `exists`.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    exists = errno == EEXIST;
    return false;
  }
  const bool written = write_all(fd, text);
  // close comes first so that it runs even after a failed write; network file systems may report a
  // write error only there.
  return ::close(fd) == 0 && written;
}

bool replace_file_text(const char* path, std::string_view text) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return false;
  // An existing file is emptied and rewritten in place, so it keeps its inode, owner and
  // permission bits.
  bool ok = ::ftruncate(fd, 0) == 0 && write_all(fd, text);
  ok = ::close(fd) == 0 && ok;
  return ok;
}

// Reads to the end without relying on a reported size. A symbolic link as the last component is
// refused.
bool read_file_text(const char* path, std::string& text) {
  text.clear();
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  char buffer[512];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

std::int64_t file_age_seconds(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return -1;
  const std::int64_t now = static_cast<std::int64_t>(::time(nullptr));
  const std::int64_t changed = static_cast<std::int64_t>(st.st_mtime);
  // A modification time ahead of this clock, as a file server may give, counts as age 0, so -1
  // stands for a failed stat alone.
  return now > changed ? now - changed : 0;
}

void remove_file(const char* path) { ::unlink(path); }

// The 0666 given at creation is cut by the umask, to 0644 under 022 for example; chmod is not.
void allow_every_account(const char* path) { ::chmod(path, 0666); }

}  // namespace platform
