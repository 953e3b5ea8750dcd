#include "platform/win/progdir.h"

#include "platform/win/data_folder.h"
#include "platform/win/notice.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

namespace platform {
namespace {
// Set by the tests: a folder to pretend, or "" for one that cannot be found.
std::optional<std::string> override_dir;

std::string read_exe_dir() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<size_t>(n));
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Read once, at start: an emulator resolves the link anew on every read, a
// relative start path against whatever folder is current by then, and the
// program soon works from another one.
const std::string &exe_dir() {
  static const std::string dir = read_exe_dir();
  return dir;
}
[[maybe_unused]] const bool exe_dir_read_at_start = (exe_dir(), true);

// Why the data folder is not used and where the data goes instead, said once
// a run as every notice is (the registration and the start both ask); a
// fallback that could not hold the data is never named as their place.
void tell_fallback(const std::string &why, const std::string &fallback) {
  if (fallback.empty()) {
    notice(why + ", and the program's own folder cannot be found: data files cannot be kept.");
    return;
  }
  std::string refused = data_folder::check(fallback);
  if (!refused.empty()) {
    refused[0] = 'd';  // "data folder ...", inside the sentence
    notice(why + ", and " + refused + ": data files cannot be kept.");
    return;
  }
  notice(why + ": data files go to " + fallback + (fallback.back() == '/' ? "" : "/"));
}

// The user's home has no folder: why, in a few words.
std::string no_home() {
  const char *home = std::getenv("HOME");
  const std::string env = home == nullptr || home[0] == '\0' ? std::string("HOME is unset")
                                                              : "HOME (" + std::string(home) + ") is not a full path";
  return "No home folder (" + env + " and user " + std::to_string(getuid()) + " has no passwd entry)";
}
}  // namespace

std::string program_dir() { return override_dir ? *override_dir : exe_dir(); }

void set_program_dir(const std::string &dir) {
  if (dir.empty()) override_dir.reset();
  else override_dir = dir;
}

void set_program_dir_unknown() { override_dir = std::string(); }

std::string home_dir() {
  // A relative one would lie below whatever folder is current, and the
  // program works from its own.
  const char *home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  if (const passwd *pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/')
    return pw->pw_dir;
  return {};
}

std::string user_data_dir_name(const std::string &app) {
  const char *x = std::getenv("XDG_DATA_HOME");
  if (x != nullptr && x[0] == '/') return std::string(x) + "/qv/" + app;
  if (const std::string home = home_dir(); !home.empty()) return home + "/.local/share/qv/" + app;
  return {};
}

std::string user_data_dir(const std::string &app, const std::string &fallback, std::string *refused) {
  const std::string dir = user_data_dir_name(app);
  // Made and checked in one walk, said with its real cause: a folder not to
  // be made in, another user's, open to others, or not writable.
  const std::string why = dir.empty() ? no_home() : data_folder::check(dir, true);
  if (refused != nullptr) *refused = why;
  if (why.empty()) return dir;
  tell_fallback(why, fallback);
  return {};
}

std::string user_data_dir(const std::string &app) { return user_data_dir(app, program_dir()); }
}  // namespace platform

namespace {
int copy_out(const std::string &s, char dir[]) {
  constexpr size_t kMax = 260;
  if (s.empty() || s.size() >= kMax) return -1;
  std::memcpy(dir, s.c_str(), s.size() + 1);
  return 0;
}
}  // namespace

int GetProjectDir(char dir[]) { return copy_out(platform::program_dir(), dir); }

int GetDir(char dir[]) {
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) == nullptr) return -1;
  return copy_out(buf, dir);
}

int SetDir(const char dir[]) { return (dir != nullptr && chdir(dir) == 0) ? 0 : -1; }

int SetDrive(int drive) { return drive >= 0 && drive < 26 ? 0 : -1; }

int GetFullPathFromProject(const char name[], char full[]) {
  if (name == nullptr || full == nullptr || name[0] == '\0') return -1;
  const std::string n = name;
  if (n[0] == '/') return copy_out(n, full);
  const auto sep = n.find_last_of("/\\");
  const std::string file = sep == std::string::npos ? n : n.substr(sep + 1);
  const std::string dir = platform::program_dir();
  if (file.empty() || dir.empty()) return -1;
  return copy_out(dir == "/" ? dir + file : dir + "/" + file, full);
}
