// Both roads that save a setup file, the quit's trq_auto.set and the Save
// dialog, on a link another user planted in a shared sticky folder: the save
// is refused, naming the link, and the file it points to (a file of the
// operator's) keeps its content and inode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/kmv_io_dialogs.h"
#include "app/kmv_io_files.h"
#include "app/kmv_io_globals.h"
#include "app/kmv_meas.h"
#include "app/kmv_syst.h"
#include "platform/ui/headless.h"
#include "platform/ui/popups.h"
#include "platform/ui/ui.h"
#include "platform/win/data_folder.h"
#include "platform/win/progdir.h"
#include "tests/app/app_fixture.h"
#include "tests/app/program_fixture.h"

using testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

// A folder of the test's own that everybody may write (sticky, as /tmp is),
// where another user planted links to a file of the operator's.
struct Planted {
  testsupport::TempDir top;
  testsupport::TempDir mine;  // the operator's alone
  std::string shared = top.file("shared");
  std::string notes = mine.write("notes.txt", "the operator's notes\n");
  std::string content;
  ino_t inode = 0;

  bool setup() {
    return chmod(top.path().c_str(), 0711) == 0 && mkdir(shared.c_str(), 0700) == 0 &&
           chmod(shared.c_str(), 01777) == 0 && remember();
  }
  // What the file of the operator's holds now.
  bool remember() {
    struct stat st {};
    if (stat(notes.c_str(), &st) != 0) return false;
    inode = st.st_ino;
    content = testsupport::read_file(notes);
    return true;
  }
  // Another user's link shared/name -> to.
  bool plant(const std::string &name, const std::string &to) const {
    const std::string link = shared + "/" + name;
    return testsupport::as_another_user([&] { return symlink(to.c_str(), link.c_str()) == 0; });
  }
  std::string untouched() const {
    struct stat st {};
    if (stat(notes.c_str(), &st) != 0) return "gone";
    if (st.st_ino != inode) return "replaced";
    const std::string now = testsupport::read_file(notes);
    return now == content ? "" : "written: " + now;
  }
};

class QuitSave : public apptest::ProgramFixture {};

// The quit's save follows the data folder's trq_auto.set, the operator's own
// link, to the other user's link, and stops there.
TEST_F(QuitSave, StopsAtALinkAnotherUserPlanted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Planted p;
  ASSERT_TRUE(p.setup());
  const std::string planted = p.shared + "/trq_auto.set";
  ASSERT_TRUE(p.plant("trq_auto.set", p.notes));
  // The operator's own data folder, whatever the umask: an open one is refused before any save.
  ASSERT_EQ(platform::data_folder::check(data_file(""), true), "");
  ASSERT_EQ(symlink(planted.c_str(), data_file("trq_auto.set").c_str()), 0);
  press_quit(true);
  EXPECT_EQ(run({"-s1", "-m1", "-info", "-silent"}), 0);
  EXPECT_THAT(run_log(), HasSubstr("BFILE_OPEN Cannot open file " + data_file("trq_auto.set") + " (its link " +
                                   planted + " is another user's"));
  EXPECT_EQ(p.untouched(), "");
  EXPECT_TRUE(fs::is_symlink(planted));
}

class SaveDialog : public apptest::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    setenv("QV_REGISTRY_DIR", reg_.path().c_str(), 1);
    platform::set_program_dir(testsupport::source_path("resources"));
    platform::ui::headless::reset();
    platform::ui::headless::clear();
    ASSERT_GE(start_emulation(1), 0);
  }
  void TearDown() override {
    platform::ui::headless::reset();
    platform::ui::headless::clear();
    platform::set_program_dir("");
    unsetenv("QV_REGISTRY_DIR");
    AppFixture::TearDown();
  }
  testsupport::TempDir reg_;
};

// A name typed into the Save dialog in the shared folder: the planted link
// (to a file there or one not there yet) is not followed.
TEST_F(SaveDialog, StopsAtALinkAnotherUserPlanted) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  Planted p;
  ASSERT_TRUE(p.setup());
  // A setup file of the operator's, which the dialog offers to overwrite.
  ASSERT_EQ(save_usb(p.notes.c_str(), nullptr), 0);
  ASSERT_TRUE(p.remember());
  ASSERT_TRUE(p.plant("beam.set", p.notes));
  ASSERT_TRUE(p.plant("fresh.set", p.mine.file("made.txt")));
  std::snprintf(data_dir, sizeof data_dir, "%s/", p.shared.c_str());
  std::snprintf(setup_file_name, sizeof setup_file_name, "%s", (p.shared + "/trq_auto.set").c_str());
  for (const char *name : {"beam", "fresh"}) {
    SCOPED_TRACE(name);
    platform::ui::headless::later([name] {
      platform::ui::headless::set_value(GetActivePanel(), SAVE_NAME, std::string(name));
    });
    platform::ui::headless::later([name] {
      if (std::string(name) == "beam") platform::ui::headless::script_answers({1});  // yes, overwrite
      EXPECT_EQ(platform::ui::headless::click(GetActivePanel(), SAVE_SAVE), 0);
    });
    manage_save_usb_panel(0);
    const std::string link = p.shared + "/" + name + ".set";
    EXPECT_THAT(error_log(), HasSubstr("Cannot open file " + link + " (a symbolic link of another user"));
    EXPECT_TRUE(fs::is_symlink(link));
  }
  EXPECT_EQ(p.untouched(), "");
  EXPECT_FALSE(fs::exists(p.mine.file("made.txt")));
}

}  // namespace
