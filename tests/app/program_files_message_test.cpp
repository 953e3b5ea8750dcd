// The program's own files beside it, missing or no plain file: the report
// names the file looked for and what it is, not only the panel it wanted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "tests/app/program_fixture.h"

using testing::HasSubstr;

namespace {

class ProgramFiles : public apptest::ProgramFixture {};

TEST_F(ProgramFiles, AResourceFileThatCannotBeReadIsNamedWithWhatItIs) {
  const std::string uir = prog_.file("kmv_meas.uir");
  const struct {
    const char *what;
    std::function<void()> make;
    bool info;  // -info: the main window is the first panel loaded
    std::string said;
  } cases[] = {
      {"missing", [] {}, false,
       "Cannot load panel INFOU (" + uir + ": cannot be opened (No such file or directory))"},
      {"a FIFO", [&] { mkfifo(uir.c_str(), 0600); }, false,
       "Cannot load panel INFOU (" + uir + " is a FIFO, not a plain file)"},
      {"a folder, after -info", [&] { mkdir(uir.c_str(), 0700); }, true,
       "Cannot load panel MAIN_USB (" + uir + " is a folder, not a plain file)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(uir);
    c.make();
    std::filesystem::remove(data_file("trq_err.out"));
    if (c.info) run({"-s1", "-m1", "-silent", "-info"});
    else run({"-s1", "-m1", "-silent"});
    EXPECT_THAT(run_log(), HasSubstr(c.said));
  }
}

}  // namespace
