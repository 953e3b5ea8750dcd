// Folders the program makes for its data and settings are the user's alone,
// whatever the umask; folders already there keep their modes, and one found
// open to others is refused, never closed and used.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "platform/win/own_folder.h"
#include "platform/win/progdir.h"
#include "platform/win/registry.h"
#include "tests/testsupport/testsupport.h"

namespace {

mode_t mode_of(const std::string &path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class PrivateFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    old_umask_ = ::umask(002);
    ASSERT_EQ(::chmod(home_.path().c_str(), 0755), 0);
    for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "QV_REGISTRY_DIR"}) {
      const char *v = ::getenv(name);
      saved_.push_back({name, v != nullptr, v != nullptr ? v : ""});
    }
    ::setenv("HOME", home_.path().c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("QV_REGISTRY_DIR");
  }
  void TearDown() override {
    ::umask(old_umask_);
    for (const Saved &s : saved_) {
      if (s.set) ::setenv(s.name, s.value.c_str(), 1);
      else ::unsetenv(s.name);
    }
  }
  struct Saved {
    const char *name;
    bool set;
    std::string value;
  };
  testsupport::TempDir home_;
  mode_t old_umask_ = 022;
  std::vector<Saved> saved_;
};

TEST_F(PrivateFolders, TheDataFolderAndTheSettingsFolderAreMadeForTheUserAlone) {
  const std::string home = home_.path();
  ASSERT_EQ(::mkdir((home + "/.local").c_str(), 0775), 0);  // there before: left as it is
  EXPECT_EQ(platform::user_data_dir("trq"), home + "/.local/share/qv/trq");
  ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, "Software\\QV\\TRQ", "DataDir", "/x/"), 0);
  const struct {
    const char *folder;
    mode_t mode;
  } cases[] = {
      {"", 0755},
      {"/.local", 0775},
      {"/.local/share", 0700},
      {"/.local/share/qv", 0700},
      {"/.local/share/qv/trq", 0700},
      {"/.config", 0700},
      {"/.config/qv", 0700},
  };
  for (const auto &c : cases) EXPECT_EQ(mode_of(home + c.folder), c.mode) << c.folder;
}

TEST(MakePrivateFolders, SaysWhyWhereNoFolderCanBeMade) {
  testsupport::TempDir dir;
  const std::string file = dir.write("plain", "x");
  std::error_code ec;
  EXPECT_FALSE(platform::make_private_folders(file, ec));
  EXPECT_EQ(ec, std::errc::not_a_directory);
  EXPECT_FALSE(platform::make_private_folders(file + "/below", ec));
  EXPECT_EQ(ec, std::errc::not_a_directory);
  EXPECT_TRUE(platform::make_private_folders(dir.file("a/b/"), ec)) << ec.message();
  EXPECT_EQ(mode_of(dir.file("a/b")), 0700u);
}

// A folder of ours that others may write (or, for a private one, enter) is
// refused as it is, whether it is to be made when missing or not: its mode
// stays, and no descriptor of it is handed out.
TEST(OwnFolder, AFolderFoundOpenIsRefusedAndLeftAtItsMode) {
  const struct {
    int needs;
    mode_t mode;
    platform::FolderCheck result;
  } cases[] = {
      {platform::kFolderPrivate, 0700, platform::FolderCheck::ok},
      {platform::kFolderPrivate, 0500, platform::FolderCheck::ok},
      {platform::kFolderPrivate, 0710, platform::FolderCheck::open_to_others},
      {platform::kFolderPrivate, 0701, platform::FolderCheck::open_to_others},
      {platform::kFolderPrivate, 0755, platform::FolderCheck::open_to_others},
      {platform::kFolderPrivate, 0777, platform::FolderCheck::open_to_others},
      {platform::kFolderPrivate, 01777, platform::FolderCheck::open_to_others},
      {0, 0755, platform::FolderCheck::ok},
      {0, 0775, platform::FolderCheck::open_to_others},
      {0, 0757, platform::FolderCheck::open_to_others},
      {0, 0777, platform::FolderCheck::open_to_others},
  };
  testsupport::TempDir dir;
  const std::string folder = dir.file("f");
  for (const auto &c : cases) {
    for (const int create : {0, static_cast<int>(platform::kFolderCreate)}) {
      char what[40];
      std::snprintf(what, sizeof what, "needs %d on mode %04o", c.needs | create, static_cast<unsigned>(c.mode));
      ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
      ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
      int fd = -2;
      std::string why;
      EXPECT_EQ(platform::open_own_folder(folder, c.needs | create, &fd, &why), c.result) << what;
      EXPECT_EQ(mode_of(folder), c.mode) << what;
      if (c.result == platform::FolderCheck::ok) {
        EXPECT_GE(fd, 0) << what;
        if (fd >= 0) ::close(fd);
      } else {
        EXPECT_EQ(fd, -1) << what;
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.mode));
        EXPECT_EQ(why, folder + " is open to other users (mode " + mode + ")") << what;
      }
      ASSERT_EQ(::rmdir(folder.c_str()), 0);
    }
  }
}

