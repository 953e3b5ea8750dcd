#pragma once
// The data folder (the automatic setup file, the error reports, a save's
// temporaries): opened once, checked on what was opened, as the settings
// folder is, and its files then reached through that. Whoever may write the
// folder above it may meanwhile point its name at another folder; what the
// program reads as its setup and where it writes must stay in the folder that
// was checked.
#include <string>

namespace platform::data_folder {

// Why dir cannot be the data folder ("" when it can): no full path, missing
// (or, with create, not to be made), no folder (with what it is), another
// user's, reached through a link not to be followed, open to other users
// (anyone, or a group of more than this user, may write it), or not
// writable by this user. Links are followed, the last part's too, as
// open_own_folder follows them. Nothing is kept open.
std::string check(const std::string &dir, bool create = false);
// Opens and checks dir once (kept open until the next open): "" or why it is
// refused. With create, it and its missing parents are made for this user
// alone, in the same walk that opens it. A refused folder leaves the one
// open before in force.
std::string open(const std::string &dir, bool create = false);
// No folder is checked any more (the program keeps no data files).
void close();
// The folder in force as open() was given it, ending in '/'; "" for none.
const std::string &path();
// The name to hand to system calls for path: where path lies directly in the
// checked folder (or is the folder), a name that reaches the folder through
// its descriptor ("/proc/self/fd/<N>/<file>"); elsewhere path unchanged.
// Messages keep showing path. Where /proc/self/fd does not lead to the opened
// folder, path itself while its folder's name still leads to the opened
// folder, else "" (a name that reaches nothing).
std::string reach(const std::string &path);
// The same for the folder open as dir_fd at dir (a folder of the caller's).
std::string reach_in(int dir_fd, const std::string &dir, const std::string &path);
// Why the file at path in the checked folder is not this user's alone, as
// "<path> ..." ("" where it is, or where there is no plain file to judge):
// another user's symbolic link not to be followed, another user's file, or
// one others may write and reach (they may enter the folder, or it has
// another name). Another user may have put it there while the folder was
// open to them, or may write it still.
std::string file_not_own(const std::string &path);
// Why the folder in force is no longer the one its path names ("" while it
// is, or when none is in force): it was moved or removed during the run, or
// its name now leads to another folder. Files written through the
// descriptor would then land where the operator no longer looks.
std::string gone();
// The checked folder's descriptor, -1 for none.
int descriptor();
// Whether the file open on fd is the one path names in the checked folder
// (true for a path elsewhere): the check after an open by the name where the
// folder cannot be reached through its descriptor.
bool holds(int fd, const std::string &path);
// Tests: act as where /proc/self/fd does not lead to the folder.
void set_descriptor_paths(bool allowed);

}  // namespace platform::data_folder
