/*
 * Implements the shared test helpers: scratch folders and file reads, Unix socket probes, child
 * processes that change user or mount namespace, a replacement account database, and raw POSIX
 * access lists. Each helper that forks flushes stdio first and learns its child's outcome only
 * from the exit status, so nothing the child changes reaches the test process. Accounts hands its
 * two vectors to platform::set_accounts by pointer and withdraws them in its destructor, so the
 * object must outlive every check that reads them. acl_bytes builds the bytes that set_acl writes,
 * and no_access_lists uses both to probe a file system.
 */
#include "tests/testsupport/testsupport.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/win/clock.h"

namespace testsupport {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "trq-test-XXXXXX").string();
  // mkdtemp overwrites the XXXXXX in place, hence the writable buffer from data(); the folder it
  // makes is readable only by its owner.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string &name) const { return path_ + "/" + name; }

std::string TempDir::write(const std::string &name, const std::string &content) const {
  const std::string p = file(name);
  std::ofstream out(p, std::ios::binary);
  out << content;
  return p;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int count_of(const std::string &text, const std::string &part) {
  int n = 0;
  // The next search starts after the whole match, so matches never overlap: "aaaa" with part "aa"
  // counts 2, not 3.
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

std::string source_path(const std::string &relative) { return std::string(TRQ_SOURCE_DIR) + "/" + relative; }

std::vector<std::string> program_command(std::vector<std::string> args) {
#ifdef TRQ_EMULATOR
  // The emulator becomes the first element, so the result's first element is always the file to
  // execute.
  args.insert(args.begin(), TRQ_EMULATOR);
#endif
  return args;
}

bool accepts_connections(const std::string &path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copying at most size - 1 bytes into the zeroed address keeps sun_path terminated.
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  const bool ok = fd >= 0 && connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

VirtualClock::VirtualClock() { platform::clock::use_virtual(true); }
VirtualClock::~VirtualClock() { platform::clock::use_virtual(false); }

std::set<std::string> names_in(const std::string &dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto &e : std::filesystem::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

bool make_socket_file(const std::string &path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path that leaves no room for the terminating zero fails here rather than binding a truncated
  // name.
  if (path.size() >= sizeof addr.sun_path) return false;
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  // bind creates the socket's file; closing the descriptor leaves that file in place.
  const bool ok = bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

pid_t start_folder_swapper(const std::string &a, const std::string &b) {
  // Flushing first keeps buffered output from being written twice, once by each process.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // If the parent never kills it, SIGALRM ends the child after two minutes.
  alarm(120);
  // A root child drops to kOtherUser and exits with 100 when it cannot.
  if (geteuid() == 0 && (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0)) _exit(100);
  // Quick bursts and states held a while, of random lengths.
  for (unsigned n = 1;; n = n * 1103515245u + 12345u) {
    renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    // n >> 30 takes the top two bits, so about one round in four sleeps under 0.1 ms; the rest
    // busy-wait up to 3999 steps, which volatile keeps from being optimised away.
    if ((n >> 30) == 0) {
      const timespec pause{0, static_cast<long>((n >> 8) % 100000)};
      nanosleep(&pause, nullptr);
    } else {
      volatile unsigned spin = (n >> 16) % 4000;
      while (spin > 0) spin = spin - 1;
    }
  }
}

void stop_folder_swapper(pid_t swapper) {
  if (swapper <= 0) return;
  kill(swapper, SIGKILL);
  waitpid(swapper, nullptr, 0);
}

bool as_another_user(const std::function<bool()> &act) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Supplementary groups go first, since after setuid the process may no longer change them; any
    // failure exits 2, which the parent reads as false.
    if (setgroups(0, nullptr) != 0 || setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0) _exit(2);
    _exit(act() ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

Accounts::Accounts() {
  users.push_back({"root", 0, 0});
  groups.push_back({"root", 0, {}});
  if (geteuid() != 0) {
    users.push_back({"operator", geteuid(), getegid()});
    // An operator whose effective gid is 0 gets no group of its own, so gid 0 appears only once.
    if (getegid() != 0) groups.push_back({"operator", getegid(), {}});
  }
  users.push_back({"other", kOtherUser, kOtherUser});
  groups.push_back({"other", kOtherUser, {}});
  platform::set_accounts(&users, &groups);
}

Accounts::~Accounts() { platform::set_accounts(nullptr, nullptr); }

// Each hands out an entry to edit: the folder rule's answers read before
// are forgotten, so that the next check reads the edited one.
platform::Group &Accounts::own_group() {
  platform::set_accounts(&users, &groups);
  for (platform::Group &g : groups)
    if (g.gid == getegid()) return g;
  // No group with this gid (a non-root process in group 0): one is added. push_back may
  // reallocate, which invalidates references handed out before.
  groups.push_back({"staff", getegid(), {}});
  return groups.back();
}

platform::Account &Accounts::other() {
  platform::set_accounts(&users, &groups);
  for (platform::Account &a : users)
    if (a.uid == kOtherUser) return a;
  // Reached only when users was edited; the constructor always pushes the other user last.
  return users.back();
}

bool make_folder_of_another_user(const std::string &path) {
  if (geteuid() != 0 || mkdir(path.c_str(), 0700) != 0) return false;
  // mkdir's mode is reduced by the umask, so chmod sets 0700 exactly after the folder is given
  // away.
  return chown(path.c_str(), kOtherUser, kOtherUser) == 0 && chmod(path.c_str(), 0700) == 0;
}

bool use_private_tmp(const std::string &dir) {
  // Private first: the bind mount must not reach the machine's namespace.
  return chown(dir.c_str(), 0, 0) == 0 && chmod(dir.c_str(), 01777) == 0 && unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount(dir.c_str(), "/tmp", nullptr, MS_BIND, nullptr) == 0;
}

bool private_tmp_possible() {
  if (geteuid() != 0) return false;
  const TempDir scratch;
  std::fflush(nullptr);
  const pid_t pid = fork();
  // Trying in a child keeps the namespace change out of this process; _exit skips destructors, so
  // scratch is removed only by the parent.
  if (pid == 0) _exit(use_private_tmp(scratch.path()) ? 0 : 1);
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string acl_bytes(const std::vector<AclEntry> &entries, std::uint32_t version) {
  std::string b;
  const auto put = [&b](std::uint32_t v, int n) {
    // Writes the n low-order bytes least significant first; version 2 becomes 02 00 00 00, and
    // each entry adds 8 bytes.
    for (int i = 0; i < n; ++i) b += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  put(version, 4);
  for (const AclEntry &e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return b;
}

std::string set_acl(const std::string &folder, const char *attribute, const std::string &bytes) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  const int r = ::fsetxattr(fd, attribute, bytes.data(), bytes.size(), 0);
  // errno is saved before close, which may change it.
  const int e = errno;
  ::close(fd);
  return r == 0 ? "" : std::strerror(e);
}

std::string no_access_lists(const std::string &dir) {
  const std::string probe = dir + "/acl-probe";
  if (::mkdir(probe.c_str(), 0700) != 0) return "no folder to try them on in " + dir + ": " + std::strerror(errno);
  const std::string why = set_acl(probe, "system.posix_acl_access",
                                  acl_bytes({{kAclUserObj, 7, kAclNoId},
                                             {kAclUser, 5, static_cast<std::uint32_t>(kOtherUser)},
                                             {kAclGroupObj, 0, kAclNoId},
                                             {kAclMask, 5, kAclNoId},
                                             {kAclOther, 0, kAclNoId}}));
  ::rmdir(probe.c_str());
  return why.empty() ? "" : "the file system of " + dir + " keeps no access lists (fsetxattr: " + why + ")";
}

}  // namespace testsupport
