// The program's settings when the store gets in the way: settings that could
// not be read are not saved over at quit, and a settings lock another
// program holds neither stops the start nor the quit (nor a quit signal).
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/registry.h"
#include "support/Util_fun_geometry.h"
#include "support/Util_fun_registry.h"
#include "tests/app/program_fixture.h"

extern char **environ;

using testing::HasSubstr;

namespace {

constexpr const char *kKey = "Software\\QV\\TRQ";

using testsupport::count_of;

class ProgramSettings : public apptest::ProgramFixture {};

// A run whose settings could not be read at start (as when the folder was
// swapped away at that moment) writes no defaults over them, neither at the
// registration nor at quit, and says so once.
TEST_F(ProgramSettings, SettingsThatCouldNotBeReadAreNotSavedOver) {
  press_quit(false);
  ASSERT_EQ(run({"-s1", "-m2", "-info", "-silent"}), 0);
  const std::string own_data = home_.file("own-data/");
  ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "DataDir", own_data.c_str()), 0);
  AppAttrRecord record = stored_settings();  // the operator's choice, not the default
  record.scale = 2;
  ASSERT_EQ(SaveAppSettings(QV_APP_TRQ, sizeof record, "Current", &record), 0);
  const std::string hive = platform::registry::hive_file(HKEY_CURRENT_USER);
  const std::string before = testsupport::read_file(hive);

  platform::registry::set_unreadable(HKEY_CURRENT_USER, true);
  later([] { platform::registry::set_unreadable(HKEY_CURRENT_USER, false); });  // the quit's writes would pass
  press_quit(false);
  testing::internal::CaptureStderr();
  const int r = run({"-s1", "-m2", "-info", "-silent"});
  const std::string said = testing::internal::GetCapturedStderr();
  platform::registry::set_unreadable(HKEY_CURRENT_USER, false);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(testsupport::read_file(hive), before);
  // After -silent the quit's words reach the error-output file.
  EXPECT_EQ(count_of(run_log(), "Settings: " + hive + " could not be read: the settings of this run are not saved over it.\n"),
            1)
      << said << run_log();
  EXPECT_EQ(count_of(run_log(), "The settings could not be saved"), 0) << run_log();
}

// ---- the built program with a settings lock held ------------------------------------------

using Clock = std::chrono::steady_clock;

// A child process holding path's lock until it is killed.
class LockHolder {
 public:
  explicit LockHolder(const std::string &path) {
    int ready[2];
    if (pipe(ready) != 0) return;
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      alarm(120);
      close(ready[0]);
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], "x", 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char c = 0;
    held_ = pid_ > 0 && read(ready[0], &c, 1) == 1;
    close(ready[0]);
  }
  ~LockHolder() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

