// What the whole program tells the operator about its folders, through its
// error reporting (a box at the window, the error-output file), and what it
// does when a folder changes under it: a settings folder moved away and back
// keeps its stored values, the quit offers no save it cannot make, and a
// data folder moved or removed during the run gets no files under its old
// name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/kmv_meas.h"
#include "app/kmv_syst_settings.h"
#include "app/kmvusb_main.h"
#include "platform/ui/headless.h"
#include "platform/ui/popups.h"
#include "platform/ui/ui.h"
#include "platform/win/data_folder.h"
#include "platform/win/registry.h"
#include "support/Qv_err.h"
#include "support/Util_fun_registry.h"
#include "tests/app/program_fixture.h"

using testing::HasSubstr;
namespace ui = platform::ui::headless;
namespace fs = std::filesystem;

namespace {

constexpr const char *kKey = "Software\\QV\\TRQ";

using testsupport::count_of;

// The boxes shown whose text holds part.
int boxes_with(const std::string &part) {
  int n = 0;
  for (const auto &p : ui::shown()) n += count_of(p.message, part) > 0 ? 1 : 0;
  return n;
}

class OperatorTold : public apptest::ProgramFixture {
 protected:
  std::string reg() const { return home_.file("reg"); }
  void move(const std::string &from, const std::string &to) const {
    ASSERT_EQ(std::rename(from.c_str(), to.c_str()), 0) << from << " -> " << to;
  }
  // A folder others may write, named as the operator's data folder.
  std::string open_folder(const std::string &name) const {
    const std::string dir = home_.file(name);
    EXPECT_EQ(mkdir(dir.c_str(), 0700), 0);
    EXPECT_EQ(chmod(dir.c_str(), 0777), 0);
    return dir;
  }
};

// The settings folder moved away while the run first looks (the run then
// makes its own), and the stored one put back in its place while the window
// runs: the quit stores nothing over the stored settings, and says so once.
TEST_F(OperatorTold, ASettingsFolderMovedAwayAndBackKeepsItsStoredValues) {
  press_quit(false);
  ASSERT_EQ(run({"-s1", "-m2", "-info", "-silent"}), 0);
  AppAttrRecord record = stored_settings();
  record.scale = 2;  // the operator's choice, not the default
  ASSERT_EQ(SaveAppSettings(QV_APP_TRQ, sizeof record, "Current", &record), 0);
  const std::string before = testsupport::read_file(reg() + "/user.reg");

  move(reg(), reg() + ".away");
  later([this] {
    move(reg(), reg() + ".made");
    move(reg() + ".away", reg());
  });
  press_quit(true);
  ASSERT_EQ(run({"-s1", "-m2", "-info", "-silent"}), 0);
  EXPECT_EQ(testsupport::read_file(reg() + "/user.reg"), before);
  EXPECT_EQ(count_of(run_log(), "Settings: " + reg() +
                                    " was replaced during the run by another folder: the settings of this run are "
                                    "neither read from nor saved over it."),
            1)
      << run_log();
  EXPECT_EQ(count_of(run_log(), "Settings: "), 1) << run_log();
}

// A data folder refused at start is told in one box, naming the folder, the
// cause and where the data go instead; the error-output file holds it too.
// A refused settings folder, said by the registration before the data folder
// is chosen, gets its box once the reporting can show it.
TEST_F(OperatorTold, RefusedFoldersAtStartAreToldInOneBoxEach) {
  const std::string lab = open_folder("lab");
  ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "DataDir", (lab + "/").c_str()), 0);
  const std::string sentence =
      "Data folder " + lab + " is open to other users (mode 0777): data files go to " + data_file("");
  ui::clear();
  press_quit(true);
  testing::internal::CaptureStderr();
  ASSERT_EQ(run({"-s1", "-m2", "-info"}), 0);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(boxes_with(sentence), 1);
  EXPECT_EQ(boxes_with(lab), 1);
  EXPECT_EQ(count_of(run_log(), sentence), 1) << run_log();
  EXPECT_EQ(count_of(said, sentence), 0) << said;  // an operator at the window reads the box

  // The settings folder: refused at the registration, before any data folder.
  ASSERT_EQ(chmod(reg().c_str(), 0777), 0);
  ui::clear();
  press_quit(true);
  ASSERT_EQ(run({"-s1", "-m2", "-info"}), 0);
  ASSERT_EQ(chmod(reg().c_str(), 0700), 0);
  EXPECT_EQ(boxes_with("Settings: " + reg() + " is open to other users"), 1);
  EXPECT_EQ(count_of(run_log(), "Settings: " + reg() + " is open to other users"), 1) << run_log();
}

