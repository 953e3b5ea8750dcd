// The built program, run as a user runs it: unattended with QV_UI=headless
// (and on the Qt view offscreen where it has one) on the two simulated
// modules of the run command, ended by SIGTERM, SIGINT or SIGHUP through its
// quit path; with a file-size limit that its saves exceed; and on an X
// display that goes away under it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/testsupport/testsupport.h"

extern char **environ;

using testing::HasSubstr;

namespace {

namespace fs = std::filesystem;

std::string program() {
  for (const char *name : {"/trq_32x64", "/trq_32"})
    if (fs::exists(std::string(TRQ_BINARY_DIR) + name)) return std::string(TRQ_BINARY_DIR) + name;
  return "";
}

// One run of the program in a home of its own; stderr goes to a file there.
class Started {
 public:
  // file_limit > 0: the program may write no file beyond that many bytes;
  // display: an X display to show the window on (qt only).
  Started(bool qt, long file_limit = 0, const std::string &display = "") {
    const std::string exe = program();
    if (exe.empty()) return;
    for (char **e = environ; *e != nullptr; ++e) {
      const std::string v = *e;
      if (v.rfind("QV_", 0) == 0 || v.rfind("XDG_", 0) == 0 || v.rfind("QT_QPA", 0) == 0) continue;
      env_.push_back(v);
    }
    env_.push_back("QV_REGISTRY_DIR=" + home.file("reg"));
    env_.push_back("XDG_DATA_HOME=" + home.file("data"));
    env_.push_back("XDG_RUNTIME_DIR=" + home.path());
    env_.push_back("QV_D2XX=" + testsupport::source_path("resources/two_kmvusb.sim"));
    env_.push_back(!qt ? "QV_UI=headless" : display.empty() ? "QT_QPA_PLATFORM=offscreen" : "QT_QPA_PLATFORM=xcb");
    if (!display.empty()) {
      std::erase_if(env_, [](const std::string &v) { return v.rfind("DISPLAY=", 0) == 0; });
      env_.push_back("DISPLAY=" + display);
    }
    args_ = testsupport::program_command({exe, "-f" + testsupport::source_path("resources/kmvusb_two.ini"), "-info", "-silent"});
    std::vector<char *> argv, envp;
    for (auto &a : args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : env_) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string err = home.file("stderr.txt");
    pid_ = fork();
    if (pid_ == 0) {  // only async-signal-safe calls up to the exec
      const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) ::dup2(fd, 2);
      if (file_limit > 0) {
        const rlimit small{static_cast<rlim_t>(file_limit), static_cast<rlim_t>(file_limit)};
        ::setrlimit(RLIMIT_FSIZE, &small);
      }
      ::signal(SIGXFSZ, SIG_DFL);  // what the program does with it is its own choice
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }
  bool running() const { return pid_ > 0; }
  // Waits until the program's remote control takes a connection (the end of
  // the start-up; its signal handling is in place long before); false when
  // the program ended first or 60 s passed.
  bool wait_started() {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < until;) {
      if (testsupport::accepts_connections(socket())) return true;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::string socket() const { return home.file("qv-dde/kmv-usb.sock"); }
  // trq_remote with the program's remote-control folder; its exit status.
  int remote(const std::vector<std::string> &request) {
    std::vector<std::string> args = {TRQ_REMOTE};
    args.insert(args.end(), request.begin(), request.end());
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + home.path(), "PATH=/usr/bin:/bin"};
    std::vector<char *> argv, envp;
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }
  // Waits for the program's end (at most 60 s); its wait status, -1 when it runs on.
  int wait_end() {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < until;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  int end_with(int signo) {
    kill(pid_, signo);
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = 0;
    return status;
  }
  ~Started() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string data_file(const std::string &name) const { return home.file("data/qv/trq/" + name); }
  std::string stderr_text() const { return testsupport::read_file(home.file("stderr.txt")); }

  testsupport::TempDir home;

 private:
  std::vector<std::string> env_, args_;
  pid_t pid_ = -1;
};

struct Run {
  bool qt;
  int signal;
};

class ProgramProcess : public testing::TestWithParam<Run> {};

TEST_P(ProgramProcess, ASignalEndsTheRunThroughTheQuitPath) {
  ASSERT_FALSE(program().empty()) << "the program is not built";
#ifndef TRQ_HAVE_QT_VIEW_TEST
  if (GetParam().qt) GTEST_SKIP() << "no Qt view in this build";
#endif
  Started run(GetParam().qt);
  ASSERT_TRUE(run.running());
  ASSERT_TRUE(run.wait_started()) << run.stderr_text();
  const int status = run.end_with(GetParam().signal);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::exists(run.data_file("trq_auto.set")));
  EXPECT_EQ(testsupport::read_file(run.data_file("trq_err.out")), "");
  EXPECT_FALSE(fs::exists(run.socket()));  // the remote-control service is gone
  if (!GetParam().qt) {
    EXPECT_THAT(run.stderr_text(), HasSubstr("[dialog] Quit TRQ: Quit the program? [x] Save the setup to "
                                             "trq_auto.set -> Quit, saving the setup"));
  }
}

INSTANTIATE_TEST_SUITE_P(Views, ProgramProcess,
                         testing::Values(Run{false, SIGTERM}, Run{false, SIGINT}, Run{false, SIGHUP},
                                         Run{true, SIGTERM}),
                         [](const auto &info) {
                           const int s = info.param.signal;
                           return std::string(info.param.qt ? "Qt" : "Headless") +
                                  (s == SIGTERM ? "Term" : s == SIGINT ? "Int" : "Hup");
                         });

// Under a file-size limit smaller than the setup file the save at quit fails
// as a write (reported, the old file kept), and the program still ends
// through its quit path rather than being killed by the limit.
TEST(ProgramProcessLimits, ASaveOverTheFileSizeLimitFailsAsAWrite) {
  ASSERT_FALSE(program().empty()) << "the program is not built";
  Started run(false, 1024);  // the registration fits, the setup file (about 2 kB) does not
  ASSERT_TRUE(run.running());
  ASSERT_TRUE(run.wait_started()) << run.stderr_text();
  const int status = run.end_with(SIGTERM);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << run.stderr_text();
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(run.data_file("trq_auto.set")));
  const std::string log = testsupport::read_file(run.data_file("trq_err.out"));
  EXPECT_THAT(log, HasSubstr("Cannot write file " + run.data_file("trq_auto.set")));
  EXPECT_THAT(log, HasSubstr("The settings could not be saved in " + run.home.file("reg")));
  EXPECT_THAT(log, HasSubstr(run.home.file("reg") + "/user.reg cannot be written (File too large)"));
  EXPECT_FALSE(fs::exists(run.socket()));
}

