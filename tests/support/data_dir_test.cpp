// Where the data files go when the home cannot hold them: said once on
// standard error, naming the folder the callers really use.
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/win/progdir.h"
#include "platform/win/registry.h"
#include "support/Util_fun_registry.h"
#include "tests/testsupport/testsupport.h"

namespace {

// The user the children run as: root writes anywhere, so root's children
// take a user id without a passwd entry.
uid_t child_uid() {
  if (geteuid() != 0) return geteuid();
  uid_t uid = 42420;
  while (getpwuid(uid) != nullptr) ++uid;
  return uid;
}
// Its group: root's children take the number of their user id, as they have
// no passwd entry; a user keeps their own group (rarely the uid's number).
gid_t child_gid() { return geteuid() == 0 ? child_uid() : getegid(); }

struct Outcome {
  int result;  // fn's, or -1
  std::string said;
};

// Runs fn in a child process as child_uid() with no HOME and no XDG folders;
// what it wrote to standard error is caught.
Outcome in_child(const std::function<int()> &fn) {
  const uid_t uid = child_uid();
  int err[2];
  if (pipe(err) != 0) return {-1, ""};
  const pid_t pid = fork();
  if (pid == 0) {
    close(err[0]);
    if (geteuid() != uid && (setgid(child_gid()) != 0 || setuid(uid) != 0)) _exit(100);
    for (const char *name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "QV_REGISTRY_DIR"}) unsetenv(name);
    dup2(err[1], 2);
    _exit(fn());
  }
  close(err[1]);
  Outcome out{-1, ""};
  char buf[512];
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) out.said.append(buf, static_cast<size_t>(n));
  close(err[0]);
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) out.result = WEXITSTATUS(status);
  return out;
}

// A folder tree the child's user can pass through: a folder it cannot write
// (locked), a home whose data folder it cannot write, a home of its own, a
// program folder of its own and a plain file.
class DataDirFallback : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
    std::filesystem::create_directories(read_only + "/.local/share/qv/trq");
    ASSERT_EQ(chown((read_only + "/.local/share/qv/trq").c_str(), child_uid(), child_gid()), 0);
    ASSERT_EQ(chmod((read_only + "/.local/share/qv/trq").c_str(), 0555), 0);
    std::filesystem::create_directories(open_home + "/.local/share/qv/trq");
    ASSERT_EQ(chown((open_home + "/.local/share/qv/trq").c_str(), child_uid(), child_gid()), 0);
    ASSERT_EQ(chmod((open_home + "/.local/share/qv/trq").c_str(), 0777), 0);
    std::filesystem::create_directories(theirs + "/.local/share/qv/trq");
    for (const std::string &d : {own, prog}) {
      ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
      ASSERT_EQ(chown(d.c_str(), child_uid(), child_gid()), 0);
    }
    ASSERT_EQ(chmod(top.write("file", "not a folder").c_str(), 0644), 0);
  }
  void TearDown() override { chmod((read_only + "/.local/share/qv/trq").c_str(), 0755); }

  static bool ends_with(const std::string &text, const std::string &tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  }

  testsupport::Accounts accounts;  // names users as the test gives them
  testsupport::TempDir top;
  const std::string locked = top.file("locked");
  const std::string read_only = top.file("read_only");  // its data folder the user's, not writable
  const std::string open_home = top.file("open_home");  // its data folder the user's, open to all
  const std::string theirs = top.file("theirs");        // its data folder another user's (root's)
  const std::string own = top.file("own");
  const std::string prog = top.file("prog");
  const std::string file = top.file("file");
};

// A HOME (or XDG_DATA_HOME) whose data folder cannot be made or written, or
// is not the user's alone, is not used, with the real cause; the caller's
// fallback is named, once, and only where it can hold the data.
TEST_F(DataDirFallback, AHomeThatCannotHoldTheDataSaysWhereItGoes) {
  struct Case {
    const char *what;
    std::string home;
    std::string xdg;       // XDG_DATA_HOME, "" for none
    std::string fallback;  // the caller's
    std::string dir;       // the data folder looked for
    const char *problem;   // nullptr: it is used
  };
  const Case cases[] = {
      {"HOME missing", locked + "/absent", "", prog, locked + "/absent/.local/share/qv/trq",
       "cannot be made (Permission denied)"},
      {"HOME not writable", locked, "", prog, locked + "/.local/share/qv/trq", "cannot be made (Permission denied)"},
      {"HOME a file", file, "", prog, file + "/.local/share/qv/trq", "cannot be made (Not a directory)"},
      {"data folder not writable", read_only, "", prog, read_only + "/.local/share/qv/trq", "cannot be written"},
      {"data folder open to others", open_home, "", prog, open_home + "/.local/share/qv/trq",
       "is open to other users (mode 0777)"},
      {"data folder of another user", theirs, "", prog, theirs + "/.local/share/qv/trq",
       "is not a folder of this user (it belongs to user root)"},
      {"XDG_DATA_HOME not writable", own, locked + "/data", prog, locked + "/data/qv/trq",
       "cannot be made (Permission denied)"},
      {"fallback that cannot hold the data", locked, "", locked, locked + "/.local/share/qv/trq",
       "cannot be made (Permission denied)"},
      {"fallback missing", locked, "", top.file("absent"), locked + "/.local/share/qv/trq",
       "cannot be made (Permission denied)"},
      {"a home of its own", own, "", prog, own + "/.local/share/qv/trq", nullptr},
  };
  for (const Case &c : cases) {
    // Only root can give the test a folder of another user.
    if (c.home == theirs && geteuid() != 0) continue;
    const std::string expected = c.problem == nullptr ? c.dir : "";
    const Outcome out = in_child([&] {
      setenv("HOME", c.home.c_str(), 1);
      if (!c.xdg.empty()) setenv("XDG_DATA_HOME", c.xdg.c_str(), 1);
      const bool first = platform::user_data_dir("trq", c.fallback) == expected;
      return first && platform::user_data_dir("trq", c.fallback) == expected ? 0 : 1;
    });
    EXPECT_EQ(out.result, 0) << c.what;
    if (c.problem == nullptr) {
      EXPECT_EQ(out.said, "") << c.what;
      continue;
    }
    const std::string head = "Data folder " + c.dir + " " + c.problem;
    EXPECT_EQ(out.said.rfind(head, 0), 0u) << c.what << ": " << out.said;
    if (c.fallback == prog) {
      EXPECT_TRUE(ends_with(out.said, head + ": data files go to " + prog + "/\n")) << c.what << ": " << out.said;
    } else {
      // Never "go to" a folder that cannot hold them.
      EXPECT_TRUE(ends_with(out.said, ": data files cannot be kept.\n")) << c.what << ": " << out.said;
      EXPECT_NE(out.said.find(", and data folder " + c.fallback + " "), std::string::npos) << c.what << ": " << out.said;
    }
    EXPECT_EQ(std::count(out.said.begin(), out.said.end(), '\n'), 1) << c.what << ": " << out.said;
  }
}