// The DataDir is the default folder, refused, and so is the program's: the
// cause is told once, in one box, though both the DataDir and the default
// folder are tried.
TEST_F(OperatorTold, TheSameCauseIsToldOncePerStart) {
  fs::create_directories(data_file(""));
  ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "DataDir", data_file("").c_str()), 0);
  ASSERT_EQ(chmod(data_file("").c_str(), 0777), 0);
  ASSERT_EQ(chmod(prog_.path().c_str(), 0777), 0);
  ui::clear();
  press_quit(false);
  const int r = run({"-s1", "-m2", "-info"});
  ASSERT_EQ(chmod(prog_.path().c_str(), 0700), 0);
  EXPECT_EQ(r, 0);
  const std::string cause = "Data folder " + home_.file("data/qv/trq") + " is open to other users (mode 0777)";
  int told = 0;
  for (const auto &p : ui::shown()) told += count_of(p.message, cause);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(boxes_with(cause + ", and data folder " + prog_.path() +
                       " is open to other users (mode 0777): data files cannot be kept."),
            1);
}

// Settings that cannot be written for a cause of the system's: told once a
// run, at start where the registration meets it, not again at the quit.
TEST_F(OperatorTold, ASettingsWriteFailureIsToldOncePerRun) {
  press_quit(true);
  ASSERT_EQ(run({"-s1", "-m2", "-info", "-silent"}), 0);  // the settings now outgrow the limit below
  ASSERT_GT(fs::file_size(reg() + "/user.reg"), 1024u);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 1024;  // the reports fit, the settings and the setup do not
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  press_quit(true);
  const int r = run({"-s1", "-m2", "-info", "-silent", "-reg"});
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(r, 0);
  const std::string cause = reg() + "/user.reg cannot be written (File too large)";
  EXPECT_EQ(count_of(run_log(), cause), 1) << run_log();
  EXPECT_EQ(count_of(run_log(), "The program could not be registered in " + reg() + "/user.reg (" + cause + ")"), 1)
      << run_log();
}

// After -silent no box comes at start: the words reach the error-output file.
TEST_F(OperatorTold, SilentStartsTellTheFileOnly) {
  const std::string lab = open_folder("lab");
  ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "DataDir", (lab + "/").c_str()), 0);
  ui::clear();
  press_quit(true);
  ASSERT_EQ(run({"-s1", "-m2", "-info", "-silent"}), 0);
  EXPECT_EQ(boxes_with(lab), 0);
  EXPECT_EQ(count_of(run_log(), "Data folder " + lab + " is open to other users"), 1) << run_log();
}

// After -silent a socket folder that cannot be used still leaves word that
// the run has no remote control: in the error-output file, or on standard
// error where there is none.
TEST_F(OperatorTold, SilentStartsSayTheRemoteControlIsMissing) {
  const std::string sockets = home_.file("qv-dde");  // under the run's XDG_RUNTIME_DIR
  ASSERT_EQ(mkdir(sockets.c_str(), 0700), 0);
  ASSERT_EQ(chmod(sockets.c_str(), 0755), 0);  // others may enter it: refused
  const std::string missing = "No remote control under the name KMV-USB: ";
  for (const bool with_file : {true, false}) {
    SCOPED_TRACE(with_file ? "with an error-output file" : "without one");
    fs::create_directories(data_file(""));
    ASSERT_EQ(chmod(data_file("").c_str(), with_file ? 0700 : 0777), 0);
    ASSERT_EQ(chmod(prog_.path().c_str(), with_file ? 0700 : 0777), 0);
    ui::clear();
    press_quit(true);
    testing::internal::CaptureStderr();
    const int r = run({"-s1", "-m2", "-info", "-silent"});
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_EQ(chmod(prog_.path().c_str(), 0700), 0);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(boxes_with(missing), 0);
    const std::string told = with_file ? run_log() : said;
    EXPECT_EQ(count_of(told, missing), 1) << told;
    EXPECT_EQ(count_of(told, missing + sockets + " may be entered by other users"), 1) << told;
    fs::remove(data_file("trq_err.out"));
  }
}

