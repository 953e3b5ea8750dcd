// trq_remote as a child process against a server on this test's loop.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/dde/dde_fixture.h"

// Passed to posix_spawn so the child runs with the test's own environment.
extern char **environ;

using namespace ddetest;

namespace {

struct Outcome {
  // Stays -1 when the child did not exit normally, for example when a signal ended it.
  int status = -1;
  std::string output;  // stdout and stderr
};

class Remote : public DdeTest {
 protected:
  // Runs trq_remote in the folder cwd while the loop serves, until it ends.
  Outcome run(const std::vector<std::string> &args, const std::string &cwd) {
    // O_CLOEXEC keeps the read end out of the child; the dup2 actions give the child the write end
    // as its stdout and stderr, and the new descriptors do not inherit the flag.
    int out[2];
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    // The child starts in cwd, so a relative name such as "a.set" is found there.
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    std::vector<std::string> all = {TRQ_REMOTE};
    all.insert(all.end(), args.begin(), args.end());
    // argv[0] comes from the list program_command returns, so posix_spawn runs its first element.
    all = testsupport::program_command(all);
    std::vector<char *> argv;
    // The pointers stay valid because all is not changed again until the spawn is done.
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop its write end: while any write end is open, read never returns 0 and
    // the loop never quits.
    close(out[1]);
    Outcome o;
    // Output arrives in chunks of up to 512 bytes; a read of 0 (every write end closed) or an
    // error ends the loop.
    const int watch = platform::ui::watch_fd(out[0], [&](int fd) {
      char buf[512];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) o.output.append(buf, static_cast<std::size_t>(n));
      else QuitUserInterface(0);  // the command has ended
    });
    // The server's loop runs here, so the child's requests are answered while this call blocks.
    RunUserInterface();
    platform::ui::unwatch_fd(watch);
    close(out[0]);
    int status = 0;
    // The child is reaped only after its output has ended.
    waitpid(pid, &status, 0);
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return o;
  }
};

TEST_F(Remote, LoadPokesTheFullFileNameAndQuitExecutes) {
  ASSERT_EQ(serve(), 0);
  dir_.write("a.set", "setup");
  const Outcome load = run({"load", "a.set"}, dir_.path());
  EXPECT_EQ(load.status, 0) << load.output;
  EXPECT_EQ(load.output, "");
  const Outcome quit = run({"quit"}, dir_.path());
  EXPECT_EQ(quit.status, 0) << quit.output;
  settle();
  // Two conversations: the load is a poke at index 1 and the quit an execute at index 4.
  ASSERT_EQ(types(), (std::vector<int>{DDE_CONNECT, DDE_DATAREADY, DDE_DISCONNECT, DDE_CONNECT, DDE_EXECUTE,
                                       DDE_DISCONNECT}));
  EXPECT_EQ(log[0].topic, kTopic);
  EXPECT_EQ(log[1].item, "File_Name");
  EXPECT_EQ(log[1].format, DDE_TEXT);
  EXPECT_EQ(log[1].data, dir_.path() + "/a.set");
  EXPECT_EQ(log[4].item, "Quit");
}

TEST_F(Remote, ServiceOptionNamesTheServer) {
  ASSERT_EQ(serve("Bench-2"), 0);
  const Outcome o = run({"--service", "Bench-2", "quit"}, dir_.path());
  EXPECT_EQ(o.status, 0) << o.output;
  const Outcome none = run({"quit"}, dir_.path());  // nobody serves the default name
  // Exit status 3: no server answers to the name asked for.
  EXPECT_EQ(none.status, 3);
  EXPECT_EQ(none.output, "trq_remote: no program serves \"KMV-USB\" (is TRQ running?)\n");
}

TEST_F(Remote, RefusedAndTimedOut) {
  ASSERT_EQ(serve(), 0);
  // Returning 1 accepts every other transaction. An execute blocks for 700 ms and then returns 0,
  // a refusal.
  on_txn = [](const Txn &t, char *, int) {
    if (t.type != DDE_EXECUTE) return 1;
    poll(nullptr, 0, 700);  // the quit confirmation stays open a while
    return 0;
  };
  const Outcome refused = run({"quit"}, dir_.path());
  // The default timeout outlasts the 700 ms wait, so the refusal arrives and gives status 4.
  EXPECT_EQ(refused.status, 4);
  EXPECT_EQ(refused.output, "trq_remote: the program serving \"KMV-USB\" refused the request\n");
  const Outcome late = run({"--timeout", "0.2", "quit"}, dir_.path());
  // 0.2 s is shorter than the 700 ms wait, so the client gives up first with status 5.
  EXPECT_EQ(late.status, 5);
  EXPECT_EQ(late.output, "trq_remote: no answer from \"KMV-USB\" within 0.2 s (is a dialog open?)\n");
  // A program that goes away in the middle has not refused anything.
  on_txn = [](const Txn &t, char *, int) { return t.type == DDE_EXECUTE ? UnregisterDDEServer(kService) : 1; };
  const Outcome gone = run({"quit"}, dir_.path());
  EXPECT_EQ(gone.status, 6);
  EXPECT_EQ(gone.output, "trq_remote: the program serving \"KMV-USB\" ended the conversation before it answered\n");
}

