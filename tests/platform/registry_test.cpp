// The registry store: values of every type, sizes and codes, the text file a
// person reads, damaged files, atomic replacement and two writers at once.
#include "platform/win/registry.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/win/progdir.h"
#include "tests/testsupport/testsupport.h"

namespace {

// The key path most tests use; other tests spell it in another case or with extra backslashes to
// show that keys are found regardless.
constexpr const char *kKey = "Software\\QV\\TRQ";

// Writes content byte for byte and returns whether the flush succeeded, so a path that cannot be
// opened or a failed write gives false for an ASSERT to catch.
bool put_file(const std::string &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  return static_cast<bool>(out.flush());
}

// Every test gets a fresh temporary folder as QV_REGISTRY_DIR, so both hives start empty there.
// TearDown clears the read-only marks a test may have set, so they do not leak into later tests,
// and requires that every key a test opened was closed again.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override { setenv("QV_REGISTRY_DIR", dir.path().c_str(), 1); }
  void TearDown() override {
    unsetenv("QV_REGISTRY_DIR");
    platform::registry::set_read_only(HKEY_CURRENT_USER, false);
    platform::registry::set_read_only(HKEY_LOCAL_MACHINE, false);
    // open_keys() counts keys opened with RegOpenKeyInView and not yet closed; a test that leaves
    // one open fails here.
    EXPECT_EQ(platform::registry::open_keys(), 0);
  }
  std::string user_file() const { return dir.file("user.reg"); }
  std::string text() const { return testsupport::read_file(user_file()); }
  void write_user_file(const std::string &content) const { dir.write("user.reg", content); }
  // The names in the registry folder.
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto &e : std::filesystem::directory_iterator(dir.path())) out.insert(e.path().filename().string());
    return out;
  }
  // The buffer starts as "unchanged", so a caller can tell that a failed read left it untouched;
  // the result code comes back through result and the size is not used.
  std::string read_string(const char *key, const char *name, int *result) const {
    char buf[300] = "unchanged";
    uint32_t size = 0;
    *result = RegReadString(HKEY_CURRENT_USER, key, name, buf, sizeof buf, &size);
    return buf;
  }

  testsupport::TempDir dir;
};

TEST_F(Registry, ValuesOfEveryTypeComeBackAndNamesIgnoreCase) {
  // Arbitrary bytes, zero and 0xff among them, that the text file must carry and give back
  // exactly.
  const unsigned char bytes[] = {0x00, 0xff, 0x14, 0x0a, 0x22};
  // Spaces, quotes, a backslash, a newline, a tab and a control character must all survive the
  // trip through the text file.
  ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "DataDir", "/home/op/qv data/\"x\"\\\n\t\x01"), 0);
  ASSERT_EQ(RegWriteExpandString(HKEY_CURRENT_USER, kKey, "Path", "$HOME/qv"), 0);
  // 4000000000 is above the largest signed 32-bit value but fits an unsigned one, so it only comes
  // back if the number is kept unsigned.
  ASSERT_EQ(RegWriteULong(HKEY_CURRENT_USER, "Software\\QV\\TRQ\\OpenedFiles", "NoOfSETEntries", 4000000000u), 0);
  ASSERT_EQ(RegWriteBinary(HKEY_CURRENT_USER, "Software\\QV\\TRQ\\PanelAttr", "Main", bytes, sizeof bytes), 0);

  char s[100];
  uint32_t size = 0, type = 0;
  // Key and value name in another case than written still find the value.
  ASSERT_EQ(RegReadString(HKEY_CURRENT_USER, "software\\qv\\trq", "DATADIR", s, sizeof s, &size), 0);
  EXPECT_STREQ(s, "/home/op/qv data/\"x\"\\\n\t\x01");
  // The size reported for a string excludes the terminating NUL.
  EXPECT_EQ(size, std::strlen(s));
  // Leading, doubled and trailing backslashes in a key path are passed over, so this names the
  // same key.
  ASSERT_EQ(RegReadString(HKEY_CURRENT_USER, "\\Software\\\\QV\\TRQ\\", "path", s, sizeof s, &size), 0);
  EXPECT_STREQ(s, "$HOME/qv");
  ASSERT_EQ(RegQueryInfoOnValue(HKEY_CURRENT_USER, kKey, "Path", &type, &size), 0);
  EXPECT_EQ(type, static_cast<uint32_t>(REG_EXPAND_SZ));
  uint32_t n = 0;
  ASSERT_EQ(RegReadULong(HKEY_CURRENT_USER, "SOFTWARE\\QV\\TRQ\\OPENEDFILES", "noofsetentries", &n), 0);
  EXPECT_EQ(n, 4000000000u);
  unsigned char back[5] = {};
  ASSERT_EQ(RegReadBinary(HKEY_CURRENT_USER, "Software\\QV\\TRQ\\PanelAttr", "main", back, sizeof back, &size), 0);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(std::memcmp(back, bytes, 5), 0);

  // A write under another case replaces the value and keeps the first spelling.
  ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, "SOFTWARE\\qv\\trq", "datadir", "/new"), 0);
  // The header and the value's name keep the spelling of the first write; only the data changes.
  EXPECT_NE(text().find("[Software\\QV\\TRQ]\n\"DataDir\"=sz:\"/new\"\n"), std::string::npos) << text();
  EXPECT_EQ(text().find("datadir"), std::string::npos);
}