// With no folder for the data files the quit popup does not offer to save
// the setup; it says it is not saved and why, and nothing claims a save.
TEST_F(OperatorTold, WithoutADataFolderTheQuitOffersNoSave) {
  fs::create_directories(data_file(""));
  ASSERT_EQ(chmod(data_file("").c_str(), 0777), 0);
  ASSERT_EQ(chmod(prog_.path().c_str(), 0777), 0);
  std::string text;
  int offered = -1, box = -1;
  later([] { ui::click(trq_panel, MAIN_QUIT); });
  later([&] {
    const int popup = GetActivePanel();
    GetCtrlVal(popup, QUIT_TEXT, &text);
    GetCtrlAttribute(popup, QUIT_SAVE_SETUP, ATTR_VISIBLE, &offered);
    GetCtrlVal(popup, QUIT_SAVE_SETUP, &box);
    ui::click(popup, QUIT_QUIT);
  });
  ui::clear();
  testing::internal::CaptureStderr();
  const int r = run({"-s1", "-m2", "-info"});
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_EQ(chmod(prog_.path().c_str(), 0700), 0);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(offered, 0);
  EXPECT_EQ(box, 0);
  std::string flat = text;
  for (char &c : flat)
    if (c == '\n') c = ' ';
  EXPECT_THAT(flat, HasSubstr("The setup is not saved to trq_auto.set: Data folder " + home_.file("data/qv/trq") +
                              " is open to other users (mode 0777)"));
  EXPECT_THAT(flat, HasSubstr(prog_.path() + " is open to other users (mode 0777)"));
  for (const auto &p : ui::shown()) EXPECT_THAT(p.message, testing::Not(HasSubstr("trq_auto.set"))) << p.message;
  EXPECT_FALSE(fs::exists(data_file("trq_auto.set")));
  EXPECT_FALSE(fs::exists(prog_.file("trq_auto.set")));
}

// With no folder for the data, the quit popup names every folder refused,
// each once: the DataDir, the default folder the operator can mend (also
// where the DataDir is a program folder kept by an older start) and the
// program's folder.
TEST_F(OperatorTold, TheQuitNamesEachRefusedDataFolderOnce) {
  const std::string lab = open_folder("lab");
  const std::string fallback = home_.file("data/qv/trq");
  fs::create_directories(data_file(""));
  ASSERT_EQ(chmod(data_file("").c_str(), 0777), 0);
  ASSERT_EQ(chmod(prog_.path().c_str(), 0777), 0);
  struct Case {
    const char *what;
    std::string data_dir;
    std::vector<std::string> named;  // in the order tried
  };
  const Case cases[] = {
      {"a DataDir of the operator's", lab + "/", {lab, fallback, prog_.path()}},
      {"the program's folder kept as DataDir", prog_.path() + "/", {prog_.path(), fallback}},
      {"the default folder as DataDir", data_file(""), {fallback, prog_.path()}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "DataDir", c.data_dir.c_str()), 0);
    std::string text;
    later([] { ui::click(trq_panel, MAIN_QUIT); });
    later([&] {
      GetCtrlVal(GetActivePanel(), QUIT_TEXT, &text);
      ui::click(GetActivePanel(), QUIT_QUIT);
    });
    ui::clear();
    EXPECT_EQ(run({"-s1", "-m2", "-info", "-silent"}), 0);
    std::string flat = text;
    for (char &c : flat)
      if (c == '\n') c = ' ';
    std::size_t at = 0;
    for (const std::string &dir : c.named) {
      EXPECT_EQ(count_of(flat, "ata folder " + dir + " is open to other users (mode 0777)"), 1) << dir << "\n" << flat;
      const std::size_t here = flat.find("ata folder " + dir + " ");
      EXPECT_TRUE(here != std::string::npos && here >= at) << dir << " out of order:\n" << flat;
      at = here == std::string::npos ? at : here;
    }
    EXPECT_EQ(count_of(flat, "is open to other users"), static_cast<int>(c.named.size())) << flat;
  }
  ASSERT_EQ(chmod(prog_.path().c_str(), 0700), 0);
}

