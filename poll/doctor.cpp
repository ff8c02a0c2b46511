// The data-folder doctor. Every check adds one line to the report: ok, warn (the door works,
// but something deserves a look) or fail (the door will go wrong here), each saying what was
// found and, for a failure, what to change.
//
// The handshake of two doctors (--peer): the first to create PLEBISCO.DR1 leads, the other
// answers in PLEBISCO.DR2; each rewrites its file whole at every step and reads the other's
// anew, so that the handshake itself needs no more of the share than the door does. Steps:
//   both     hello                      (host, pid, account)
//   leader   held1       takes the lock on PLEBISCO.DRT and writes pattern 1 under it
//   answerer tried1 R    tries the lock: R is y when it was refused
//   leader   released1   lets the lock go
//   answerer held2 R     takes the lock, reads pattern 1 (R: y when whole), writes pattern 2
//   leader   tried2 R    tries the lock
//   answerer released2   lets it go
//   leader   done RRRR   takes the lock, reads pattern 2, tells both verdicts of each side
//   answerer done
// A file of an earlier run older than the timeout is stale and removed.
#include "poll/doctor.h"

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string_view>

#include "platform/clock.h"
#include "platform/shared_file.h"
#include "platform/share_check.h"
#include "platform/wait.h"
#include "poll/compact.h"
#include "poll/data_files.h"

