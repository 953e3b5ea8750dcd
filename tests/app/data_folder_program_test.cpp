// The whole program with a data folder it must not trust: open to other
// users, another user's, swapped for a link meanwhile, too long for its file
// names, no full path or no folder. The setup found there is never applied,
// nothing is written into it, and standard error names the folder, why, and
// where the data goes instead.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "app/kmv_io_files.h"
#include "app/kmv_meas.h"
#include "app/kmv_syst.h"
#include "app/kmvusb_main.h"
#include "platform/ui/headless.h"
#include "platform/ui/popups.h"
#include "platform/ui/ui.h"
#include "platform/win/registry.h"
#include "support/Qv_err.h"
#include "support/Util_fun_registry.h"
#include "tests/app/program_fixture.h"

using testing::HasSubstr;
using testing::Not;
namespace ui = platform::ui::headless;
namespace fs = std::filesystem;
using testsupport::names_in;

namespace {

constexpr float kPlantedGain = 42.0f;  // module 1, connector 1: what the other user's setup sets
constexpr float kOwnGain = 7.0f;       // what the operator's runs set and save

struct Seen {
  int result = -1;
  bool applied = false;  // the planted gain was in force
  std::string data;      // pdata_dir while the window ran
  std::string said;      // standard error, then what the run added to its error-output file
};

class DataFolderProgram : public apptest::ProgramFixture {
 protected:
  void SetUp() override {
    ProgramFixture::SetUp();
    planted_ = make_planted();
    accounts_.own_group().members.push_back("other");
  }

  // A setup file as the other user would leave it, made by a run with
  // settings and data of its own.
  std::string make_planted() {
    setenv("QV_REGISTRY_DIR", home_.file("planted-reg").c_str(), 1);
    setenv("XDG_DATA_HOME", home_.file("planted-data").c_str(), 1);
    const std::string path = home_.file("planted.set");
    later([path] {
      set_usbmodule_parameter(st_trq, 4, float_value(kPlantedGain));
      EXPECT_EQ(save_usb(path.c_str(), nullptr), 0);
      quit_on_request();
    });
    EXPECT_EQ(run({"-s1", "-m2", "-info", "-silent"}), 0);
    setenv("QV_REGISTRY_DIR", home_.file("reg").c_str(), 1);
    setenv("XDG_DATA_HOME", home_.file("data").c_str(), 1);
    const std::string bytes = testsupport::read_file(path);
    EXPECT_THAT(bytes, HasSubstr("[MP_C1U_GAIN_HV,F,42]"));
    return bytes;
  }

  // One run: whether the planted setup was applied, where the data went; it
  // writes a report, sets its own gain and quits saving.
  Seen run_once() {
    Seen s;
    later([&s] {
      s.applied = read_float_parameter(st_trq, 4) == kPlantedGain;
      s.data = pdata_dir;
      set_usbmodule_parameter(st_trq, 4, float_value(kOwnGain));
      output_error_to_file("a report of this run", 'W');
    });
    later([] { ui::click(trq_panel, MAIN_QUIT); });
    later([] { ui::click(GetActivePanel(), QUIT_QUIT); });
    // After -silent the start's words reach only the error-output file (standard error without one).
    std::map<std::string, std::size_t> logged;
    for (const std::string &dir : {data_file(""), prog_.path() + "/"})
      logged[dir] = testsupport::read_file(dir + "trq_err.out").size();
    testing::internal::CaptureStderr();
    s.result = run({"-s1", "-m2", "-info", "-silent"});
    s.said = testing::internal::GetCapturedStderr();
    if (!s.data.empty()) {
      const std::string log = testsupport::read_file(s.data + "trq_err.out");
      std::istringstream added(log.substr(std::min(log.size(), logged.count(s.data) != 0 ? logged[s.data] : 0)));
      constexpr std::string_view kNotice = " :: W NOTICE ";
      for (std::string line; std::getline(added, line);)
        if (const std::size_t at = line.find(kNotice); at != std::string::npos)
          s.said += line.substr(at + kNotice.size()) + "\n";
    }
    return s;
  }