// The program, unattended and without windows, in a home of its own.
class LockedProgram : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(reg().c_str(), 0700), 0);
    // The user's settings as an earlier run left them.
    std::FILE *f = std::fopen((reg() + "/user.reg").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "[Software\\QV\\TRQ]\n\"FilePath\"=sz:\"%s\"\n\"DataDir\"=sz:\"%s/\"\n", TRQ_PROGRAM,
                 home_.file("data/qv/trq").c_str());
    std::fclose(f);
    before_ = testsupport::read_file(reg() + "/user.reg");
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string reg() const { return home_.file("reg"); }

  void start() {
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
      const std::string v = *e;
      if (v.rfind("QV_", 0) == 0 || v.rfind("XDG_", 0) == 0 || v.rfind("QT_QPA", 0) == 0) continue;
      env.push_back(v);
    }
    env.push_back("QV_REGISTRY_DIR=" + reg());
    env.push_back("XDG_DATA_HOME=" + home_.file("data"));
    env.push_back("XDG_RUNTIME_DIR=" + home_.path());
    env.push_back("QV_UI=headless");
    env.push_back("QV_D2XX=" + testsupport::source_path("resources/two_kmvusb.sim"));
    std::vector<std::string> args = testsupport::program_command(
        {TRQ_PROGRAM, "-f" + testsupport::source_path("resources/kmvusb_two.ini"), "-info", "-silent"});
    std::vector<char *> argv, envp;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string err = home_.file("stderr.txt");
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {  // only async-signal-safe calls up to the exec
      const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) ::dup2(fd, 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }

  // True once the program has the named file of its settings folder open.
  bool has_open(const std::string &name) const {
    const std::string fds = "/proc/" + std::to_string(pid_) + "/fd";
    DIR *d = opendir(fds.c_str());
    if (d == nullptr) return false;
    bool found = false;
    while (dirent *e = readdir(d)) {
      char target[4096];
      const ssize_t n = readlinkat(dirfd(d), e->d_name, target, sizeof target - 1);
      if (n > 0 && std::string(target, static_cast<size_t>(n)) == reg() + "/" + name) found = true;
    }
    closedir(d);
    return found;
  }

  // Waits for f() until the program ends or 60 s pass (nothing here waits
  // for ever); false when it did not come.
  template <class F>
  bool wait_until(F f) {
    for (auto until = Clock::now() + std::chrono::seconds(60); Clock::now() < until;) {
      if (f()) return true;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = status;
        pid_ = 0;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }

  // The program's exit status once it ended by itself within 60 s (-1 else).
  int finish() {
    if (pid_ == 0) return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    const bool ended = wait_until([] { return false; }) || pid_ == 0;
    return ended && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }

  bool started() const { return testsupport::accepts_connections(home_.file("qv-dde/kmv-usb.sock")); }
  std::string said() const { return testsupport::read_file(home_.file("stderr.txt")); }

  testsupport::TempDir home_;
  std::string before_;
  pid_t pid_ = 0;
  int status_ = 0;
};

const std::string kLocked = " is locked by another program: changed settings are not saved.\n";

// Another process of the user holds user.reg.lock for the whole run: the
// program starts, answers, quits when asked, says once that the settings
// are not saved, and the stored ones are as they were.
TEST_F(LockedProgram, StartsAndQuitsAndSaysOnceWhatItCouldNotSave) {
  const LockHolder holder(reg() + "/user.reg.lock");
  ASSERT_TRUE(holder.held());
  const auto t0 = Clock::now();
  start();
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(wait_until([&] { return started(); })) << said();
  std::vector<std::string> remote = testsupport::program_command({TRQ_REMOTE, "quit"});
  std::string command;
  for (const std::string &w : remote) command += "'" + w + "' ";
  const std::string env = "XDG_RUNTIME_DIR='" + home_.path() + "' ";
  EXPECT_EQ(std::system((env + command + ">/dev/null 2>&1").c_str()), 0);
  EXPECT_EQ(finish(), 0) << said();
  std::printf("started and quit in %.1f s\n%s", std::chrono::duration<double>(Clock::now() - t0).count(), said().c_str());
  EXPECT_EQ(count_of(said(), "Settings: " + reg() + "/user.reg" + kLocked), 1) << said();
  EXPECT_EQ(count_of(said(), "Settings: "), 1) << said();
  // What the start told through the error reporting (a box at the window) the quit does not tell again.
  EXPECT_EQ(count_of(said(), "The settings could not be saved"), 0) << said();
  EXPECT_EQ(count_of(testsupport::read_file(home_.file("data/qv/trq/trq_err.out")), reg() + "/user.reg" + kLocked), 1);
  EXPECT_EQ(testsupport::read_file(reg() + "/user.reg"), before_);
}

// A quit signal that comes while the program waits for the lock is not lost:
// once the wait is over the run ends through its quit path.
TEST_F(LockedProgram, AQuitSignalDuringTheLockWaitEndsTheRun) {
  const LockHolder holder(reg() + "/user.reg.lock");
  ASSERT_TRUE(holder.held());
  // With nothing stored the registration writes at once, and waits for the lock.
  std::remove((reg() + "/user.reg").c_str());
  start();
  ASSERT_GT(pid_, 0);
  ASSERT_TRUE(wait_until([&] { return has_open("user.reg.lock"); })) << "never waited for the lock\n" << said();
  kill(pid_, SIGTERM);
  EXPECT_EQ(finish(), 0) << said();
  EXPECT_EQ(count_of(said(), "Settings: " + reg() + "/user.reg" + kLocked), 1) << said();
  EXPECT_FALSE(std::filesystem::exists(reg() + "/user.reg"));
}

}  // namespace
