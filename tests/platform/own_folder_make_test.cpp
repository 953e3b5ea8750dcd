// Where the folder walk may make a missing folder: only in a folder nobody
// else may write. A folder made in one that others may write (or that is
// another user's, who may move it away and put their own in its place) would
// be the user's by its owner and mode, and still be theirs to swap.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "platform/win/own_folder.h"
#include "tests/testsupport/testsupport.h"

namespace {

struct Case {
  const char *what;
  mode_t mode;
  bool theirs;  // the other user's folder (only root can give it away)
  std::function<void(testsupport::Accounts &)> edit;
  // The end of the refusal after "<folder> ", "" where the folder is made.
  std::string says;
};

TEST(OwnFolder, AFolderIsMadeOnlyInAFolderNobodyElseMayWrite) {
  const bool root = ::geteuid() == 0;
  const auto none = [](testsupport::Accounts &) {};
  const auto second_member = [](testsupport::Accounts &a) { a.own_group().members.push_back("other"); };
  const std::string group = [] {
    testsupport::Accounts a;
    return a.own_group().name;
  }();
  const Case cases[] = {
      {"the user's own, closed", 0700, false, none, ""},
      {"the user's own, for all to read", 0755, false, none, ""},
      {"the user's own, writable by a group of the user alone", 0775, false, none, ""},
      {"the user's own, writable by a group with a second member", 0775, false, second_member,
       "is open to other users (mode 0775, group " + group + ")"},
      {"the user's own, writable by others", 0757, false, none, "is open to other users (mode 0757)"},
      {"the user's own, open to all", 0777, false, none, "is open to other users (mode 0777)"},
      // Sticky is enough only in a folder of root's, as /tmp is.
      {"the user's own, open to all and sticky", 01777, false, none,
       root ? "" : "is open to other users (mode 1777)"},
      {"another user's, closed", 0700, true, none, "belongs to user other"},
      {"another user's, for all to read", 0755, true, none, "belongs to user other"},
      {"another user's, writable by their group alone", 0775, true, none, "belongs to user other"},
      {"another user's, open to all and sticky", 01777, true, none, "belongs to user other"},
  };
  int skipped = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.theirs && !root) {
      ++skipped;
      continue;
    }
    testsupport::Accounts accounts;
    c.edit(accounts);
    testsupport::TempDir dir;
    const std::string above = dir.file("above");
    ASSERT_EQ(::mkdir(above.c_str(), 0700), 0);
    if (c.theirs) {
      ASSERT_EQ(::chown(above.c_str(), testsupport::kOtherUser, testsupport::kOtherUser), 0);
    }
    ASSERT_EQ(::chmod(above.c_str(), c.mode), 0);
    // The last part alone, and with a missing parent below the folder.
    for (const std::string &made : {above + "/trq", above + "/qv/trq"}) {
      const int needs = platform::kFolderCreate | platform::kFolderParents;
      int fd = -1;
      std::string why;
      const platform::FolderCheck r = platform::open_own_folder(made, needs, &fd, &why);
      if (fd >= 0) ::close(fd);
      if (c.says.empty()) {
        EXPECT_EQ(r, platform::FolderCheck::ok) << made << ": " << why;
      } else {
        EXPECT_EQ(r, c.theirs ? platform::FolderCheck::not_own : platform::FolderCheck::open_to_others) << made;
        EXPECT_EQ(why, made + " cannot be made, as " + above + " " + c.says);
        EXPECT_EQ(testsupport::names_in(above), std::set<std::string>{}) << made << ": made all the same";
      }
      std::filesystem::remove_all(above + "/trq");
      std::filesystem::remove_all(above + "/qv");
    }
  }
  if (skipped > 0) std::printf("skipped %d cases of another user's folder: only root can make one\n", skipped);
}

}  // namespace