namespace {

constexpr std::size_t pattern_size = 4096;  // a whole page and more than one record
// The peer report spells this wait out as "within 5 s" in its texts, while check_locks computes
// its own from the constant, so a change here needs those texts changed too.
constexpr int hand_over_wait_ms = 5000;     // a lock let go must be had again within this
constexpr int poll_pause_ms = 20;
// The command line accepts 1 to 3600 in its place. The peer check also derives from the timeout
// when a leftover handshake file counts as stale: 60 gives 65 seconds.
constexpr int default_timeout_seconds = 60;

constexpr const char* usage_line = "usage: plebisco doctor [DIR] [--peer] [--timeout SECONDS]\n";

using Pattern = std::array<std::uint8_t, pattern_size>;

// Xorshift generator: the same seed gives the same 4096 bytes on every machine, so two doctors can
// compare file contents without sending them to each other.
Pattern pattern_of(std::uint64_t seed) {
  Pattern bytes{};
  // A state of zero would stay zero through every shift and fill the pattern with zeros, so the
  // lowest bit is forced on. Seeds 6 and 7 therefore give the same pattern.
  std::uint64_t x = seed | 1;
  for (std::uint8_t& b : bytes) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Takes bits 24 to 31 of the state. Seed 1 becomes 0x2001, 0x2041 and then 0x40822041 in the
    // first round, so its first byte is 0x40.
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}

std::string path_in(const std::string& directory, const char* name) {
  return directory + "/" + name;
}

// Declared apart from its definition to carry the attribute, which lets the compiler check the
// arguments against the format text as it does for printf.
std::string format(const char* text, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* text, ...) {
  // The result holds at most 511 characters; vsnprintf cuts what is longer and still ends it with
  // a zero. The handshake lines are built here too, so they must stay below that.
  char buffer[512];
  va_list args;
  va_start(args, text);
  std::vsnprintf(buffer, sizeof buffer, text, args);
  va_end(args);
  return buffer;
}

// There is no default case, so a compiler that warns about unhandled enumerators points here when
// FileError gains one. `other` leaves the switch for the general text at the end.
std::string error_name(platform::FileError error) {
  switch (error) {
    case platform::FileError::none: return "no error";
    case platform::FileError::access_denied: return "access denied";
    case platform::FileError::not_found: return "not found";
    case platform::FileError::symbolic_link: return "a symbolic link";
    case platform::FileError::other: break;
  }
  return "input/output error";
}

// Takes the exclusive lock of `path`, trying for up to `wait_ms` while it is held.
platform::SharedFile lock_within(const char* path, int wait_ms) {
  // A monotonic clock, so setting the machine's time during the wait neither shortens nor
  // stretches it.
  const std::int64_t give_up = platform::monotonic_ms() + wait_ms;
  for (;;) {
    platform::FileError error = platform::FileError::none;
    platform::OpenRefusal refusal;
    platform::SharedFile file =
        platform::open_shared_file(path, platform::SharedMode::read_write, error, &refusal);
    // Waiting helps only against a lock that somebody holds. A missing file, refused permissions
    // or another error comes back at once as an empty file, which callers must test before use.
    if (file || error != platform::FileError::access_denied || !refusal.held) return file;
    // Checked after the attempt, so the lock is tried at least once even with a wait of 0.
    if (platform::monotonic_ms() >= give_up) return file;
    platform::sleep_ms(poll_pause_ms);
  }
}

// Tries the lock without waiting: true when it was refused as held.
bool refused(const char* path) {
  platform::FileError error = platform::FileError::none;
  platform::OpenRefusal refusal;
  platform::SharedFile file =
      platform::open_shared_file(path, platform::SharedMode::read_write, error, &refusal);
  // False covers more than a granted lock: a missing file or refused permissions give it too. The
  // callers therefore make sure that the file exists and is held before they ask.
  return !file && error == platform::FileError::access_denied && refusal.held;
}

// A short read counts as a mismatch, so a file that another machine still sees as empty or half
// written fails like one with wrong bytes.
bool holds_pattern(const platform::SharedFile& file, const Pattern& expected) {
  Pattern got{};
  return file.read_at(0, got.data(), got.size()) == static_cast<std::int64_t>(got.size()) &&
         got == expected;
}

// ---- the checks on this machine ----

// GlusterFS: the client's own view of itself (its .meta folder) shows which caching
// translators it runs, the mount's options and whether a lost connection fails locked files.
void check_gluster(const platform::FileSystemInfo& fs, const std::string& what, DoctorReport& report) {
  platform::GlusterClientView view;
  // Without the client's view none of the later checks has anything to go by, so this ends in one
  // warning that lists the settings to look at by hand.
  if (!platform::gluster_client_view(fs.mount_point, view)) {
    report.add(Verdict::warn, "file system: " + what +
                                  "; its client shows nothing of its settings (.meta); the volume "
                                  "needs its caching translators off and the mounts "
                                  "direct-io-mode=enable with timeouts 0 (see README); run "
                                  "`plebisco doctor --peer` on two machines at once");
    return;
  }
  report.add(Verdict::ok, "file system: " + what + "; run `plebisco doctor --peer` on two machines at once");
  struct Cache {
    const char* translator;  // the graph's name ends in -<translator>
    const char* option;      // the volume option that turns it off
  };
  // Both names are kept because they do not always match: md-cache is switched off by
  // performance.stat-prefetch. The report names the option, since that is what the administrator
  // has to set.
  constexpr Cache caches[] = {
      {"write-behind", "performance.write-behind"}, {"quick-read", "performance.quick-read"},
      {"open-behind", "performance.open-behind"},   {"md-cache", "performance.stat-prefetch"},
      {"read-ahead", "performance.read-ahead"},     {"io-cache", "performance.io-cache"},
      {"readdir-ahead", "performance.readdir-ahead"}, {"nl-cache", "performance.nl-cache"},
  };
  std::string on;
  for (const Cache& cache : caches) {
    // The dash and the comparison at the very end of the name keep similar translators apart:
    // "gv0-readdir-ahead" does not end in "-read-ahead", while "gv0-md-cache" does end in
    // "-md-cache". Something must stand before the suffix, hence the strict size test.
    const std::string suffix = std::string("-") + cache.translator;
    for (const std::string& name : view.translators)
      if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        on += std::string(on.empty() ? "" : ", ") + cache.option;
  }
  if (on.empty())
    report.add(Verdict::ok, "GlusterFS: no caching translator in the client");
  else
    report.add(Verdict::fail, "GlusterFS: the client caches (" + on +
                                  "): another machine may read what was there before the last "
                                  "holder's write; `gluster volume set VOLUME OPTION off` for each");
  // Collects the expected options that the client's command line lacks. They are listed without
  // their two leading dashes and joined by bare commas, the form in which mount takes them after
  // -o.
  std::string missing;
  for (const char* option : {"--direct-io-mode=enable", "--attribute-timeout=0", "--entry-timeout=0",
                             "--negative-timeout=0"})
    if (view.command_line.find(option) == std::string::npos)
      missing += std::string(missing.empty() ? "" : ",") + (option + 2);
  // Has to come before the test of `missing`: an empty command line lacks all four options and
  // would otherwise be reported as a wrong mount, although nothing is known about it.
  if (view.command_line.empty())
    report.add(Verdict::warn, "GlusterFS: the mount's options are not shown");
  else if (missing.empty())
    report.add(Verdict::ok, "GlusterFS: mounted with direct I/O and no kernel caching of names and sizes");
  else
    report.add(Verdict::fail, "GlusterFS: mounted without " + missing +
                                  ": the kernel keeps names, sizes or pages another machine has changed");
  // Anything but "on" is a warning and not a failure, because it matters only once a client loses
  // its connection; an unknown value is shown as "not shown".
  if (view.strict_locks == "on")
    report.add(Verdict::ok, "GlusterFS: client.strict-locks on: a client cut off fails its locked files");
  else
    report.add(Verdict::warn, "GlusterFS: client.strict-locks is " +
                                  (view.strict_locks.empty() ? std::string("not shown") : view.strict_locks) +
                                  ": a client that was cut off may write on without the lock the "
                                  "server gave up; `gluster volume set VOLUME client.strict-locks on`");
}

void check_file_system(const std::string& directory, DoctorReport& report) {
  platform::FileSystemInfo fs;
  if (!platform::file_system_of(directory.c_str(), fs)) {
    report.add(Verdict::fail, "file system: cannot look at " + directory);
    return;
  }
  // Built once and put into every verdict below, so that the report shows what was recognised
  // whichever branch is taken. Fields the system left empty appear as "?".
  const std::string what = format("%s (type %s, magic 0x%llx, %s on %s)", platform::file_system_kind_name(fs.kind),
                                  fs.type.empty() ? "?" : fs.type.c_str(),
                                  static_cast<unsigned long long>(fs.magic),
                                  fs.source.empty() ? "?" : fs.source.c_str(),
                                  fs.mount_point.empty() ? "?" : fs.mount_point.c_str());
  // Commas at both ends let the first and last option be found like those in the middle:
  // "rw,nolock" becomes ",rw,nolock,", in which ",nolock," is found but ",lock," is not.
  const std::string options = "," + fs.options + ",";
  const auto has = [&](const char* option) { return options.find(std::string(",") + option + ",") != std::string::npos; };
  // Leaves the closing comma out, so "vers=4" also matches "vers=4.1" and "vers=4.2".
  const auto has_prefix = [&](const char* option) { return options.find(std::string(",") + option) != std::string::npos; };
  switch (fs.kind) {
    case platform::FileSystemKind::local:
      report.add(Verdict::ok, "file system: " + what + "; nodes share it only on this machine");
      break;
    case platform::FileSystemKind::nfs:
      // The faulty mounts are tested before the version, as an NFSv4 mount with nocto must fail
      // and not be passed for its locks. Locks that stay local come first, being the graver of the
      // two.
      if (has("nolock") || has("local_lock=all") || has("local_lock=posix")) {
        report.add(Verdict::fail, "file system: " + what + " mounted with " +
                                      (has("nolock") ? "nolock" : "local_lock") +
                                      ": locks stay on this machine, so nodes on other machines "
                                      "write over each other; mount without it");
      } else if (has("nocto")) {
        report.add(Verdict::fail, "file system: " + what +
                                      " mounted with nocto: a node may read a file without "
                                      "what another machine wrote before its lock; mount without it");
      } else if (has_prefix("vers=4") || fs.type == "nfs4") {
        report.add(Verdict::ok, "file system: " + what + "; NFSv4 locks go through the server; "
                                "run `plebisco doctor --peer` on two machines at once");
      } else {
        report.add(Verdict::warn, "file system: " + what +
                                      "; NFS before version 4 locks through lockd and statd, which must "
                                      "run on every machine; run `plebisco doctor --peer`");
      }
      break;
    case platform::FileSystemKind::gluster:
      check_gluster(fs, what, report);
      break;
    case platform::FileSystemKind::smb:
      report.add(Verdict::warn, "file system: " + what +
                                    "; SMB locks are not tested with the door; run `plebisco doctor --peer`");
      break;
    default:
      // A kind without a case of its own is a warning: nothing is known against it, but only a run
      // on two machines can show whether its locks reach across.
      report.add(Verdict::warn, "file system: " + what +
                                    "; shared between machines, the door needs its locks to hold there "
                                    "too; run `plebisco doctor --peer` on two machines at once");
      break;
  }
}

// What the parent hands to a child process. `path` is borrowed from a string in check_locks, which
// outlives both children; `expected` is what the parent writes and `reply` what the child writes
// over it.
struct Probe {
  const char* path = nullptr;
  Pattern expected{};
  Pattern reply{};
};

// Child: both kinds of open of the held file must be refused. 0 refused, 1 granted, 2 error.
int child_tries_lock(void* context) {
  const auto* probe = static_cast<const Probe*>(context);
  // Reading is tried as well as writing, since the lock has to be exclusive: a reader let in
  // beside the writer could see a record half changed.
  for (platform::SharedMode mode : {platform::SharedMode::read_write, platform::SharedMode::read_only}) {
    platform::FileError error = platform::FileError::none;
    const platform::SharedFile file = platform::open_shared_file(probe->path, mode, error);
    if (file) return 1;
    // Only a refused access counts as the lock at work. Any other error proves nothing about
    // locks, so it gets its own result and its own line in the report.
    if (error != platform::FileError::access_denied) return 2;
  }
  return 0;
}

// Child: takes the lock let go, reads what was written, writes its reply. 0 read whole,
// 1 read something else, 2 the lock did not come.
int child_takes_over(void* context) {
  const auto* probe = static_cast<const Probe*>(context);
  platform::SharedFile file = lock_within(probe->path, hand_over_wait_ms);
  if (!file) return 2;
  // Compared before the reply goes over the same bytes; after the write the evidence would be
  // gone.
  const bool whole = holds_pattern(file, probe->expected);
  // The reply is written even after a mismatch, so the parent can still test the way back. A
  // failed write returns 3, which check_locks treats like a mismatch.
  if (!file.write_at(0, probe->reply.data(), probe->reply.size())) return 3;
  return whole ? 0 : 1;
}

// Runs two tests on one scratch file: first the lock is held while a second open and a child
// process try it, then it is let go and the child and this process read each other's writes in
// turn. Each test adds one line to the report.
void check_locks(const std::string& directory, DoctorReport& report) {
  // Two digits of the process id keep the name in the 8.3 form of the data files: process 4207
  // uses PLEBISCO.D07. As both places are digits, it cannot clash with the handshake's DR1, DR2
  // and DRT.
  const std::string path = path_in(directory, format("PLEBISCO.D%02ld", platform::process_id() % 100).c_str());
  // A run that ended early may have left a file of this name behind, perhaps owned by another
  // account.
  platform::remove_file(path.c_str());
  Probe probe;
  probe.path = path.c_str();
  probe.expected = pattern_of(static_cast<std::uint64_t>(platform::process_id()) * 2654435761u);
  // The reply must differ from the expected pattern, or a child that wrote nothing would look as
  // if it had answered. Its seed lies between 7919 and 8174, while the first pattern's is at least
  // 2654435761.
  probe.reply = pattern_of(probe.expected[0] + 7919u);
  platform::FileError error = platform::FileError::none;
  // This open creates the file and holds its lock through both attempts below, until the close
  // after the write.
  platform::SharedFile file = platform::open_shared_file(path.c_str(), platform::SharedMode::append, error);
  if (!file) {
    report.add(Verdict::fail, "locks: cannot create a test file in the folder (" + error_name(error) + ")");
    return;
  }
  // Classic POSIX record locks belong to the process and would let this second open through.
  // Trying it here shows whether the lock belongs to the open file instead.
  const bool second_refused = refused(path.c_str());
  const int other = platform::run_in_child(child_tries_lock, &probe);
  // The order sorts the results: both refused, then granted to the child, then a child that met an
  // error. The last branch is left with the case where the child was refused but the second open
  // was not.
  if (other == 0 && second_refused) {
    report.add(Verdict::ok, "locks: a whole-file lock held by one process is refused to another, "
                            "and to a second open in the same process");
  } else if (other == 1) {
    report.add(Verdict::fail, "locks: another process got the lock that this one holds: nodes "
                              "would change the files at the same time");
  } else if (other != 0) {
    report.add(Verdict::fail, "locks: another process could not try the lock (an error other than a refusal)");
  } else {
    report.add(Verdict::fail, "locks: a second open in the same process got the lock");
  }

  // Written while the lock is still held and released by the close, so the child meets exactly
  // what a node meets after another node's change.
  const bool written = file.write_at(0, probe.expected.data(), probe.expected.size());
  file.close();
  // No child is started when the write failed; -1 is then never looked at, because the report
  // tests `written` first.
  const int took_over = written ? platform::run_in_child(child_takes_over, &probe) : -1;
  platform::SharedFile again = lock_within(path.c_str(), hand_over_wait_ms);
  // Reads the child's reply back here, which would show a stale copy kept by this process's side
  // after its own earlier write.
  const bool reply_seen = again && holds_pattern(again, probe.reply);
  again.close();
  platform::remove_file(path.c_str());
  if (!written) {
    report.add(Verdict::fail, "hand-over: cannot write the test file under its lock");
  } else if (took_over == 2) {
    report.add(Verdict::fail, format("hand-over: a lock let go was not to be had by another process within %d s",
                                     hand_over_wait_ms / 1000));
  } else if (took_over != 0 || !reply_seen) {
    report.add(Verdict::fail, "hand-over: after the lock changed hands, the next holder read other "
                              "bytes than were written under it (a cache between the processes)");
  } else {
    report.add(Verdict::ok, "hand-over: a write under the lock is read whole by the next holder, "
                            "in another process, and its reply back here");
  }
}

std::string describe(const platform::FileFacts& facts) {
  return format("owner %u, group %u, mode %04o", facts.uid, facts.gid, facts.mode);
}

std::string describe(platform::Account who) { return format("uid %u, gid %u", who.uid, who.gid); }

// The folder and the data files against an account: this process's (kernel's verdict) or a
// peer's (from the bits).
void check_access(const std::string& directory, bool peer, platform::Account who,
                  const std::string& whose, DoctorReport& report) {
  const platform::FileFacts folder = platform::facts_of(directory.c_str());
  // The kernel can be asked only about the account this process runs as. For the peer's account
  // the answer is worked out from the owner, group and mode bits.
  const bool folder_ok = peer ? platform::account_may(folder, who, true, true)
                              : platform::this_account_may(directory.c_str(), true, true);
  if (!folder.exists) {
    report.add(Verdict::fail, "folder: " + directory + " is not there");
    return;
  }
  if (folder_ok) {
    report.add(Verdict::ok, "folder: " + describe(folder) + ": " + whose + " (" + describe(who) +
                                ") may create files in it");
  } else {
    report.add(Verdict::fail, "folder: " + describe(folder) + ": " + whose + " (" + describe(who) +
                                  ") may not create files in it (the door creates the user file and "
                                  "PLEBISCO.RUN, compact renames); give every node's account write "
                                  "access, e.g. one group and mode 2775");
  }
  // The owners of the files that exist are compared with the first one found. With no question
  // file, a user file of uid 1000 and a presence file of uid 1001, first_uid is 1000 and the last
  // file sets owners_differ.
  unsigned owners_seen = 0, first_uid = 0;
  bool owners_differ = false;
  for (const char* name : {question_file_name, user_file_name, presence_file_name}) {
    const std::string path = path_in(directory, name);
    const platform::FileFacts facts = platform::facts_of(path.c_str());
    if (!facts.exists) {
      // A missing file is no fault in a new folder. The right to create it was already judged by
      // the folder check above.
      report.add(Verdict::ok, std::string(name) + ": not there yet; " +
                                  (std::string_view(name) == question_file_name ? "the first question added creates it"
                                                              : "the first door started creates it"));
      continue;
    }
    if (owners_seen++ == 0) first_uid = facts.uid;
    owners_differ = owners_differ || facts.uid != first_uid;
    const bool presence = std::string_view(name) == presence_file_name;
    // Stands before the account's own check because root may write a file without any write bit,
    // and the kernel's answer would hide the problem. Mode 0444 has none of the bits in 0222; mode
    // 0460 has the group's. The presence file is left out, as it need only be readable.
    if ((facts.mode & 0222) == 0 && !presence) {
      report.add(Verdict::fail, std::string(name) + ": " + describe(facts) +
                                    ": no write bit at all; the door takes such a file for held by "
                                    "another node and gives up after 20 seconds");
      continue;
    }
    // The presence file is asked about for reading alone, the two data files for reading and
    // writing.
    const bool ok = peer ? platform::account_may(facts, who, !presence)
                         : platform::this_account_may(path.c_str(), !presence);
    if (ok) {
      report.add(Verdict::ok, std::string(name) + ": " + describe(facts) + ": " + whose + " may " +
                                  (presence ? "read it" : "read and write it"));
    } else {
      report.add(Verdict::fail, std::string(name) + ": " + describe(facts) + ": " + whose + " (" +
                                    describe(who) + ") may not " + (presence ? "read" : "read and write") +
                                    " it; every node's account needs that (one group and mode 0660 "
                                    "or 0664)");
    }
  }
  // Left out for the peer: the files and owners are the same, and check_folder has already given
  // this warning in the same report.
  if (owners_differ && !peer)
    report.add(Verdict::warn, "data files: owned by different accounts; every node's account must "
                              "be able to write all of them");
}

// ---- two doctors ----

struct Message {
  bool valid = false;
  std::string nonce, step, host, result;
  long pid = 0;
  platform::Account account;
};

Message parse(const std::string& text) {
  Message m;
  // Fields are split at white space and have to stand in the order in which Side::say writes them,
  // so none of them may contain a space or be empty.
  std::istringstream in(text);
  std::string magic;
  in >> magic >> m.nonce >> m.step >> m.host >> m.pid >> m.account.uid >> m.account.gid;
  // Leaves the result non-empty in every case, which lets the handshake take its first letter
  // without a test.
  if (!(in >> m.result)) m.result = "-";
  m.valid = magic == "plebisco-doctor" && !in.bad() && !m.nonce.empty();
  return m;
}

// One doctor's end of the conversation: it writes its own file and reads the other's. The nonces
// tell this run from others; peer_nonce_ stays empty until the first awaited message arrives and
// is fixed from then on.
class Side {
 public:
  Side(std::string own, std::string other, std::string nonce)
      : own_(std::move(own)), other_(std::move(other)), nonce_(std::move(nonce)) {}
  // Replaces the whole file, so it holds just the latest step. The handshake does not look at the
  // returned value: a step that could not be written shows up as the other side's timeout.
  bool say(const std::string& step, const std::string& result = "-") {
    const platform::Account me = platform::this_account();
    return platform::replace_file_text(
        own_.c_str(), format("plebisco-doctor %s %s %s %ld %u %u %s\n", nonce_.c_str(), step.c_str(),
                             platform::host_name().c_str(), platform::process_id(), me.uid, me.gid,
                             result.c_str()));
  }
  // Waits for the other side's `step` (of the run it said hello in); false when the time is up.
  bool await(const std::string& step, std::int64_t deadline, Message& out) {
    // Each look reads the file anew, and a step is noticed only while it stands there, as earlier
    // steps leave no trace.
    for (;;) {
      std::string text;
      if (platform::read_file_text(other_.c_str(), text)) {
        const Message m = parse(text);
        // The first accepted message binds this side to its nonce. After that a line from another
        // run is ignored, even if it names the awaited step.
        if (m.valid && (peer_nonce_.empty() || m.nonce == peer_nonce_) && m.step == step) {
          if (peer_nonce_.empty()) peer_nonce_ = m.nonce;
          out = m;
          return true;
        }
      }
      // Tested after the look at the file, so a step that is already there is accepted even when
      // the time has run out.
      if (platform::monotonic_ms() >= deadline) return false;
      platform::sleep_ms(poll_pause_ms);
    }
  }
  const std::string& nonce() const { return nonce_; }
  const std::string& peer_nonce() const { return peer_nonce_; }

