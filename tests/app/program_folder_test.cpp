// The program without its own folder: it says so and writes nothing anywhere.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "platform/win/progdir.h"
#include "tests/app/program_fixture.h"

namespace {

// Each entry of a folder by name: its inode and contents. File times are too
// coarse to tell a file written just now from one written before.
std::map<std::string, std::pair<ino_t, std::string>> snapshot(const std::string &dir) {
  std::map<std::string, std::pair<ino_t, std::string>> out;
  for (const auto &entry : std::filesystem::directory_iterator(dir)) {
    struct stat st {};
    lstat(entry.path().c_str(), &st);
    out[entry.path().filename().string()] = {st.st_ino, testsupport::read_file(entry.path().string())};
  }
  return out;
}

class ProgramFolder : public apptest::ProgramFixture {};

// As under an emulator that cannot resolve the program for this user: no
// setup file, settings or error report lands in the current folder or in '/'.
TEST_F(ProgramFolder, NotFoundStopsTheStartBeforeAnythingIsWritten) {
  testsupport::TempDir cwd;
  ASSERT_EQ(chdir(cwd.path().c_str()), 0);
  platform::set_program_dir_unknown();
  const auto before = snapshot(prog_.path());
  testing::internal::CaptureStdout();
  const int r = run({"-s1", "-m2", "-info"});
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(r, -1);
  EXPECT_EQ(said, "Unable to obtain project path\n");
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
  EXPECT_TRUE(std::filesystem::is_empty(home_.path()));
  for (const char *name : {"trq_auto.set", "trq_err.out", "kmv_err.dat", "user.reg"})
    EXPECT_FALSE(std::filesystem::exists(std::string("/") + name)) << name;
  EXPECT_EQ(snapshot(prog_.path()), before);
}

}  // namespace
