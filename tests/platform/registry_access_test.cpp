// Who may reach the settings: the modes the hives' folders and files get
// whatever the umask, the machine-wide folder checked as the user's is, and
// the hive locks, which only writers can hold and nobody holds for ever.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "platform/win/clock.h"
#include "platform/win/registry.h"
#include "tests/testsupport/testsupport.h"

namespace {

constexpr const char *kKey = "Software\\QV\\TRQ";
const std::string kPlanted = "[Software\\QV\\TRQ]\n\"DataDir\"=sz:\"/their/data/\"\n";
constexpr const char *kNotSaved = ": changed settings are not saved.\n";

bool put_file(const std::string &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  return static_cast<bool>(out.flush());
}

unsigned mode_of(const std::string &path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000000;
}

// Runs fn in a child process (as uid when it is not -1), its standard error
// into err_file, ended by an alarm should it block: fn's result, or -1.
int in_child(const std::string &err_file, const std::function<int()> &fn, uid_t uid = static_cast<uid_t>(-1)) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(20);
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (err >= 0) dup2(err, 2);
    if (uid != static_cast<uid_t>(-1) && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(100);
    _exit(fn());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The environment of one test: both hives in folders of the test's own, the
// machine hive as a machine-wide folder (QV_REGISTRY_DIR unset) or in the
// user's folder (set).
class Hives {
 public:
  Hives() {
    const char *d = getenv("QV_REGISTRY_DIR");
    saved_ = d != nullptr ? d : "";
    had_ = d != nullptr;
  }
  ~Hives() {
    if (had_) setenv("QV_REGISTRY_DIR", saved_.c_str(), 1);
    else unsetenv("QV_REGISTRY_DIR");
    platform::registry::set_machine_folder("");
  }
  void machine_wide(const std::string &folder) {
    unsetenv("QV_REGISTRY_DIR");
    platform::registry::set_machine_folder(folder);
  }
  void shared(const std::string &folder) {
    setenv("QV_REGISTRY_DIR", folder.c_str(), 1);
    platform::registry::set_machine_folder("");
  }

 private:
  std::string saved_;
  bool had_ = false;
};

std::string read_value(HKEY root, int *result) {
  char buf[64] = "unchanged";
  *result = RegReadString(root, kKey, "DataDir", buf, sizeof buf, nullptr);
  return buf;
}

// ---- modes whatever the umask ------------------------------------------------------------

// With QV_REGISTRY_DIR the folder (and its missing parents) is the user's,
// made 0700 whichever hive writes first (the registration writes the
// machine's first); a machine-wide folder is made 0755 for all to read.
TEST(RegistryModes, FoldersAndFilesGetTheirModesWhateverTheUmask) {
  for (const mode_t mask : {000, 002, 022, 077}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    testsupport::TempDir dir;
    Hives hives;
    const std::string reg = dir.file("a/b/reg");
    const std::string machine = dir.file("etc-qv");
    const mode_t old = umask(mask);
    hives.shared(reg);
    const int machine_first = RegWriteString(HKEY_LOCAL_MACHINE, kKey, "InstallDir", "/opt/trq");
    const int user_then = RegWriteString(HKEY_CURRENT_USER, kKey, "DataDir", "/mine/");
    hives.machine_wide(machine);
    const int machine_wide = RegWriteString(HKEY_LOCAL_MACHINE, kKey, "InstallDir", "/opt/trq");
    umask(old);
    EXPECT_EQ(machine_first, 0);
    EXPECT_EQ(user_then, 0);
    EXPECT_EQ(machine_wide, 0);
    for (const char *folder : {"a", "a/b", "a/b/reg"}) EXPECT_EQ(mode_of(dir.file(folder)), 0700u) << folder;
    EXPECT_EQ(mode_of(reg + "/user.reg"), 0600u);
    EXPECT_EQ(mode_of(reg + "/user.reg.lock"), 0600u);
    EXPECT_EQ(mode_of(reg + "/machine.reg"), 0644u);
    EXPECT_EQ(mode_of(machine), 0755u);
    EXPECT_EQ(mode_of(machine + "/machine.reg"), 0644u);
    EXPECT_EQ(mode_of(machine + "/machine.reg.lock"), 0600u);
  }
}

// ---- the machine-wide folder -----------------------------------------------------------

// A machine-wide folder that others may write, that is a link or another
// user's, is neither read nor written, and the reason is given; root's (to
// any user) and the user's own are used.
TEST(RegistryMachineFolder, OnlyRootsOrTheUsersOwnFolderNobodyElseCanWriteIsUsed) {
  struct Case {
    const char *what;
    std::function<bool(const std::string &folder)> make;  // false: cannot be made here
    const char *says;
  };
  auto made_with_mode = [](const std::string &folder, mode_t mode) {
    return mkdir(folder.c_str(), 0700) == 0 && put_file(folder + "/machine.reg", kPlanted) &&
           chmod((folder + "/machine.reg").c_str(), 0644) == 0 && chmod(folder.c_str(), mode) == 0;
  };
  const Case refused[] = {
      {"open to everyone", [&](const std::string &f) { return made_with_mode(f, 0777); },
       "is open to other users (mode 0777)"},
      {"open to its group, which has another member", [&](const std::string &f) { return made_with_mode(f, 0775); },
       "is open to other users (mode 0775, group "},
      {"a file", [&](const std::string &f) { return put_file(f, kPlanted); }, "is a plain file, not a folder"},
      {"another user's folder",
       [&](const std::string &f) { return geteuid() == 0 && made_with_mode(f, 0755) && chown(f.c_str(), 65534, 65534) == 0; },
       "is not a folder of this user (it belongs to user other)"},
  };
  testsupport::Accounts accounts;
  accounts.own_group().members.push_back("other");
  testsupport::TempDir dir;
  Hives hives;
  int n = 0;
  for (const Case &c : refused) {
    const std::string folder = dir.file("machine" + std::to_string(n++));
    if (!c.make(folder)) {
      std::printf("skipped \"%s\": it cannot be made by user %u\n", c.what, static_cast<unsigned>(geteuid()));
      continue;
    }
    hives.machine_wide(folder);
    int r = 0;
    EXPECT_EQ(read_value(HKEY_LOCAL_MACHINE, &r), "unchanged") << c.what;
    EXPECT_EQ(r, REG_ERR_CANT_OPEN_KEY) << c.what;
    EXPECT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, kKey, "DataDir", "/mine/"), REG_ERR_CANT_OPEN_KEY) << c.what;
    struct stat st{};
    if (lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      EXPECT_EQ(testsupport::read_file(folder + "/machine.reg"), kPlanted) << c.what;
      EXPECT_EQ(testsupport::names_in(folder), (std::set<std::string>{"machine.reg"})) << c.what;
    }
    const std::string says = c.says;
    EXPECT_EQ(platform::registry::problem(HKEY_LOCAL_MACHINE),
              folder + " " + says + (says.back() == ' ' ? accounts.own_group().name + ")" : ""))
        << c.what;
  }

