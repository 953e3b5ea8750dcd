// The settings folder put back at its name just as a run that found none
// makes its own (another program renames the stored one back at that moment,
// made to happen here at the run's mkdirat): the run does not take that
// folder for the one it made, and writes nothing over the stored settings.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "platform/win/notice.h"
#include "platform/win/registry.h"
#include "tests/platform/fault_points/mkdirat_point.h"
#include "tests/testsupport/testsupport.h"

namespace {

constexpr const char *kKey = "Software\\QV\\TRQ";
const std::string kStored = "[Software\\QV\\TRQ]\n\"DataDir\"=sz:\"/stored/\"\n";

std::string data_dir() {
  char dir[300] = "";
  return RegReadString(HKEY_CURRENT_USER, kKey, "DataDir", dir, sizeof dir, nullptr) == 0 ? dir : "(none)";
}

class PutBack : public testing::Test {
 protected:
  void SetUp() override {
    setenv("QV_REGISTRY_DIR", reg().c_str(), 1);
    platform::registry::forget_run();
    platform::forget_notices();
  }
  void TearDown() override {
    faultpoint::before_mkdirat("", nullptr);
    unsetenv("QV_REGISTRY_DIR");
    platform::registry::forget_run();
  }
  std::string reg() const { return home_.file("qv"); }
  testsupport::TempDir home_;
};

TEST_F(PutBack, AFolderPutBackWhileTheRunMakesItsOwnIsNotTakenForIt) {
  struct Case {
    const char *hive;  // the file the folder put back holds; nullptr: an empty folder
    bool written;      // whether the run writes into it
  };
  const Case cases[] = {
      {"user.reg", false},
      {"machine.reg", false},  // the other hive, as both lie in one folder here
      {nullptr, true},         // nothing stored: it may be the run's own
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.hive != nullptr ? c.hive : "an empty folder");
    std::filesystem::remove_all(reg());
    platform::registry::forget_run();
    platform::forget_notices();
    EXPECT_EQ(data_dir(), "(none)");  // the run's first look finds no folder
    const std::string stored = reg() + "/" + (c.hive != nullptr ? c.hive : "");
    faultpoint::before_mkdirat("qv", [&] {
      ASSERT_EQ(mkdir(reg().c_str(), 0700), 0);
      if (c.hive != nullptr) {
        ASSERT_FALSE(home_.write(std::string("qv/") + c.hive, kStored).empty());
      }
    });
    testing::internal::CaptureStderr();
    const int r = RegWriteString(HKEY_CURRENT_USER, kKey, "DataDir", "/default/");
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(faultpoint::fired()) << "the run made no folder";
    if (c.written) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(data_dir(), "/default/");
      EXPECT_EQ(said, "");
      continue;
    }
    EXPECT_EQ(r, REG_ERR_CANT_OPEN_KEY);
    EXPECT_EQ(testsupport::read_file(stored), kStored);
    EXPECT_EQ(testsupport::names_in(reg()), std::set<std::string>{c.hive});
    EXPECT_TRUE(platform::registry::read_failed(HKEY_CURRENT_USER));
    EXPECT_EQ(said, "Settings: " + reg() +
                        " appeared during the run where the start found none: the settings of this run are neither "
                        "read from nor saved over it.\n");
    // Nor is it written later in the run.
    EXPECT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "Other", "x"), REG_ERR_CANT_OPEN_KEY);
    EXPECT_EQ(testsupport::read_file(stored), kStored);
  }
}

}  // namespace
