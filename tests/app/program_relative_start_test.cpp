// The built program started by a path relative to the folder it is started
// from, as the README's run commands do ("build/m32/trq_32", under qemu-i386
// where the 32-bit road is emulated): it finds its own folder and registers
// there, although it changes its working folder at start.
#include <elf.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/testsupport/testsupport.h"

extern char **environ;

using testing::HasSubstr;
using testing::Not;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Where qemu-i386 runs this build's program although the kernel would: its
// path in *path and "", or why not.
std::string qemu_i386(std::string *path) {
  if (testsupport::program_command({"trq"}).size() > 1)
    return "this build starts its programs under " + testsupport::program_command({"trq"})[0] + " in every case";
  unsigned char head[20] = {};
  std::FILE *f = std::fopen(TRQ_PROGRAM, "rb");
  const bool read = f != nullptr && std::fread(head, 1, sizeof head, f) == sizeof head;
  if (f != nullptr) std::fclose(f);
  if (!read || head[EI_CLASS] != ELFCLASS32 || (head[18] | head[19] << 8) != EM_386)
    return "the program is no i386 program";
  const char *dirs = std::getenv("PATH");
  std::string list = dirs != nullptr ? dirs : "";
  for (std::size_t at = 0; at <= list.size();) {
    std::size_t end = list.find(':', at);
    if (end == std::string::npos) end = list.size();
    const std::string candidate = list.substr(at, end - at) + "/qemu-i386";
    if (end > at && access(candidate.c_str(), X_OK) == 0) {
      *path = candidate;
      return {};
    }
    at = end + 1;
  }
  return "qemu-i386 is not installed (Debian package qemu-user)";
}

struct Start {
  const char *name;
  // The folder it is started from: the program's own, or the one above it.
  bool from_above;
  // An i386 program started through qemu-i386 also where the kernel runs it:
  // the emulator reads the program's link in /proc anew each time.
  bool under_qemu = false;
};
void PrintTo(const Start &s, std::ostream *os) { *os << s.name; }

class ProgramRelativeStart : public testing::TestWithParam<Start> {
 protected:
  void SetUp() override {
    if (!GetParam().under_qemu) return;
    const std::string why = qemu_i386(&emulator_);
    if (!why.empty()) GTEST_SKIP() << why;
  }
  // Runs the program from cwd as command (relative to cwd) until its remote
  // control answers, then ends it with SIGTERM; its exit status (-1: none).
  int run(const std::string &cwd, const std::string &command) {
    std::vector<std::string> env;
    for (char **e = environ; *e != nullptr; ++e) {
      const std::string v = *e;
      if (v.rfind("QV_", 0) == 0 || v.rfind("XDG_", 0) == 0 || v.rfind("HOME=", 0) == 0) continue;
      env.push_back(v);
    }
    for (const char *d : {"cfg", "data", "rt", "reg"}) fs::create_directory(home_.file(d));
    chmod(home_.file("rt").c_str(), 0700);  // whatever the umask
    env.push_back("HOME=" + home_.path());
    env.push_back("XDG_CONFIG_HOME=" + home_.file("cfg"));
    env.push_back("XDG_DATA_HOME=" + home_.file("data"));
    env.push_back("XDG_RUNTIME_DIR=" + home_.file("rt"));
    // Both hives in a folder of the test's: root's run would make the machine's /etc/qv.
    env.push_back("QV_REGISTRY_DIR=" + home_.file("reg"));
    env.push_back("QV_UI=headless");
    std::vector<std::string> args = testsupport::program_command({command, "-s1", "-m2", "-info"});
    std::vector<char *> argv, envp;
    if (!emulator_.empty()) args.insert(args.begin(), emulator_);
    for (auto &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, home_.file("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid = -1;
    // Executed by its full path; the program (or its emulator) is given the relative one.
    const std::string file = args[0][0] == '/' ? args[0] : cwd + "/" + args[0];
    const int spawned = posix_spawn(&pid, file.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (spawned != 0) return -1;
    const std::string sock = home_.file("rt/qv-dde/kmv-usb.sock");
    int status = 0;
    for (auto until = Clock::now() + std::chrono::seconds(60); Clock::now() < until;) {
      if (testsupport::accepts_connections(sock)) break;
      if (waitpid(pid, &status, WNOHANG) == pid) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGTERM);
    for (auto until = Clock::now() + std::chrono::seconds(60); Clock::now() < until;) {
      if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  std::string said() const { return testsupport::read_file(home_.file("out.txt")); }

  testsupport::TempDir home_;
  std::string emulator_;  // the program is started through it ("" for none)
};

TEST_P(ProgramRelativeStart, RegistersItsFolderAndDataDirectory) {
  const fs::path program = fs::canonical(TRQ_PROGRAM);
  const fs::path cwd = GetParam().from_above ? program.parent_path().parent_path() : program.parent_path();
  const std::string command = (GetParam().from_above ? program.parent_path().filename() : fs::path(".")) /
                              program.filename();
  ASSERT_EQ(run(cwd, command), 0) << command << " from " << cwd << ":\n" << said();
  EXPECT_THAT(said(), Not(HasSubstr("could not be registered"))) << command;
  const std::string user = testsupport::read_file(home_.file("reg/user.reg"));
  EXPECT_THAT(user, HasSubstr("\"FilePath\"=sz:\"" + program.string() + "\"")) << command;
  EXPECT_THAT(user, HasSubstr("\"DataDir\"=sz:\"" + home_.file("data/qv/trq/") + "\"")) << command;
  EXPECT_TRUE(fs::exists(home_.file("data/qv/trq/trq_auto.set"))) << said();
}

INSTANTIATE_TEST_SUITE_P(Folders, ProgramRelativeStart,
                         testing::Values(Start{"FromItsFolder", false}, Start{"FromTheFolderAbove", true},
                                         Start{"FromItsFolderUnderQemuI386", false, true},
                                         Start{"FromTheFolderAboveUnderQemuI386", true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