TEST_F(Registry, TheFileIsPlainTextInTheOrderWritten) {
  const unsigned char bytes[] = {0x23, 0x00, 0x00, 0x00, 0xff};
  ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "DataDir", "/home/op/"), 0);
  ASSERT_EQ(RegWriteULong(HKEY_CURRENT_USER, "Software\\QV\\TRQ\\OpenedFiles", "NoOfSETEntries", 3), 0);
  ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, "Software\\QV\\TRQ\\OpenedFiles", "SETFilePath1", "a\"b"), 0);
  ASSERT_EQ(RegWriteBinary(HKEY_CURRENT_USER, "Software\\QV\\TRQ\\PanelAttr", "Main", bytes, sizeof bytes), 0);
  // A key with brackets and a percent sign, an empty value name and zero bytes of binary data: the
  // edge cases of the file's syntax.
  ASSERT_EQ(RegWriteBinary(HKEY_CURRENT_USER, "Odd[Key]%", "", bytes, 0), 0);
  const std::string t = text();
  // Everything before the first line that opens a header is the file's comment head, which this
  // test does not pin down beyond its first character.
  const std::string body = t.substr(t.find("\n[") + 1);
  EXPECT_EQ(body,
            "[Software\\QV\\TRQ]\n"
            "\"DataDir\"=sz:\"/home/op/\"\n"
            "\n[Software\\QV\\TRQ\\OpenedFiles]\n"
            "\"NoOfSETEntries\"=dword:3\n"
            "\"SETFilePath1\"=sz:\"a\\\"b\"\n"
            "\n[Software\\QV\\TRQ\\PanelAttr]\n"
            "\"Main\"=hex:23,00,00,00,ff\n"
            "\n[Odd%5bKey%5d%25]\n"
            "\"\"=hex:\n");
  // The file opens with a ';' comment line.
  EXPECT_EQ(t[0], ';');
  // Size starts at 9 so the check below shows that the call really wrote 0.
  uint32_t size = 9;
  // A null buffer with zero length only asks for the size; the key spelled in lower case still
  // matches the one stored with escaped characters.
  EXPECT_EQ(RegReadBinary(HKEY_CURRENT_USER, "odd[key]%", nullptr, nullptr, 0, &size), 0);
  EXPECT_EQ(size, 0u);
  // The user's hive is made readable and writable by its owner only (0600).
  EXPECT_EQ(std::filesystem::status(user_file()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(Registry, SizesAndBuffers) {
  ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "Five", "abcde"), 0);
  ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "Empty", ""), 0);
  char buf[8];
  uint32_t size = 0;
  // A null buffer asks for the length only: 5 for "abcde", without the NUL.
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, kKey, "Five", nullptr, 0, &size), 0);
  EXPECT_EQ(size, 5u);
  std::memcpy(buf, "zzzzzzz", 8);
  // Five characters plus NUL need 6 bytes, so 5 is too small; the needed size is still reported
  // and the buffer keeps its old bytes.
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, kKey, "Five", buf, 5, &size), REG_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 5u);
  EXPECT_STREQ(buf, "zzzzzzz");
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, kKey, "Five", buf, 6, nullptr), 0);
  EXPECT_STREQ(buf, "abcde");
  // An empty string needs only its NUL, so a 1-byte buffer is enough.
  EXPECT_EQ(RegReadString(HKEY_CURRENT_USER, kKey, "Empty", buf, 1, &size), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_STREQ(buf, "");

  // A shorter binary value fills its bytes only; a longer one is not read.
  const unsigned char four[] = {1, 2, 3, 4};
  ASSERT_EQ(RegWriteBinary(HKEY_CURRENT_USER, kKey, "Bin", four, 4), 0);
  std::array<unsigned char, 6> b{9, 9, 9, 9, 9, 9};
  // A 6-byte buffer for a 4-byte value: bytes 1 to 4 are filled, the last two keep their 9s.
  EXPECT_EQ(RegReadBinary(HKEY_CURRENT_USER, kKey, "Bin", b.data(), 6, &size), 0);
  EXPECT_EQ(b, (std::array<unsigned char, 6>{1, 2, 3, 4, 9, 9}));
  b.fill(7);
  // Too small by one byte: the call fails with the needed size 4 and writes nothing into the
  // buffer.
  EXPECT_EQ(RegReadBinary(HKEY_CURRENT_USER, kKey, "Bin", b.data(), 3, &size), REG_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(b[0], 7);
}

TEST_F(Registry, CodesForWhatIsMissingOrWrong) {
  ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, "Software\\QV\\TRQ\\FileDialog", "FileDir1", "/x"), 0);
  ASSERT_EQ(RegWriteULong(HKEY_CURRENT_USER, kKey, "Count", 1), 0);
  char buf[16];
  uint32_t n = 0, size = 0;
  unsigned char bin[4];
  struct Case {
    const char *what;
    int result;
    int expected;
  };
  // Each call runs while the array is built, in order, after the two writes above; the machine
  // hive stays empty, so its read finds no key.
  const Case cases[] = {
      {"null subkey", RegReadString(HKEY_CURRENT_USER, nullptr, "FileDir1", buf, 16, &size), REG_ERR_NULL_ARGUMENT},
      {"null text", RegWriteString(HKEY_CURRENT_USER, kKey, "X", nullptr), REG_ERR_NULL_ARGUMENT},
      {"null number", RegReadULong(HKEY_CURRENT_USER, kKey, "Count", nullptr), REG_ERR_NULL_ARGUMENT},
      {"null data", RegWriteBinary(HKEY_CURRENT_USER, kKey, "B", nullptr, 3), REG_ERR_NULL_ARGUMENT},
      {"bad hive", RegReadString(static_cast<HKEY>(7), kKey, "Count", buf, 16, &size), REG_ERR_CANT_OPEN_KEY},
      {"bad hive write", RegWriteULong(static_cast<HKEY>(0), kKey, "Count", 1), REG_ERR_CANT_OPEN_KEY},
      {"no key", RegReadString(HKEY_CURRENT_USER, "Software\\QV\\KMV", "X", buf, 16, &size), REG_ERR_NO_KEY},
      {"no key in other hive", RegReadULong(HKEY_LOCAL_MACHINE, kKey, "Count", &n), REG_ERR_NO_KEY},
      {"parent key, no value", RegReadString(HKEY_CURRENT_USER, "Software\\QV", "X", buf, 16, &size), REG_ERR_NO_VALUE},
      {"no value", RegReadString(HKEY_CURRENT_USER, kKey, "DataDir", buf, 16, &size), REG_ERR_NO_VALUE},
      {"number as string", RegReadString(HKEY_CURRENT_USER, kKey, "Count", buf, 16, &size), REG_ERR_WRONG_TYPE},
      {"number as binary", RegReadBinary(HKEY_CURRENT_USER, kKey, "Count", bin, 4, &size), REG_ERR_WRONG_TYPE},
      {"string as number", RegReadULong(HKEY_CURRENT_USER, "Software\\QV\\TRQ\\FileDialog", "FileDir1", &n), REG_ERR_WRONG_TYPE},
      {"key prefix is no key", RegReadULong(HKEY_CURRENT_USER, "Software\\QV\\TR", "Count", &n), REG_ERR_NO_KEY},
  };
  for (const Case &c : cases) EXPECT_EQ(c.result, c.expected) << c.what;
}