// An X server of the test's own, on the first free display number.
class XServer {
 public:
  XServer() {
    std::string exe;
    for (const char *dir : {"/usr/bin/", "/usr/local/bin/"})
      if (::access((std::string(dir) + "Xvfb").c_str(), X_OK) == 0) exe = std::string(dir) + "Xvfb";
    if (exe.empty()) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) ::dup2(null, 2);
      const std::string fd = std::to_string(fds[1]);
      ::execl(exe.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "1280x1024x24",
              static_cast<char *>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    char buf[16] = {};
    std::string number;
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) number.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (!number.empty()) display_ = ":" + number;
  }
  ~XServer() { end(); }
  const std::string &display() const { return display_; }
  bool missing() const { return pid_ <= 0; }
  void end() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
  std::string display_;
};

// The display goes away under the running window (the X server ends): the
// program quits as on a quit signal, saving as the quit popup's box says,
// and leaves with the display's status, not by a signal.
class ProgramOnADisplay : public testing::TestWithParam<bool> {};

TEST_P(ProgramOnADisplay, ALostDisplayEndsTheRunAsAQuitDoes) {
  ASSERT_FALSE(program().empty()) << "the program is not built";
#ifndef TRQ_HAVE_QT_VIEW_TEST
  GTEST_SKIP() << "no Qt view in this build";
#else
  XServer x;
  if (x.missing()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_FALSE(x.display().empty()) << "Xvfb gave no display";
  const bool quit_popup_open = GetParam();
  Started run(true, 0, x.display());
  ASSERT_TRUE(run.running());
  ASSERT_TRUE(run.wait_started()) << run.stderr_text();
  if (quit_popup_open) {
    EXPECT_EQ(run.remote({"--timeout", "1", "quit"}), 5) << "the quit popup waits for the operator";
  }
  x.end();
  const int status = run.wait_end();
  ASSERT_NE(status, -1) << "the program runs on without its display";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << run.stderr_text();
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_TRUE(fs::exists(run.data_file("trq_auto.set")));
  EXPECT_FALSE(fs::exists(run.socket()));  // the remote-control service is gone
  EXPECT_THAT(testsupport::read_file(run.data_file("trq_err.out")),
              HasSubstr("DISPLAY_LOST The display " + x.display() + " is gone"));
  EXPECT_THAT(run.stderr_text(), HasSubstr("[dialog] Quit TRQ: Quit the program? [x] Save the setup to "
                                           "trq_auto.set -> Quit, saving the setup"));
#endif
}

INSTANTIATE_TEST_SUITE_P(Windows, ProgramOnADisplay, testing::Bool(),
                         [](const auto &info) { return info.param ? "QuitPopupOpen" : "MainWindow"; });

}  // namespace