  // The user's own, and the user's own link to it.
  const std::string own = dir.file("own");
  ASSERT_TRUE(made_with_mode(own, 0755));
  ASSERT_EQ(symlink(own.c_str(), dir.file("link").c_str()), 0);
  for (const std::string &f : {own, dir.file("link")}) {
    hives.machine_wide(f);
    int r = 0;
    EXPECT_EQ(read_value(HKEY_LOCAL_MACHINE, &r), "/their/data/") << f;
    EXPECT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, kKey, "InstallDir", "/opt/trq"), 0) << f;
    EXPECT_EQ(platform::registry::problem(HKEY_LOCAL_MACHINE), "") << f;
  }

  // Root's, as another user sees it: read, but neither written nor locked.
  if (geteuid() != 0) {
    std::printf("skipped root's folder seen by another user: this test is not root\n");
    return;
  }
  const std::string roots = dir.file("roots");
  ASSERT_TRUE(made_with_mode(roots, 0755));
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  hives.machine_wide(roots);
  const std::string err = dir.file("stderr");
  const int other = in_child(
      err,
      [&] {
        int result = 0;
        if (read_value(HKEY_LOCAL_MACHINE, &result) != "/their/data/" || result != 0) return 1;
        if (RegWriteString(HKEY_LOCAL_MACHINE, kKey, "DataDir", "/mine/") != REG_ERR_CANT_OPEN_KEY) return 2;
        if (platform::registry::problem(HKEY_LOCAL_MACHINE) != roots + "/machine.reg is read-only") return 3;
        return 0;
      },
      65534);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(testsupport::read_file(err), "") << "a user without the right to write is refused quietly";
  EXPECT_EQ(testsupport::names_in(roots), (std::set<std::string>{"machine.reg"}));
}