// A folder made by the check itself is the user's alone whatever the umask
// took from its mode, the owner's own rights among them, and usable at once.
TEST(OwnFolder, AFolderItMakesGetsItsModeWhateverTheUmask) {
  testsupport::TempDir dir;
  int n = 0;
  for (const mode_t mask : {0000, 0002, 0022, 0077, 0277, 0477, 0777}) {
    for (const int needs : {+platform::kFolderCreate, platform::kFolderCreate | platform::kFolderPrivate}) {
      const std::string folder = dir.file("made" + std::to_string(++n));
      const mode_t old = ::umask(mask);
      int fd = -1;
      std::string why;
      const platform::FolderCheck r = platform::open_own_folder(folder, needs, &fd, &why);
      ::umask(old);
      char what[40];
      std::snprintf(what, sizeof what, "umask %04o, needs %d", static_cast<unsigned>(mask), needs);
      ASSERT_EQ(r, platform::FolderCheck::ok) << what << ": " << why;
      EXPECT_EQ(mode_of(folder), 0700u) << what;
      const int file = ::openat(fd, "x", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      EXPECT_GE(file, 0) << what << ": " << std::strerror(errno);
      if (file >= 0) ::close(file);
      ::close(fd);
    }
  }
}

// Another user swaps the folder, over and over, with a real folder of their
// own (no link, which is refused as a link anyway): every descriptor handed
// out is of the user's folder, whatever the name led to meanwhile.
TEST(OwnFolder, AFolderOfAnotherUserSwappedInIsNeverTaken) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a folder of another user to swap in";
  testsupport::TempDir run;
  ASSERT_EQ(::chmod(run.path().c_str(), 0777), 0);  // the swapper may rename in it
  const std::string own = run.file("own"), theirs = run.file("theirs");
  ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
  ASSERT_TRUE(testsupport::make_folder_of_another_user(theirs));
  struct stat mine {};
  ASSERT_EQ(::stat(own.c_str(), &mine), 0);
  const pid_t swapper = testsupport::start_folder_swapper(own, theirs);
  ASSERT_GT(swapper, 0);
  int used = 0, refused = 0, foreign = 0;
  for (int round = 0; round < 50000 && foreign == 0; ++round) {
    int fd = -1;
    const platform::FolderCheck r = platform::open_own_folder(own, platform::kFolderPrivate, &fd, nullptr);
    if (r != platform::FolderCheck::ok) {
      ++refused;
      continue;
    }
    ++used;
    struct stat got {};
    if (::fstat(fd, &got) != 0 || got.st_dev != mine.st_dev || got.st_ino != mine.st_ino) ++foreign;
    ::close(fd);
  }
  testsupport::stop_folder_swapper(swapper);
  std::printf("%d used, %d refused while the other folder stood\n", used, refused);
  EXPECT_EQ(foreign, 0) << "the other user's folder was handed out as the user's own";
  EXPECT_GT(used, 0);
  EXPECT_GT(refused, 0) << "the swap never came between check and use";
}

