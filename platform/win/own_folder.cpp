#include "platform/win/own_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

namespace platform {
namespace {

FolderCheck say(FolderCheck result, std::string *why, const std::string &text) {
  if (why != nullptr) *why = text;
  return result;
}

std::string not_own(const std::string &path, const std::string &because) {
  return path + " is not a folder of this user (" + because + ")";
}

std::vector<std::string> parts_of(const std::string &path) {
  std::vector<std::string> parts;
  for (std::size_t at = 0; at < path.size();) {
    const std::size_t slash = path.find('/', at);
    const std::size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > at && path.compare(at, end - at, ".") != 0) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

// The folder above path's last part, reached one part at a time through
// descriptors (O_PATH), each link on the way judged where it lies: the
// descriptor, or -1 with errno set (EACCES and *refused for a link not to be
// followed). *last gets the last part ("." for the root).
int open_above(const std::string &path, std::string *last, std::string *refused) {
  if (path.empty()) {
    errno = ENOENT;
    return -1;
  }
  std::vector<std::string> todo = parts_of(path);
  *last = todo.empty() ? std::string(".") : todo.back();
  if (!todo.empty()) todo.pop_back();
  std::reverse(todo.begin(), todo.end());  // taken from the back
  int fd = ::open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int links = 0; fd >= 0 && !todo.empty();) {
    const std::string name = todo.back();
    todo.pop_back();
    const int next = ::openat(fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {}, folder {};
    if (next < 0 || ::fstat(next, &st) != 0) {
      const int e = errno;
      if (next >= 0) ::close(next);
      ::close(fd);
      errno = e;
      return -1;
    }
    if (!S_ISLNK(st.st_mode)) {
      ::close(fd);
      fd = next;
      if (S_ISDIR(st.st_mode)) continue;
      ::close(fd);
      errno = ENOTDIR;
      return -1;
    }
    std::string to(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(next, "", to.data(), to.size());
    const bool follow = ::fstat(fd, &folder) == 0 && link_may_be_followed(st, folder);
    ::close(next);
    if (!follow || n <= 0 || static_cast<std::size_t>(n) >= to.size() || ++links > 40) {
      ::close(fd);
      if (!follow && refused != nullptr)
        *refused = "its way leads through a symbolic link of user " + std::to_string(st.st_uid) + " (" + name +
                   ") in a folder others can write";
      errno = !follow ? EACCES : ELOOP;
      return -1;
    }
    to.resize(static_cast<std::size_t>(n));
    const std::vector<std::string> more = parts_of(to);
    todo.insert(todo.end(), more.rbegin(), more.rend());
    if (to[0] == '/') {
      ::close(fd);
      fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
  }
  return fd;
}

}  // namespace

FolderCheck open_own_folder(const std::string &path, int needs, int *fd, std::string *why) {
  *fd = -1;
  // What a folder made here gets: for all to read, or for this user alone.
  const mode_t mode = (needs & kFolderShared) != 0 ? 0755 : 0700;
  bool made = false;
  // The folders above are reached through what was opened, never by the name again.
  std::string last, refused;
  const int above = open_above(path, &last, &refused);
  if (above < 0 && !refused.empty()) return say(FolderCheck::not_own, why, not_own(path, refused));
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } above_closer{above};
  if ((needs & kFolderCreate) != 0) {
    made = above >= 0 && mkdirat(above, last.c_str(), mode) == 0;
    if (!made && (above < 0 || errno != EEXIST))
      return say(FolderCheck::system_error, why, "cannot create " + path + ": " + std::strerror(errno));
  }
  // O_DIRECTORY refuses a FIFO before any wait on it; O_NOFOLLOW a link.
  int d = above < 0 ? -1 : ::openat(above, last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // A folder of ours we may enter but not list still holds our files.
  if (d < 0 && above >= 0 && errno == EACCES)
    d = ::openat(above, last.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (d < 0) {
    if (errno == ENOENT) return say(FolderCheck::missing, why, path + " does not exist");
    if (errno == ELOOP || errno == ENOTDIR) {
      // A folder above that is none (a HOME that is a file): it is not there.
      struct stat st{};
      if (::lstat(path.c_str(), &st) != 0 && (errno == ENOTDIR || errno == ENOENT))
        return say(FolderCheck::missing, why, path + " does not exist");
      return say(FolderCheck::not_own, why, not_own(path, "not a folder"));
    }
    return say(FolderCheck::system_error, why, "cannot examine " + path + ": " + std::strerror(errno));
  }
  // Everything below is asked of what was opened, never of the name again.
  struct stat st{};
  FolderCheck result = FolderCheck::ok;
  const mode_t open = (needs & kFolderPrivate) != 0 ? 077 : 022;
  if (fstat(d, &st) != 0) {
    result = say(FolderCheck::system_error, why, "cannot examine " + path + ": " + std::strerror(errno));
  } else if (!S_ISDIR(st.st_mode)) {
    result = say(FolderCheck::not_own, why, not_own(path, "not a folder"));
  } else if (st.st_uid != geteuid() && !((needs & kFolderRootMayOwn) != 0 && st.st_uid == 0)) {
    result = say(FolderCheck::not_own, why, not_own(path, "it belongs to user " + std::to_string(st.st_uid)));
  } else if ((st.st_mode & open) != 0) {
    // Never closed and taken: what others put in meanwhile would be taken for ours.
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    result = say(FolderCheck::open_to_others, why, path + " is open to other users (mode " + text + ")");
  } else if (made && (st.st_mode & 07777) != mode && fchmod(d, mode) != 0 &&
             !(errno == EBADF && chmod(("/proc/self/fd/" + std::to_string(d)).c_str(), mode) == 0)) {
    // Only a folder just made, ours and closed, gets its mode whatever the
    // umask took; one opened for its path alone (a umask that took our own
    // reading) is reached through /proc.
    result = say(FolderCheck::system_error, why, "cannot set the mode of " + path + ": " + std::strerror(errno));
  }
  if (result != FolderCheck::ok) {
    ::close(d);
    return result;
  }
  *fd = d;
  return FolderCheck::ok;
}

namespace {

// Runs act(above, last) in the folder above path's last part, as open_above
// reaches it: true when it did and act succeeded; else ec (and refused, when
// given, for a link not followed) says why.
template <class Act>
bool in_folder_above(const std::string &path, std::error_code &ec, std::string *refused, Act act) {
  std::string last, why;
  const int above = open_above(path, &last, &why);
  const bool done = above >= 0 && act(above, last);
  const int e = errno;
  if (above >= 0) ::close(above);
  if (done) return true;
  if (refused != nullptr) *refused = why;
  ec.assign(e, std::generic_category());
  return false;
}

}  // namespace

bool make_private_folders(const std::string &path, std::error_code &ec, std::string *refused) {
  ec.clear();
  if (refused != nullptr) refused->clear();
  // Each folder is made in the one above as that was reached: a link another
  // user planted on the way makes nothing where it leads.
  const auto make = [](int above, const std::string &last) {
    return ::mkdirat(above, last.c_str(), 0700) == 0 || errno == EEXIST;
  };
  for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string part = path.substr(0, end);
    if (!part.empty() && part.back() != '/' && !in_folder_above(part, ec, refused, make)) return false;
    if (end == std::string::npos) break;
  }
  struct stat st {};
  const auto look = [&st](int above, const std::string &last) { return ::fstatat(above, last.c_str(), &st, 0) == 0; };
  if (!in_folder_above(path, ec, refused, look)) return false;
  if (!S_ISDIR(st.st_mode)) {
    ec = std::make_error_code(std::errc::not_a_directory);
    return false;
  }
  return true;
}

bool link_may_be_followed(const struct stat &link, const struct stat &folder) {
  const uid_t me = ::geteuid();
  if (link.st_uid == me) return true;
  const bool owned = folder.st_uid == me || folder.st_uid == 0;
  return owned && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace platform
