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

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/data_folder.h"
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

TEST(OwnFolder, SaysWhyWhereNoFolderCanBeMade) {
  testsupport::TempDir dir;
  const std::string file = dir.write("plain", "x");
  constexpr int kMake = platform::kFolderCreate | platform::kFolderParents;
  int fd = -1;
  std::string why;
  EXPECT_EQ(platform::open_own_folder(file, kMake, &fd, &why), platform::FolderCheck::not_own);
  EXPECT_EQ(why, file + " is a plain file, not a folder");
  EXPECT_EQ(platform::open_own_folder(file + "/below", kMake, &fd, &why), platform::FolderCheck::system_error);
  EXPECT_EQ(why, "cannot create " + file + "/below: Not a directory");
  ASSERT_EQ(platform::open_own_folder(dir.file("a/b/"), kMake, &fd, &why), platform::FolderCheck::ok) << why;
  ::close(fd);
  EXPECT_EQ(mode_of(dir.file("a")), 0700u);
  EXPECT_EQ(mode_of(dir.file("a/b")), 0700u);
}

// A folder of ours that others may write (or, for a private one, enter) is
// refused as it is, whether it is to be made when missing or not: its mode
// stays, and no descriptor of it is handed out. Its group here has a member
// besides this user.
TEST(OwnFolder, AFolderFoundOpenIsRefusedAndLeftAtItsMode) {
  testsupport::Accounts accounts;
  accounts.own_group().members.push_back("other");
  const std::string group = accounts.own_group().name;
  const struct {
    int needs;
    mode_t mode;
    const char *says;  // nullptr: taken
  } cases[] = {
      {platform::kFolderPrivate, 0700, nullptr},
      {platform::kFolderPrivate, 0500, nullptr},
      {platform::kFolderPrivate, 0710, "may be entered by other users (mode 0710, group "},
      {platform::kFolderPrivate, 0701, "may be entered by other users (mode 0701"},
      {platform::kFolderPrivate, 0755, "may be entered by other users (mode 0755"},
      {platform::kFolderPrivate, 0770, "is open to other users (mode 0770, group "},
      {platform::kFolderPrivate, 0777, "is open to other users (mode 0777"},
      {platform::kFolderPrivate, 01777, "is open to other users (mode 1777"},
      {0, 0755, nullptr},
      {0, 0775, "is open to other users (mode 0775, group "},
      {0, 0757, "is open to other users (mode 0757"},
      {0, 0777, "is open to other users (mode 0777"},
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
      const platform::FolderCheck r = platform::open_own_folder(folder, c.needs | create, &fd, &why);
      EXPECT_EQ(mode_of(folder), c.mode) << what;
      if (c.says == nullptr) {
        EXPECT_EQ(r, platform::FolderCheck::ok) << what;
        EXPECT_GE(fd, 0) << what;
        if (fd >= 0) ::close(fd);
      } else {
        EXPECT_EQ(r, platform::FolderCheck::open_to_others) << what;
        EXPECT_EQ(fd, -1) << what;
        const std::string says = c.says;
        EXPECT_EQ(why, folder + " " + says + (says.back() == ' ' ? group + ")" : ")")) << what;
      }
      ASSERT_EQ(::rmdir(folder.c_str()), 0);
    }
  }
}

