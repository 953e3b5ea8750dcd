// Maps file calls in the FMT_IO and DIR_IO error style onto POSIX descriptors: OpenFile hands out
// the raw descriptor as the handle, and ReadFile, WriteFile, SetFilePtr and CloseFile act on it.
// Every FMT_IO handle call records its outcome in the shared last_code, which GetFmtIOError
// reports, while the path queries and directory functions return their codes directly. The
// platform::files helpers open only plain files, looking with fstatat before the open and checking
// with fstat after, so a folder, FIFO, socket or device is refused with a message. A test hook set
// by set_fault_hook is asked before each open, close, read, write and seek and may make the call
// fail or shorten its count.
#define _FILE_OFFSET_BITS 64  // 64-bit positions in the 32-bit build too
#include "platform/win/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The define must come before every header; the assert stops a build where it came too late, since
// SetFilePtr would then cut offsets beyond 2 GiB.
static_assert(sizeof(off_t) == 8, "file positions must be 64 bits wide");

namespace {
// Each successful call resets this to FMT_IO_NO_ERROR, so GetFmtIOError reports only the most
// recent call.
int last_code = FMT_IO_NO_ERROR;
int break_on_errors = 1;
int commit_mode = 1;
platform::files::FaultHook fault_hook;

// Several errno values share one code: EISDIR and ETXTBSY read as access denied, EFBIG as disk
// full, and anything unlisted as FMT_IO_ERROR.
int code_of_errno(int e) {
  switch (e) {
    case 0: return FMT_IO_NO_ERROR;
    case EMFILE:
    case ENFILE: return FMT_IO_TOO_MANY_FILES;
    case ENOENT:
    case ENOTDIR: return FMT_IO_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY: return FMT_IO_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return FMT_IO_DISK_FULL;
    case EBADF: return FMT_IO_BAD_HANDLE;
    default: return FMT_IO_ERROR;
  }
}

int fail_errno() {
  last_code = code_of_errno(errno);
  // A failure with errno 0 would otherwise map to no error; forcing FMT_IO_ERROR keeps a -1 return
  // from pairing with a success code.
  if (last_code == FMT_IO_NO_ERROR) last_code = FMT_IO_ERROR;
  return -1;
}

int succeed() {
  last_code = FMT_IO_NO_ERROR;
  return 0;
}

// Asks the test hook about a call; true when the call is to fail.
bool injected(platform::files::Op op, int handle, int64_t count, int64_t *limit) {
  if (!fault_hook) return false;
  const platform::files::Fault f = fault_hook(op, handle, count);
  if (f.fail) {
    last_code = f.code;
    return true;
  }
  // The hook can only shrink the count: asked for 100 bytes with limit 40, at most 40 move and the
  // caller sees a short count. A negative limit leaves the count alone.
  if (limit != nullptr && f.limit >= 0 && f.limit < *limit) *limit = f.limit;
  return false;
}

// One system call moves at most this much, so a count fits ssize_t on i386.
constexpr int64_t kMaxPerCall = 1 << 30;

// A null path fails without calling stat and leaves errno as it was, which is why callers map
// errno 0 to ENOENT.
bool stat_path(const char *path, struct stat *st) { return path != nullptr && ::stat(path, st) == 0; }

// Sets errno so callers that pass no message still get a cause: EISDIR for a folder, EINVAL for
// every other kind.
int refuse(const char *path, mode_t mode, std::string *refused) {
  if (refused != nullptr) *refused = std::string(path) + " is " + platform::files::kind_of(mode) + ", not a plain file";
  errno = S_ISDIR(mode) ? EISDIR : EINVAL;
  return -1;
}
}  // namespace

namespace platform::files {

// nullptr means a plain file; callers test for it to decide that nothing is wrong.
const char *kind_of(unsigned mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return nullptr;
    case S_IFDIR: return "a folder";
    case S_IFIFO: return "a FIFO";
    case S_IFSOCK: return "a socket";
    case S_IFCHR:
    case S_IFBLK: return "a device";
    case S_IFLNK: return "a symbolic link";
    default: return "no plain file";
  }
}

