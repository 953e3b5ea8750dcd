// The data folder is checked once on what was opened and then reached
// through that: a folder that is not the user's alone is refused with why,
// and a name swapped meanwhile for a link to another folder leads nowhere
// else.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "platform/win/data_folder.h"
#include "tests/testsupport/testsupport.h"

namespace folder = platform::data_folder;

namespace {

bool put(const std::string &path, const std::string &text) {
  FILE *f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  const bool ok = std::fputs(text.c_str(), f) >= 0;
  return std::fclose(f) == 0 && ok;
}

class DataFolder : public ::testing::Test {
 protected:
  void TearDown() override {
    folder::close();
    folder::set_descriptor_paths(true);
  }
  std::string make(const std::string &name, mode_t mode) {
    const std::string p = dir.file(name);
    EXPECT_EQ(mkdir(p.c_str(), 0700), 0) << p;
    EXPECT_EQ(chmod(p.c_str(), mode), 0) << p;
    return p;
  }
  testsupport::TempDir dir;
};

TEST_F(DataFolder, WhatIsNotTheUsersAloneIsRefusedSayingWhy) {
  testsupport::Accounts accounts;
  const std::string own = make("own", 0700);
  const std::string file = dir.write("file", "x");
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = dir.file("link");
  ASSERT_EQ(symlink(own.c_str(), link.c_str()), 0);  // the operator's own, in their own folder
  const std::string to_file = dir.file("to-file");
  ASSERT_EQ(symlink(file.c_str(), to_file.c_str()), 0);
  const std::string loop = dir.file("loop");  // loop -> round -> loop, the operator's own links
  ASSERT_EQ(symlink(dir.file("round").c_str(), loop.c_str()), 0);
  ASSERT_EQ(symlink(loop.c_str(), dir.file("round").c_str()), 0);
  const std::string looped = " leads into a loop of symbolic links (or a chain of more than 40)";
  struct Case {
    std::string dir;
    std::string why;  // "" taken
  };
  const Case cases[] = {
      {own, ""},
      {own + "/", ""},
      {link, ""},
      {link + "/", ""},
      {"relative/trq/", "Data folder relative/trq/ is not a full path"},
      {dir.file("absent"), "Data folder " + dir.file("absent") + " does not exist"},
      {file, "Data folder " + file + " is a plain file, not a folder"},
      {to_file, "Data folder " + to_file + " is a plain file, not a folder"},
      {fifo + "/", "Data folder " + fifo + " is a FIFO, not a folder"},
      {make("open", 0777), "Data folder " + dir.file("open") + " is open to other users (mode 0777)"},
      {make("sticky", 01777), "Data folder " + dir.file("sticky") + " is open to other users (mode 1777)"},
      {loop, "Data folder " + loop + looped},
      {loop + "/qv/trq/", "Data folder " + loop + "/qv/trq" + looped},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(folder::check(c.dir), c.why) << c.dir;
    // Made where missing, as the start takes it: a loop is no folder to make.
    if (c.why.find(looped) != std::string::npos) {
      EXPECT_EQ(folder::check(c.dir, true), c.why) << c.dir;
    }
    EXPECT_EQ(folder::open(c.dir), c.why) << c.dir;
    if (c.why.empty()) {
      // Taken: the folder the name leads to, kept open.
      struct stat got {}, want {};
      EXPECT_EQ(fstat(folder::descriptor(), &got), 0);
      EXPECT_EQ(stat(own.c_str(), &want), 0);
      EXPECT_TRUE(got.st_dev == want.st_dev && got.st_ino == want.st_ino) << c.dir;
      ASSERT_EQ(folder::open(own), "");
    }
    EXPECT_EQ(folder::path(), own + "/") << c.dir << ": a refused one leaves the folder before in force";
  }
  if (geteuid() != 0) {  // root writes a folder whatever its bits
    const std::string locked = make("locked", 0500);
    EXPECT_EQ(folder::open(locked), "Data folder " + locked + " cannot be written");
  }
}

// The data folder and its missing parents made in the walk that opens it,
// for the user alone whatever the umask; nothing made where another user
// may write.
TEST_F(DataFolder, MadeInTheWalkThatOpensIt) {
  const mode_t old = umask(0777);
  const std::string made = dir.file("a/b/trq");
  EXPECT_EQ(folder::check(made), "Data folder " + made + " does not exist");
  EXPECT_EQ(folder::open(made, true), "");
  umask(old);
  EXPECT_EQ(folder::path(), made + "/");
  struct stat st {};
  for (const std::string &f : {dir.file("a"), dir.file("a/b"), made}) {
    ASSERT_EQ(stat(f.c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << f;
  }
  const std::string file = dir.write("file", "x");
  EXPECT_EQ(folder::check(file + "/trq", true), "Data folder " + file + "/trq cannot be made (Not a directory)");
  if (geteuid() != 0) return;
  testsupport::Accounts accounts;
  const std::string theirs = make("theirs", 0777);
  ASSERT_EQ(chown(theirs.c_str(), testsupport::kOtherUser, testsupport::kOtherUser), 0);
  EXPECT_EQ(folder::check(theirs + "/qv/trq", true),
            "Data folder " + theirs + "/qv/trq cannot be made, as " + theirs + " belongs to user other");
  EXPECT_TRUE(testsupport::names_in(theirs).empty());
}

TEST_F(DataFolder, AnotherUsersFolderIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
  testsupport::Accounts accounts;
  const std::string theirs = make("theirs", 0700);
  const std::string nameless = make("nameless", 0700);
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown(nameless.c_str(), 4242, 4242), 0);
  EXPECT_EQ(folder::open(theirs), "Data folder " + theirs + " is not a folder of this user (it belongs to user other)");
  EXPECT_EQ(folder::open(nameless),
            "Data folder " + nameless + " is not a folder of this user (it belongs to user 4242)");
  EXPECT_EQ(folder::path(), "");
}

// Names in the folder reach it through its descriptor; other names stay.
TEST_F(DataFolder, NamesInTheFolderReachItThroughItsDescriptor) {
  const std::string own = make("own", 0700);
  EXPECT_EQ(folder::reach(own + "/trq_auto.set"), own + "/trq_auto.set");  // none open: as it stands
  ASSERT_EQ(folder::open(own + "/"), "");
  EXPECT_EQ(folder::path(), own + "/");
  const std::string fd = "/proc/self/fd/" + std::to_string(folder::descriptor());
  struct stat via {}, opened {};
  if (stat(fd.c_str(), &via) != 0 || fstat(folder::descriptor(), &opened) != 0 || via.st_ino != opened.st_ino)
    GTEST_SKIP() << "/proc/self/fd does not lead to the folder here";
  struct Case {
    std::string path, reached;
  };
  const Case cases[] = {
      {own + "/trq_auto.set", fd + "/trq_auto.set"},
      {own + "//trq_err.out", fd + "/trq_err.out"},
      {own + "/", fd + "/"},
      {own, fd},
      {own + "/sub/trq_auto.set", own + "/sub/trq_auto.set"},
      {own + "/sub/", own + "/sub/"},
      {own + "/..", own + "/.."},
      {dir.file("ownx/trq_auto.set"), dir.file("ownx/trq_auto.set")},
      {"trq_auto.set", "trq_auto.set"},
      {"", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(folder::reach(c.path), c.reached) << c.path;
}

// The folder's name swapped for a link to another folder of this user's
// (one that passes every check): what is written and read by the reached
// names stays in the folder that was checked; without /proc the name is
// used only while it still leads there, and an open by it is checked after.
TEST_F(DataFolder, AFolderSwappedForALinkIsNeverReachedThroughTheLink) {
  const std::string own = make("own", 0700);
  const std::string theirs = make("theirs", 0700);
  ASSERT_TRUE(put(own + "/trq_auto.set", "mine"));
  ASSERT_TRUE(put(theirs + "/trq_auto.set", "planted"));
  for (const bool descriptor_paths : {true, false}) {
    SCOPED_TRACE(descriptor_paths ? "through /proc" : "by the name");
    if (descriptor_paths && access("/proc/self/fd", X_OK) != 0) continue;  // no /proc here
    folder::set_descriptor_paths(descriptor_paths);
    ASSERT_EQ(folder::open(own), "");
    const std::string moved = dir.file("moved");
    ASSERT_EQ(rename(own.c_str(), moved.c_str()), 0);
    ASSERT_EQ(symlink(theirs.c_str(), own.c_str()), 0);
    const std::string name = own + "/trq_auto.set";
    const std::string reached = folder::reach(name);
    if (descriptor_paths) {
      EXPECT_EQ(testsupport::read_file(reached), "mine");
      ASSERT_TRUE(put(folder::reach(own + "/trq_err.out"), "report"));
      EXPECT_EQ(testsupport::read_file(moved + "/trq_err.out"), "report");
    } else {
      EXPECT_EQ(reached, "");  // nothing is reached by a name that leads elsewhere
    }
    // An open by the name, as where the folder has no descriptor path, is found out.
    const int planted = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(planted, 0);
    EXPECT_FALSE(folder::holds(planted, name));
    close(planted);
    const int mine = open((moved + "/trq_auto.set").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_TRUE(folder::holds(mine, name));
    EXPECT_TRUE(folder::holds(mine, dir.file("elsewhere")));  // not a name of the folder
    close(mine);
    EXPECT_EQ(testsupport::read_file(theirs + "/trq_auto.set"), "planted");
    EXPECT_FALSE(testsupport::read_file(theirs + "/trq_err.out").size() > 0);
    ASSERT_EQ(unlink(own.c_str()), 0);
    ASSERT_EQ(rename(moved.c_str(), own.c_str()), 0);
    // Back in place, the name is the folder's again.
    if (!descriptor_paths) {
      EXPECT_EQ(folder::reach(name), name);
    }
    unlink((own + "/trq_err.out").c_str());
    folder::close();
  }
}

// Where /proc/self/fd does not lead to the folder, the operator's own link
// as the data folder (the last part, or a part on the way) still reaches it
// by its name while the name leads there: the name is followed as the open
// followed it.
TEST_F(DataFolder, TheOperatorsOwnLinkIsReachedByItsNameWithoutProc) {
  const std::string real = make("real", 0700);
  ASSERT_EQ(symlink(real.c_str(), dir.file("mine").c_str()), 0);
  ASSERT_EQ(symlink(dir.path().c_str(), dir.file("way").c_str()), 0);
  folder::set_descriptor_paths(false);
  for (const std::string &data : {dir.file("mine"), dir.file("mine/"), dir.file("way/real")}) {
    SCOPED_TRACE(data);
    ASSERT_EQ(folder::open(data), "");
    const std::string plain = data.back() == '/' ? data.substr(0, data.size() - 1) : data;
    const std::string name = plain + "/trq_auto.set";
    EXPECT_EQ(folder::reach(name), name);
    EXPECT_EQ(folder::reach(data), data);
    ASSERT_TRUE(put(folder::reach(name), data));
    EXPECT_EQ(testsupport::read_file(real + "/trq_auto.set"), data);
    folder::close();
  }
}

// The same with /proc itself out of reach: a mount namespace of the test's
// own, with an empty folder mounted over /proc.
TEST_F(DataFolder, TheOperatorsOwnLinkIsReachedWhereProcIsNotMounted) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can make a mount namespace to hide /proc in";
  const std::string real = make("real", 0700);
  const std::string link = dir.file("mine");
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  const std::string empty = make("empty", 0555);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Private first: the mount must not reach the machine's namespace.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(empty.c_str(), "/proc", nullptr, MS_BIND, nullptr) != 0)
      _exit(100);
    if (access("/proc/self/fd", F_OK) == 0) _exit(101);
    if (!folder::open(link).empty()) _exit(1);
    const std::string name = link + "/trq_auto.set";
    if (folder::reach(name) != name) _exit(2);
    _exit(put(folder::reach(name), "written") ? 0 : 3);
  }
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "no mount namespace here (root without CAP_SYS_ADMIN)";
  ASSERT_NE(WEXITSTATUS(status), 101) << "/proc still there";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: refused, 2: not reached by its name, 3: not written";
  EXPECT_EQ(testsupport::read_file(real + "/trq_auto.set"), "written");
}

// The folder in force is gone once its name no longer leads to it: moved or
// removed, or the name now leads to another folder (one put in its place,
// or a link to one), even one that passes every check.
TEST_F(DataFolder, AFolderWhoseNameLeadsElsewhereIsGone) {
  const std::string own = make("own", 0700);
  const std::string other = make("other", 0700);
  const std::string moved = dir.file("moved");
  struct Case {
    const char *what;
    std::function<void()> change, undo;
    std::string said;  // after "Data folder <own> "
  };
  const Case cases[] = {
      {"left as it is", [] {}, [] {}, ""},
      {"moved away",
       [&] { ASSERT_EQ(rename(own.c_str(), moved.c_str()), 0); },
       [&] { ASSERT_EQ(rename(moved.c_str(), own.c_str()), 0); }, "was moved or removed during the run"},
      {"another folder put in its place",
       [&] {
         ASSERT_EQ(rename(own.c_str(), moved.c_str()), 0);
         ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
       },
       [&] {
         ASSERT_EQ(rmdir(own.c_str()), 0);
         ASSERT_EQ(rename(moved.c_str(), own.c_str()), 0);
       },
       "now names another folder than the one in use"},
      {"a link to another folder put in its place",
       [&] {
         ASSERT_EQ(rename(own.c_str(), moved.c_str()), 0);
         ASSERT_EQ(symlink(other.c_str(), own.c_str()), 0);
       },
       [&] {
         ASSERT_EQ(unlink(own.c_str()), 0);
         ASSERT_EQ(rename(moved.c_str(), own.c_str()), 0);
       },
       "now names another folder than the one in use"},
  };
  ASSERT_EQ(folder::open(own), "");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    EXPECT_EQ(folder::gone(), c.said.empty() ? "" : "Data folder " + own + " " + c.said);
    c.undo();
    EXPECT_EQ(folder::gone(), "");  // its name leads to it again
  }
  ASSERT_EQ(rmdir(own.c_str()), 0);
  EXPECT_EQ(folder::gone(), "Data folder " + own + " was removed during the run");
}

}  // namespace