// A group of one member, the folder's owner, is the owner's: its bits let
// nobody else in. Every folder check reads the group so: the data folder,
// the settings folders (the user's and the machine's), the socket folder.
// A group with a second member, one that is another user's primary group
// or one without an entry is open.
TEST(OwnFolder, AGroupOfOneMemberIsTheOwnersInEveryFolderCheck) {
  testsupport::TempDir dir;
  const std::string folder = dir.file("f");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0770), 0);
  struct Case {
    const char *what;
    std::function<void(testsupport::Accounts &)> edit;
    bool taken;
  };
  const Case cases[] = {
      {"a group of one member", [](testsupport::Accounts &) {}, true},
      {"a group listing its one member",
       [](testsupport::Accounts &a) {
         for (const platform::Account &u : a.users)
           if (u.uid == ::geteuid()) a.own_group().members.push_back(u.name);
       },
       true},
      {"a group with a second member", [](testsupport::Accounts &a) { a.own_group().members.push_back("other"); },
       false},
      {"another user's primary group", [](testsupport::Accounts &a) { a.other().gid = ::getegid(); }, false},
      {"a group without an entry",
       [](testsupport::Accounts &a) {
         const gid_t own = a.own_group().gid;
         a.groups.erase(std::remove_if(a.groups.begin(), a.groups.end(),
                                       [own](const platform::Group &g) { return g.gid == own; }),
                        a.groups.end());
       },
       false},
  };
  const std::string hive_env = ::getenv("QV_REGISTRY_DIR") != nullptr ? ::getenv("QV_REGISTRY_DIR") : "";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::Accounts accounts;
    c.edit(accounts);
    const std::string group = "group " + (c.taken || std::string(c.what) != "a group without an entry"
                                              ? accounts.own_group().name
                                              : std::to_string(::getegid()));
    const std::string open = folder + " is open to other users (mode 0770, " + group + ")";
    for (const int needs : {0, +platform::kFolderPrivate, +platform::kFolderRootMayOwn}) {
      int fd = -1;
      std::string why;
      EXPECT_EQ(platform::open_own_folder(folder, needs, &fd, &why) == platform::FolderCheck::ok, c.taken) << needs;
      if (fd >= 0) ::close(fd);
      EXPECT_EQ(why, c.taken ? "" : open) << needs;
    }
    EXPECT_EQ(platform::data_folder::check(folder), c.taken ? "" : "Data folder " + open);
    ::setenv("QV_REGISTRY_DIR", folder.c_str(), 1);
    EXPECT_EQ(platform::registry::problem(HKEY_CURRENT_USER), c.taken ? "" : open);
    ::unsetenv("QV_REGISTRY_DIR");
    platform::registry::set_machine_folder(folder);
    EXPECT_EQ(platform::registry::problem(HKEY_LOCAL_MACHINE), c.taken ? "" : open);
    platform::registry::set_machine_folder("");
  }
  if (!hive_env.empty()) ::setenv("QV_REGISTRY_DIR", hive_env.c_str(), 1);
}

