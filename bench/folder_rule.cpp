// Cost of the folder rule on a folder its group may write (umask 002): the
// first check of a run reads every account to learn whether the group has
// one member; later checks (every settings read and write is one) take the
// answer kept. With 20 000 accounts given as the tests give them, and with
// the system's own database. Also a folder with an access list.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win/clock.h"
#include "platform/win/own_folder.h"

namespace {

template <class F>
double per_call_us(int calls, F &&f) {
  const double t0 = platform::clock::now();
  for (int i = 0; i < calls; ++i) f(i);
  return (platform::clock::now() - t0) * 1e6 / calls;
}

bool check(const std::string &folder) {
  int fd = -1;
  const bool ok = platform::open_own_folder(folder, 0, &fd, nullptr) == platform::FolderCheck::ok;
  if (fd >= 0) ::close(fd);
  return ok;
}

// A folder of this user's with a named user (nobody) who may only read it.
bool give_access_list(const std::string &folder) {
  std::string b;
  const auto put = [&b](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  put(2, 4);
  for (const auto &[tag, perm, id] : std::vector<std::array<std::uint32_t, 3>>{
           {0x01, 7, ~0u}, {0x02, 5, 65534}, {0x04, 7, ~0u}, {0x10, 7, ~0u}, {0x20, 5, ~0u}}) {
    put(tag, 2);
    put(perm, 2);
    put(id, 4);
  }
  return ::setxattr(folder.c_str(), "system.posix_acl_access", b.data(), b.size(), 0) == 0;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/trq-bench-folder-rule-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::string dir = tmpl, folder = dir + "/shared", listed = dir + "/listed";
  ::mkdir(folder.c_str(), 0700);
  ::chmod(folder.c_str(), 0770);
  ::mkdir(listed.c_str(), 0700);
  ::chmod(listed.c_str(), 0775);
  const bool has_list = give_access_list(listed);

  std::vector<platform::Account> users;
  std::vector<platform::Group> groups;
  users.push_back({"operator", ::geteuid(), ::getegid()});
  groups.push_back({"operator", ::getegid(), {}});
  for (std::uint32_t i = 0; i < 20000; ++i) {
    const std::uint32_t id = 100000 + i;
    users.push_back({"user" + std::to_string(i), id, id});
    groups.push_back({"user" + std::to_string(i), id, {}});
  }

  std::printf("%-34s %12s %12s %8s\n", "accounts", "first (us)", "later (us)", "reads");
  const auto row = [&](const char *name, const std::string &f) {
    const std::size_t before = platform::account_reads();
    const double first = per_call_us(1, [&](int) { check(f); });
    const double later = per_call_us(1000, [&](int) { check(f); });
    std::printf("%-34s %12.1f %12.2f %8zu\n", name, first, later, platform::account_reads() - before);
  };
  platform::set_accounts(&users, &groups);
  row("20 000 given, group-writable", folder);
  if (has_list) row("20 000 given, access list", listed);
  platform::set_accounts(nullptr, nullptr);
  row("the system's, group-writable", folder);
  std::filesystem::remove_all(dir);
  return 0;
}