TEST_F(Registry, OpenKeysReadTheirSnapshotAndNeedClosing) {
  ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "InstallDir", "/opt/trq"), 0);
  int key = 0;
  // A view of 0 is refused; each of the three views tried below is accepted.
  EXPECT_EQ(RegOpenKeyInView(HKEY_CURRENT_USER, kKey, 0, &key), REG_ERR_CANT_OPEN_KEY);
  EXPECT_EQ(RegOpenKeyInView(HKEY_CURRENT_USER, kKey, 1, nullptr), REG_ERR_NULL_ARGUMENT);
  EXPECT_EQ(RegOpenKeyInView(HKEY_CURRENT_USER, "Software\\Other", 1, &key), REG_ERR_NO_KEY);
  for (int view : std::initializer_list<int>{REG_VIEW_DEFAULT, REG_VIEW_64, REG_VIEW_DEFAULT | REG_VIEW_64}) {
    ASSERT_EQ(RegOpenKeyInView(HKEY_CURRENT_USER, "software\\qv\\trq", view, &key), 0);
    EXPECT_EQ(platform::registry::open_keys(), 1);
    uint32_t type = 0, size = 0;
    ASSERT_EQ(RegQueryKeyValue(key, "installdir", &type, &size), 0);
    EXPECT_EQ(type, static_cast<uint32_t>(REG_SZ));
    // 8 is the length of "/opt/trq", without the NUL.
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(RegQueryKeyValue(key, "Missing", &type, &size), REG_ERR_NO_VALUE);
    // The value changes after the key was opened; the open key still gives the old text, because
    // it reads what was there when it was opened.
    ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "InstallDir", "/changed/later"), 0);
    char buf[9];
    // Eight characters need 9 bytes with the NUL, so 8 fails and 9 succeeds.
    EXPECT_EQ(RegReadKeyValue(key, "InstallDir", buf, 8), REG_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(RegReadKeyValue(key, "InstallDir", buf, 9), 0);
    EXPECT_STREQ(buf, "/opt/trq");
    EXPECT_EQ(RegCloseKey(key), 0);
    // A key closed once is gone: closing it again is refused.
    EXPECT_EQ(RegCloseKey(key), REG_ERR_CANT_OPEN_KEY);
    // Puts the first value back, so the next view's round opens a key holding "/opt/trq" again.
    ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "InstallDir", "/opt/trq"), 0);
  }
  // The parent of a key exists as a key with no values of its own.
  ASSERT_EQ(RegOpenKeyInView(HKEY_CURRENT_USER, "Software", 1, &key), 0);
  uint32_t type = 0;
  // The size pointer may be null here; the parent key opens but has no value of that name.
  EXPECT_EQ(RegQueryKeyValue(key, "InstallDir", &type, nullptr), REG_ERR_NO_VALUE);
  EXPECT_EQ(RegCloseKey(key), 0);
}

TEST_F(Registry, HivesAreSeparateAndTheMachineHiveMayRefuseWrites) {
  ASSERT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, kKey, "DataDir", "/srv/qv"), 0);
  ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "DataDir", "/home/op"), 0);
  // The machine hive lies in the same folder as the user's, as machine.reg.
  EXPECT_TRUE(std::filesystem::exists(dir.file("machine.reg")));
  int r = 0;
  EXPECT_EQ(read_string(kKey, "DataDir", &r), "/home/op");
  // Marking the machine hive read-only refuses its writes but still lets it be read.
  platform::registry::set_read_only(HKEY_LOCAL_MACHINE, true);
  EXPECT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, kKey, "DataDir", "/other"), REG_ERR_CANT_OPEN_KEY);
  char buf[32];
  EXPECT_EQ(RegReadString(HKEY_LOCAL_MACHINE, kKey, "DataDir", buf, sizeof buf, nullptr), 0);
  EXPECT_STREQ(buf, "/srv/qv");
  // Unlike user.reg, machine.reg is readable by everyone (0644).
  EXPECT_EQ(std::filesystem::status(dir.file("machine.reg")).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::others_read);
}

// Where the hives lie: QV_REGISTRY_DIR wins over XDG_CONFIG_HOME, which wins over HOME/.config;
// the machine hive lies in /etc/qv unless QV_REGISTRY_DIR names a folder.
TEST_F(Registry, HiveFilesFollowTheEnvironment) {
  unsetenv("QV_REGISTRY_DIR");
  const char *old_config = getenv("XDG_CONFIG_HOME");
  const std::string saved_config = old_config ? old_config : "";
  const char *old_home = getenv("HOME");
  const std::string saved_home = old_home ? old_home : "";
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(platform::registry::hive_file(HKEY_CURRENT_USER), "/cfg/qv/user.reg");
  EXPECT_EQ(platform::registry::hive_file(HKEY_LOCAL_MACHINE), "/etc/qv/machine.reg");
  // An XDG_CONFIG_HOME that is not a full path is ignored, so HOME/.config is used.
  setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
  setenv("HOME", "/home/op", 1);
  EXPECT_EQ(platform::registry::hive_file(HKEY_CURRENT_USER), "/home/op/.config/qv/user.reg");
  setenv("QV_REGISTRY_DIR", "/srv/reg", 1);
  EXPECT_EQ(platform::registry::hive_file(HKEY_CURRENT_USER), "/srv/reg/user.reg");
  EXPECT_EQ(platform::registry::hive_file(HKEY_LOCAL_MACHINE), "/srv/reg/machine.reg");
  // The old values are put back, so later tests see the environment as found.
  if (old_config) setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
  if (old_home) setenv("HOME", saved_home.c_str(), 1);
  else unsetenv("HOME");
}