// A folder's POSIX access list counts for what it grants, wherever the rule
// is used: a named user (not the owner) or a named group with a member
// besides the owner that the mask lets write makes the folder open to
// others, and the refusal names them; for the socket folder any way in
// does. The owner, a group of one, entries whose write the mask takes and a
// default list (which grants nothing by itself) let nobody else write.
TEST(OwnFolder, AnAccessListsNamedUsersAndGroupsAreOthersInEveryFolderCheck) {
  testsupport::TempDir dir;
  if (const std::string why = testsupport::no_access_lists(dir.path()); !why.empty()) GTEST_SKIP() << why;
  using testsupport::AclEntry;
  using testsupport::kAclNoId;
  constexpr std::uint32_t kLab = 4300, kSolo = 4301, kNameless = 4399;
  constexpr std::uint32_t kOther = testsupport::kOtherUser;
  const std::uint32_t self = ::geteuid();
  testsupport::Accounts accounts;
  std::string me;
  for (const platform::Account &u : accounts.users)
    if (u.uid == self) me = u.name;
  accounts.groups.push_back({"lab", kLab, {"other"}});
  accounts.groups.push_back({"solo", kSolo, {me}});
  platform::set_accounts(&accounts.users, &accounts.groups);
  const AclEntry user_obj{testsupport::kAclUserObj, 7, kAclNoId}, other_none{testsupport::kAclOther, 0, kAclNoId};
  const auto user = [](std::uint32_t id, std::uint16_t perm) { return AclEntry{testsupport::kAclUser, perm, id}; };
  const auto group = [](std::uint32_t id, std::uint16_t perm) { return AclEntry{testsupport::kAclGroup, perm, id}; };
  const auto group_obj = [](std::uint16_t perm) { return AclEntry{testsupport::kAclGroupObj, perm, kAclNoId}; };
  const auto mask = [](std::uint16_t perm) { return AclEntry{testsupport::kAclMask, perm, kAclNoId}; };
  const std::string writes = "is open to other users (mode 0770; others can write it through its access list: ";
  struct Case {
    const char *what;
    std::vector<AclEntry> entries;  // between the owner's entry and others' (---)
    std::string writes;             // what the write rule says ("" taken)
    std::string enters;             // what the socket folder's rule says ("" taken)
    const char *attribute = "system.posix_acl_access";
    gid_t owning_group = static_cast<gid_t>(-1);  // the folder's group, where not this user's (root only)
  };
  const std::string enters_0770 = "may be entered by other users (mode 0770; others can enter it through its access list: ";
  const Case cases[] = {
      {"a named user who may write", {user(kOther, 7), group_obj(7), mask(7)}, writes + "user other)", writes + "user other)"},
      {"a named group with another member", {group_obj(7), group(kLab, 7), mask(7)}, writes + "group lab)",
       writes + "group lab)"},
      {"a named user without a name", {user(kNameless, 6), group_obj(7), mask(7)}, writes + "user 4399)",
       writes + "user 4399)"},
      {"a named user who may write, a named group who may enter",
       {user(kOther, 7), group_obj(7), group(kLab, 5), mask(7)}, writes + "user other)",
       writes + "user other, group lab)"},
      {"a named user who may only enter", {user(kOther, 5), group_obj(7), mask(7)}, "", enters_0770 + "user other)"},
      {"a named user whose write the mask takes", {user(kOther, 7), group_obj(5), mask(5)}, "",
       "may be entered by other users (mode 0750; others can enter it through its access list: user other)"},
      {"a named group the mask lets in nowhere", {group_obj(7), group(kLab, 7), mask(0)}, "", ""},
      {"the owner and a group of one", {group_obj(7), group(kSolo, 7), mask(7)}, "", ""},
      {"the owner named", {user(self, 7), group_obj(7), mask(7)}, "", ""},
      {"a default list alone", {user(kOther, 7), group_obj(7), mask(7)}, "", "", "system.posix_acl_default"},
      {"an owning group with another member, given nothing by the list",
       {group_obj(0), group(kSolo, 7), mask(7)}, "", "", "system.posix_acl_access", kLab},
      {"an owning group with another member, given write by the list",
       {group_obj(7), group(kSolo, 7), mask(7)}, "is open to other users (mode 0770, group lab)",
       "is open to other users (mode 0770, group lab)", "system.posix_acl_access", kLab},
  };
  // Where the rule is used, and how each says a refusal ("" taken).
  struct Place {
    const char *name;
    bool enter;
    std::function<std::string(const std::string &folder)> why;
  };
  const std::string hive_env = ::getenv("QV_REGISTRY_DIR") != nullptr ? ::getenv("QV_REGISTRY_DIR") : "";
  const Place places[] = {
      {"the data folder", false,
       [](const std::string &f) {
         std::string why = platform::data_folder::check(f);
         return why.rfind("Data folder ", 0) == 0 ? why.substr(12) : why;
       }},
      {"the user's settings folder", false,
       [](const std::string &f) {
         ::setenv("QV_REGISTRY_DIR", f.c_str(), 1);
         std::string why = platform::registry::problem(HKEY_CURRENT_USER);
         ::unsetenv("QV_REGISTRY_DIR");
         return why;
       }},
      {"the machine's settings folder", false,
       [](const std::string &f) {
         platform::registry::set_machine_folder(f);
         std::string why = platform::registry::problem(HKEY_LOCAL_MACHINE);
         platform::registry::set_machine_folder("");
         return why;
       }},
      // As the remote control opens its socket folder.
      {"the socket folder", true,
       [](const std::string &f) {
         int fd = -1;
         std::string why;
         if (platform::open_own_folder(f, platform::kFolderPrivate, &fd, &why) == platform::FolderCheck::ok) ::close(fd);
         return why;
       }},
  };
  // A folder of this user's that a link of another user in the folder under
  // test leads to (only root can give a link away).
  const bool root = ::geteuid() == 0;
  const std::string mine = dir.file("mine");
  ASSERT_EQ(::mkdir(mine.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((mine + "/trq").c_str(), 0700), 0);
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.owning_group != static_cast<gid_t>(-1) && !root) continue;  // only root gives a folder away
    const std::string folder = dir.file("f" + std::to_string(++n));
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    if (c.owning_group != static_cast<gid_t>(-1)) {
      ASSERT_EQ(::chown(folder.c_str(), self, c.owning_group), 0);
    }
    const std::string link = folder + "/theirs";
    if (root) {
      ASSERT_EQ(::symlink(mine.c_str(), link.c_str()), 0);
      ASSERT_EQ(::lchown(link.c_str(), kOther, kOther), 0);
    }
    std::vector<AclEntry> list{user_obj};
    list.insert(list.end(), c.entries.begin(), c.entries.end());
    list.push_back(other_none);
    ASSERT_EQ(testsupport::set_acl(folder, c.attribute, testsupport::acl_bytes(list)), "");
    if (std::string(c.attribute) != "system.posix_acl_access") {
      ASSERT_EQ(::chmod(folder.c_str(), 0770), 0);
    }
    for (const Place &p : places) {
      const std::string &says = p.enter ? c.enters : c.writes;
      EXPECT_EQ(p.why(folder), says.empty() ? "" : folder + " " + says) << p.name;
    }
    if (!root) continue;
    // Another user's link in it is never followed; the refusal says whether
    // the list lets others write the folder now.
    const std::string where = c.writes.empty() ? "left in a folder only its owner may write now"
                                               : "in a folder others can write";
    int fd = -1;
    std::string why;
    EXPECT_EQ(platform::open_own_folder(link + "/trq", 0, &fd, &why), platform::FolderCheck::not_own);
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(why, link + "/trq is not a folder of this user (its way leads through a symbolic link of user "
                          "other (theirs) " + where + ")");
    // So is it where a setup is saved through it.
    struct stat link_st {}, folder_st {};
    const int folder_fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder_fd, 0);
    ASSERT_EQ(::lstat(link.c_str(), &link_st), 0);
    ASSERT_EQ(::fstat(folder_fd, &folder_st), 0);
    EXPECT_FALSE(platform::link_may_be_followed(link_st, folder_fd, folder_st)) << "a save's link";
    EXPECT_EQ(platform::link_refused_where(folder_fd, folder_st), where);
    ::close(folder_fd);
  }
  if (!hive_env.empty()) ::setenv("QV_REGISTRY_DIR", hive_env.c_str(), 1);
}