  static void set_data_dir(HKEY root, const std::string &dir) {
    ASSERT_EQ(RegWriteString(root, qv::app_key(QV_APP_TRQ).c_str(), "DataDir", dir.c_str()), 0);
  }
  static std::string registered_data_dir() {
    char dir[300] = "";
    RegReadString(HKEY_CURRENT_USER, qv::app_key(QV_APP_TRQ).c_str(), "DataDir", dir, sizeof dir, nullptr);
    return dir;
  }

  // The run's files are the operator's in folder dir (ending in '/').
  void expect_kept_in(const std::string &dir) {
    EXPECT_THAT(testsupport::read_file(dir + "trq_auto.set"), HasSubstr("[MP_C1U_GAIN_HV,F,7]")) << dir;
    EXPECT_THAT(testsupport::read_file(dir + "trq_err.out"), HasSubstr("a report of this run")) << dir;
  }

  std::string planted_;
  // Users and groups named as the test gives them; this user's group has
  // another member, so a folder it may write is open to others.
  testsupport::Accounts accounts_;
};

// A DataDir others can write, sticky or not: refused at start, the setup in it
// not applied and nothing saved there; the data go to the default folder.
TEST_F(DataFolderProgram, ADataDirOthersCanWriteIsRefused) {
  struct Case {
    const char *name;
    mode_t mode;
    const char *shown;
  };
  const std::string group = "0770, group " + accounts_.own_group().name;
  for (const Case &c : {Case{"lab", 0777, "0777"}, Case{"sticky", 01777, "1777"}, Case{"group", 0770, group.c_str()}}) {
    SCOPED_TRACE(c.name);
    const std::string lab = home_.file(c.name);
    ASSERT_EQ(mkdir(lab.c_str(), 0700), 0);
    ASSERT_EQ(chmod(lab.c_str(), c.mode), 0);
    const std::string planted = lab + "/trq_auto.set";
    home_.write(std::string(c.name) + "/trq_auto.set", planted_);
    if (geteuid() == 0) {
      ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);  // another user's
    }
    fs::remove_all(data_file(""));
    set_data_dir(HKEY_CURRENT_USER, lab + "/");
    const Seen s = run_once();
    EXPECT_EQ(s.result, 0);
    EXPECT_FALSE(s.applied);
    EXPECT_EQ(s.data, data_file(""));
    EXPECT_THAT(s.said, HasSubstr("Data folder " + lab + " is open to other users (mode " + c.shown +
                                  "): data files go to " + data_file("") + "\n"));
    EXPECT_EQ(names_in(lab), std::set<std::string>{"trq_auto.set"});
    EXPECT_EQ(testsupport::read_file(planted), planted_);
    expect_kept_in(data_file(""));
    EXPECT_EQ(registered_data_dir(), lab + "/");  // the operator's choice stays theirs to change
  }
}

// The default data folder refused at the first start (nothing kept yet) and
// mended before the second: the first start keeps its files elsewhere for
// that run only and stores no fallback; the second uses the default folder
// and applies the setup kept there.
TEST_F(DataFolderProgram, ARefusalAtTheFirstStartIsNotKept) {
  struct Case {
    const char *name;
    mode_t mode;
  };
  for (const Case &c : {Case{"open to all", 0777}, Case{"sticky", 01777}, Case{"a group with another member", 0770}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_.file("reg"));
    fs::remove_all(home_.file("data"));
    fs::remove(prog_.file("trq_auto.set"));
    fs::create_directories(data_file(""));
    // The operator's setup, kept there as a save under umask 002 leaves it:
    // their group (here with another member) may write it, but only through
    // the folder, which is theirs alone once mended.
    ASSERT_EQ(chmod(home_.write("data/qv/trq/trq_auto.set", planted_).c_str(), 0664), 0);
    ASSERT_EQ(chmod(data_file("").c_str(), c.mode), 0);
    const Seen first = run_once();
    EXPECT_EQ(first.result, 0);
    EXPECT_FALSE(first.applied);
    EXPECT_EQ(first.data, prog_.path() + "/");
    EXPECT_THAT(first.said, HasSubstr("Data folder " + home_.file("data/qv/trq") + " is open to other users"));
    EXPECT_EQ(registered_data_dir(), data_file(""));  // its name, as before any start

    ASSERT_EQ(chmod(data_file("").c_str(), 0700), 0);  // mended
    const Seen second = run_once();
    EXPECT_EQ(second.result, 0);
    EXPECT_TRUE(second.applied);
    EXPECT_EQ(second.data, data_file(""));
    EXPECT_EQ(second.said, "");
    expect_kept_in(data_file(""));
    EXPECT_EQ(registered_data_dir(), data_file(""));
  }
}

