#include "platform/win/own_folder.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/win/files.h"

namespace platform {
namespace {

// --- the user and group database ---------------------------------------------

const std::vector<Account> *g_accounts = nullptr;
const std::vector<Group> *g_groups = nullptr;
std::mutex g_passwd_scan;  // the passwd stream is one per process
// The group-of-one answers of this run, by group and owner: a scan of every
// account is costly where there are many, and the folder rule asks on every
// settings read and write. Kept until the accounts are set anew.
std::mutex g_answers_lock;
std::map<std::pair<gid_t, uid_t>, bool> g_group_of_one;
std::size_t g_accounts_set = 0;  // how often the accounts were set: answers read before are not kept
std::size_t g_account_reads = 0;

// Calls fill(buffer, size) until the buffer is large enough: its result.
template <class Fill>
int with_buffer(Fill fill) {
  std::vector<char> buf(4096);
  for (;;) {
    const int e = fill(buf.data(), buf.size());
    if (e != ERANGE || buf.size() >= (1u << 22)) return e;
    buf.resize(buf.size() * 2);
  }
}

std::optional<Account> account_of(uid_t uid) {
  if (g_accounts != nullptr) {
    for (const Account &a : *g_accounts)
      if (a.uid == uid) return a;
    return std::nullopt;
  }
  std::optional<Account> found;
  with_buffer([&](char *buf, std::size_t size) {
    passwd pw{}, *res = nullptr;
    const int e = ::getpwuid_r(uid, &pw, buf, size, &res);
    if (e == 0 && res != nullptr) found = Account{pw.pw_name, pw.pw_uid, pw.pw_gid};
    return e;
  });
  return found;
}

std::optional<Group> group_of(gid_t gid) {
  if (g_groups != nullptr) {
    for (const Group &g : *g_groups)
      if (g.gid == gid) return g;
    return std::nullopt;
  }
  std::optional<Group> found;
  with_buffer([&](char *buf, std::size_t size) {
    group gr{}, *res = nullptr;
    const int e = ::getgrgid_r(gid, &gr, buf, size, &res);
    if (e == 0 && res != nullptr) {
      Group g{gr.gr_name, gr.gr_gid, {}};
      for (char **m = gr.gr_mem; m != nullptr && *m != nullptr; ++m) g.members.emplace_back(*m);
      found = std::move(g);
    }
    return e;
  });
  return found;
}

// Calls each(account) for every user of the system.
template <class Each>
void each_account(Each each) {
  {
    const std::lock_guard<std::mutex> hold(g_answers_lock);
    ++g_account_reads;
  }
  if (g_accounts != nullptr) {
    for (const Account &a : *g_accounts) each(a);
    return;
  }
  const std::lock_guard<std::mutex> hold(g_passwd_scan);
  ::setpwent();
  std::vector<char> buf(4096);
  for (;;) {
    passwd pw{}, *res = nullptr;
    const int e = ::getpwent_r(&pw, buf.data(), buf.size(), &res);
    if (e == ERANGE && buf.size() < (1u << 22)) {
      buf.resize(buf.size() * 2);  // the same entry again, with room
      continue;
    }
    if (e != 0 || res == nullptr) break;
    each(Account{pw.pw_name, pw.pw_uid, pw.pw_gid});
  }
  ::endpwent();
}

// Whether the group gid has exactly one member, owner: it is owner's
// primary group or lists owner, no other user has it as primary group and
// it lists nobody else.
bool group_of_one_read(gid_t gid, uid_t owner) {
  const std::optional<Group> g = group_of(gid);
  if (!g) return false;
  const std::optional<Account> own = account_of(owner);
  bool owner_in = false;
  for (const std::string &m : g->members) {
    if (!own || m != own->name) return false;
    owner_in = true;
  }
  bool other = false;
  each_account([&](const Account &a) {
    if (a.gid != gid) return;
    if (a.uid == owner) owner_in = true;
    else other = true;
  });
  return owner_in && !other;
}

// The same, read once a run.
bool group_of_one(gid_t gid, uid_t owner) {
  std::size_t set = 0;
  {
    const std::lock_guard<std::mutex> hold(g_answers_lock);
    const auto it = g_group_of_one.find({gid, owner});
    if (it != g_group_of_one.end()) return it->second;
    set = g_accounts_set;
  }
  const bool one = group_of_one_read(gid, owner);
  const std::lock_guard<std::mutex> hold(g_answers_lock);
  if (set == g_accounts_set) g_group_of_one.emplace(std::make_pair(gid, owner), one);
  return one;
}

// --- the access list ------------------------------------------------------------

// The system.posix_acl_access attribute: a version, then entries of
// {tag, permissions, id}, all little-endian.
constexpr const char *kAccessList = "system.posix_acl_access";
constexpr std::uint32_t kAclVersion = 2;
constexpr std::uint16_t kAclUserObj = 0x01, kAclUser = 0x02, kAclGroupObj = 0x04, kAclGroup = 0x08,
                        kAclMask = 0x10, kAclOther = 0x20;
constexpr std::size_t kAclHeader = 4, kAclEntry = 8;
// Far beyond any list a file system keeps (ext4 holds some 500 entries).
constexpr std::size_t kAclMaxSize = kAclHeader + kAclEntry * 8192;

std::uint32_t little(const unsigned char *p, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = n; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

// Reads the access list of the folder open on fd into *list: true where it
// has one; false with *trouble empty where it has none (or its file system
// keeps none), with *trouble where it cannot be read. A descriptor opened
// with O_PATH, as the walk's are, has no attributes to read: the folder is
// then opened for reading from it, or (where this user may not read it)
// reached through its descriptor's name under /proc.
bool read_access_list(int fd, std::string *list, std::string *trouble) {
  list->assign(kAclMaxSize + 1, '\0');
  ssize_t n = ::fgetxattr(fd, kAccessList, list->data(), list->size());
  if (n < 0 && errno == EBADF) {
    const int readable = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable >= 0) {
      n = ::fgetxattr(readable, kAccessList, list->data(), list->size());
      const int e = errno;
      ::close(readable);
      errno = e;
    } else {
      n = ::getxattr(("/proc/self/fd/" + std::to_string(fd)).c_str(), kAccessList, list->data(), list->size());
    }
  }
  if (n < 0) {
    const int e = errno;
    list->clear();
    if (e == ENODATA || e == ENOTSUP) return false;
    *trouble = e == ERANGE ? "it is larger than any access list" : std::strerror(e);
    return false;
  }
  if (static_cast<std::size_t>(n) > kAclMaxSize) {
    list->clear();
    *trouble = "it is larger than any access list";
    return false;
  }
  list->resize(static_cast<std::size_t>(n));
  return true;
}

// Who besides the owner (and a group of one of the owner's) the access
// list acl of the folder st describes lets write it (or, with enter, in at
// all). The entries are taken as the kernel does: the owner by the owner
// entry alone, the owning group and the named users and groups through the
// mask; others by the mode's other bits, which are the list's.
struct LetIn {
  bool group = false, group_writes = false;  // the owning group, not one of one
  std::vector<std::string> named;            // "user bob", "group lab"
  bool named_write = false;                  // one of them may write
  std::string trouble;                       // the list is malformed
};

LetIn let_in_by(std::string_view acl, const struct stat &st, bool enter) {
  LetIn in;
  const unsigned want = enter ? 07 : 02;
  const auto *bytes = reinterpret_cast<const unsigned char *>(acl.data());
  if (acl.size() < kAclHeader || (acl.size() - kAclHeader) % kAclEntry != 0) {
    in.trouble = "it is malformed (" + std::to_string(acl.size()) + " bytes)";
    return in;
  }
  if (const std::uint32_t v = little(bytes, 4); v != kAclVersion) {
    in.trouble = "it is malformed (version " + std::to_string(v) + ")";
    return in;
  }
  struct Entry {
    std::uint16_t tag;
    unsigned perm;
    std::uint32_t id;
  };
  std::vector<Entry> entries;
  unsigned seen = 0, mask = 07;
  for (std::size_t at = kAclHeader; at < acl.size(); at += kAclEntry) {
    const Entry e{static_cast<std::uint16_t>(little(bytes + at, 2)), little(bytes + at + 2, 2),
                  little(bytes + at + 4, 4)};
    const bool single = e.tag == kAclUserObj || e.tag == kAclGroupObj || e.tag == kAclMask || e.tag == kAclOther;
    if ((!single && e.tag != kAclUser && e.tag != kAclGroup) || (single && (seen & e.tag) != 0) ||
        (e.perm & ~07u) != 0) {
      in.trouble = "it is malformed (an entry of tag " + std::to_string(e.tag) + ")";
      return in;
    }
    seen |= e.tag;
    if (e.tag == kAclMask) mask = e.perm;
    entries.push_back(e);
  }
  const unsigned needed =
      kAclUserObj | kAclGroupObj | kAclOther | ((seen & (kAclUser | kAclGroup)) != 0 ? kAclMask : 0u);
  if ((seen & needed) != needed) {
    in.trouble = "it is malformed (an entry it needs is missing)";
    return in;
  }
  for (const Entry &e : entries) {
    const unsigned may = e.perm & mask;
    if ((may & want) == 0) continue;
    const bool writes = (may & 02) != 0;
    if (e.tag == kAclGroupObj && !group_of_one(st.st_gid, st.st_uid)) {
      in.group = true;
      in.group_writes = writes;
    } else if ((e.tag == kAclUser && e.id != st.st_uid) ||
               (e.tag == kAclGroup && !group_of_one(static_cast<gid_t>(e.id), st.st_uid))) {
      // A named entry for the owner is never consulted: the owner entry decides.
      in.named.push_back(e.tag == kAclUser ? user_named(static_cast<uid_t>(e.id))
                                           : group_named(static_cast<gid_t>(e.id)));
      in.named_write = in.named_write || writes;
    }
  }
  return in;
}

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// A folder whose access list cannot be read may let anyone in.
std::string unread_list(const std::string &path, mode_t mode, const std::string &trouble) {
  return path + " is taken as open to other users (mode " + mode_text(mode) + "; its access list cannot be read: " +
         trouble + ")";
}

// --- the walk -------------------------------------------------------------------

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

std::string joined(const std::string &folder, const std::string &name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Whether a folder may be made in the folder st describes: nobody but this
// user or root may write it, or it is root's and sticky (as /tmp), where
// nobody else may move or remove what this user made. fd: the folder.
bool may_make_in(int fd, const struct stat &st) {
  const uid_t me = ::geteuid();
  if (!S_ISDIR(st.st_mode) || (st.st_uid != me && st.st_uid != 0)) return false;
  return folder_closed(fd, st) || (st.st_uid == 0 && (st.st_mode & S_ISVTX) != 0);
}

struct Walked {
  int fd = -1;          // the last part (O_PATH), folder or not; -1: see err and cause
  int err = 0;          // errno where fd is -1 and cause is empty
  std::string cause;    // a refusal in words (fd is -1)
  FolderCheck refusal = FolderCheck::not_own;
  Walked() = default;
  Walked(const Walked &) = delete;
  Walked &operator=(const Walked &) = delete;
  ~Walked() {
    if (fd >= 0) ::close(fd);
  }
};

// Walks path one part at a time through descriptors, each link judged where
// it lies, each missing part (create: the last one; parents: those above it
// too) made in the folder above as that was opened, with mode.
void walk(const std::string &path, bool create, bool parents, mode_t mode, Walked *w) {
  if (path.empty()) {
    w->err = ENOENT;
    return;
  }
  std::vector<std::string> todo = parts_of(path);
  std::reverse(todo.begin(), todo.end());  // taken from the back
  std::string shown = path[0] == '/' ? "/" : ".";
  int fd = ::open(shown.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    w->err = errno;
    return;
  }
  struct Closer {
    int *fd;
    ~Closer() {
      if (*fd >= 0) ::close(*fd);
    }
  } closer{&fd};
  int links = 0, tries = 0;
  while (!todo.empty()) {
    const std::string name = todo.back();
    todo.pop_back();
    const bool last = todo.empty();
    const int next = ::openat(fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      if (errno != ENOENT || !create || !(last || parents) || ++tries > 100) {
        w->err = errno;
        return;
      }
      struct stat here{};
      if (::fstat(fd, &here) != 0) {
        w->err = errno;
        return;
      }
      if (!may_make_in(fd, here)) {
        const bool theirs = here.st_uid != ::geteuid() && here.st_uid != 0;
        w->cause = path + " cannot be made, as " +
                   (theirs ? shown + " belongs to " + user_named(here.st_uid) : folder_open_because(shown, fd, here));
        w->refusal = theirs ? FolderCheck::not_own : FolderCheck::open_to_others;
        return;
      }
      if (::mkdirat(fd, name.c_str(), mode) == 0) {
        // Nobody else may write here: the name still is the folder just made.
        if (::fchmodat(fd, name.c_str(), mode, 0) != 0) {
          w->err = errno;
          return;
        }
      } else if (errno != EEXIST) {
        w->err = errno;
        return;
      }
      todo.push_back(name);  // opened from the folder above, as any part
      continue;
    }
    struct stat st{};
    if (::fstat(next, &st) != 0) {
      w->err = errno;
      ::close(next);
      return;
    }
    if (S_ISLNK(st.st_mode)) {
      struct stat folder{};
      std::string to(PATH_MAX, '\0');
      const ssize_t n = ::readlinkat(next, "", to.data(), to.size());
      const bool follow = ::fstat(fd, &folder) == 0 && link_may_be_followed(st, fd, folder);
      ::close(next);
      if (!follow) {
        w->cause = not_own(path, std::string(last ? "it is" : "its way leads through") + " a symbolic link of " +
                                     user_named(st.st_uid) + " (" + name + ") " + link_refused_where(fd, folder));
        return;
      }
      if (n <= 0 || static_cast<std::size_t>(n) >= to.size() || ++links > 40) {
        w->err = n <= 0 ? errno : ELOOP;
        return;
      }
      to.resize(static_cast<std::size_t>(n));
      const std::vector<std::string> more = parts_of(to);
      todo.insert(todo.end(), more.rbegin(), more.rend());
      if (to[0] == '/') {
        ::close(fd);
        fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        shown = "/";
        if (fd < 0) {
          w->err = errno;
          return;
        }
      }
      continue;
    }
    ::close(fd);
    fd = next;
    shown = joined(shown, name);
    if (!S_ISDIR(st.st_mode) && !todo.empty()) {
      w->err = ENOTDIR;
      return;
    }
  }
  w->fd = fd;
  fd = -1;
}

}  // namespace

bool folder_closed(int fd, const struct stat &st, bool enter) {
  return folder_open_because("", fd, st, enter).empty();
}

std::string folder_open_because(const std::string &path, int fd, const struct stat &st, bool enter) {
  // Without a bit for its group (with an access list: its mask) no entry
  // of the list lets anyone in: it is read only where one may.
  if ((st.st_mode & (enter ? S_IRWXG : S_IWGRP)) == 0) return folder_open_because(path, st, std::nullopt, enter);
  std::string list, trouble;
  if (read_access_list(fd, &list, &trouble)) return folder_open_because(path, st, std::string_view(list), enter);
  if (!trouble.empty()) return unread_list(path, st.st_mode, trouble);
  return folder_open_because(path, st, std::nullopt, enter);
}

std::string folder_open_because(const std::string &path, const struct stat &st, std::optional<std::string_view> acl,
                                bool enter) {
  const mode_t mode = st.st_mode;
  // Others are the mode's other bits, with an access list as without.
  const bool others_in = (mode & (enter ? S_IRWXO : S_IWOTH)) != 0;
  const bool group_bits = (mode & (enter ? S_IRWXG : S_IWGRP)) != 0;
  LetIn in;
  if (acl && group_bits) {
    // The group bits are the list's mask: the list says who they let in.
    in = let_in_by(*acl, st, enter);
    if (!in.trouble.empty()) return unread_list(path, mode, in.trouble);
  } else if (group_bits) {
    // The group is looked up only where its bits let it in.
    in.group = !group_of_one(st.st_gid, st.st_uid);
    in.group_writes = (mode & S_IWGRP) != 0;
  }
  if (!others_in && !in.group && in.named.empty()) return {};
  const bool written = (mode & S_IWOTH) != 0 || (in.group && in.group_writes) || in.named_write;
  // Named where the group is the way in; the mode says the rest.
  std::string shown = mode_text(mode);
  if (!others_in && in.group) shown += ", " + group_named(st.st_gid);
  if (!in.named.empty()) {
    shown += in.named_write ? "; others can write it through its access list: "
                            : "; others can enter it through its access list: ";
    for (std::size_t i = 0; i < in.named.size(); ++i) shown += (i > 0 ? ", " : "") + in.named[i];
  }
  return path + (written ? " is open to other users (mode " : " may be entered by other users (mode ") + shown + ")";
}

bool link_may_be_followed(const struct stat &link, int folder_fd, const struct stat &folder) {
  const uid_t me = ::geteuid();
  if (link.st_uid == me) return true;
  // Another user's link in a folder that is closed now was left there while it was not.
  return link.st_uid == 0 && (folder.st_uid == me || folder.st_uid == 0) && folder_closed(folder_fd, folder);
}

std::string link_refused_where(int folder_fd, const struct stat &folder) {
  const uid_t me = ::geteuid();
  return (folder.st_uid == me || folder.st_uid == 0) && folder_closed(folder_fd, folder)
             ? "left in a folder only its owner may write now"
             : "in a folder others can write";
}

std::string user_named(uid_t uid) {
  const std::optional<Account> a = account_of(uid);
  return "user " + (a && !a->name.empty() ? a->name : std::to_string(uid));
}

std::string group_named(gid_t gid) {
  const std::optional<Group> g = group_of(gid);
  return "group " + (g && !g->name.empty() ? g->name : std::to_string(gid));
}

void set_accounts(const std::vector<Account> *accounts, const std::vector<Group> *groups) {
  const std::lock_guard<std::mutex> hold(g_answers_lock);
  g_accounts = accounts;
  g_groups = groups;
  g_group_of_one.clear();  // answers of the accounts before
  ++g_accounts_set;
}

std::size_t account_reads() {
  const std::lock_guard<std::mutex> hold(g_answers_lock);
  return g_account_reads;
}

FolderCheck open_own_folder(const std::string &path, int needs, int *fd, std::string *why) {
  *fd = -1;
  // What a folder made here gets: for all to read, or for this user alone.
  const mode_t mode = (needs & kFolderShared) != 0 ? 0755 : 0700;
  const bool create = (needs & kFolderCreate) != 0;
  Walked w;
  walk(path, create, create && (needs & kFolderParents) != 0, mode, &w);
  if (w.fd < 0) {
    if (!w.cause.empty()) return say(w.refusal, why, w.cause);
    // A folder above that is none (a HOME that is a file): it is not there.
    if (!create && (w.err == ENOENT || w.err == ENOTDIR)) return say(FolderCheck::missing, why, path + " does not exist");
    const std::string doing = create ? "cannot create " : "cannot examine ";
    return say(FolderCheck::system_error, why, doing + path + ": " + std::strerror(w.err));
  }
  // Everything below is asked of what was opened, never of the name again.
  struct stat st{};
  if (::fstat(w.fd, &st) != 0)
    return say(FolderCheck::system_error, why, "cannot examine " + path + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) {
    const char *kind = files::kind_of(st.st_mode);
    return say(FolderCheck::not_own, why, path + " is " + (kind != nullptr ? kind : "a plain file") + ", not a folder");
  }
  if (st.st_uid != ::geteuid() && !((needs & kFolderRootMayOwn) != 0 && st.st_uid == 0))
    return say(FolderCheck::not_own, why, not_own(path, "it belongs to " + user_named(st.st_uid)));
  // Never closed and taken: what others put in meanwhile would be taken for ours.
  if (std::string open = folder_open_because(path, w.fd, st, (needs & kFolderPrivate) != 0); !open.empty())
    return say(FolderCheck::open_to_others, why, open);
  // Read through, where this user may; a folder of ours we may enter but
  // not list still holds our files.
  const int d = ::openat(w.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    ::close(w.fd);
    w.fd = d;
  }
  *fd = w.fd;
  w.fd = -1;
  return FolderCheck::ok;
}

}  // namespace platform