// An access list that cannot be read (malformed, or larger than any) may
// let anyone in: the folder counts as open and the refusal says why. Where
// the mode gives the group (the list's mask) nothing, no entry lets anyone
// in and the list is not consulted.
TEST(OwnFolder, AnAccessListThatCannotBeReadCountsAsOpen) {
  testsupport::Accounts accounts;
  using testsupport::AclEntry;
  using testsupport::kAclNoId;
  const AclEntry user_obj{testsupport::kAclUserObj, 7, kAclNoId}, group_obj{testsupport::kAclGroupObj, 7, kAclNoId},
      mask{testsupport::kAclMask, 7, kAclNoId}, other{testsupport::kAclOther, 0, kAclNoId},
      named{testsupport::kAclUser, 7, testsupport::kOtherUser};
  const std::string sound = testsupport::acl_bytes({user_obj, group_obj, other});
  const struct {
    std::string bytes;
    const char *trouble;
  } cases[] = {
      {"", "it is malformed (0 bytes)"},
      {sound.substr(0, 15), "it is malformed (15 bytes)"},
      {testsupport::acl_bytes({user_obj, group_obj, other}, 1), "it is malformed (version 1)"},
      {testsupport::acl_bytes({user_obj, group_obj, {0x40, 7, kAclNoId}, other}), "it is malformed (an entry of tag 64)"},
      {testsupport::acl_bytes({user_obj, user_obj, group_obj, other}), "it is malformed (an entry of tag 1)"},
      {testsupport::acl_bytes({user_obj, {testsupport::kAclUser, 017, 4}, group_obj, mask, other}),
       "it is malformed (an entry of tag 2)"},
      {testsupport::acl_bytes({user_obj, named, group_obj, other}), "it is malformed (an entry it needs is missing)"},
      {testsupport::acl_bytes({user_obj, group_obj}), "it is malformed (an entry it needs is missing)"},
  };
  struct stat st {};
  st.st_uid = ::geteuid();
  st.st_gid = ::getegid();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.trouble);
    st.st_mode = S_IFDIR | 0770;
    EXPECT_EQ(platform::folder_open_because("/f", st, std::string_view(c.bytes)),
              std::string("/f is taken as open to other users (mode 0770; its access list cannot be read: ") +
                  c.trouble + ")");
    st.st_mode = S_IFDIR | 0700;
    EXPECT_EQ(platform::folder_open_because("/f", st, std::string_view(c.bytes)), "");
    EXPECT_EQ(platform::folder_open_because("/f", st, std::string_view(c.bytes), true), "");
  }
  st.st_mode = S_IFDIR | 0770;
  EXPECT_EQ(platform::folder_open_because("/f", st, std::string_view(sound)), "") << "the sound list";
}