int open_plain_at(int dir, const char *path, int flags, std::string *refused, unsigned create_mode) {
  if (refused != nullptr) refused->clear();
  if (path == nullptr || *path == '\0') {
    errno = ENOENT;
    return -1;
  }
  // A look first, so that a device is not even opened.
  struct stat st {};
  // Under O_NOFOLLOW the look must not follow a final link either, so a link to a plain file is
  // refused by kind rather than failing later with ELOOP.
  const int look = (flags & O_NOFOLLOW) != 0 ? AT_SYMLINK_NOFOLLOW : 0;
  if (::fstatat(dir, path, &st, look) == 0 && !S_ISREG(st.st_mode)) return refuse(path, st.st_mode, refused);
  // O_NONBLOCK keeps the open from hanging on a FIFO swapped in after the look, and O_NOCTTY keeps
  // a terminal from becoming controlling; the non-blocking flag is cleared once fstat proves the
  // file plain.
  const int fd = ::openat(dir, path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, static_cast<mode_t>(create_mode));
  if (fd < 0) {
    // A socket, a FIFO without reader opened for writing, or (under
    // O_NOFOLLOW) a link, swapped in after the look.
    const int e = errno;
    // ENXIO comes from a socket or a writer-less FIFO, ELOOP from a link; a second look turns
    // these into the kind message, and any other error keeps its errno.
    if ((e == ENXIO || e == ELOOP) && ::fstatat(dir, path, &st, look) == 0 && !S_ISREG(st.st_mode))
      return refuse(path, st.st_mode, refused);
    errno = e;
    return -1;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = errno;
    const mode_t mode = st.st_mode;
    ::close(fd);
    // A mode of 0 means no stat ever filled st, so the system call's own error is passed on
    // instead of a kind.
    if (mode == 0) {
      errno = e;
      return -1;
    }
    return refuse(path, mode, refused);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int open_plain(const char *path, int flags, std::string *refused) {
  return open_plain_at(AT_FDCWD, path, flags, refused);
}

// Appending creates the file as 0600 (narrowed by the umask) and never follows a final link.
int open_plain_append(const char *path, std::string *refused) {
  return open_plain_at(AT_FDCWD, path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, refused, 0600);
}

FILE *fopen_plain(const char *path, const char *mode, std::string *refused) {
  if (refused != nullptr) refused->clear();
  if (mode == nullptr || *mode == '\0') {
    errno = EINVAL;
    return nullptr;
  }
  // Only the first letter and any '+' count: "a+" gives O_RDWR|O_CREAT|O_APPEND, "w" gives
  // O_WRONLY|O_CREAT|O_TRUNC, and any other first letter opens as "r" does.
  const bool update = std::string_view(mode).find('+') != std::string_view::npos;
  int flags = update ? O_RDWR : O_RDONLY;
  if (mode[0] == 'w') flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
  if (mode[0] == 'a') flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
  const int fd = open_plain(path, flags, refused);
  if (fd < 0) return nullptr;
  FILE *f = ::fdopen(fd, mode);
  // The descriptor is closed on failure, but errno stays the one fdopen set.
  if (f == nullptr) {
    const int e = errno;
    ::close(fd);
    errno = e;
  }
  return f;
}

// Follows links; a path that cannot be examined, or a plain file, comes back unchanged.
std::string with_kind(const char *path) {
  if (path == nullptr) return "";
  struct stat st {};
  const char *kind = ::stat(path, &st) == 0 ? kind_of(st.st_mode) : nullptr;
  return kind == nullptr ? std::string(path) : std::string(path) + " (" + kind + ", not a plain file)";
}

}  // namespace platform::files

// A write without VAL_TRUNCATE or VAL_APPEND gets no O_CREAT, so the file must already exist; type
// is ignored.
int OpenFile(const char *path, int mode, int action, int type) {
  if (path == nullptr || *path == '\0') {
    last_code = FMT_IO_FILE_NOT_FOUND;
    return -1;
  }
  if (injected(platform::files::Op::open, -1, 0, nullptr)) return -1;
  int flags = O_CLOEXEC;
  switch (mode) {
    case VAL_READ_WRITE: flags |= O_RDWR; break;
    case VAL_WRITE_ONLY: flags |= O_WRONLY; break;
    default: flags |= O_RDONLY; break;
  }
  const bool writes = mode == VAL_READ_WRITE || mode == VAL_WRITE_ONLY;
  if (writes && action == VAL_TRUNCATE) flags |= O_CREAT | O_TRUNC;
  if (writes && action == VAL_APPEND) flags |= O_CREAT;
  // What is read must be a plain file; a write-only or truncating open may
  // reach a device such as /dev/full, never a folder, FIFO or socket.
  const bool device_ok = mode == VAL_WRITE_ONLY || (writes && action == VAL_TRUNCATE);
  int fd = -1;
  if (!device_ok) {
    std::string refused;
    fd = platform::files::open_plain(path, flags, &refused);
    // Every refused kind reads as access denied, including those refuse() tags EINVAL, which would
    // otherwise map to FMT_IO_ERROR.
    if (fd < 0 && !refused.empty()) {
      last_code = FMT_IO_ACCESS_DENIED;
      return -1;
    }
    if (fd < 0) return fail_errno();
  } else {
    // A directory opens on Linux; the run-time engine refuses it.
    struct stat st {};
    if (stat_path(path, &st) && S_ISDIR(st.st_mode)) {
      last_code = FMT_IO_ACCESS_DENIED;
      return -1;
    }
    // Mode 0666 leaves the final permissions to the umask; the fstat that follows rejects a FIFO
    // or socket reached by the open.
    fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY, 0666);
    if (fd < 0) return fail_errno();
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
      ::close(fd);
      last_code = FMT_IO_ACCESS_DENIED;
      return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  // Append is one seek to the end at open, not O_APPEND, so a later SetFilePtr does move where
  // writes land.
  if (writes && action == VAL_APPEND && ::lseek(fd, 0, SEEK_END) < 0) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return fail_errno();
  }
  (void)type;
  succeed();
  return fd;
}

