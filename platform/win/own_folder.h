#pragma once
// Folders that must be this user's own: the data folder, the settings
// folders, the remote control's socket folder. Whoever can write a folder can
// put files in it that the program would take for its own.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class FolderCheck {
  ok,
  missing,         // not there, and not to be made
  system_error,    // it could not be made or examined
  not_own,         // no folder, another user's, or reached through a link not to be followed
  open_to_others,  // others may write into it (or enter it, for a private one)
};

enum FolderNeeds {
  kFolderCreate = 1,      // make it when missing: mode 0700 (0755 with kFolderShared), whatever the umask
  kFolderPrivate = 2,     // nobody else may even enter it
  kFolderRootMayOwn = 4,  // a machine-wide folder: root's is taken as well as this user's
  kFolderShared = 8,      // made for all to read (0755), not 0700
  kFolderParents = 16,    // with kFolderCreate: its missing parents too, with the same mode
};

// Opens path as a folder in one walk through descriptors, one part at a
// time from "/" (or the current folder), and examines what was opened. A
// link on the way, the last part included, is followed only where
// link_may_be_followed allows. A missing part (with kFolderCreate; the
// parents with kFolderParents) is made in the folder above as that was
// opened, and opened from it, never by the name again; it is made only
// where nobody else may write (a folder of this user's or root's that
// passes folder_closed, or a sticky one of root's such as /tmp). What is
// then checked: a folder of this process's user (or root's, with
// kFolderRootMayOwn) that passes folder_closed. A folder found open is
// refused, never closed and used: what others put in while it was open
// would be taken for ours. Only a folder made by this call gets its mode
// set. On ok *fd is the open folder (close-on-exec): reach its files only
// through it (openat, renameat, unlinkat), never by the name again, which
// whoever can write the folder above may meanwhile point at another folder.
// Otherwise *fd is -1 and *why (may be null) gets an operator-readable reason.
FolderCheck open_own_folder(const std::string &path, int needs, int *fd, std::string *why);

// Whether nobody but its owner may write the folder open on fd, which st
// describes (or, with enter, even enter it). Its mode gives no bit to
// others, and a bit to its group only where that group has exactly one
// member, the folder's owner (Debian gives every user such a group, and
// umask 002 the group bit): no other user has it as primary group and its
// member list names nobody else. A group with no entry counts as open.
// Where the folder has a POSIX access list (its group bits are then the
// list's mask), the list's owning group is judged so, and a named user
// (not the owner) or a named group (not one of one) that the mask lets in
// makes it open; a list that cannot be read, or is malformed, counts as
// open. A default list grants nothing by itself and is not read. fd may be
// an O_PATH descriptor.
bool folder_closed(int fd, const struct stat &st, bool enter = false);

// Why the folder open on fd, which st describes, at path is not closed, as
// a sentence's end ("" when it is): "<path> is open to other users (mode
// 0775, group lab)", "<path> is open to other users (mode 0775; others can
// write it through its access list: user bob)".
std::string folder_open_because(const std::string &path, int fd, const struct stat &st, bool enter = false);
// The same on the bytes of the folder's access list as read (nullopt:
// it has none); the rule itself, for lists no file system would keep.
std::string folder_open_because(const std::string &path, const struct stat &st, std::optional<std::string_view> acl,
                                bool enter = false);

// Whether a symbolic link may be followed: the kernel's protection of links
// (fs.protected_symlinks) taken stricter. The link (its lstat) is this
// user's, or root's in a folder (open on folder_fd, its fstat) of this
// user's or root's that nobody else may write (folder_closed). Another
// user's link may have been planted to lead this user's files where that
// user chose: in a folder others can write, or in one that was open to them
// before and is closed now.
bool link_may_be_followed(const struct stat &link, int folder_fd, const struct stat &folder);
// Where a link that may not be followed lies, as a sentence's end: "in a
// folder others can write", or "left in a folder only its owner may write now".
std::string link_refused_where(int folder_fd, const struct stat &folder);

// "user alice", "user 1003" where the number has no name.
std::string user_named(uid_t uid);
// "group lab", "group 1003" where the number has no name.
std::string group_named(gid_t gid);

// The user and group database as the folder rule reads it.
struct Account {
  std::string name;
  uid_t uid;
  gid_t gid;  // primary group
};
struct Group {
  std::string name;
  gid_t gid;
  std::vector<std::string> members;  // beyond those whose primary group it is
};
// Tests: the rule reads these in place of the system's passwd and group
// databases (both nullptr: the system's again). Kept by pointer. The rule
// reads the accounts once a run for each group it asks about (the answer
// is kept): a call here forgets what was read before.
void set_accounts(const std::vector<Account> *accounts, const std::vector<Group> *groups);
// How often the rule has gone through every account so far.
std::size_t account_reads();

}  // namespace platform