// The rule reads the user database once for each group it asks about, not
// on every check (a settings read or write is one): with many accounts a
// whole scan is costly. New accounts are read afresh.
TEST(OwnFolder, TheAccountsAreReadOnceForEachGroup) {
  testsupport::Accounts accounts;
  testsupport::TempDir dir;
  const std::string folder = dir.file("f");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0770), 0);
  const std::string hive_env = ::getenv("QV_REGISTRY_DIR") != nullptr ? ::getenv("QV_REGISTRY_DIR") : "";
  const std::size_t before = platform::account_reads();
  ::setenv("QV_REGISTRY_DIR", folder.c_str(), 1);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(platform::data_folder::check(folder), "");
    EXPECT_EQ(platform::registry::problem(HKEY_CURRENT_USER), "");
    EXPECT_EQ(RegWriteString(HKEY_CURRENT_USER, "Software\\QV\\TRQ", "Count", std::to_string(i).c_str()), 0);
    int fd = -1;
    ASSERT_EQ(platform::open_own_folder(folder, platform::kFolderPrivate, &fd, nullptr), platform::FolderCheck::ok);
    ::close(fd);
  }
  EXPECT_EQ(platform::account_reads() - before, 1u);
  accounts.other().gid = ::getegid();  // the group is now another user's primary group too
  EXPECT_EQ(platform::registry::problem(HKEY_CURRENT_USER),
            folder + " is open to other users (mode 0770, group " + accounts.own_group().name + ")");
  EXPECT_EQ(platform::account_reads() - before, 2u);
  if (!hive_env.empty()) ::setenv("QV_REGISTRY_DIR", hive_env.c_str(), 1);
  else ::unsetenv("QV_REGISTRY_DIR");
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