// The data folder moved or removed while the window runs: no report and no
// setup go into the folder it no longer names; the quit opens its name again
// through the checked walk, saves there and says what it found: a folder made
// again where none was, another folder of the operator's where one is (never
// "made again" there).
TEST_F(OperatorTold, ADataFolderMovedOrRemovedDuringTheRunGetsNothingUnderItsOldName) {
  enum Change { kMoved, kRemoved, kReplaced };
  struct Case {
    const char *what;
    Change change;
    const char *gone;   // the cause, after the folder's name
    const char *where;  // where the setup is saved
  };
  const Case cases[] = {
      {"moved", kMoved, " was moved or removed during the run", "the folder made again under its name"},
      {"removed", kRemoved, " was removed during the run", "the folder made again under its name"},
      {"replaced by another folder", kReplaced, " now names another folder than the one in use",
       "the folder now under its name"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(data_file(""));
    fs::remove_all(home_.file("moved"));
    std::string text;
    later([&] {
      if (c.change == kRemoved) fs::remove_all(data_file(""));
      else move(data_file(""), home_.file("moved"));
      if (c.change == kReplaced) {
        ASSERT_EQ(mkdir(data_file("").c_str(), 0700), 0);
      }
      output_error_to_file("a report after the move", 'W');
      ui::click(trq_panel, MAIN_QUIT);
    });
    later([&] {
      const int popup = GetActivePanel();
      GetCtrlVal(popup, QUIT_TEXT, &text);
      ui::click(popup, QUIT_QUIT);
    });
    const int r = run({"-s1", "-m2", "-info", "-silent"});
    EXPECT_EQ(r, 0);
    const std::string gone = "Data folder " + home_.file("data/qv/trq") + c.gone;
    std::string flat = text;
    for (char &ch : flat)
      if (ch == '\n') ch = ' ';
    EXPECT_THAT(flat, HasSubstr(gone + ": the setup is saved in the folder under its name (made again where it is "
                                       "missing)"));
    if (c.change != kRemoved) {
      EXPECT_FALSE(fs::exists(home_.file("moved/trq_auto.set")));
      EXPECT_THAT(testsupport::read_file(home_.file("moved/trq_err.out")), testing::Not(HasSubstr("after the move")));
    }
    EXPECT_TRUE(fs::exists(data_file("trq_auto.set")));
    EXPECT_EQ(count_of(run_log(), gone + ": the setup is saved to " + data_file("trq_auto.set") + " in " + c.where + "."),
              1)
        << run_log();
    if (c.change == kReplaced) {
      EXPECT_EQ(count_of(run_log(), "made again"), 0) << run_log();
    }
    EXPECT_EQ(count_of(run_log(), "Cannot open file"), 0) << run_log();
  }
}

// A refusal at start reaches the window at start: its box is shown before
// the main window first waits for the operator, not after the run.
TEST_F(OperatorTold, RefusalsAtStartAreShownBeforeTheWindowWaits) {
  struct Case {
    const char *what;
    std::function<void()> prepare;
    std::string told;  // part of the box
  };
  const std::string lab = home_.file("lab");
  const Case cases[] = {
      {"a refused data folder",
       [this] {
         const std::string dir = open_folder("lab");
         ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "DataDir", (dir + "/").c_str()), 0);
       },
       "Data folder " + lab + " is open to other users (mode 0777): data files go to " + data_file("")},
      {"a refused settings folder", [this] { ASSERT_EQ(chmod(reg().c_str(), 0777), 0); },
       "Settings: " + reg() + " is open to other users (mode 0777)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(reg());
    fs::remove_all(lab);
    ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "FilePath", "x"), 0);  // makes the settings folder
    c.prepare();
    ui::clear();
    int at_wait = -1, window = -1;
    later([&] {
      at_wait = boxes_with(c.told);
      GetPanelAttribute(trq_panel, ATTR_VISIBLE, &window);
    });
    press_quit(true);
    ASSERT_EQ(run({"-s1", "-m2", "-info"}), 0);
    ASSERT_EQ(chmod(reg().c_str(), 0700), 0);
    EXPECT_EQ(window, 1) << "the main window was not up at the first wait";
    EXPECT_EQ(at_wait, 1) << "no box before the main window waited";
    EXPECT_EQ(boxes_with(c.told), 1);
  }
}

