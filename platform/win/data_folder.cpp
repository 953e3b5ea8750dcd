#include "platform/win/data_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/win/own_folder.h"

namespace platform::data_folder {
namespace {

int g_fd = -1;
std::string g_dir;    // as given, ending in '/'
std::string g_plain;  // without the trailing '/' ("/" for the root)
bool g_descriptor_paths = true;

std::string without_slash(const std::string &path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

bool same(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Opens and examines dir (made, with its missing parents, where create asks
// and nobody else may write where it is made): its descriptor, or -1 with *why.
int open_checked(const std::string &dir, bool create, std::string *why) {
  const std::string plain = without_slash(dir);
  if (plain.empty() || plain[0] != '/') {
    *why = "Data folder " + dir + " is not a full path";
    return -1;
  }
  int fd = -1;
  std::string reason;
  const int needs = create ? kFolderCreate | kFolderParents : 0;
  if (platform::open_own_folder(plain, needs, &fd, &reason) != FolderCheck::ok) {
    // Links that lead round and round: nothing can be made or examined there,
    // and the operator mends the links, not the folder.
    const std::string loop = std::string(": ") + std::strerror(ELOOP);
    if (reason.size() > loop.size() && reason.compare(reason.size() - loop.size(), loop.size(), loop) == 0) {
      *why = "Data folder " + plain + " leads into a loop of symbolic links (or a chain of more than 40)";
      return -1;
    }
    // "cannot examine <folder>: <cause>" reads, in the sentence, as the folder's.
    for (const auto &[doing, done] : {std::pair<std::string, const char *>{"cannot examine ", " cannot be examined ("},
                                      std::pair<std::string, const char *>{"cannot create ", " cannot be made ("}}) {
      const std::string head = doing + plain + ": ";
      if (reason.rfind(head, 0) == 0) reason = plain + done + reason.substr(head.size()) + ")";
    }
    *why = "Data folder " + reason;
    return -1;
  }
  if (::faccessat(fd, ".", W_OK | X_OK, 0) != 0) {
    ::close(fd);
    *why = "Data folder " + plain + " cannot be written";
    return -1;
  }
  return fd;
}

// Where path lies in the folder plain: "" (the folder itself), its file
// name, or nullopt-like false when it lies elsewhere.
bool inside(const std::string &plain, const std::string &path, std::string *name) {
  const std::string p = without_slash(path);
  if (p == plain) {
    name->clear();
    return true;
  }
  const std::size_t slash = p.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string parent = without_slash(slash == 0 ? std::string("/") : p.substr(0, slash));
  *name = p.substr(slash + 1);
  return parent == plain && !name->empty() && *name != "." && *name != ".." && path.back() != '/';
}

}  // namespace

std::string check(const std::string &dir, bool create) {
  std::string why;
  const int fd = open_checked(dir, create, &why);
  if (fd >= 0) ::close(fd);
  return why;
}

std::string open(const std::string &dir, bool create) {
  std::string why;
  const int fd = open_checked(dir, create, &why);
  if (fd < 0) return why;
  close();
  g_fd = fd;
  g_plain = without_slash(dir);
  g_dir = g_plain == "/" ? g_plain : g_plain + "/";
  return {};
}

void close() {
  if (g_fd >= 0) ::close(g_fd);
  g_fd = -1;
  g_dir.clear();
  g_plain.clear();
}

const std::string &path() { return g_dir; }

int descriptor() { return g_fd; }

std::string gone() {
  if (g_fd < 0) return {};
  struct stat opened {}, named {};
  if (::fstat(g_fd, &opened) != 0) return "Data folder " + g_plain + " cannot be examined";
  if (opened.st_nlink == 0) return "Data folder " + g_plain + " was removed during the run";
  if (::stat(g_plain.c_str(), &named) != 0) return "Data folder " + g_plain + " was moved or removed during the run";
  if (!same(opened, named)) return "Data folder " + g_plain + " now names another folder than the one in use";
  return {};
}

std::string reach_in(int dir_fd, const std::string &dir, const std::string &path) {
  std::string name;
  const std::string plain = without_slash(dir);
  if (dir_fd < 0 || !inside(plain, path, &name)) return path;
  struct stat opened {}, via {};
  if (::fstat(dir_fd, &opened) != 0) return {};
  // The descriptor as a path leads to the folder that was opened and checked,
  // whatever its name is meanwhile made to lead to.
  const std::string by_fd = "/proc/self/fd/" + std::to_string(dir_fd);
  if (g_descriptor_paths && ::stat(by_fd.c_str(), &via) == 0 && same(via, opened))
    return name.empty() ? by_fd + (path.back() == '/' ? "/" : "") : by_fd + "/" + name;
  // Without it, the name while it still leads to that folder (a link of the
  // operator's on the way, the last part too, leads as it did at the open).
  if (::stat(plain.c_str(), &via) == 0 && same(via, opened)) return path;
  return {};
}

std::string reach(const std::string &path) { return reach_in(g_fd, g_plain, path); }

std::string file_not_own(const std::string &path) {
  if (path.empty() || g_fd < 0) return {};
  const std::string at = reach(path);
  struct stat link {}, dir {};
  if (::lstat(at.c_str(), &link) != 0 || ::fstat(g_fd, &dir) != 0) return {};
  if (S_ISLNK(link.st_mode) && !link_may_be_followed(link, g_fd, dir))
    return path + " is a symbolic link of " + user_named(link.st_uid) + ", " + link_refused_where(g_fd, dir);
  const int fd = ::open(at.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat st {};
  std::string why;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    // Its mode counts where others may reach it: through the folder, or
    // through another name.
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
      why = path + " belongs to " + user_named(st.st_uid);
    else if (st.st_nlink > 1 || !folder_closed(g_fd, dir, true))
      why = folder_open_because(path, fd, st);
  }
  ::close(fd);
  return why;
}

bool holds(int fd, const std::string &path) {
  std::string name;
  if (g_fd < 0 || !inside(g_plain, path, &name)) return true;
  struct stat file {}, named {};
  if (::fstat(fd, &file) != 0) return false;
  if (name.empty()) return ::fstat(g_fd, &named) == 0 && same(file, named);
  return ::fstatat(g_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && same(file, named);
}

void set_descriptor_paths(bool allowed) { g_descriptor_paths = allowed; }

}  // namespace platform::data_folder