// A hive file with write bits that this user still may not write (here
// root's 0644 file in the user's own folder, where a rename could replace
// it) is read-only to them: read, but never replaced, and said so.
TEST(RegistryUserFolder, AHiveFileTheUserMayNotWriteIsReadOnlyWhateverItsBits) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can leave a file of its own in another user's folder";
  testsupport::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string folder = dir.file("settings");
  ASSERT_TRUE(testsupport::make_folder_of_another_user(folder));
  ASSERT_TRUE(put_file(folder + "/user.reg", kPlanted));
  ASSERT_EQ(chmod((folder + "/user.reg").c_str(), 0644), 0);
  const std::string err = dir.file("stderr");
  const int other = in_child(
      err,
      [&] {
        setenv("QV_REGISTRY_DIR", folder.c_str(), 1);
        char buf[64] = "";
        if (RegReadString(HKEY_CURRENT_USER, kKey, "DataDir", buf, sizeof buf, nullptr) != 0) return 1;
        if (RegWriteString(HKEY_CURRENT_USER, kKey, "DataDir", "/mine/") != REG_ERR_CANT_OPEN_KEY) return 2;
        if (platform::registry::problem(HKEY_CURRENT_USER) != folder + "/user.reg is read-only") return 3;
        return 0;
      },
      testsupport::kOtherUser);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(testsupport::read_file(folder + "/user.reg"), kPlanted);
  EXPECT_EQ(testsupport::read_file(err), "Settings: " + folder + "/user.reg is read-only" + kNotSaved);
}

// ---- locks -------------------------------------------------------------------------

// A child process that holds path's lock (flock) until it is killed; its pid
// once it holds it, or -1.
pid_t hold_lock(const std::string &path) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    alarm(60);
    close(ready[0]);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(1);
    if (write(ready[1], "x", 1) != 1) _exit(2);
    for (;;) pause();
  }
  close(ready[1]);
  char c = 0;
  const bool held = pid > 0 && read(ready[0], &c, 1) == 1;
  close(ready[0]);
  if (!held && pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return held ? pid : -1;
}

void release(pid_t holder) {
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
}

// Another program holding a hive's lock: reads go on (they take no lock), a
// write waits a few seconds on the program's clock and is then refused,
// saying so once; the run's later writes of that hive only try a moment;
// nothing in the hive is lost. (The clock is the virtual one: nothing waits.)
TEST(RegistryLock, ALockHeldByAnotherProgramIsWaitedForAFewSecondsThenTheWriteIsRefused) {
  for (const HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    const char *hive = root == HKEY_CURRENT_USER ? "user.reg" : "machine.reg";
    SCOPED_TRACE(hive);
    testsupport::TempDir dir;
    Hives hives;
    const std::string folder = dir.file("reg");
    if (root == HKEY_CURRENT_USER) hives.shared(folder);
    else hives.machine_wide(folder);
    ASSERT_EQ(RegWriteString(root, kKey, "DataDir", "/kept/"), 0);
    const std::string file = folder + "/" + hive;
    const std::string before = testsupport::read_file(file);
    const pid_t holder = hold_lock(file + ".lock");
    ASSERT_GT(holder, 0);
    const std::string err = dir.file("stderr");
    const int r = in_child(err, [root] {
      const testsupport::VirtualClock clock;
      int result = -1;
      if (read_value(root, &result) != "/kept/" || result != 0) return 1;
      if (platform::clock::now() != 0.0) return 2;  // a read does not wait
      if (RegWriteString(root, kKey, "DataDir", "/lost/") != REG_ERR_CANT_OPEN_KEY) return 3;
      const double waited = platform::clock::now();
      if (waited < 1.0 || waited > 10.0) return 4;
      if (RegWriteULong(root, kKey, "Count", 2) != REG_ERR_CANT_OPEN_KEY) return 5;
      if (platform::clock::now() - waited > 1.0) return 6;
      if (read_value(root, &result) != "/kept/") return 7;
      return 0;
    });
    release(holder);
    EXPECT_EQ(r, 0) << "-1: the child was stopped, as by a wait that never ends";
    EXPECT_EQ(testsupport::read_file(err), "Settings: " + file + " is locked by another program" + kNotSaved);
    EXPECT_EQ(testsupport::read_file(file), before);
    // Once it is free again, writes pass.
    EXPECT_EQ(RegWriteString(root, kKey, "DataDir", "/new/"), 0);
  }
}