// Settings another user could have put there must not reach the program:
// a folder another user owns or may write into is neither read nor written.
TEST_F(Registry, AFolderNotPrivateToTheUserIsNeverUsed) {
  const std::string planted = "[Software\\QV\\TRQ]\n\"DataDir\"=sz:\"/their/data/\"\n";
  struct Case {
    const char *what;
    std::function<bool(const std::string &folder)> make;  // false: cannot be made here
    const char *says;
  };
  // Makes the folder private, puts the planted hive in it and only then sets the mode the case
  // tests.
  auto made_with_mode = [&](const std::string &folder, mode_t mode) {
    return mkdir(folder.c_str(), 0700) == 0 && put_file(folder + "/user.reg", planted) &&
           chmod(folder.c_str(), mode) == 0;
  };
  const Case cases[] = {
      {"open to everyone", [&](const std::string &f) { return made_with_mode(f, 0777); },
       "is open to other users (mode 0777)"},
      {"open to its group, which has another member", [&](const std::string &f) { return made_with_mode(f, 0770); },
       "is open to other users (mode 0770, group "},
      {"a link to a folder of another user's",
       [&](const std::string &f) {
         // Only root can give the target to user 4242; the link itself is the test's own, so it is
         // followed and the owner of its target is what counts.
         return geteuid() == 0 && made_with_mode(f + ".real", 0700) && chown((f + ".real").c_str(), 4242, 4242) == 0 &&
                symlink((f + ".real").c_str(), f.c_str()) == 0;
       },
       "is not a folder of this user (it belongs to user 4242)"},
      {"another user's folder",
       [&](const std::string &f) {
         // Only root can give a folder away.
         return geteuid() == 0 && made_with_mode(f, 0755) && chown(f.c_str(), 65534, 65534) == 0;
       },
       "is not a folder of this user (it belongs to user other)"},
  };
  // The user's own group, as testsupport's accounts present it, gets a second member, so mode 0770
  // lets someone else write the folder.
  testsupport::Accounts accounts;
  accounts.own_group().members.push_back("other");
  int n = 0;
  for (const Case &c : cases) {
    // Each case gets its own folder (settings0, settings1, ...), so no case sees another's files.
    const std::string folder = dir.file("settings" + std::to_string(n++));
    if (!c.make(folder)) {
      std::printf("skipped \"%s\": it cannot be made by user %u\n", c.what, static_cast<unsigned>(geteuid()));
      continue;
    }
    setenv("QV_REGISTRY_DIR", folder.c_str(), 1);
    int r = 0;
    // The buffer stays "unchanged" and the read fails: nothing planted reaches the program.
    EXPECT_EQ(read_string(kKey, "DataDir", &r), "unchanged") << c.what;
    EXPECT_EQ(r, REG_ERR_CANT_OPEN_KEY) << c.what;
    EXPECT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "DataDir", "/mine/"), REG_ERR_CANT_OPEN_KEY) << c.what;
    EXPECT_EQ(testsupport::read_file(folder + "/user.reg"), planted) << c.what;
    const std::string says = c.says;
    // A text ending in a space is finished with the group's name and ")", giving for example "is
    // open to other users (mode 0770, group " + name + ")".
    EXPECT_EQ(platform::registry::problem(HKEY_CURRENT_USER),
              folder + " " + says + (says.back() == ' ' ? accounts.own_group().name + ")" : ""))
        << c.what;
  }
  // A folder of the user's own that only it can write is used, and so is
  // the user's own link to it.
  const std::string own = dir.file("own");
  // Mode 0755 lets others read but only the owner write, and that is accepted.
  ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
  // A link of the user's own to that folder is followed and the folder used.
  ASSERT_EQ(symlink(own.c_str(), dir.file("link").c_str()), 0);
  for (const std::string &f : {own, dir.file("link")}) {
    setenv("QV_REGISTRY_DIR", f.c_str(), 1);
    EXPECT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "DataDir", "/mine/"), 0) << f;
    EXPECT_EQ(platform::registry::problem(HKEY_CURRENT_USER), "") << f;
  }
}

// A read-only hive file is refused and reported, as a read-only setup file
// is, not silently replaced.
TEST_F(Registry, AReadOnlyHiveFileIsRefusedNotReplaced) {
  ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "DataDir", "/data/"), 0);
  const std::string before = text();
  // With the hive at 0444, each write is refused rather than made by replacing the file.
  ASSERT_EQ(chmod(user_file().c_str(), 0444), 0);
  EXPECT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "DataDir", "/other/"), REG_ERR_CANT_OPEN_KEY);
  EXPECT_EQ(RegWriteULong(HKEY_CURRENT_USER, kKey, "NoOfSETEntries", 3), REG_ERR_CANT_OPEN_KEY);
  EXPECT_EQ(text(), before);
  struct stat st{};
  ASSERT_EQ(stat(user_file().c_str(), &st), 0);
  // The mode stays 0444: the refused write did not change it back.
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(platform::registry::problem(HKEY_CURRENT_USER), user_file() + " is read-only");
  int r = -1;
  // Reading a read-only hive still works.
  EXPECT_EQ(read_string(kKey, "DataDir", &r), "/data/");  // still read
  EXPECT_EQ(r, 0);
  // Once the file is writable again, writes succeed and the problem text is cleared.
  ASSERT_EQ(chmod(user_file().c_str(), 0600), 0);
  EXPECT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "DataDir", "/other/"), 0);
  EXPECT_EQ(platform::registry::problem(HKEY_CURRENT_USER), "");
}