// The settings beside the data: a home the user cannot write names the
// cause (not the missing folder it could not make), and a home that is a
// file gives one line about the settings, however often they are read and
// written.
TEST_F(DataDirFallback, AHomeThatCannotHoldTheSettingsSaysWhyOnce) {
  struct Case {
    const char *what;
    std::string home;
    std::string settings;  // the line said about the settings
  };
  const Case cases[] = {
      {"HOME not writable", locked, "Settings: cannot create " + locked + "/.config/qv: Permission denied"},
      {"HOME missing", locked + "/absent", "Settings: cannot create " + locked + "/absent/.config/qv: Permission denied"},
      {"HOME a file", file, "Settings: cannot create " + file + "/.config/qv: Not a directory"},
  };
  for (const Case &c : cases) {
    const Outcome out = in_child([&] {
      setenv("HOME", c.home.c_str(), 1);
      for (int round = 0; round < 3; ++round) {
        char buf[64] = "";
        RegReadString(HKEY_CURRENT_USER, "Software\\QV\\TRQ", "DataDir", buf, sizeof buf, nullptr);
        RegWriteString(HKEY_CURRENT_USER, "Software\\QV\\TRQ", "DataDir", "/mine/");
        platform::user_data_dir("trq", prog);
      }
      return 0;
    });
    EXPECT_EQ(out.result, 0) << c.what;
    EXPECT_EQ(out.said.rfind(c.settings + ": ", 0), 0u) << c.what << ": " << out.said;
    EXPECT_EQ(std::count(out.said.begin(), out.said.end(), '\n'), 2) << c.what << ": " << out.said;  // and the data's
    EXPECT_NE(out.said.find("\nData folder " + c.home + "/.local/share/qv/trq cannot be made"), std::string::npos)
        << c.what << ": " << out.said;
  }
}

// The registration keeps the default folder by its name, whatever that
// folder is like at this start: a refusal (or the program's folder the start
// then falls back to) kept in the settings would decide every later start,
// also once the folder is mended. Without a home nothing is kept; -reg then
// clears what was. It says nothing: the start checks the folder and tells.
TEST_F(DataDirFallback, TheRegistrationKeepsTheDefaultFolderByName) {
  struct Case {
    const char *what;
    std::string home;  // "" for none
    int force;
    const char *kept_before;  // DataDir before the start, nullptr for none
    std::string kept;         // DataDir after it, "" for none
  };
  const Case cases[] = {
      {"a home where it cannot be made", locked + "/absent", 0, nullptr, locked + "/absent/.local/share/qv/trq/"},
      {"a data folder open to others", open_home, 0, nullptr, open_home + "/.local/share/qv/trq/"},
      {"a data folder it cannot write", read_only, 0, nullptr, read_only + "/.local/share/qv/trq/"},
      {"-reg over a folder it once fell back to", open_home, 1, "/opt/trq/", open_home + "/.local/share/qv/trq/"},
      {"no home", "", 0, nullptr, ""},
      {"-reg without a home", "", 1, "/opt/trq/", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Only root's children run as a user without a passwd entry, so without a home.
    if (c.home.empty() && geteuid() != 0) continue;
    const std::string reg = own + "/reg";
    std::filesystem::remove_all(reg);
    const Outcome out = in_child([&] {
      if (!c.home.empty()) setenv("HOME", c.home.c_str(), 1);
      setenv("QV_REGISTRY_DIR", reg.c_str(), 1);
      if (c.kept_before != nullptr &&
          RegWriteString(HKEY_CURRENT_USER, "Software\\QV\\TRQ", "DataDir", c.kept_before) != 0)
        return 1;
      char data_dir[260] = "";
      if (register_qv_app(QV_APP_TRQ, (prog + "/trq_32x64").c_str(), c.force, data_dir) != 0) return 2;
      char kept[260] = "";
      const int r = RegReadString(HKEY_CURRENT_USER, "Software\\QV\\TRQ", "DataDir", kept, sizeof kept, nullptr);
      if (std::string(data_dir) != c.kept) return 3;
      if (c.kept.empty() ? r == 0 && kept[0] != '\0' : std::string(kept) != c.kept) return 4;
      return 0;
    });
    EXPECT_EQ(out.result, 0) << out.said;
    EXPECT_EQ(out.said.find("data files"), std::string::npos) << out.said;
  }
}

}  // namespace