// A lock that is no plain file is named as what it is; it is never opened
// (a FIFO or a device is not acted on, a link not followed) and writes are
// refused; the settings are still read.
TEST(RegistryLock, ALockThatIsNoPlainFileIsNamedAndNeverUsed) {
  struct Special {
    const char *kind;
    std::function<bool(const std::string &path)> make;  // false: cannot be made here
  };
  const Special cases[] = {
      {"a FIFO", [](const std::string &p) { return mkfifo(p.c_str(), 0600) == 0; }},
      {"a device",
       [](const std::string &p) { return geteuid() == 0 && mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; }},
      {"a socket", testsupport::make_socket_file},
      {"a folder", [](const std::string &p) { return mkdir(p.c_str(), 0700) == 0; }},
      {"a symbolic link",
       [](const std::string &p) { return put_file(p + ".target", "") && symlink("user.reg.lock.target", p.c_str()) == 0; }},
  };
  for (const Special &c : cases) {
    SCOPED_TRACE(c.kind);
    testsupport::TempDir dir;
    Hives hives;
    hives.shared(dir.path());
    ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "DataDir", "/kept/"), 0);
    const std::string lock = dir.file("user.reg.lock");
    ASSERT_EQ(unlink(lock.c_str()), 0);
    if (!c.make(lock)) {
      std::printf("skipped %s: it cannot be made by user %u\n", c.kind, static_cast<unsigned>(geteuid()));
      continue;
    }
    struct stat before{};
    ASSERT_EQ(lstat(lock.c_str(), &before), 0);
    const std::string hive_before = testsupport::read_file(dir.file("user.reg"));
    const std::string err = dir.file("stderr");
    const int r = in_child(err, [] {
      int result = -1;
      if (read_value(HKEY_CURRENT_USER, &result) != "/kept/") return 1;
      if (RegWriteString(HKEY_CURRENT_USER, kKey, "DataDir", "/lost/") != REG_ERR_CANT_OPEN_KEY) return 2;
      if (RegWriteULong(HKEY_CURRENT_USER, kKey, "Count", 1) != REG_ERR_CANT_OPEN_KEY) return 3;
      return 0;
    });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(testsupport::read_file(err), "Settings: " + lock + " is " + c.kind + ", not a plain file" + kNotSaved);
    struct stat after{};
    ASSERT_EQ(lstat(lock.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(testsupport::read_file(dir.file("user.reg")), hive_before);
    if (S_ISLNK(before.st_mode)) {
      EXPECT_EQ(testsupport::read_file(lock + ".target"), "");
    }
  }
}

// Only those who may write a hive can open its lock, so nobody else can hold
// it: a lock is made 0600 whatever the umask, one of ours left wider is made
// 0600 by the next write, and another user cannot open root's machine lock.
TEST(RegistryLock, OnlyWritersCanOpenTheLock) {
  testsupport::TempDir dir;
  Hives hives;
  hives.shared(dir.file("reg"));
  const mode_t old = umask(0);
  EXPECT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "DataDir", "/x/"), 0);
  umask(old);
  EXPECT_EQ(mode_of(dir.file("reg/user.reg.lock")), 0600u);
  ASSERT_EQ(chmod(dir.file("reg/user.reg.lock").c_str(), 0644), 0);  // as an earlier version left it
  EXPECT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "DataDir", "/y/"), 0);
  EXPECT_EQ(mode_of(dir.file("reg/user.reg.lock")), 0600u);

  if (geteuid() != 0) {
    std::printf("skipped another user and root's lock: this test is not root\n");
    return;
  }
  const std::string machine = dir.file("etc-qv");
  hives.machine_wide(machine);
  ASSERT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, kKey, "InstallDir", "/opt/trq"), 0);
  ASSERT_EQ(chmod(machine.c_str(), 0755), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string lock = machine + "/machine.reg.lock";
  EXPECT_EQ(mode_of(lock), 0600u);
  const int other = in_child(
      dir.file("stderr"),
      [&] {
        const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
        return fd < 0 ? 0 : 1;
      },
      65534);
  EXPECT_EQ(other, 0) << "another user opened root's machine lock";
}

}  // namespace
