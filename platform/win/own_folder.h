#pragma once
// Folders that must be this user's own: the remote control's socket folder,
// the settings folder. Whoever can write a folder can put files in it that
// the program would take for its own.
#include <sys/stat.h>

#include <string>
#include <system_error>

namespace platform {

enum class FolderCheck {
  ok,
  missing,         // not there, and not to be made
  system_error,    // it could not be made or examined
  not_own,         // a link, no folder, or another user's
  open_to_others,  // others may write into it (or enter it, for a private one)
};

enum FolderNeeds {
  kFolderCreate = 1,      // make it when missing: mode 0700 (0755 with kFolderShared), whatever the umask
  kFolderPrivate = 2,     // nobody else may even enter it
  kFolderRootMayOwn = 4,  // a machine-wide folder: root's is taken as well as this user's
  kFolderShared = 8,      // made for all to read (0755), not 0700
};

// Opens path as a folder, a link at its last part not followed, and examines
// what was opened. A link on the way to it is followed only where the
// kernel's protection of links would, taken stricter: the link is this
// user's, or lies in a folder only this user (or root) may write.
// What is then checked: a folder of this process's user (or root's, with
// kFolderRootMayOwn), not writable by others. A folder found open is refused,
// never closed and used: what others put in while it was open would be taken
// for ours. Only a folder made by this call gets its mode set. needs:
// kFolder* bits. On ok *fd is the open folder (close-on-exec): reach its
// files only through it (openat, renameat, unlinkat), never by the name
// again, which whoever can write the folder above may meanwhile point at
// another folder. Otherwise *fd is -1 and *why (may be null) gets an
// operator-readable reason.
FolderCheck open_own_folder(const std::string &path, int needs, int *fd, std::string *why);

// Whether a symbolic link may be followed: the kernel's protection of links
// (fs.protected_symlinks) taken stricter. The link (its lstat) is this
// user's, or lies in a folder (its fstat) that nobody but this user or root
// may write; another user's link in a folder others can write may have been
// planted to lead this user's files where that user chose.
bool link_may_be_followed(const struct stat &link, const struct stat &folder);

// Makes the folder path and those of its parents that are missing, each new
// one for this user alone (0700, whatever the umask lets through), as the
// XDG rules ask; folders already there are left as they are. A symbolic link
// on the way is followed only as open_own_folder follows one. True when path
// is a folder then; else ec says why, and refused (when given) names a link
// that was not followed.
bool make_private_folders(const std::string &path, std::error_code &ec, std::string *refused = nullptr);

}  // namespace platform