// Links on the way to a folder, planted by another user in a folder others
// can write (sticky, as /tmp is), would lead the user's files into a folder
// of the user's that they chose: such a link is not followed, and nothing is
// made through it. The user's own link there, and another user's link in a
// folder nobody else may write, still lead on.
TEST(OwnFolder, AnotherUsersLinkOnTheWayIsFollowedOnlyWhereTheKernelWould) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can plant a link of another user";
  constexpr uid_t kOther = testsupport::kOtherUser;
  testsupport::TempDir top;
  ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
  const std::string shared = top.file("shared"), quiet = top.file("quiet"), mine = top.file("mine");
  for (const std::string &d : {shared, quiet, mine}) ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(quiet.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((mine + "/trq").c_str(), 0700), 0);
  // Another user's links: in the shared folder by their own hand, in the quiet one given to them.
  ASSERT_TRUE(testsupport::as_another_user([&] {
    return ::symlink(mine.c_str(), (shared + "/theirs").c_str()) == 0 &&
           ::symlink("../mine", (shared + "/relative").c_str()) == 0;
  }));
  ASSERT_EQ(::symlink(mine.c_str(), (shared + "/own").c_str()), 0);
  ASSERT_EQ(::symlink(mine.c_str(), (quiet + "/given").c_str()), 0);
  ASSERT_EQ(::lchown((quiet + "/given").c_str(), kOther, kOther), 0);
  // A link of the user's leading to the other user's link: the chain is judged link by link.
  ASSERT_EQ(::symlink((shared + "/theirs").c_str(), (quiet + "/via").c_str()), 0);

  struct Case {
    std::string path;
    int needs;
    bool taken;
  };
  const Case cases[] = {
      {shared + "/theirs/trq", 0, false},
      {shared + "/relative/trq", 0, false},
      {quiet + "/via/trq", 0, false},
      {shared + "/theirs/fresh", platform::kFolderCreate, false},
      {shared + "/own/trq", 0, true},
      {quiet + "/given/trq", 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    int fd = -1;
    std::string why;
    const platform::FolderCheck r = platform::open_own_folder(c.path, c.needs, &fd, &why);
    if (c.taken) {
      EXPECT_EQ(r, platform::FolderCheck::ok) << why;
      struct stat got {}, want {};
      EXPECT_EQ(::fstat(fd, &got), 0);
      EXPECT_EQ(::stat((mine + "/trq").c_str(), &want), 0);
      EXPECT_TRUE(got.st_dev == want.st_dev && got.st_ino == want.st_ino);
      ::close(fd);
      continue;
    }
    EXPECT_EQ(r, platform::FolderCheck::not_own);
    EXPECT_EQ(fd, -1);
    EXPECT_NE(why.find(c.path + " is not a folder of this user (its way leads through a symbolic link of user " +
                       std::to_string(kOther)),
              std::string::npos)
        << why;
  }
  EXPECT_EQ(testsupport::names_in(mine), (std::set<std::string>{"trq"})) << "a folder made through the link";
}

// Runs fn in a child as a user without a passwd entry and without any home,
// its standard error into err_file, with the folder tmp at /tmp: fn's
// result, or -1.
int as_user_without_home(uid_t uid, const std::string &err_file, const std::string &tmp,
                         const std::function<int()> &fn) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (err < 0 || ::dup2(err, 2) < 0 || !testsupport::use_private_tmp(tmp) || ::setgid(uid) != 0 ||
        ::setuid(uid) != 0)
      ::_exit(100);
    for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "QV_REGISTRY_DIR"}) ::unsetenv(name);
    ::_exit(fn());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// With no home at all the settings lie in /tmp/qv-config-<uid>; one found
// open to others (it may hold what they put in) is refused, not closed and
// used: nothing is read from it or written to it, and the program says why.
TEST(OwnFolder, AnOpenFallbackSettingsFolderIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run as a user without a passwd entry";
  if (!testsupport::private_tmp_possible()) GTEST_SKIP() << "no mount namespace of the test's own for its /tmp";
  uid_t uid = 42440;
  while (::getpwuid(uid) != nullptr) ++uid;
  // The user sees this test's own folder as /tmp.
  const testsupport::TempDir root;
  const std::string tmp = root.file("tmp");
  ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
  const std::string name = "qv-config-" + std::to_string(uid);
  const std::string folder = tmp + "/" + name;
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::chown(folder.c_str(), uid, uid), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  const std::string planted = "[Software\\QV\\TRQ]\n\"DataDir\"=sz:\"/their/data/\"\n";
  {
    std::ofstream out(folder + "/user.reg", std::ios::binary);
    out << planted;
  }
  testsupport::TempDir logs;
  const std::string err = logs.file("err");
  const int r = as_user_without_home(uid, err, tmp, [] {
    char buf[64] = "";
    if (RegReadString(HKEY_CURRENT_USER, "Software\\QV\\TRQ", "DataDir", buf, sizeof buf, nullptr) !=
        REG_ERR_CANT_OPEN_KEY)
      return 1;
    if (RegWriteString(HKEY_CURRENT_USER, "Software\\QV\\TRQ", "DataDir", "/mine/") != REG_ERR_CANT_OPEN_KEY) return 2;
    return 0;
  });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(mode_of(folder), 0777u);
  EXPECT_EQ(testsupport::read_file(folder + "/user.reg"), planted);
  EXPECT_EQ(testsupport::names_in(folder), (std::set<std::string>{"user.reg"}));
  EXPECT_NE(testsupport::read_file(err).find("/tmp/" + name + " is open to other users (mode 0777)"), std::string::npos)
      << testsupport::read_file(err);
}

}  // namespace
