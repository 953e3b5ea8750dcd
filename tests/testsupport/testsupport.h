#pragma once
// Small fixtures shared by the test programs.
#include <sys/types.h>

#include <cstdint>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/win/own_folder.h"

namespace testsupport {

// A fresh directory under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string &name) const;
  // Writes content to a file in the directory and returns its path.
  std::string write(const std::string &name, const std::string &content) const;

 private:
  std::string path_;
};

// Reads a whole file ("" when it cannot be read).
std::string read_file(const std::string &path);
// How often part stands in text (occurrences that do not overlap).
int count_of(const std::string &text, const std::string &part);

// Path of a file in the source tree, e.g. source_path("resources/kmv_err.dat").
std::string source_path(const std::string &relative);

// The command line that starts one of this build's programs as a child
// process: args (args[0] the program) as they stand, or, where the 32-bit
// build runs its programs under an emulator, through that emulator. The
// result's first element is the file to execute.
std::vector<std::string> program_command(std::vector<std::string> args);

// The Unix socket at path takes a connection now (its file appears at bind,
// a moment before it listens).
bool accepts_connections(const std::string &path);

// The names of the entries of a folder (empty when it cannot be read).
std::set<std::string> names_in(const std::string &dir);

// Leaves a Unix socket's file at path (bound, then closed); false where it
// cannot be made.
bool make_socket_file(const std::string &path);

// A child process that swaps the folder a with b (a link to another folder,
// or another folder) over and over, as another user where this one is root,
// until killed (or for two minutes at most): every gap between a check of a
// by its name and a use of it comes to be crossed by a swap. Its pid, or -1.
pid_t start_folder_swapper(const std::string &a, const std::string &b);
// Ends it.
void stop_folder_swapper(pid_t swapper);

// The user a folder swapper runs as where this process is root.
constexpr uid_t kOtherUser = 65534;
// Runs act in a child process that has become that user (only root can):
// true when it became them and act returned true.
bool as_another_user(const std::function<bool()> &act);
// Makes path a folder of that user (mode 0700), for a swapper to exchange
// with one of ours; false where it cannot be made (only root can give a
// folder away).
bool make_folder_of_another_user(const std::string &path);

// The user and group database the folder rule reads, for its lifetime, in
// place of the system's (no test depends on what /etc holds): root, this
// process's user ("operator", unless root) and the other user (kOtherUser,
// "other"), each with a group of their own, named as the user, that has
// them as its one member. A test edits them to give a group more members.
// The rule keeps what it read for the run: own_group() and other() make it
// forget that; after an edit of users or groups by hand, call
// platform::set_accounts(&users, &groups) again.
class Accounts {
 public:
  Accounts();
  ~Accounts();
  Accounts(const Accounts &) = delete;
  Accounts &operator=(const Accounts &) = delete;
  // The group of this process (its effective gid).
  platform::Group &own_group();
  platform::Account &other();
  std::vector<platform::Account> users;
  std::vector<platform::Group> groups;
};

// Gives this process (root, a child of the test's: it changes the whole
// process) a mount namespace of its own in which the folder dir stands at
// /tmp, made root's with mode 1777 as /tmp is: what it does in /tmp by a
// fixed name lands in dir, and the machine's /tmp stays as it was. False
// where that cannot be had.
bool use_private_tmp(const std::string &dir);
// Whether a process of this test can have one (root with the right to make
// mount namespaces).
bool private_tmp_possible();

// POSIX access lists, set as the kernel takes them (no tool needed): an
// entry {tag, permissions (07), id}; tags and ids as the kernel numbers them.
struct AclEntry {
  std::uint16_t tag;
  std::uint16_t perm;
  std::uint32_t id;
};
constexpr std::uint16_t kAclUserObj = 0x01, kAclUser = 0x02, kAclGroupObj = 0x04, kAclGroup = 0x08,
                        kAclMask = 0x10, kAclOther = 0x20;
constexpr std::uint32_t kAclNoId = 0xffffffffu;  // the id of an entry that names nobody
// The bytes of an access list: the version, then the entries as given (the
// kernel wants them sorted by tag, then id).
std::string acl_bytes(const std::vector<AclEntry> &entries, std::uint32_t version = 2);
// Sets the folder's access list ("system.posix_acl_access", which also sets
// its mode) or its default list ("system.posix_acl_default"): "" where set,
// else the system's cause.
std::string set_acl(const std::string &folder, const char *attribute, const std::string &bytes);
// Why no access list can be set in the folder dir ("" where one can): its
// file system keeps none, said for a test's skip.
std::string no_access_lists(const std::string &dir);

// Switches the virtual clock on for its lifetime.
class VirtualClock {
 public:
  VirtualClock();
  ~VirtualClock();
};

}  // namespace testsupport