// Runs fn in a child process as a user without a passwd entry, with no
// HOME and no XDG folders, and with the folder tmp at /tmp where one is
// given; the child's exit status (fn's result), or -1.
int as_user_without_home(uid_t uid, const std::function<int()> &fn, const std::string &tmp = "") {
  // The private /tmp is set up while the child still runs as root, and the group is changed before
  // the user because after setuid the child could no longer change its group. The exit codes 100
  // and 101 mark a failed setup; -1 means fork failed or the child died by a signal.
  const pid_t pid = fork();
  if (pid == 0) {
    if (!tmp.empty() && !testsupport::use_private_tmp(tmp)) _exit(101);
    if (setgid(uid) != 0 || setuid(uid) != 0) _exit(100);
    unsetenv("HOME");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    unsetenv("QV_REGISTRY_DIR");
    _exit(fn());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Two user ids in a row that have no passwd entry.
uid_t unknown_uids() {
  // Starts at 42420 and moves up until both uid and uid + 1 lack a passwd entry; the test below
  // uses uid + 1 as a second user.
  uid_t uid = 42420;
  while (getpwuid(uid) != nullptr || getpwuid(uid + 1) != nullptr) ++uid;
  return uid;
}

// With no home at all the user's settings lie in a private folder made for
// that user, never in a shared one; a folder of that name that another user
// made first is not used.
TEST(RegistryWithoutHome, SettingsLieInAPrivateFolderMadeForTheUser) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can run as a user without a passwd entry";
  if (!testsupport::private_tmp_possible()) GTEST_SKIP() << "no mount namespace of the test's own for its /tmp";
  const uid_t uid = unknown_uids();
  // The users see this test's own folder as /tmp.
  const testsupport::TempDir root;
  const std::string tmp = root.file("tmp");
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  const std::string own = "/tmp/qv-config-" + std::to_string(uid);
  // The folder the second user would use, made first by root at 0755, so it belongs to another
  // user and is open to no one else's writes but root's.
  const std::string taken = tmp + "/qv-config-" + std::to_string(uid + 1);
  const std::string planted = "[Software\\QV\\TRQ]\n\"DataDir\"=sz:\"/their/data/\"\n";
  ASSERT_EQ(mkdir(taken.c_str(), 0755), 0);  // root's, to the other user
  ASSERT_TRUE(put_file(taken + "/user.reg", planted));

  // The first user finds no folder, so the write makes it: a folder of that user's with mode 0700.
  const int first = as_user_without_home(uid, [&] {
    if (platform::registry::hive_file(HKEY_CURRENT_USER) != own + "/user.reg") return 1;
    if (RegWriteString(HKEY_CURRENT_USER, kKey, "DataDir", "/mine/") != 0) return 2;
    struct stat st{};
    if (lstat(own.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 0777) != 0700)
      return 3;
    return 0;
  }, tmp);
  EXPECT_EQ(first, 0);
  // The second user finds root's folder under its name, so both read and write are refused.
  const int second = as_user_without_home(uid + 1, [&] {
    char buf[64];
    if (RegReadString(HKEY_CURRENT_USER, kKey, "DataDir", buf, sizeof buf, nullptr) != REG_ERR_CANT_OPEN_KEY) return 1;
    if (RegWriteString(HKEY_CURRENT_USER, kKey, "DataDir", "/mine/") != REG_ERR_CANT_OPEN_KEY) return 2;
    return 0;
  }, tmp);
  EXPECT_EQ(second, 0);
  EXPECT_EQ(testsupport::read_file(taken + "/user.reg"), planted);
  // The parent reaches the first user's folder through root/tmp, the path behind the child's /tmp.
  const std::string mine = testsupport::read_file(tmp + "/qv-config-" + std::to_string(uid) + "/user.reg");
  EXPECT_NE(mine.find("[Software\\QV\\TRQ]\n\"DataDir\"=sz:\"/mine/\"\n"), std::string::npos) << mine;
}

// Hand-damaged files: what is sound is read, nothing crashes.
TEST_F(Registry, DamagedFilesAreReadAsFarAsTheyAreSound) {
  struct Case {
    const char *what;
    std::string file;
    const char *name;
    int result;
    const char *value;
  };
  const std::string head = "[Software\\QV\\TRQ]\n\"Good\"=sz:\"yes\"\n";
  // A last line without its newline counts as cut off and is dropped (no value); a whole line that
  // does not parse stays as an unreadable value. A header missing its ']' keeps its values from
  // counting for the key before it, so Good stays "yes". 4294967296 is one past the largest 32-bit
  // value.
  const Case cases[] = {
      {"cut in the last line", head + "\"DataDir\"=sz:\"/home/o", "DataDir", REG_ERR_NO_VALUE, nullptr},
      {"cut number is not taken", head + "\"N\"=dword:1", "N", REG_ERR_NO_VALUE, nullptr},
      {"cut in a header", head + "[Software\\QV\\TR", "Good", 0, "yes"},
      {"unclosed string", head + "\"DataDir\"=sz:\"/home/o\n", "DataDir", REG_ERR_CANT_READ_VALUE, nullptr},
      {"bad escape", head + "\"DataDir\"=sz:\"a\\qb\"\n", "DataDir", REG_ERR_CANT_READ_VALUE, nullptr},
      {"NUL escape", head + "\"DataDir\"=sz:\"a\\x00b\"\n", "DataDir", REG_ERR_CANT_READ_VALUE, nullptr},
      {"junk after string", head + "\"DataDir\"=sz:\"a\" b\n", "DataDir", REG_ERR_CANT_READ_VALUE, nullptr},
      {"unknown type", head + "\"DataDir\"=multi_sz:\"a\"\n", "DataDir", REG_ERR_CANT_READ_VALUE, nullptr},
      {"no equals", head + "\"DataDir\" sz:\"a\"\n", "DataDir", REG_ERR_CANT_READ_VALUE, nullptr},
      {"number too big", head + "\"DataDir\"=dword:4294967296\n", "DataDir", REG_ERR_CANT_READ_VALUE, nullptr},
      {"odd hex", head + "\"DataDir\"=hex:0,1\n", "DataDir", REG_ERR_CANT_READ_VALUE, nullptr},
      {"garbage line kept apart", head + "\x01\xff garbage\n\"DataDir\"=sz:\"ok\"\n", "DataDir", 0, "ok"},
      {"broken header hides its values", head + "[Software\\QV\\TRQ\n\"Good\"=sz:\"no\"\n", "Good", 0, "yes"},
      {"values before any key", "\"DataDir\"=sz:\"x\"\n" + head, "DataDir", REG_ERR_NO_VALUE, nullptr},
      {"CR LF and blanks", "  [Software\\QV\\TRQ]  \r\n\t\"DataDir\" = sz:\"crlf\" \r\n", "DataDir", 0, "crlf"},
      {"a later duplicate wins", head + "\"Good\"=sz:\"again\"\n", "good", 0, "again"},
      {"a header again in another case", head + "\"DataDir\"=sz:\"h\"\n[software\\qv\\trq]\n\"DataDir2\"=sz:\"merged\"\n", "DataDir2", 0, "merged"},
      {"empty file", "", "Good", REG_ERR_NO_KEY, nullptr},
      {"binary junk", std::string("\0\0\0[\0]\n\"\0\"=\n", 13), "Good", REG_ERR_NO_KEY, nullptr},
  };
  for (const Case &c : cases) {
    write_user_file(c.file);
    int r = 0;
    const std::string v = read_string(kKey, c.name, &r);
    EXPECT_EQ(r, c.result) << c.what;
    if (c.value != nullptr) {
      EXPECT_EQ(v, c.value) << c.what;
    }
  }
  // A dword in hex: 0x1F is 31.
  write_user_file(head + "\"N\"=dword:0x1F\n");
  uint32_t n = 0;
  EXPECT_EQ(RegReadULong(HKEY_CURRENT_USER, kKey, "N", &n), 0);
  EXPECT_EQ(n, 31u);
}

TEST_F(Registry, AWriteKeepsWhatWasSoundAndACopyOfTheDamagedFile) {
  const std::string damaged =
      "[Software\\QV\\TRQ]\n\"Good\"=sz:\"yes\"\n\"Bad\"=sz:\"unclosed\n\x7f junk\n\"Cut\"=dword:1";
  write_user_file(damaged);
  // Writing into a damaged file succeeds and first keeps the damaged text byte for byte beside it
  // as user.reg.damaged.
  ASSERT_EQ(RegWriteULong(HKEY_CURRENT_USER, kKey, "New", 5), 0);
  EXPECT_EQ(testsupport::read_file(user_file() + ".damaged"), damaged);
  int r = 0;
  EXPECT_EQ(read_string(kKey, "Good", &r), "yes");
  EXPECT_EQ(r, 0);
  read_string(kKey, "Bad", &r);
  EXPECT_EQ(r, REG_ERR_CANT_READ_VALUE);
  // The unreadable value's line is written back so a person can see it; the junk line and the cut
  // last line are dropped.
  EXPECT_NE(text().find("\n\"Bad\"=sz:\"unclosed\n"), std::string::npos) << "the damaged value stays for a person";
  EXPECT_EQ(text().find("junk"), std::string::npos);
  EXPECT_EQ(text().find("Cut"), std::string::npos);
  // Writing the damaged value replaces it.
  ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "bad", "mended"), 0);
  EXPECT_EQ(read_string(kKey, "Bad", &r), "mended");
}