int CloseFile(int handle) {
  if (injected(platform::files::Op::close, handle, 0, nullptr)) return -1;
  if (handle < 0 || ::close(handle) != 0) return fail_errno();
  return succeed();
}

// Loops until the wanted count or end of file; a short count means end of file or the hook's
// limit. An error after partial progress returns -1 and drops the count already read.
int64_t ReadFile(int handle, void *buffer, int64_t count) {
  if (buffer == nullptr || count < 0) {
    last_code = FMT_IO_ERROR;
    return -1;
  }
  int64_t want = count;
  if (injected(platform::files::Op::read, handle, count, &want)) return -1;
  auto *p = static_cast<char *>(buffer);
  int64_t done = 0;
  while (done < want) {
    // A 3 GiB request is asked for as three 1 GiB reads.
    const int64_t ask = want - done < kMaxPerCall ? want - done : kMaxPerCall;
    const ssize_t n = ::read(handle, p + done, static_cast<size_t>(ask));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    if (n == 0) break;
    done += n;
  }
  succeed();
  return done;
}

int64_t WriteFile(int handle, const void *buffer, int64_t count) {
  if (buffer == nullptr || count < 0) {
    last_code = FMT_IO_ERROR;
    return -1;
  }
  int64_t want = count;
  if (injected(platform::files::Op::write, handle, count, &want)) return -1;
  const auto *p = static_cast<const char *>(buffer);
  int64_t done = 0;
  while (done < want) {
    const int64_t ask = want - done < kMaxPerCall ? want - done : kMaxPerCall;
    const ssize_t n = ::write(handle, p + done, static_cast<size_t>(ask));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno();
    }
    // A write of 0 bytes ends the loop rather than spinning; the short count is then returned as a
    // success.
    if (n == 0) break;
    done += n;
  }
  succeed();
  return done;
}

int64_t SetFilePtr(int handle, int64_t offset, int origin) {
  // The hook is asked before the origin is checked, so an injected failure wins over a bad origin.
  if (injected(platform::files::Op::seek, handle, offset, nullptr)) return -1;
  int whence = SEEK_SET;
  if (origin == 1) whence = SEEK_CUR;
  else if (origin == 2) whence = SEEK_END;
  else if (origin != 0) {
    last_code = FMT_IO_ERROR;
    return -1;
  }
  const off_t pos = ::lseek(handle, static_cast<off_t>(offset), whence);
  if (pos < 0) return fail_errno();
  succeed();
  return static_cast<int64_t>(pos);
}

// 1 for a plain file, 0 when missing or of another kind (a folder counts as absent), -1 when stat
// fails otherwise; last_code is left untouched.
int FileExists(const char *path, int64_t *size) {
  if (size != nullptr) *size = 0;
  struct stat st {};
  if (path == nullptr || *path == '\0') return 0;
  if (::stat(path, &st) != 0) return (errno == ENOENT || errno == ENOTDIR) ? 0 : -1;
  if (!S_ISREG(st.st_mode)) return 0;
  if (size != nullptr) *size = static_cast<int64_t>(st.st_size);
  return 1;
}

int GetFileSize(const char *path, int64_t *size) {
  if (size != nullptr) *size = 0;
  struct stat st {};
  // Returns the negated code instead of setting last_code: EACCES gives -FMT_IO_ACCESS_DENIED.
  if (!stat_path(path, &st)) return -code_of_errno(errno == 0 ? ENOENT : errno);
  if (!S_ISREG(st.st_mode)) return -FMT_IO_FILE_NOT_FOUND;
  if (size != nullptr) *size = static_cast<int64_t>(st.st_size);
  return 0;
}