// The operator's own folders as DataDir: one made under umask 002 (its
// group the operator's alone), and the operator's link to a folder of
// theirs. The setup there is applied at start, the run's files are kept
// there, and nothing is said.
TEST_F(DataFolderProgram, TheOperatorsOwnFolderAndLinkAreTaken) {
  accounts_.own_group().members.clear();
  const std::string setups = home_.file("setups"), real = home_.file("real/trq"), link = home_.file("trqdata");
  ASSERT_EQ(mkdir(setups.c_str(), 0700), 0);
  ASSERT_EQ(chmod(setups.c_str(), 0775), 0);
  ASSERT_EQ(mkdir(home_.file("real").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
  ASSERT_EQ(symlink("real/trq", link.c_str()), 0);
  for (const std::string &dir : {setups, link}) {
    SCOPED_TRACE(dir);
    home_.write(dir.substr(home_.path().size() + 1) + "/trq_auto.set", planted_);  // the operator's own setup
    set_data_dir(HKEY_CURRENT_USER, dir + "/");
    const Seen s = run_once();
    EXPECT_EQ(s.result, 0);
    EXPECT_TRUE(s.applied);
    EXPECT_EQ(s.data, dir + "/");
    EXPECT_EQ(s.said, "");
    expect_kept_in(dir + "/");
    EXPECT_EQ(registered_data_dir(), dir + "/");
  }
  EXPECT_EQ(names_in(real), (std::set<std::string>{"trq_auto.set", "trq_err.out"}));
}

// A folder of the operator's made under umask 002 and shared with another
// user by an access list (as `setfacl -m u:other:rwx setups` does): refused
// at every start with one sentence naming the list; the other user's setup
// there is not applied and their link is not written through. With the list
// removed, the next start takes the folder and says nothing.
TEST_F(DataFolderProgram, ADataDirSharedThroughAnAccessListIsRefusedUntilTheListGoes) {
  const std::string setups = home_.file("setups");
  ASSERT_EQ(mkdir(setups.c_str(), 0700), 0);
  if (const std::string why = testsupport::no_access_lists(home_.path()); !why.empty()) GTEST_SKIP() << why;
  accounts_.own_group().members.clear();  // the operator's group is theirs alone
  ASSERT_EQ(testsupport::set_acl(setups, "system.posix_acl_access",
                                 testsupport::acl_bytes({{testsupport::kAclUserObj, 7, testsupport::kAclNoId},
                                                         {testsupport::kAclUser, 7, testsupport::kOtherUser},
                                                         {testsupport::kAclGroupObj, 7, testsupport::kAclNoId},
                                                         {testsupport::kAclMask, 7, testsupport::kAclNoId},
                                                         {testsupport::kAclOther, 5, testsupport::kAclNoId}})),
            "");
  const std::string notes = home_.write("notes.txt", "the operator's own notes\n");
  home_.write("setups/trq_auto.set", planted_);
  ASSERT_EQ(symlink(notes.c_str(), (setups + "/trq_err.out").c_str()), 0);
  if (geteuid() == 0) {  // the other user's
    ASSERT_EQ(chown((setups + "/trq_auto.set").c_str(), 65534, 65534), 0);
    ASSERT_EQ(lchown((setups + "/trq_err.out").c_str(), 65534, 65534), 0);
  }
  set_data_dir(HKEY_CURRENT_USER, setups + "/");
  const std::string says = "Data folder " + setups +
                           " is open to other users (mode 0775; others can write it through its access list: "
                           "user other): data files go to " +
                           data_file("") + "\n";
  for (int start = 0; start < 3; ++start) {
    SCOPED_TRACE(start);
    const Seen s = run_once();
    EXPECT_EQ(s.result, 0);
    EXPECT_FALSE(s.applied);
    EXPECT_EQ(s.data, data_file(""));
    EXPECT_THAT(s.said, HasSubstr(says));
    EXPECT_EQ(testsupport::count_of(s.said, "access list"), 1) << s.said;
    EXPECT_EQ(names_in(setups), (std::set<std::string>{"trq_auto.set", "trq_err.out"}));
    EXPECT_EQ(testsupport::read_file(setups + "/trq_auto.set"), planted_);
    EXPECT_EQ(testsupport::read_file(notes), "the operator's own notes\n");
    expect_kept_in(data_file(""));
  }
  // The list gone (its mask stays the group's bits: 0775, the operator's alone).
  ASSERT_EQ(removexattr(setups.c_str(), "system.posix_acl_access"), 0);
  ASSERT_EQ(unlink((setups + "/trq_auto.set").c_str()), 0);
  ASSERT_EQ(unlink((setups + "/trq_err.out").c_str()), 0);
  const Seen s = run_once();
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(s.data, setups + "/");
  EXPECT_EQ(s.said, "");
  expect_kept_in(setups + "/");
}

// XDG_DATA_HOME open to everyone, where another user made qv/trq and put
// their setup: never applied, nothing saved there.
TEST_F(DataFolderProgram, AnotherUsersDataFolderUnderAnOpenXdgDataHomeIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  testsupport::TempDir top;
  ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
  const std::string xdg = top.file("xdg");
  ASSERT_EQ(mkdir(xdg.c_str(), 0700), 0);
  ASSERT_EQ(chmod(xdg.c_str(), 0777), 0);
  const std::string theirs = xdg + "/qv/trq";
  ASSERT_TRUE(testsupport::as_another_user([&] {
    if (mkdir((xdg + "/qv").c_str(), 0755) != 0 || mkdir(theirs.c_str(), 0755) != 0) return false;
    const int fd = open((theirs + "/trq_auto.set").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    return fd >= 0 && write(fd, planted_.data(), planted_.size()) == static_cast<ssize_t>(planted_.size());
  }));
  setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  const Seen s = run_once();
  EXPECT_EQ(s.result, 0);
  EXPECT_FALSE(s.applied);
  EXPECT_EQ(s.data, prog_.path() + "/");
  EXPECT_THAT(s.said, HasSubstr("Data folder " + theirs + " is not a folder of this user (it belongs to user other)"
                                ": data files go to " + prog_.path() + "/\n"));
  EXPECT_EQ(names_in(theirs), std::set<std::string>{"trq_auto.set"});
  EXPECT_EQ(testsupport::read_file(theirs + "/trq_auto.set"), planted_);
  expect_kept_in(prog_.path() + "/");
}

// XDG_DATA_HOME a sticky folder open to everyone, where another user planted
// qv as a link to a folder of the operator's: the files there (the data
// folder's names, one of them the operator's own notes) are neither read as
// the setup nor written, and nothing is made through the link, whether the
// folder it leads to holds a trq folder or not.
TEST_F(DataFolderProgram, AnotherUsersLinkAboveTheDataFolderLeadsNowhere) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  testsupport::TempDir top;
  ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
  const std::string xdg = top.file("xdg"), mine = top.file("mine"), bare = top.file("bare");
  for (const std::string &d : {xdg, mine, bare, mine + "/trq"}) ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
  ASSERT_EQ(chmod(xdg.c_str(), 01777), 0);
  top.write("mine/trq/trq_auto.set", planted_);
  top.write("mine/trq/trq_err.out", "the operator's own notes\n");
  ASSERT_TRUE(testsupport::as_another_user([&] {
    return symlink(mine.c_str(), (xdg + "/qv").c_str()) == 0 && symlink(bare.c_str(), (xdg + "/qv2").c_str()) == 0;
  }));
  const auto inode = [](const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  const ino_t setup_inode = inode(mine + "/trq/trq_auto.set");

  // Registered afresh each time: the default folder is the one looked for.
  setenv("XDG_DATA_HOME", xdg.c_str(), 1);
  const Seen s = run_once();
  EXPECT_EQ(s.result, 0);
  EXPECT_FALSE(s.applied);
  EXPECT_EQ(s.data, prog_.path() + "/");
  EXPECT_THAT(s.said, HasSubstr("Data folder " + xdg + "/qv/trq is not a folder of this user (its way leads through "
                                "a symbolic link of user other (qv) in a folder others can write): data files go to " +
                                prog_.path() + "/\n"));
  EXPECT_EQ(testsupport::read_file(mine + "/trq/trq_auto.set"), planted_);
  EXPECT_EQ(inode(mine + "/trq/trq_auto.set"), setup_inode);
  EXPECT_EQ(testsupport::read_file(mine + "/trq/trq_err.out"), "the operator's own notes\n");
  EXPECT_EQ(names_in(mine + "/trq"), (std::set<std::string>{"trq_auto.set", "trq_err.out"}));
  expect_kept_in(prog_.path() + "/");

  fs::remove_all(home_.file("reg"));
  setenv("XDG_DATA_HOME", (xdg + "/qv2/deeper").c_str(), 1);
  const Seen bare_run = run_once();
  EXPECT_EQ(bare_run.result, 0);
  EXPECT_EQ(bare_run.data, prog_.path() + "/");
  EXPECT_EQ(names_in(bare), std::set<std::string>{}) << "folders made through the link";
}

// The DataDir, in a folder another user may write, swapped with a link to a
// folder of that user's choosing (one that passes every check the operator's
// own passes) over and over while the program starts, loads, reports and
// saves: their setup is never applied and nothing is written into their
// folder. A start that finds the link keeps its data in the default folder.
TEST_F(DataFolderProgram, AFolderExchangedForALinkIsNeverUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant a link of another user (the operator's own is followed)";
  testsupport::TempDir base;
  ASSERT_EQ(chmod(base.path().c_str(), 0777), 0);
  const std::string own = base.file("trq");
  const std::string theirs = base.file("theirs");
  const std::string link = base.file("trq.swap");
  ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
  base.write("theirs/trq_auto.set", planted_);
  ASSERT_TRUE(testsupport::as_another_user([&] { return symlink(theirs.c_str(), link.c_str()) == 0; }));
  set_data_dir(HKEY_CURRENT_USER, own + "/");

  const pid_t swapper = testsupport::start_folder_swapper(own, link);
  ASSERT_GT(swapper, 0);
  int applied = 0, used = 0, elsewhere = 0, failed = 0;
  for (int round = 0; round < 40; ++round) {
    const Seen s = run_once();
    if (s.result != 0) ++failed;
    if (s.applied) ++applied;
    if (s.data == own + "/") ++used;
    else if (s.data == data_file("")) ++elsewhere;
  }
  testsupport::stop_folder_swapper(swapper);
  std::printf("40 starts: %d used the folder, %d found the link\n", used, elsewhere);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(applied, 0) << "the other folder's setup was applied";
  EXPECT_GT(used, 0);
  EXPECT_EQ(used + elsewhere, 40);
  EXPECT_EQ(names_in(theirs), std::set<std::string>{"trq_auto.set"}) << "files made in the other folder";
  EXPECT_EQ(testsupport::read_file(theirs + "/trq_auto.set"), planted_);
  struct stat st {};
  const std::string now_own = lstat(own.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? own : link;
  expect_kept_in(now_own + "/");
}

// The folder above the DataDir, in a folder another user may write,
// exchanged over and over for an empty folder of theirs that anyone may
// write, while the program starts, reports and saves: nothing is ever made
// or written in their folder; a start that finds theirs says why and keeps
// its data elsewhere.
TEST_F(DataFolderProgram, NothingIsMadeInAFolderExchangedAboveTheDataFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
  testsupport::TempDir base;
  ASSERT_EQ(chmod(base.path().c_str(), 0777), 0);
  const std::string qv = base.file("qv"), theirs = base.file("theirs");
  ASSERT_EQ(mkdir(qv.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((qv + "/trq").c_str(), 0700), 0);
  ASSERT_TRUE(testsupport::make_folder_of_another_user(theirs));
  ASSERT_EQ(chmod(theirs.c_str(), 0777), 0);
  const int their_fd = open(theirs.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(their_fd, 0);
  const std::string their_names = "/proc/self/fd/" + std::to_string(their_fd);
  set_data_dir(HKEY_CURRENT_USER, qv + "/trq/");

  const pid_t swapper = testsupport::start_folder_swapper(qv, theirs);
  ASSERT_GT(swapper, 0);
  int used = 0, elsewhere = 0, failed = 0, said = 0;
  for (int round = 0; round < 40; ++round) {
    const Seen s = run_once();
    if (s.result != 0) ++failed;
    if (s.data == qv + "/trq/") ++used;
    if (s.data != data_file("")) continue;
    ++elsewhere;
    // Each start that went elsewhere says why.
    if (s.said.find("Data folder " + qv + "/trq cannot be made, as " + qv + " belongs to user other") !=
        std::string::npos)
      ++said;
  }
  testsupport::stop_folder_swapper(swapper);
  std::printf("40 starts: %d used the folder, %d found theirs (%d said so)\n", used, elsewhere, said);
  EXPECT_EQ(names_in(their_names), std::set<std::string>{}) << "made or written in the other folder";
  close(their_fd);
  EXPECT_EQ(failed, 0);
  EXPECT_GT(used, 0);
  EXPECT_EQ(used + elsewhere, 40);
  EXPECT_EQ(said, elsewhere);
}

// A home so long that the data folder's names would not fit the program's
// buffers: the folder is refused with a message, never used with cut names.
TEST_F(DataFolderProgram, ALongHomeIsRefusedNotCut) {
  for (const std::size_t length : {228u, 236u}) {
    SCOPED_TRACE(length);
    testsupport::TempDir top;
    const std::string home = top.path() + "/" + std::string(length - top.path().size() - 1, 'h');
    ASSERT_EQ(home.size(), length);
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    setenv("QV_REGISTRY_DIR", top.file("reg").c_str(), 1);
    fs::remove(prog_.file("trq_auto.set"));
    fs::remove(prog_.file("trq_err.out"));
    const Seen s = run_once();
    EXPECT_EQ(s.result, 0);
    const std::string data = home + "/.local/share/qv/trq/";
    EXPECT_THAT(s.said, HasSubstr("Data folder " + data + " is too long for the names of its files (at most 235 "
                                  "characters): data files go to " + prog_.path() + "/\n"));
    EXPECT_EQ(names_in(data), std::set<std::string>{}) << "cut names written";
    EXPECT_EQ(s.data, prog_.path() + "/");
    expect_kept_in(prog_.path() + "/");
  }
  setenv("QV_REGISTRY_DIR", home_.file("reg").c_str(), 1);
}

// A DataDir that is no full path (hand-edited, or the machine's default) is
// refused, never taken below the program's folder.
TEST_F(DataFolderProgram, ARelativeDataDirIsRefused) {
  for (const HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    SCOPED_TRACE(root == HKEY_CURRENT_USER ? "the user's" : "the machine's");
    fs::remove_all(home_.file("reg"));
    set_data_dir(root, "Setups");
    const Seen s = run_once();
    EXPECT_EQ(s.result, 0);
    EXPECT_THAT(s.said, HasSubstr("DataDir Setups/ of the settings is not a full path: data files go to " +
                                  data_file("") + "\n"));
    EXPECT_FALSE(fs::exists(prog_.file("Setups")));
    EXPECT_EQ(s.data, data_file(""));
    expect_kept_in(data_file(""));
  }
}

// A DataDir that is a file, a FIFO or a link to a file is said at start with
// what it is; the start waits on nothing and the data go to the default
// folder.
TEST_F(DataFolderProgram, ADataDirThatIsNoFolderIsSaidAtStart) {
  const std::string file = home_.write("plain", "x");
  const std::string fifo = home_.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = home_.file("link");
  ASSERT_EQ(mkdir(home_.file("real").c_str(), 0700), 0);
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  struct Case {
    std::string dir;
    const char *kind;
  };
  for (const Case &c : {Case{file, "a plain file"}, Case{fifo, "a FIFO"}, Case{link, "a plain file"}}) {
    SCOPED_TRACE(c.kind);
    set_data_dir(HKEY_CURRENT_USER, c.dir + "/");
    const Seen s = run_once();
    EXPECT_EQ(s.result, 0);
    EXPECT_THAT(s.said, HasSubstr("Data folder " + c.dir + " is " + c.kind + ", not a folder: data files go to " +
                                  data_file("") + "\n"));
    EXPECT_EQ(s.data, data_file(""));
    EXPECT_THAT(run_log(), Not(HasSubstr("BFILE")));
  }
  EXPECT_EQ(names_in(home_.file("real")), std::set<std::string>{});
}

// Where neither the home nor the program's folder can hold the data, that
// is said once, and no folder is named as their place: nothing is written.
TEST_F(DataFolderProgram, NoFolderForTheDataSaysTheyCannotBeKept) {
  const std::string file = home_.write("plain", "x");
  setenv("XDG_DATA_HOME", (file + "/data").c_str(), 1);
  ASSERT_EQ(chmod(prog_.path().c_str(), 0777), 0);
  const std::set<std::string> before = names_in(prog_.path());
  const Seen s = run_once();
  ASSERT_EQ(chmod(prog_.path().c_str(), 0700), 0);
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(s.data, "");
  EXPECT_EQ(s.said, "Data folder " + file + "/data/qv/trq cannot be made (Not a directory), and data folder " +
                        prog_.path() + " is open to other users (mode 0777): data files cannot be kept.\n");
  EXPECT_EQ(names_in(prog_.path()), before);
}

// The data folder, removed since it was registered, is made again for the
// operator alone, whatever the umask.
TEST_F(DataFolderProgram, ARemovedDataFolderIsMadeAgainForTheOperatorAlone) {
  for (const bool chosen : {false, true}) {
    SCOPED_TRACE(chosen ? "a DataDir of the operator's" : "the default");
    const std::string dir = chosen ? home_.file("chosen/trq/") : data_file("");
    if (chosen) set_data_dir(HKEY_CURRENT_USER, dir);
    run_once();
    fs::remove_all(chosen ? home_.file("chosen") : home_.file("data"));
    const mode_t old = umask(002);
    const Seen s = run_once();
    umask(old);
    EXPECT_EQ(s.data, dir);
    EXPECT_EQ(s.said, "");
    for (const std::string &d : {dir, fs::path(dir).parent_path().parent_path().string()}) {
      struct stat st {};
      ASSERT_EQ(stat(d.c_str(), &st), 0) << d;
      EXPECT_EQ(st.st_mode & 07777, 0700u) << d;
    }
    expect_kept_in(dir);
  }
}

// The Options page checks a new data folder as the start does: one others
// can write, or no full path, is refused with why; one it makes is the
// operator's alone.
TEST_F(DataFolderProgram, TheOptionsPageRefusesAFolderOthersCanWrite) {
  const std::string lab = home_.file("lab");
  ASSERT_EQ(mkdir(lab.c_str(), 0700), 0);
  ASSERT_EQ(chmod(lab.c_str(), 0777), 0);
  const std::string fresh = home_.file("fresh");
  later([&] {
    ASSERT_EQ(ui::select_tab(trq_panel, MAIN_TAB, 1), 0);
    for (const std::string &typed : {lab, std::string("Setups")}) {
      platform::ui::headless::clear();
      ui::set_value(trq_opt_panel, OPT_DIR, typed);
      ASSERT_EQ(platform::ui::headless::shown().size(), 1u) << typed;
      EXPECT_THAT(platform::ui::headless::shown()[0].message,
                  HasSubstr(typed == lab ? "Data folder " + lab + " is open to other users (mode 0777): it is not taken."
                                         : "Data folder Setups is not a full path: it is not taken."));
      EXPECT_EQ(std::string(pdata_dir), data_file(""));
      EXPECT_EQ(std::string(auto_set_file), data_file("trq_auto.set"));
      EXPECT_EQ(registered_data_dir(), data_file(""));
    }
    EXPECT_FALSE(fs::exists(prog_.file("Setups")));
    platform::ui::headless::script_answers({1});  // create it: yes
    const mode_t old = umask(002);
    ui::set_value(trq_opt_panel, OPT_DIR, fresh);
    umask(old);
    EXPECT_EQ(std::string(pdata_dir), fresh + "/");
    struct stat st {};
    EXPECT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
  });
  const Seen s = run_once();
  EXPECT_EQ(s.result, 0);
  EXPECT_EQ(names_in(lab), std::set<std::string>{});
  expect_kept_in(fresh + "/");
}

// The setup kept in a folder that is the operator's alone (umask 002, a
// group of one) is applied only where the file is theirs alone too: one
// another user left there while the folder was open to them, or may still
// write (where they may enter the folder), is not applied and is said once;
// the quit then saves the operator's own over it.
TEST_F(DataFolderProgram, AKeptSetupIsAppliedOnlyWhereItIsTheOperatorsAlone) {
  accounts_.own_group().members.clear();
  const std::string setups = home_.file("setups"), kept = setups + "/trq_auto.set";
  ASSERT_EQ(mkdir(setups.c_str(), 0700), 0);
  ASSERT_EQ(chmod(setups.c_str(), 0775), 0);
  set_data_dir(HKEY_CURRENT_USER, setups + "/");
  const bool root = geteuid() == 0;
  const std::string acl_skip = testsupport::no_access_lists(home_.path());
  const std::string own_copy = home_.file("own.set");
  struct Case {
    const char *name;
    bool needs_root, needs_acl;
    std::function<void()> leave;  // puts the planted setup there
    std::string says;             // "": applied without a word
    bool saved = true;            // the quit's save goes there (never through another user's link)
  };
  const Case cases[] = {
      {"the operator's, umask 002", false, false, [&] { ASSERT_EQ(chmod(kept.c_str(), 0664), 0); }, ""},
      {"another user's", true, false,
       [&] {
         ASSERT_EQ(chmod(kept.c_str(), 0644), 0);
         ASSERT_EQ(chown(kept.c_str(), testsupport::kOtherUser, testsupport::kOtherUser), 0);
       },
       "Setup file " + kept + " belongs to user other: it is not applied.\n"},
      {"open to all", false, false, [&] { ASSERT_EQ(chmod(kept.c_str(), 0666), 0); },
       "Setup file " + kept + " is open to other users (mode 0666): it is not applied.\n"},
      {"open to all in a folder nobody else may enter", false, false,
       [&] {
         ASSERT_EQ(chmod(kept.c_str(), 0666), 0);
         ASSERT_EQ(chmod(setups.c_str(), 0700), 0);
       },
       ""},
      {"shared through its access list", false, true,
       [&] {
         const std::string list = testsupport::acl_bytes({{testsupport::kAclUserObj, 6, testsupport::kAclNoId},
                                                          {testsupport::kAclUser, 6, testsupport::kOtherUser},
                                                          {testsupport::kAclGroupObj, 4, testsupport::kAclNoId},
                                                          {testsupport::kAclMask, 6, testsupport::kAclNoId},
                                                          {testsupport::kAclOther, 4, testsupport::kAclNoId}});
         ASSERT_EQ(setxattr(kept.c_str(), "system.posix_acl_access", list.data(), list.size(), 0), 0);
       },
       "Setup file " + kept + " is open to other users (mode 0664; others can write it through its access list: "
                              "user other): it is not applied.\n"},
      {"the operator's own link", false, false,
       [&] {
         ASSERT_EQ(rename(kept.c_str(), own_copy.c_str()), 0);
         ASSERT_EQ(symlink(own_copy.c_str(), kept.c_str()), 0);
       },
       ""},
      {"another user's link left there", true, false,
       [&] {
         ASSERT_EQ(rename(kept.c_str(), own_copy.c_str()), 0);
         ASSERT_EQ(symlink(own_copy.c_str(), kept.c_str()), 0);
         ASSERT_EQ(lchown(kept.c_str(), testsupport::kOtherUser, testsupport::kOtherUser), 0);
       },
       "Setup file " + kept + " is a symbolic link of user other, left in a folder only its owner may write now: "
                              "it is not applied.\n",
       false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.needs_root && !root) || (c.needs_acl && !acl_skip.empty())) continue;
    ASSERT_EQ(chmod(setups.c_str(), 0775), 0);
    fs::remove(kept);
    fs::remove(own_copy);
    fs::remove(setups + "/trq_err.out");
    home_.write("setups/trq_auto.set", planted_);
    c.leave();
    const Seen s = run_once();
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.applied, c.says.empty());
    EXPECT_EQ(s.data, setups + "/");
    EXPECT_EQ(s.said, c.says);
    if (c.saved) {
      expect_kept_in(setups + "/");
    } else {
      EXPECT_EQ(testsupport::read_file(own_copy), planted_);
    }
  }
}

}  // namespace