TEST_F(Registry, WritesReplaceTheFileAndLeaveNothingBehind) {
  ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "A", "old"), 0);
  const std::string before = dir.file("before.reg");
  // A hard link keeps the old file's inode: if the write rewrote the file in place, before.reg
  // would show "new" too.
  ASSERT_EQ(::link(user_file().c_str(), before.c_str()), 0);
  ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "A", "new"), 0);
  // The old file was replaced, not rewritten in place.
  EXPECT_NE(testsupport::read_file(before).find("\"old\""), std::string::npos);
  EXPECT_NE(text().find("\"new\""), std::string::npos);
  // Besides the hive only its lock remains: no temporary is left behind.
  EXPECT_EQ(names(), (std::set<std::string>{"before.reg", "user.reg", "user.reg.lock"}));

  // A hive whose file cannot be read is neither read nor overwritten.
  std::filesystem::remove(user_file());
  std::filesystem::create_directory(user_file());
  int r = 0;
  read_string(kKey, "A", &r);
  EXPECT_EQ(r, REG_ERR_CANT_OPEN_KEY);
  EXPECT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "A", "x"), REG_ERR_CANT_OPEN_KEY);
  EXPECT_TRUE(std::filesystem::is_directory(user_file()));
}

// A write clears the temporaries a killed write of the same hive left, and
// nothing a person or the other hive may have put beside it.
TEST_F(Registry, AWriteClearsWhatKilledWritesOfItsHiveLeft) {
  // Each kept name differs from the cleared pattern in one thing: five or seven characters instead
  // of six, a '-' among them, a prefix before the hive's name, ".old." instead of ".tmp.", or the
  // other hive's name.
  const std::vector<std::string> cleared = {"user.reg.tmp.Ab12Cd", "user.reg.damaged.tmp.xY98zz"};
  const std::vector<std::string> kept = {
      "user.reg.backup",        "user.reg.damaged",        "user.reg.tmp.Ab12C",  "user.reg.tmp.Ab12Cd7",
      "user.reg.tmp.Ab-2Cd",    "xuser.reg.tmp.Ab12Cd",    "user.reg.old.Ab12Cd", "machine.reg.tmp.Mn34Op",
  };
  for (const auto &n : cleared) dir.write(n, "cut");
  for (const auto &n : kept) dir.write(n, "keep");
  // A folder whose name fits the pattern is not removed.
  std::filesystem::create_directory(dir.file("user.reg.tmp.Qw56Er"));
  ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "A", "x"), 0);
  std::set<std::string> expected(kept.begin(), kept.end());
  expected.insert({"user.reg", "user.reg.lock", "user.reg.tmp.Qw56Er"});
  EXPECT_EQ(names(), expected);
  for (const auto &n : kept) EXPECT_EQ(testsupport::read_file(dir.file(n)), "keep") << n;

  // The machine hive's writes clear its own.
  ASSERT_EQ(RegWriteString(HKEY_LOCAL_MACHINE, kKey, "A", "x"), 0);
  EXPECT_EQ(names().count("machine.reg.tmp.Mn34Op"), 0u);
  EXPECT_EQ(names().count("user.reg.backup"), 1u);
}

// Writers killed at random moments (bounded in count and time), and one that
// its file-size limit surely stops inside its temporary file: whatever the
// timing, the next ordinary write leaves only the hive and its lock.
TEST_F(Registry, KilledWritersLeaveNothingAfterTheNextWrite) {
  // 250 extra bytes make each write longer, so a kill lands inside it more often.
  const std::string padding(250, 'p');  // a longer write, more moments inside it
  ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "Padding", padding.c_str()), 0);
  const unsigned seed = std::random_device{}();
  // The seed is shown with any failure, so the delays of that run can be repeated.
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delay_us(0, 3000);
  // Each child writes one value over and over until killed; a failed write ends it with 1, and the
  // alarm ends a child nobody killed.
  auto writer = [](const char *name) {
    const pid_t pid = fork();
    if (pid == 0) {
      alarm(20);  // a writer nobody kills ends all the same
      for (uint32_t i = 0;; ++i)
        if (RegWriteULong(HKEY_CURRENT_USER, kKey, name, i) != 0) _exit(1);
    }
    return pid;
  };
  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    // Two writers run at once, each killed after a random 0 to 3000 microseconds.
    const std::array<pid_t, 2> pids = {writer("A"), writer("B")};
    for (const pid_t pid : pids) {
      ASSERT_GT(pid, 0);
      usleep(static_cast<useconds_t>(delay_us(rng)));
      kill(pid, SIGKILL);
    }
    for (const pid_t pid : pids) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      // SIGKILL means neither child ended on its own through a failed write or through its alarm.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    }
  }

  const pid_t cut = fork();
  ASSERT_GE(cut, 0);
  if (cut == 0) {
    prctl(PR_SET_DUMPABLE, 0);  // no core file for the signal below
    // A 64-byte file size limit is far below the hive, which holds the 250-byte padding, so the
    // write passes it inside its temporary file. Core files are turned off so the signal leaves
    // none.
    const rlimit no_core{0, 0}, small{64, 64};
    setrlimit(RLIMIT_CORE, &no_core);
    // The default action of SIGXFSZ ends the process; were it ignored, the write would only fail
    // and the child would exit normally.
    signal(SIGXFSZ, SIG_DFL);
    setrlimit(RLIMIT_FSIZE, &small);
    RegWriteString(HKEY_CURRENT_USER, kKey, "Cut", "x");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(cut, &status, 0), cut);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "status " << status;
  // More than the hive and its lock: the cut writer's temporary is still there.
  EXPECT_GT(names().size(), 2u) << "the stopped writer's temporary";

  // The next ordinary write clears it and loses nothing already stored.
  ASSERT_EQ(RegWriteString(HKEY_CURRENT_USER, kKey, "After", "done"), 0);
  EXPECT_EQ(names(), (std::set<std::string>{"user.reg", "user.reg.lock"}));
  int r = 0;
  EXPECT_EQ(read_string(kKey, "After", &r), "done");
  EXPECT_EQ(read_string(kKey, "Padding", &r), padding);
  read_string(kKey, "Cut", &r);
  // The cut write never reached the hive.
  EXPECT_EQ(r, REG_ERR_NO_VALUE);
}