 private:
  std::string own_, other_, nonce_, peer_nonce_;
};

std::uint64_t seed_of(const std::string& nonce) {
  std::uint64_t h = 1469598103934665603ull;
  // Both machines must get the same number from the same nonce. The cast makes that hold whether
  // plain char is signed, as on x86, or unsigned, as often on ARM; the multiplication wraps at 64
  // bits, which is defined for unsigned types.
  for (char c : nonce) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

std::string verdict_letter(bool ok) { return ok ? "y" : "n"; }

// Turns the four letters into four lines. "yynl" gives two good lines, then a lock granted to the
// leader although the answerer held it, and last a released lock that did not reach the leader.
// The caller must pass at least four letters.
void report_exchange(const std::string& here, const std::string& there, const std::string& results,
                     bool leader, DoctorReport& report) {
  // results: the leader's lock refused to the answerer, pattern 1 read by the answerer, the
  // answerer's lock refused to the leader, pattern 2 read by the leader
  const std::string& lead = leader ? here : there;
  // The letters are ordered by role, not by machine. Translating here and there into leader and
  // answerer makes both doctors print the same findings.
  const std::string& answer = leader ? there : here;
  const auto line = [&](char r, const std::string& good, const std::string& bad) {
    report.add(r == 'y' ? Verdict::ok : Verdict::fail, r == 'y' ? good : bad);
  };
  line(results[0], "peer: a lock held on " + lead + " is refused on " + answer,
       "peer: a lock held on " + lead + " was granted on " + answer +
           ": the share does not carry locks between the machines (NFS: no nolock, lockd or NFSv4)");
  // 'l' means that the lock was not had within the wait, so nothing was read; it is told apart
  // from 'n', where the bytes were read and were wrong.
  line(results[1], "peer: a write under the lock on " + lead + " is read whole on " + answer + " after the hand-over",
       results[1] == 'l' ? "peer: the lock let go on " + lead + " did not reach " + answer + " within 5 s"
                         : "peer: " + answer + " read other bytes than " + lead +
                               " wrote under the lock: a cache between the machines (see README)");
  line(results[2], "peer: a lock held on " + answer + " is refused on " + lead,
       "peer: a lock held on " + answer + " was granted on " + lead);
  line(results[3], "peer: a write under the lock on " + answer + " is read whole on " + lead + " after the hand-over",
       results[3] == 'l' ? "peer: the lock let go on " + answer + " did not reach " + lead + " within 5 s"
                         : "peer: " + lead + " read other bytes than " + answer + " wrote under the lock");
}

}  // namespace

// Warnings do not count, so a run that has only warnings still ends with exit code 0.
int DoctorReport::failures() const {
  int n = 0;
  for (const DoctorLine& line : lines) n += line.verdict == Verdict::fail ? 1 : 0;
  return n;
}

void DoctorReport::add(Verdict verdict, std::string text) { lines.push_back({verdict, std::move(text)}); }

void check_folder(const char* directory, DoctorReport& report) {
  const std::string dir = directory;
  check_file_system(dir, report);
  // The later checks create and open files in the folder, so they are skipped when it is missing
  // or is something else; the file system line above is reported either way.
  if (!platform::facts_of(directory).is_directory) {
    report.add(Verdict::fail, "folder: " + dir + " is not a folder");
    return;
  }
  check_locks(dir, report);
  check_access(dir, false, platform::this_account(), "this account", report);
}

void check_with_peer(const char* directory, int timeout_seconds, DoctorReport& report) {
  const std::string dir = directory;
  const std::string first = path_in(dir, doctor_first_file);
  const std::string second = path_in(dir, doctor_second_file);
  const std::string test = path_in(dir, doctor_test_file);
  // Host, process id and clock together tell this run from an earlier one on the same machine, for
  // example "alpha-4207-981234". Both sides also derive the test patterns from it.
  const std::string nonce = format("%s-%ld-%lld", platform::host_name().c_str(), platform::process_id(),
                                   static_cast<long long>(platform::monotonic_ms()));
  // One deadline for the whole meeting, not one for each step.
  const std::int64_t deadline = platform::monotonic_ms() + static_cast<std::int64_t>(timeout_seconds) * 1000;
  // Has the same layout as the line of Side::say, since the other doctor reads both with parse. It
  // is handed over at creation, so the file that claims a role also carries the greeting.
  const std::string hello = format("plebisco-doctor %s hello %s %ld %u %u -\n", nonce.c_str(),
                                   platform::host_name().c_str(), platform::process_id(),
                                   platform::this_account().uid, platform::this_account().gid);
  // Who leads: the first to create PLEBISCO.DR1. Files of an earlier run that died are stale:
  // a live doctor rewrites its file at every step and gives up after the timeout.
  const std::int64_t stale_after = static_cast<std::int64_t>(timeout_seconds) + 5;
  bool leader = false;
  // Goes round again only after removing stale files. The attempt limit ends it when PLEBISCO.DR1
  // is still there on the fifth try, for example because it cannot be removed.
  for (int attempt = 0;; ++attempt) {
    bool exists = false;
    if (platform::create_new_file(first.c_str(), hello, exists)) {
      leader = true;
      // The file of an earlier answerer would otherwise be read as this run's hello and bind the
      // leader to a dead nonce.
      platform::remove_file(second.c_str());
      break;
    }
    // When the file does not exist and still could not be created, the folder refuses it, and
    // trying again would change nothing.
    if (!exists || attempt > 3) {
      report.add(Verdict::fail, "peer: cannot create " + std::string(doctor_first_file) + " in the folder");
      return;
    }
    // The leader's file is stale, so the whole earlier meeting is: all three files go, and the
    // next round tries to lead.
    if (platform::file_age_seconds(first.c_str()) > stale_after) {
      platform::remove_file(first.c_str());
      platform::remove_file(second.c_str());
      platform::remove_file(test.c_str());
      continue;
    }
    // A fresh PLEBISCO.DR1 means that a leader is waiting. Creating the second file claims the
    // answerer's place, and a third doctor finds both taken.
    if (platform::create_new_file(second.c_str(), hello, exists)) break;
    if (exists && platform::file_age_seconds(second.c_str()) > stale_after) {
      platform::remove_file(second.c_str());
      continue;
    }
    report.add(Verdict::fail, "peer: two doctors are meeting in this folder already (" +
                                  std::string(doctor_first_file) + " and " + doctor_second_file + ")");
    return;
  }
  Side side(leader ? first : second, leader ? second : first, nonce);
  Message peer;
  // Removing the files is left to the leader. If the answerer did it too, it could take away its
  // own "done" before the leader had read it.
  const auto cleanup = [&] {
    if (!leader) return;
    platform::remove_file(test.c_str());
    platform::remove_file(first.c_str());
    platform::remove_file(second.c_str());
  };
  const auto lost = [&](const char* waiting_for) {
    report.add(Verdict::fail, format("peer: no %s from the other doctor within %d s: %s", waiting_for, timeout_seconds,
                                     side.peer_nonce().empty()
                                         ? "start `plebisco doctor --peer` on the other machine at the same time"
                                         : "the share does not carry one machine's writes to the other in time"));
    cleanup();
  };
  if (!side.await("hello", deadline, peer)) return lost("hello");
  const std::string here = platform::host_name() + format(" (pid %ld)", platform::process_id());
  const std::string there = peer.host + format(" (pid %ld)", peer.pid);
  // A meeting on one machine still goes through all steps, but it says nothing about the share
  // between machines, hence the warning.
  if (peer.host == platform::host_name())
    report.add(Verdict::warn, "peer: the other doctor runs on this machine too (" + peer.host +
                                  "); run it on the other machine to check the share between machines");
  else
    report.add(Verdict::ok, "peer: met the doctor on " + peer.host + " (" + describe(peer.account) + ")");

  // Each side knows both nonces by now and computes both patterns: `mine` is what it writes,
  // `theirs` what it must find. The bytes themselves travel only through the test file, the thing
  // being tested.
  const Pattern mine = pattern_of(seed_of(side.nonce()));
  const Pattern theirs = pattern_of(seed_of(side.peer_nonce()));
  // Grows by one letter per test, in the order report_exchange expects: y, n, or l when the lock
  // did not come.
  std::string results;
  if (leader) {
    platform::remove_file(test.c_str());
    platform::FileError error = platform::FileError::none;
    platform::SharedFile file = platform::open_shared_file(test.c_str(), platform::SharedMode::append, error);
    platform::allow_every_account(test.c_str());  // the other doctor may run as another account
    if (!file || !file.write_at(0, mine.data(), mine.size())) {
      report.add(Verdict::fail, "peer: cannot write " + std::string(doctor_test_file) + " under its lock");
      side.say("failed");
      return cleanup();
    }
    // Said only now, with the pattern written and `file` still holding the lock, because the other
    // side tries the lock as soon as it reads this.
    side.say("held1");
    if (!side.await("tried1", deadline, peer)) return lost("answer to the held lock");
    results += peer.result.substr(0, 1);
    // The lock is let go before the step is announced; the other way round, the answerer's five
    // seconds would start while it is still held.
    file.close();
    side.say("released1");
    if (!side.await("held2", deadline, peer)) return lost("answer to the released lock");
    results += peer.result.substr(0, 1);
    // The answerer keeps its lock until it reads "tried2", so this attempt falls within the time
    // it holds the file.
    const std::string held_there = verdict_letter(refused(test.c_str()));
    side.say("tried2", held_there);
    results += held_there;
    if (!side.await("released2", deadline, peer)) return lost("release of the other lock");
    platform::SharedFile again = lock_within(test.c_str(), hand_over_wait_ms);
    results += again ? verdict_letter(holds_pattern(again, theirs)) : "l";
    again.close();
    side.say("done", results);
    // Gives the answerer up to five seconds, within the deadline, to read the verdicts before
    // cleanup removes the file they stand in. The outcome is not tested, as the leader already has
    // all four letters.
    side.await("done", std::min(deadline, platform::monotonic_ms() + 5000), peer);
    cleanup();
  } else {
    // Said again because the leader clears PLEBISCO.DR2 right after creating its own file, and may
    // have removed the hello this one was created with.
    side.say("hello");
    if (!side.await("held1", deadline, peer)) return lost("lock");
    side.say("tried1", verdict_letter(refused(test.c_str())));
    if (!side.await("released1", deadline, peer)) return lost("release of the lock");
    platform::SharedFile file = lock_within(test.c_str(), hand_over_wait_ms);
    // Read before the next line writes over it. When the lock did not come, "l" is sent and the
    // exchange goes on, so that the remaining steps are still tested.
    const std::string read = file ? verdict_letter(holds_pattern(file, theirs)) : "l";
    if (file) file.write_at(0, mine.data(), mine.size());
    side.say("held2", read);
    if (!side.await("tried2", deadline, peer)) return lost("answer to the held lock");
    // Closed before "released2" is said, for the same reason as on the leader's side.
    file.close();
    side.say("released2");
    if (!side.await("done", deadline, peer)) return lost("verdict");
    // The answerer takes over the leader's string instead of keeping its own letters, so both
    // reports rest on the same four verdicts.
    results = peer.result;
    side.say("done");
  }
  // report_exchange reads letters 0 to 3 without a test of its own. A "done" that arrived without
  // its result comes out of parse as "-", one character long, and is stopped here.
  if (results.size() != 4) {
    report.add(Verdict::fail, "peer: the other doctor's verdicts came garbled: " + results);
    return;
  }
  report_exchange(here, there, results, leader, report);
  // Each doctor judges the other's account by the owners and modes it sees itself, so differing
  // rights show up in both reports.
  check_access(dir, true, peer.account, "the account on " + peer.host, report);
}

// Returns 0 when no check failed, 1 when at least one did and 2 for a wrong argument, in which
// case no check is run.
int run_doctor(int argc, char** argv) {
  const char* directory = ".";
  bool peer = false;
  int timeout = default_timeout_seconds;
  bool have_directory = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--help" || word == "-h") {
      std::fputs(usage_line, stdout);
      return 0;
    }
    if (word == "--peer") {
      peer = true;
    } else if (word == "--timeout" && i + 1 < argc) {
      char* end = nullptr;
      const long value = std::strtol(argv[++i], &end, 10);
      // The end pointer rejects trailing characters such as "60s". An empty value converts to 0
      // and an oversized one to the largest long, so the range test catches both.
      if (!end || *end != '\0' || value < 1 || value > 3600) {
        std::fprintf(stderr, "plebisco doctor: --timeout takes seconds from 1 to 3600\n");
        return 2;
      }
      timeout = static_cast<int>(value);
    } else if (!word.empty() && word[0] != '-' && !have_directory) {
      directory = argv[i];
      have_directory = true;
    } else {
      // Also reached by a second folder name, an empty argument and a --timeout that is the last
      // word and so has no value.
      std::fprintf(stderr, "plebisco doctor: unknown argument '%s' (see --help)\n", argv[i]);
      return 2;
    }
  }
  DoctorReport report;
  check_folder(directory, report);
  // Runs even when the folder checks failed, and the report is printed only afterwards, so the
  // command stays silent while it waits for the other doctor.
  if (peer) check_with_peer(directory, timeout, report);
  std::printf("plebisco doctor: %s\n", directory);
  for (const DoctorLine& line : report.lines) {
    const char* tag = line.verdict == Verdict::ok ? "ok  " : line.verdict == Verdict::warn ? "warn" : "FAIL";
    std::printf("  %s %s\n", tag, line.text.c_str());
  }
  const int failures = report.failures();
  if (failures == 0)
    std::printf("plebisco doctor: nothing wrong found\n");
  else
    std::printf("plebisco doctor: %d %s wrong\n", failures, failures == 1 ? "thing" : "things");
  return failures == 0 ? 0 : 1;
}
