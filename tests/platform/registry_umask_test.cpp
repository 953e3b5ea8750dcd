// Both hives in one folder (QV_REGISTRY_DIR): whichever is written first
// makes the folder, and it is made for the user alone whatever the umask, or
// the user's hive would refuse it as open to others.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "platform/win/registry.h"
#include "tests/testsupport/testsupport.h"

namespace {

TEST(RegistryUmask, TheMachineHiveMakesTheSharedFolderForTheUserAlone) {
  testsupport::TempDir top;
  const std::string dir = top.file("reg");
  setenv("QV_REGISTRY_DIR", dir.c_str(), 1);
  const mode_t old = umask(002);
  const int machine = RegWriteString(HKEY_LOCAL_MACHINE, "Software\\QV\\TRQ", "InstallDir", "/opt/trq");
  const int user = RegWriteString(HKEY_CURRENT_USER, "Software\\QV\\TRQ", "DataDir", "/home/op/");
  umask(old);
  unsetenv("QV_REGISTRY_DIR");
  EXPECT_EQ(machine, 0);
  EXPECT_EQ(user, 0);
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

}  // namespace