// Conversations left open by other clients fill the server's table; the
// next trq_remote is served all the same (it is not told "refused").
TEST_F(Remote, IdleConversationsDoNotLockItOut) {
  ASSERT_EQ(serve(), 0);
  std::vector<int> idle;
  // 40 connects, more than the 32 the loop below waits for, so the server's table is full before
  // the client runs.
  for (int i = 0; i < 40; ++i) {
    const int fd = raw_connect();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_bytes(fd, frame(DDE_CONNECT, kTopic)));
    idle.push_back(fd);
  }
  // The loop takes a few connects per turn: turns until the table is full.
  int connects = 0;
  // The count is rebuilt from the whole log on each turn, and the loop stops once 32 connects are
  // logged or after 100 turns.
  for (int turn = 0; turn < 100 && connects < 32; ++turn) {
    settle();
    connects = 0;
    for (const Txn &t : log) connects += t.type == DDE_CONNECT;
  }
  EXPECT_GE(connects, 32);
  const Outcome o = run({"quit"}, dir_.path());
  EXPECT_EQ(o.status, 0) << o.output;
  for (const int fd : idle) close(fd);
}

// A socket folder that is not this user's own, or that others may enter, is
// named as the cause; the command does not guess that TRQ is not running.
TEST_F(Remote, ASocketFolderNotOursIsNamed) {
  // Each case makes this path in its own way and removes it at the end, so the next case starts
  // without it.
  const std::string folder = platform::dde::socket_directory();
  struct Case {
    const char *what;
    std::function<bool()> make;  // false: cannot be made here
    const char *says;
  };
  const Case cases[] = {
      {"a file", [&] { return static_cast<bool>(std::ofstream(folder) << "x"); }, " is a plain file, not a folder"},
      {"another user's folder",
       [&] {
         // Only root can give a folder away.
         return geteuid() == 0 && mkdir(folder.c_str(), 0700) == 0 && chown(folder.c_str(), 4242, 4242) == 0;
       },
       " is not a folder of this user (it belongs to user 4242)"},
      {"a folder of ours open to others",
       [&] { return mkdir(folder.c_str(), 0700) == 0 && chmod(folder.c_str(), 0755) == 0; },
       " may be entered by other users (mode 0755)"},
  };
  for (const Case &c : cases) {
    // A case that cannot be made here is reported on stdout and skipped instead of failing.
    if (!c.make()) {
      std::printf("skipped \"%s\": it cannot be made by user %u\n", c.what, static_cast<unsigned>(geteuid()));
      continue;
    }
    struct stat before{}, after{};
    ASSERT_EQ(lstat(folder.c_str(), &before), 0) << c.what;
    const Outcome o = run({"quit"}, dir_.path());
    // The command exits with status 6 and names the folder and its fault, never "is TRQ running".
    EXPECT_EQ(o.status, 6) << c.what;
    EXPECT_NE(o.output.find(folder + c.says), std::string::npos) << c.what << ": " << o.output;
    EXPECT_EQ(o.output.find("is TRQ running"), std::string::npos) << c.what;
    ASSERT_EQ(lstat(folder.c_str(), &after), 0) << c.what;
    // The command must not have changed the folder's mode.
    EXPECT_EQ(after.st_mode, before.st_mode) << c.what << ": left as it was";
    std::error_code ec;
    std::filesystem::remove(folder, ec);
  }
}

// Mistakes of the caller are found before anything is sent.
TEST_F(Remote, UsageErrors) {
  ASSERT_EQ(serve(), 0);
  dir_.write("notes.txt", "");
  ASSERT_EQ(mkdir(dir_.file("folder.set").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(dir_.file("pipe.set").c_str(), 0600), 0);
  // 250 characters in the folder name alone, plus the test folder and "/x.set", make a path longer
  // than 259 characters.
  const std::string deep = dir_.path() + "/" + std::string(250, 'd');
  ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
  const std::string long_name = deep + "/x.set";
  std::FILE *f = std::fopen(long_name.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {{}, "usage: trq_remote"},
      {{"load"}, "usage: trq_remote"},
      {{"quit", "now"}, "usage: trq_remote"},
      {{"stop"}, "usage: trq_remote"},
      {{"--verbose", "quit"}, "usage: trq_remote"},
      {{"--service"}, "usage: trq_remote"},
      {{"--timeout", "0", "quit"}, "--timeout wants seconds"},
      {{"--timeout", "soon", "quit"}, "--timeout wants seconds"},
      {{"load", "missing.set"}, "trq_remote: missing.set: no such file"},
      {{"load", "folder.set"}, "trq_remote: folder.set: is a folder, not a setup file"},
      {{"load", "pipe.set"}, "trq_remote: pipe.set: is a FIFO (named pipe), not a setup file"},
      {{"load", "notes.txt"}, "the program loads setup files (*.set) only"},
      {{"load", long_name}, "longer than 259 characters"},
      {{"--service", "", "quit"}, "trq_remote: invalid argument"},
  };
  for (const Case &c : cases) {
    const Outcome o = run(c.args, dir_.path());
    std::string line;
    for (const std::string &a : c.args) line += a + " ";
    // Every usage error exits with status 2.
    EXPECT_EQ(o.status, 2) << line;
    EXPECT_NE(o.output.find(c.says), std::string::npos) << line << ": " << o.output;
  }
  // An empty log shows that none of these runs sent the server anything.
  EXPECT_TRUE(log.empty());
  const Outcome help = run({"--help"}, dir_.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.output.find("Exit status"), std::string::npos);
}

}  // namespace
