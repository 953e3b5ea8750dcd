// The built program, unattended, with an error-output file that another
// process keeps from being written: a FIFO there, held full by a reader that
// never reads. The program's first report must not wait on it, the run goes
// on, and SIGTERM still ends it through the quit path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/testsupport/testsupport.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

using testsupport::count_of;

// Exit status as waitpid gives it, or -1 (after killing it) when it runs longer than seconds.
int wait_for(pid_t pid, int seconds) {
  int status = 0;
  for (auto until = Clock::now() + std::chrono::seconds(seconds); Clock::now() < until;) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

TEST(ErrorFileProgram, AFullFifoAsTheErrorFileNeverStopsTheProgramOrItsSignals) {
  testsupport::TempDir home;
  const std::string data = home.file("data/qv/trq");
  std::filesystem::create_directories(data);
  for (const std::string &d : {home.file("data"), home.file("data/qv"), data}) chmod(d.c_str(), 0700);
  const std::string fifo = data + "/trq_err.out";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Held full: a reader that never reads, and as much as the pipe takes.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  size_t filled = 0;
  {
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(writer, 0);
    const std::string block(4096, 'f');
    for (ssize_t n; (n = write(writer, block.data(), block.size())) > 0;) filled += static_cast<size_t>(n);
    ASSERT_EQ(errno, EAGAIN);
    close(writer);
  }

  std::vector<std::string> env;
  for (char **e = environ; *e != nullptr; ++e) {
    const std::string v = *e;
    if (v.rfind("QV_", 0) != 0 && v.rfind("XDG_", 0) != 0 && v.rfind("HOME=", 0) != 0) env.push_back(v);
  }
  for (const std::string &v : {"QV_REGISTRY_DIR=" + home.file("reg"), "XDG_DATA_HOME=" + home.file("data"),
                               "XDG_RUNTIME_DIR=" + home.path(), "HOME=" + home.path(), std::string("QV_UI=headless"),
                               "QV_D2XX=" + testsupport::source_path("resources/two_kmvusb.sim")})
    env.push_back(v);
  // The start file is missing: its report is the program's first, at start-up.
  const std::string missing = home.file("missing.set");
  std::vector<std::string> args = testsupport::program_command(
      {TRQ_PROGRAM, "-f" + testsupport::source_path("resources/kmvusb_two.ini"), "-info", "-silent", "-l" + missing});
  std::vector<char *> argv, envp;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string &e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string out = home.file("program.out");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);

  // Its remote-control service comes up after the start-up's report.
  bool started = false;
  for (auto until = Clock::now() + std::chrono::seconds(60); !started && Clock::now() < until;) {
    started = testsupport::accepts_connections(home.file("qv-dde/kmv-usb.sock"));
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(started) << "stopped at its first report:\n" << testsupport::read_file(out);
  kill(pid, SIGTERM);
  const int status = wait_for(pid, 60);
  const std::string said = testsupport::read_file(out);
  ASSERT_NE(status, -1) << "SIGTERM did not end it:\n" << said;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;

  // Said once, with what the file is; the report itself once; nothing went into the FIFO.
  EXPECT_EQ(count_of(said, "Cannot open output file " + fifo + " (a FIFO, not a plain file)"), 1) << said;
  EXPECT_EQ(count_of(said, "File does not exist: " + missing), 1) << said;
  size_t held = 0;
  char buf[4096];
  for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;) held += static_cast<size_t>(n);
  close(reader);
  EXPECT_EQ(held, filled);
  EXPECT_TRUE(std::filesystem::exists(data + "/trq_auto.set"));  // the quit path ran and saved
}

}  // namespace