// Two processes write different values at the same moment: both keep theirs.
TEST_F(Registry, TwoWritersAtOnceLoseNothing) {
  constexpr int kPerWriter = 40;
  // A start gate: each child blocks in read until every write end is closed, which is why each
  // child closes its own copy first and the parent closes the last one to start both at once.
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  std::vector<pid_t> children;
  for (const char *who : {"A", "B"}) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(60);  // a hung writer ends the test instead of stalling it
      close(start[1]);
      char go;
      // A byte instead of end of file is not expected here and ends the child with 3.
      if (read(start[0], &go, 1) != 0) _exit(3);
      for (int i = 0; i < kPerWriter; ++i) {
        const std::string name = std::string(who) + std::to_string(i);
        // Each writer adds 40 names of its own, so a write that replaced the file without the
        // other's newest values would lose some of them below.
        if (RegWriteULong(HKEY_CURRENT_USER, kKey, name.c_str(), static_cast<uint32_t>(i)) != 0) _exit(1);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  close(start[0]);
  close(start[1]);  // both start now
  for (const pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "writer killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  // All 80 values must be there with their numbers.
  for (const char *who : {"A", "B"}) {
    for (int i = 0; i < kPerWriter; ++i) {
      const std::string name = std::string(who) + std::to_string(i);
      uint32_t n = 99;
      EXPECT_EQ(RegReadULong(HKEY_CURRENT_USER, kKey, name.c_str(), &n), 0) << name;
      EXPECT_EQ(n, static_cast<uint32_t>(i)) << name;
    }
  }
}

TEST(GeneralErrorString, EveryRegistryCodeHasItsOwnText) {
  std::set<std::string> texts;
  // Ten codes, 0 and -1 among them; a set of ten texts proves each text differs from every other.
  for (int code : std::initializer_list<int>{REG_ERR_BUFFER_TOO_SMALL, REG_ERR_NULL_ARGUMENT, REG_ERR_CANT_OPEN_KEY, REG_ERR_CANT_WRITE,
                   REG_ERR_CANT_READ_VALUE, REG_ERR_NO_VALUE, REG_ERR_WRONG_TYPE, REG_ERR_NO_KEY, 0, -1}) {
    const std::string t = GetGeneralErrorString(code);
    EXPECT_NE(t, "Unknown error") << code;
    texts.insert(t);
  }
  EXPECT_EQ(texts.size(), 10u);
  EXPECT_STREQ(GetGeneralErrorString(-12345), "Unknown error");
}

TEST(FullPathFromProject, NamesLieInTheProgramDirectory) {
  // The names below are resolved against this program folder.
  platform::set_program_dir("/opt/trq");
  struct Case {
    const char *name;
    int result;
    const char *full;
  };
  // Relative names and backslash paths reduce to their last part under the program folder; a full
  // path stays as given; an empty name or one ending in '/' fails with -1.
  const Case cases[] = {
      {"trq_32x64", 0, "/opt/trq/trq_32x64"},
      {"./build/app/trq_32x64", 0, "/opt/trq/trq_32x64"},
      {"..\\bin\\trq.exe", 0, "/opt/trq/trq.exe"},
      {"/usr/bin/trq", 0, "/usr/bin/trq"},
      {"", -1, ""},
      {"dir/", -1, ""},
  };
  for (const Case &c : cases) {
    char full[260] = "";
    EXPECT_EQ(GetFullPathFromProject(c.name, full), c.result) << c.name;
    if (c.result == 0) {
      EXPECT_STREQ(full, c.full) << c.name;
    }
  }
  char full[260];
  // A name of 300 characters is refused.
  EXPECT_EQ(GetFullPathFromProject(std::string(300, 'x').c_str(), full), -1);
  // Clears the program folder so later tests do not see it.
  platform::set_program_dir("");
}

// Sets an environment variable (nullptr: unsets it) for the object's lifetime.
class EnvFor {
 public:
  EnvFor(const char *name, const char *value) : name_(name) {
    const char *old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~EnvFor() {
    if (had_) setenv(name_.c_str(), old_.c_str(), 1);
    else unsetenv(name_.c_str());
  }
  EnvFor(const EnvFor &) = delete;
  EnvFor &operator=(const EnvFor &) = delete;

 private:
  std::string name_, old_;
  bool had_ = false;
};

// Everything a descriptor gives until its end.
std::string read_all(int fd) {
  std::string text;
  char buf[512];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  return text;
}

// Without HOME, or with one that is not a full path (it would lie below
// whatever folder is current), the home comes from the passwd entry. What the
// test makes in that real home is removed again, so the home stays as found.
TEST(UserDataDir, WithoutHomeLiesInThePasswdEntrysHome) {
  const passwd *pw = getpwuid(getuid());
  if (pw == nullptr || pw->pw_dir == nullptr || pw->pw_dir[0] != '/' || access(pw->pw_dir, W_OK) != 0)
    GTEST_SKIP() << "this user has no passwd entry with a home it can write";
  const std::string home = pw->pw_dir;
  // A name with the process id, so it is not there already and parallel runs do not meet.
  const std::string app = "trq-test-" + std::to_string(getpid());
  const std::string expected = home + "/.local/share/qv/" + app;
  // What the call may make, outermost first, and which of it was there before.
  const std::vector<std::string> chain = {home + "/.local", home + "/.local/share", home + "/.local/share/qv", expected};
  std::vector<bool> was;
  for (const std::string &d : chain) {
    struct stat st{};
    was.push_back(lstat(d.c_str(), &st) == 0);
  }
  ASSERT_FALSE(was.back()) << expected << " is there already";

  testsupport::TempDir cwd;
  char old_cwd[4096] = "";
  ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
  // An empty current folder: a home taken as a relative path would leave something here, checked
  // after the loop.
  ASSERT_EQ(chdir(cwd.path().c_str()), 0);
  {
    // With the XDG folders and QV_REGISTRY_DIR unset, only HOME or the passwd entry can give the
    // places.
    EnvFor data("XDG_DATA_HOME", nullptr), config("XDG_CONFIG_HOME", nullptr), reg("QV_REGISTRY_DIR", nullptr);
    // Unset, empty, and two relative values: none is a full path, so each must fall back to the
    // passwd entry.
    for (const char *value : {static_cast<const char *>(nullptr), "", "x", "./x"}) {
      const std::string what = value == nullptr ? "HOME unset" : "HOME=" + std::string(value);
      EnvFor h("HOME", value);
      EXPECT_EQ(platform::home_dir(), home) << what;
      EXPECT_EQ(platform::user_data_dir(app), expected) << what;
      EXPECT_TRUE(std::filesystem::is_directory(expected)) << what;
      EXPECT_EQ(platform::registry::hive_file(HKEY_CURRENT_USER), home + "/.config/qv/user.reg") << what;
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path())) << "made below the current folder";
  EXPECT_EQ(chdir(old_cwd), 0);
  // Innermost first, and only folders the test made; rmdir removes only an empty folder.
  for (size_t i = chain.size(); i-- > 0;)
    if (!was[i]) rmdir(chain[i].c_str());
  for (size_t i = 0; i < chain.size(); ++i) {
    struct stat st{};
    EXPECT_EQ(lstat(chain[i].c_str(), &st) == 0, was[i]) << chain[i] << " not left as found";
  }
}

// With no home at all the callers keep the data in the program's directory:
// that is said once, naming it; where the program cannot find its own
// folder, that the data cannot be kept, naming no folder. A relative HOME
// counts as none. The user has no passwd entry and may be unable to reach the
// program's real folder (an emulator resolves it with that user's rights), so
// what it sees there is asked of it.
TEST(UserDataDir, WithNoHomeAtAllSaysWhereDataGoes) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can run as a user without a passwd entry";
  const uid_t uid = unknown_uids();
  // The first part of the message for an unset HOME and no passwd entry.
  const std::string no_home = "No home folder (HOME is unset and user " + std::to_string(uid) + " has no passwd entry)";
  enum class Dir { given, unknown, real };
  struct Case {
    const char *what;
    const char *home;
    Dir dir;
    std::string says;  // for the real folder: with %s for what the user sees
  };
  // The program's folder given: one of that user's, which can hold the data.
  testsupport::TempDir given;
  // Given to the user, so that user can keep data in it.
  ASSERT_EQ(chown(given.path().c_str(), uid, uid), 0);
  // The real-folder case has no fixed text: what is said depends on what the child sees as its
  // program folder, checked after the run.
  const Case cases[] = {
      {"program folder known", nullptr, Dir::given, no_home + ": data files go to " + given.path() + "/\n"},
      {"relative HOME", "x", Dir::given,
       "No home folder (HOME (x) is not a full path and user " + std::to_string(uid) +
           " has no passwd entry): data files go to " + given.path() + "/\n"},
      {"program folder not found", nullptr, Dir::unknown,
       no_home + ", and the program's own folder cannot be found: data files cannot be kept.\n"},
      {"the program's real folder", nullptr, Dir::real, ""},
  };
  for (const Case &c : cases) {
    testsupport::TempDir cwd;  // a relative HOME must make nothing here
    // Open to all, so the child could make files here; finding it empty afterwards shows a
    // relative HOME made nothing.
    ASSERT_EQ(chmod(cwd.path().c_str(), 0777), 0);
    // err carries the child's standard error, seen the program folder as the child sees it.
    int err[2], seen[2];
    ASSERT_EQ(pipe(err), 0);
    ASSERT_EQ(pipe(seen), 0);
    const int r = as_user_without_home(uid, [&] {
      if (chdir(cwd.path().c_str()) != 0) return 10;
      if (c.home != nullptr) setenv("HOME", c.home, 1);
      if (c.dir == Dir::given) platform::set_program_dir(given.path());
      if (c.dir == Dir::unknown) platform::set_program_dir_unknown();
      const std::string dir = platform::program_dir();
      // Sent before standard error is redirected, so the folder and the message arrive on their
      // own pipes.
      if (write(seen[1], dir.data(), dir.size()) != static_cast<ssize_t>(dir.size())) return 11;
      dup2(err[1], 2);
      const bool none = platform::user_data_dir("trq").empty();
      // Both calls must give no folder; the exact match of what was said below shows the message
      // came only once.
      return none && platform::user_data_dir("trq").empty() ? 0 : 1;
    });
    // The parent closes its write ends first, or read_all would never see the end of the pipes.
    close(err[1]);
    close(seen[1]);
    const std::string said = read_all(err[0]);
    const std::string dir = read_all(seen[0]);
    close(err[0]);
    close(seen[0]);
    EXPECT_EQ(r, 0) << c.what;
    // A child that sees no program folder must say what the not-found case says; otherwise the
    // message must name that folder and end saying data cannot be kept, the reason between them
    // not being checked.
    if (c.dir == Dir::real && dir.empty()) {
      EXPECT_EQ(said, cases[2].says) << c.what;
    } else if (c.dir == Dir::real) {
      // The build's folder is not that user's: never named as the data's place.
      const std::string head = no_home + ", and data folder " + dir + " ", tail = ": data files cannot be kept.\n";
      EXPECT_EQ(said.rfind(head, 0), 0u) << said;
      EXPECT_TRUE(said.size() > tail.size() && said.compare(said.size() - tail.size(), tail.size(), tail) == 0) << said;
    } else {
      EXPECT_EQ(said, c.says) << c.what;
    }
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path())) << c.what;
  }
}

TEST(UserDataDir, IsMadeUnderTheXdgDataHome) {
  testsupport::TempDir dir;
  const char *old = getenv("XDG_DATA_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  // The data folder is XDG_DATA_HOME/qv/<name>, and the call makes it.
  EXPECT_EQ(platform::user_data_dir("trq"), dir.path() + "/qv/trq");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() + "/qv/trq"));
  if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
}

}  // namespace