// A settings write or read refused at the registration is told once, with
// its cause; the registration's failure is not told again without one. A
// write that failed for a cause nobody told is told by the registration.
TEST_F(OperatorTold, ARefusedSettingsFolderIsNotToldAgainAsARegistrationFailure) {
  const std::string hive = reg() + "/user.reg";
  struct Case {
    const char *what;
    std::function<void()> prepare;
    std::string told;  // part of the one box
  };
  const Case cases[] = {
      {"the settings folder open to others", [this] { ASSERT_EQ(chmod(reg().c_str(), 0777), 0); },
       "Settings: " + reg() + " is open to other users (mode 0777)"},
      {"the settings file read-only", [hive] { ASSERT_EQ(chmod(hive.c_str(), 0400), 0); },
       "Settings: " + hive + " is read-only"},
      {"the settings file not to be written for no cause said",
       [] { platform::registry::set_read_only(HKEY_CURRENT_USER, true); },
       "The program could not be registered in " + hive + " (" + hive + " cannot be written)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(reg());
    ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "Other", "x"), 0);  // the file, without the registration
    c.prepare();
    ui::clear();
    press_quit(true);
    testing::internal::CaptureStderr();
    const int r = run({"-s1", "-m2", "-info"});
    const std::string said = testing::internal::GetCapturedStderr();
    platform::registry::set_read_only(HKEY_CURRENT_USER, false);
    ASSERT_EQ(chmod(reg().c_str(), 0700), 0);
    ASSERT_EQ(chmod(hive.c_str(), 0600), 0);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(boxes_with(c.told), 1);
    EXPECT_EQ(boxes_with("could not be registered"), count_of(c.told, "could not be registered"));
    EXPECT_EQ(count_of(said, "could not be registered"), 0) << said;
  }
}

// The quit opens the data folder's name again where the folder in force was
// found gone; the walk may find that same folder back (moved away and back
// meanwhile): nothing was made, and it is not said to be.
TEST_F(OperatorTold, TheDataFolderFoundBackIsNotSaidToBeMadeAgain) {
  const std::string dir = data_file("");
  fs::create_directories(dir);
  ASSERT_EQ(chmod(dir.c_str(), 0700), 0);
  ASSERT_EQ(platform::data_folder::open(dir), "");
  struct Case {
    const char *what;
    std::function<void()> change;
    FolderAgain::How how;
  };
  const Case cases[] = {
      {"back under its name", [] {}, FolderAgain::found_back},
      {"removed", [&] { fs::remove_all(dir); }, FolderAgain::made},
      {"another folder under its name", [&] {
         move(dir, home_.file("moved"));
         ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
       }, FolderAgain::other},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    const FolderAgain again = data_folder_again();
    EXPECT_EQ(again.how, c.how) << again.why;
    EXPECT_EQ(platform::data_folder::path(), dir);
  }
  platform::data_folder::close();
}

}  // namespace