// system, hidden and archive stay 0; the return is 1 for a folder, 0 otherwise, or a negated code.
int GetFileAttrs(const char *path, int *read_only, int *system, int *hidden, int *archive) {
  for (int *p : {read_only, system, hidden, archive})
    if (p != nullptr) *p = 0;
  struct stat st {};
  if (!stat_path(path, &st)) return -code_of_errno(errno == 0 ? ENOENT : errno);
  // From the permission bits, not access(): root may write anything.
  if (read_only != nullptr) *read_only = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
  return S_ISDIR(st.st_mode) ? 1 : 0;
}

namespace {

int dir_code(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR: return DIR_IO_PATH_NOT_FOUND;
    case EEXIST: return DIR_IO_EXISTS;
    case EACCES:
    case EPERM:
    case EROFS: return DIR_IO_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return DIR_IO_DISK_FULL;
    case ENOMEM: return DIR_IO_NO_MEMORY;
    case ENAMETOOLONG:
    case EINVAL:
    case ELOOP: return DIR_IO_INVALID_PATH;
    default: return DIR_IO_ERROR;
  }
}

// Copies everything from one descriptor to the other; an errno value or 0.
int copy_data(int from, int to) {
  std::vector<char> buf(1 << 16);
  for (;;) {
    const ssize_t n = ::read(from, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    // Repeats partial writes until the whole chunk read is written.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      done += w;
    }
  }
}

}  // namespace

int MakeDir(const char *path) {
  if (path == nullptr || *path == '\0') return DIR_IO_INVALID_PATH;
  // An existing path gives DIR_IO_EXISTS; the umask narrows 0777.
  return ::mkdir(path, 0777) == 0 ? 0 : dir_code(errno);
}

int CopyFile(const char *source, const char *target) {
  if (source == nullptr || target == nullptr || *source == '\0' || *target == '\0') return DIR_IO_INVALID_PATH;
  std::string refused;
  const int in = platform::files::open_plain(source, O_RDONLY, &refused);
  // A source that is no plain file reads as an invalid path, not as its errno.
  if (in < 0) return refused.empty() ? dir_code(errno) : DIR_IO_INVALID_PATH;
  struct stat src {};
  if (::fstat(in, &src) != 0) {
    ::close(in);
    return DIR_IO_INVALID_PATH;
  }
  std::string to = target;
  struct stat dst {};
  if (::stat(to.c_str(), &dst) == 0 && S_ISDIR(dst.st_mode)) {
    const std::string s = source;
    const auto sep = s.find_last_of('/');
    // A folder target takes the source's last name part: "a/b.txt" into "out" becomes "out/b.txt".
    to += (to.back() == '/' ? "" : "/") + (sep == std::string::npos ? s : s.substr(sep + 1));
  }
  // Copying a file onto itself, also under another name or hard link, succeeds without touching
  // it.
  if (::stat(to.c_str(), &dst) == 0 && dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) {
    ::close(in);
    return 0;
  }
  // The temporary sits beside the target so the rename replaces it whole; on any failure it is
  // unlinked and the target keeps its old content.
  std::string temp = to + ".XXXXXX";
  const int out = ::mkstemp(temp.data());
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return dir_code(e);
  }
  int e = copy_data(in, out);
  // Permission bits, set-id bits included, are carried over; ownership and times are not.
  if (e == 0 && ::fchmod(out, src.st_mode & 07777) != 0) e = errno;
  if (::close(out) != 0 && e == 0) e = errno;
  ::close(in);
  if (e == 0 && ::rename(temp.c_str(), to.c_str()) != 0) e = errno;
  if (e != 0) {
    ::unlink(temp.c_str());
    return dir_code(e);
  }
  return 0;
}

int GetFmtIOError(void) { return last_code; }

const char *GetFmtIOErrorString(int code) {
  switch (code) {
    case FMT_IO_NO_ERROR: return "No error";
    case FMT_IO_TOO_MANY_FILES: return "Too many files are open";
    case FMT_IO_ERROR: return "File I/O error";
    case FMT_IO_FILE_NOT_FOUND: return "File not found";
    case FMT_IO_ACCESS_DENIED: return "File access permission denied";
    case FMT_IO_DISK_FULL: return "Disk is full";
    case FMT_IO_BAD_HANDLE: return "Bad file handle";
    default: return "Unknown file error";
  }
}

int GetBreakOnLibraryErrors(void) { return break_on_errors; }
void DisableBreakOnLibraryErrors(void) { break_on_errors = 0; }
void EnableBreakOnLibraryErrors(void) { break_on_errors = 1; }

// Stores 0 or 1 and returns the mode in force before.
int SetCommitMode(int commit) { return std::exchange(commit_mode, commit != 0); }

namespace platform::files {
// Returns the previous hook so a test can put it back; an empty hook ends injection.
FaultHook set_fault_hook(FaultHook hook) { return std::exchange(fault_hook, std::move(hook)); }
}  // namespace platform::files