// Links on the way to a folder, the last part included, planted by another
// user in a folder others can write (sticky, as /tmp is; or writable by a
// group with members besides its owner), in a folder of a third user, or
// left in a folder of root's (or the user's) while it was open, would lead
// the user's files into a folder of the user's that they chose: such a link
// is not followed, and nothing is made through it. The user's own link
// anywhere, and root's link in a folder of root's that nobody else may
// write, lead on.
TEST(OwnFolder, AnotherUsersLinkIsFollowedOnlyWhereTheKernelWould) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can plant a link of another user";
  constexpr uid_t kOther = testsupport::kOtherUser;
  constexpr uid_t kThird = 4243;
  testsupport::Accounts accounts;
  accounts.users.push_back({"third", kThird, kThird});
  accounts.groups.push_back({"third", kThird, {}});
  testsupport::TempDir top;
  ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
  const std::string shared = top.file("shared"), quiet = top.file("quiet"), mine = top.file("mine");
  const std::string grouped = top.file("grouped"), third = top.file("third");
  for (const std::string &d : {shared, quiet, mine, grouped, third}) ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(quiet.c_str(), 0755), 0);
  // Root's, writable by a group the other user is in.
  ASSERT_EQ(::chown(grouped.c_str(), 0, kOther), 0);
  ASSERT_EQ(::chmod(grouped.c_str(), 0775), 0);
  // A third user's, writable by them alone.
  ASSERT_EQ(::chown(third.c_str(), kThird, kThird), 0);
  ASSERT_EQ(::chmod(third.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((mine + "/trq").c_str(), 0700), 0);
  ASSERT_TRUE(testsupport::make_folder_of_another_user(top.file("home")));
  // Another user's links: in the shared folder by their own hand, elsewhere given to them.
  ASSERT_TRUE(testsupport::as_another_user([&] {
    return ::symlink(mine.c_str(), (shared + "/theirs").c_str()) == 0 &&
           ::symlink("../mine", (shared + "/relative").c_str()) == 0 &&
           ::symlink((mine + "/trq").c_str(), (shared + "/last").c_str()) == 0 &&
           ::mkdir(top.file("home/trq").c_str(), 0700) == 0;
  }));
  ASSERT_EQ(::symlink(mine.c_str(), (shared + "/own").c_str()), 0);
  ASSERT_EQ(::symlink((mine + "/trq").c_str(), (shared + "/own-last").c_str()), 0);
  for (const std::string &d : {quiet, grouped, third}) {
    ASSERT_EQ(::symlink(mine.c_str(), (d + "/given").c_str()), 0);
    ASSERT_EQ(::lchown((d + "/given").c_str(), kOther, kOther), 0);
  }
  // A link of the user's leading to the other user's link: the chain is judged link by link.
  ASSERT_EQ(::symlink((shared + "/theirs").c_str(), (quiet + "/via").c_str()), 0);
  // Root's links in root's folder, for the other user to go through.
  ASSERT_EQ(::symlink(top.file("home").c_str(), (quiet + "/root").c_str()), 0);
  ASSERT_EQ(::symlink(top.file("home/trq").c_str(), (quiet + "/root-last").c_str()), 0);

  const std::string through = "its way leads through a symbolic link of user other (";
  const std::string is = "it is a symbolic link of user other (";
  struct Case {
    std::string path;
    int needs;
    std::string cause;  // "" taken: it is mine/trq
    std::string where = "in a folder others can write";
  };
  const Case cases[] = {
      {shared + "/theirs/trq", 0, through + "theirs)"},
      {shared + "/relative/trq", 0, through + "relative)"},
      {quiet + "/via/trq", 0, through + "theirs)"},
      {shared + "/theirs/fresh", platform::kFolderCreate, through + "theirs)"},
      {shared + "/last", 0, is + "last)"},
      {grouped + "/given/trq", 0, through + "given)"},
      {third + "/given/trq", 0, through + "given)"},
      {shared + "/own/trq", 0, ""},
      {shared + "/own-last", 0, ""},
      {quiet + "/given/trq", 0, through + "given)", "left in a folder only its owner may write now"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    int fd = -1;
    std::string why;
    const platform::FolderCheck r = platform::open_own_folder(c.path, c.needs, &fd, &why);
    if (c.cause.empty()) {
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
    EXPECT_EQ(why, c.path + " is not a folder of this user (" + c.cause + " " + c.where + ")");
  }
  EXPECT_EQ(testsupport::names_in(mine), (std::set<std::string>{"trq"})) << "a folder made through the link";
  // A user who is not root goes through root's links in root's folder.
  EXPECT_TRUE(testsupport::as_another_user([&] {
    for (const std::string &p : {quiet + "/root/trq", quiet + "/root-last"}) {
      int fd = -1;
      std::string why;
      if (platform::open_own_folder(p, 0, &fd, &why) != platform::FolderCheck::ok) {
        std::printf("%s\n", why.c_str());
        return false;
      }
      ::close(fd);
    }
    return true;
  })) << "root's link in root's folder was not followed";
}

// The walk makes a missing folder only in a folder nobody else may write:
// with the folder above the one to be made exchanged, over and over, for an
// empty folder another user may write, nothing is ever made in theirs, and
// what is handed out is always the one made in the user's own.
TEST(OwnFolder, NothingIsMadeInAFolderAnotherUserMayWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a folder of another user to swap in";
  testsupport::Accounts accounts;
  testsupport::TempDir run;
  ASSERT_EQ(::chmod(run.path().c_str(), 0777), 0);  // the swapper may rename in it
  const std::string own = run.file("qv"), theirs = run.file("theirs");
  ASSERT_EQ(::mkdir(own.c_str(), 0700), 0);
  ASSERT_TRUE(testsupport::make_folder_of_another_user(theirs));
  ASSERT_EQ(::chmod(theirs.c_str(), 0777), 0);
  int fd = -1;
  std::string why;
  // Still, it is not made in theirs by any way.
  EXPECT_EQ(platform::open_own_folder(theirs + "/trq/x", platform::kFolderCreate | platform::kFolderParents, &fd, &why),
            platform::FolderCheck::not_own);
  EXPECT_EQ(why, theirs + "/trq/x cannot be made, as " + theirs + " belongs to user other");
  const int ours = ::open(own.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(ours, 0);
  const pid_t swapper = testsupport::start_folder_swapper(own, theirs);
  ASSERT_GT(swapper, 0);
  int made = 0, refused = 0, foreign = 0;
  for (int round = 0; round < 4000 && foreign == 0; ++round) {
    const platform::FolderCheck r =
        platform::open_own_folder(own + "/trq", platform::kFolderCreate | platform::kFolderParents, &fd, &why);
    if (r != platform::FolderCheck::ok) {
      ++refused;
      continue;
    }
    ++made;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != 0) ++foreign;
    ::close(fd);
    ::unlinkat(ours, "trq", AT_REMOVEDIR);  // in ours, wherever it stands now
  }
  ::close(ours);
  testsupport::stop_folder_swapper(swapper);
  std::printf("%d made in the user's folder, %d refused while the other one stood\n", made, refused);
  struct stat a {}, b {};
  ASSERT_EQ(::stat(own.c_str(), &a), 0);
  ASSERT_EQ(::stat(theirs.c_str(), &b), 0);
  const std::string other_one = a.st_uid == testsupport::kOtherUser ? own : theirs;
  EXPECT_TRUE(testsupport::names_in(other_one).empty()) << "made in the other user's folder";
  EXPECT_EQ(foreign, 0);
  EXPECT_GT(made, 0);
  EXPECT_GT(refused, 0) << "the swap never came between the walk's steps";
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
