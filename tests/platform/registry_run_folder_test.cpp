// A run writes settings only into the hive folder it first found. Whoever
// may write the folder above the settings folder can move it away and back;
// a run that read nothing (the folder was away) must not write its defaults
// over the stored settings when it is back, nor one that read them write
// into another folder. Two programs of one user still keep each other's
// values.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/win/notice.h"
#include "platform/win/registry.h"
#include "tests/testsupport/testsupport.h"

namespace fs = std::filesystem;

namespace {

constexpr const char *kKey = "Software\\QV\\TRQ";
const std::string kStored = "[Software\\QV\\TRQ]\n\"DataDir\"=sz:\"/stored/\"\n";

using testsupport::count_of;

std::string data_dir() {
  char dir[300] = "";
  return RegReadString(HKEY_CURRENT_USER, kKey, "DataDir", dir, sizeof dir, nullptr) == 0 ? dir : "(none)";
}

class RunFolder : public testing::Test {
 public:  // the cases below act through it
  void SetUp() override {
    setenv("QV_REGISTRY_DIR", reg().c_str(), 1);
    platform::registry::forget_run();
    platform::forget_notices();
  }
  void TearDown() override {
    unsetenv("QV_REGISTRY_DIR");
    platform::registry::forget_run();
  }
  std::string reg() const { return home_.file("qv"); }
  std::string hive() const { return reg() + "/user.reg"; }
  void stored_in(const std::string &dir) const {
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    ASSERT_FALSE(home_.write(fs::path(dir).filename().string() + "/user.reg", kStored).empty());
  }
  void move(const std::string &from, const std::string &to) const {
    ASSERT_EQ(std::rename(from.c_str(), to.c_str()), 0) << from << " -> " << to;
  }

  testsupport::TempDir home_;
};

// The ways the folder at the settings folder's name changes between the
// run's first look and a later write: the write is refused, nothing stored
// is replaced or made, the hive counts as unread, and that is said once.
TEST_F(RunFolder, AWriteFindingAnotherFolderThanTheRunFoundWritesNothing) {
  struct Case {
    const char *name;
    std::function<void(RunFolder &)> before_read, after_read;
    const char *said;
  };
  const Case cases[] = {
      {"renamed away at the read and back at the write",
       [](RunFolder &t) { t.move(t.reg(), t.reg() + ".away"); },
       [](RunFolder &t) { t.move(t.reg() + ".away", t.reg()); },
       " appeared during the run where the start found none"},
      {"moved away after the read", [](RunFolder &) {},
       [](RunFolder &t) { t.move(t.reg(), t.reg() + ".away"); }, " was moved or removed during the run"},
      {"replaced by another folder of the user's after the read", [](RunFolder &) {},
       [](RunFolder &t) {
         t.move(t.reg(), t.reg() + ".away");
         t.stored_in(t.reg());
       },
       " was replaced during the run by another folder"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(reg());
    fs::remove_all(reg() + ".away");
    platform::registry::forget_run();
    platform::forget_notices();
    stored_in(reg());
    c.before_read(*this);
    data_dir();  // the run's first look
    c.after_read(*this);
    const std::string folder = fs::exists(reg() + ".away/user.reg") && !fs::exists(hive()) ? reg() + ".away" : reg();
    testing::internal::CaptureStderr();
    EXPECT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "DataDir", "/default/"), REG_ERR_CANT_OPEN_KEY);
    EXPECT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "Other", "x"), REG_ERR_CANT_OPEN_KEY);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testsupport::read_file(folder + "/user.reg"), kStored);
    if (fs::exists(reg() + ".away")) {
      EXPECT_EQ(testsupport::read_file(reg() + ".away/user.reg"), kStored);
    }
    EXPECT_TRUE(platform::registry::read_failed(HKEY_CURRENT_USER));
    EXPECT_EQ(count_of(said, "Settings: " + reg() + c.said +
                                 ": the settings of this run are neither read from nor saved over it.\n"),
              1)
        << said;
    EXPECT_EQ(count_of(said, "Settings: "), 1) << said;
    EXPECT_EQ(platform::registry::write_refused(HKEY_CURRENT_USER), reg() + c.said);
  }
}

// A later read that finds another folder reads nothing from it.
TEST_F(RunFolder, AReadFindingAnotherFolderReadsNothing) {
  stored_in(reg());
  move(reg(), reg() + ".away");
  EXPECT_EQ(data_dir(), "(none)");  // no folder: nothing stored yet
  EXPECT_FALSE(platform::registry::read_failed(HKEY_CURRENT_USER));
  move(reg() + ".away", reg());
  testing::internal::CaptureStderr();
  char dir[300] = "";
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, kKey, "DataDir", dir, sizeof dir, nullptr), REG_ERR_CANT_OPEN_KEY);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(platform::registry::read_failed(HKEY_CURRENT_USER));
  EXPECT_EQ(count_of(said, " appeared during the run where the start found none"), 1) << said;
}

// What the run may do: make the hive where there is none (and keep writing
// into the folder it made), write into the folder it read after that folder
// went away and came back under its name, and keep what another program of
// the user wrote meanwhile (the file is not held to the one first read).
TEST_F(RunFolder, TheRunsOwnFolderAndTheUsersOtherProgramsAreNotRefused) {
  EXPECT_EQ(data_dir(), "(none)");
  EXPECT_FALSE(fs::exists(reg()));
  EXPECT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "DataDir", "/first/"), 0);  // made by this run
  EXPECT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "Second", "2"), 0);
  EXPECT_EQ(data_dir(), "/first/");

  move(reg(), reg() + ".away");
  move(reg() + ".away", reg());
  EXPECT_EQ(data_dir(), "/first/");
  EXPECT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "Third", "3"), 0);

  // Another program of the user replaces the file with its own write.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    platform::registry::forget_run();
    _exit(RegWriteString(HKEY_CURRENT_USER, kKey, "FromOther", "o") == 0 ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "Fourth", "4"), 0);
  const std::string text = testsupport::read_file(hive());
  for (const char *name : {"\"DataDir\"", "\"Second\"", "\"Third\"", "\"FromOther\"", "\"Fourth\""})
    EXPECT_NE(text.find(name), std::string::npos) << name << "\n" << text;
  EXPECT_FALSE(platform::registry::read_failed(HKEY_CURRENT_USER));
}

// A folder that appears between the run's look and its making the hive (an
// old one renamed back at that moment) is not taken for one the run made.
TEST_F(RunFolder, AFolderThatAppearedAfterTheRunFoundNoneIsNotWritten) {
  EXPECT_EQ(data_dir(), "(none)");
  stored_in(reg());
  testing::internal::CaptureStderr();
  EXPECT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "DataDir", "/default/"), REG_ERR_CANT_OPEN_KEY);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(testsupport::read_file(hive()), kStored);
}

}  // namespace
