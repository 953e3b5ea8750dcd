/*
 * Keeps the registry values of the maker's applications under one key per application number,
 * built from a fixed table of short names, executables and module-type codes. register_qv_app
 * fills in the machine's InstallDir and the user's FilePath and DataDir at start-up, and
 * find_qv_app later resolves the program's path from those values, falling back to a file dialog.
 * find_data_dir reconciles the user's DataDir with the machine-wide one, and check_qv_file_type
 * matches a file's identification against the known table rows. Reads count an empty string as
 * absent, and reads of HKEY_LOCAL_MACHINE may try the default view and then the 64-bit one.
 */
#include "support/Util_fun_registry.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/ui/popups.h"
#include "platform/win/files.h"
#include "platform/win/progdir.h"
#include "platform/win/strings.h"
#include "support/File.h"
#include "support/Qv_file.h"
#include "support/Util_fun_dialogs.h"
#include "support/Util_fun_paths.h"

namespace {

// The maker's applications: short name (the registry key), executable and the
// module-type code of their files. Only the rows of this program and of its
// PCI variant are known; the others keep placeholder names and take part in
// no file identification.
struct AppRow {
  const char *short_name;
  const char *executable;
  int module_code;
  bool known;
};

#if defined(__i386__)
// On a 32-bit x86 build the TRQ executable is "trq_32", otherwise "trq_32x64"; find_qv_app appends
// this name to InstallDir.
constexpr const char *kTrqExecutable = "trq_32";
#else
constexpr const char *kTrqExecutable = "trq_32x64";
#endif

// Indexed by the application number, so kApps[11] is KMV (code 92) and kApps[18] is TRQ (code
// 104).
constexpr std::array<AppRow, QV_APP_COUNT> kApps = {{
    {"QVAPP00", "qvapp00", 0, false}, {"QVAPP01", "qvapp01", 0, false}, {"QVAPP02", "qvapp02", 0, false},
    {"QVAPP03", "qvapp03", 0, false}, {"QVAPP04", "qvapp04", 0, false}, {"QVAPP05", "qvapp05", 0, false},
    {"QVAPP06", "qvapp06", 0, false}, {"QVAPP07", "qvapp07", 0, false}, {"QVAPP08", "qvapp08", 0, false},
    {"QVAPP09", "qvapp09", 0, false}, {"QVAPP10", "qvapp10", 0, false}, {"KMV", "kmv", 92, true},
    {"QVAPP12", "qvapp12", 0, false}, {"QVAPP13", "qvapp13", 0, false}, {"QVAPP14", "qvapp14", 0, false},
    {"QVAPP15", "qvapp15", 0, false}, {"QVAPP16", "qvapp16", 0, false}, {"QVAPP17", "qvapp17", 0, false},
    {"TRQ", kTrqExecutable, 104, true}, {"QVAPP19", "qvapp19", 0, false},
}};

// Model names of the module-type codes.
struct ModelRow {
  int code;
  const char *name;
};
// Searched by get_srv_name; every name fits its 21-byte output.
constexpr ModelRow kModels[] = {{104, "KMV-USB"}, {92, "KMV-100"}};

// Guards every index into kApps.
bool valid_app(QVAppNumber app) { return app >= 0 && app < QV_APP_COUNT; }

// A string value that exists and is not empty, into out when given.
bool present(HKEY root, const std::string &key, const char *name, char *out = nullptr, uint32_t size = 0) {
  uint32_t n = 0;
  // A failed read and an empty value both give false, so callers cannot tell them apart here;
  // register_qv_app asks read_failed for that.
  return RegReadString(root, key.c_str(), name, out, size, &n) == 0 && n > 0;
}

// The same through the views (option 3).
bool present_in_views(HKEY root, const std::string &key, const char *name, char *out = nullptr, uint32_t size = 0) {
  uint32_t n = 0;
  return RegReadStringExt(root, key.c_str(), name, out, size, &n, 3) == 0 && n > 0;
}

bool ends_in_separator(const char *s) {
  const size_t n = std::strlen(s);
  // Both '/' and '\\' count; an empty string has no separator.
  return n > 0 && (s[n - 1] == '/' || s[n - 1] == '\\');
}

// Directory of a full path, without its trailing separator (the root stays "/").
std::string directory_of(const std::string &full) {
  // Only '/' is searched: "/opt/qv/trq" gives "/opt/qv", "/trq" gives "/", and "trq" gives ".".
  const size_t slash = full.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : full.substr(0, slash);
}

int read_in_view(HKEY root, const char *subkey, const char *name, char *buffer, uint32_t buffer_size, uint32_t *size,
                 int view) {
  int key = 0;
  // The open's own code (for example a missing key) is returned, so RegReadStringExt can decide
  // whether to try the next view.
  if (const int r = RegOpenKeyInView(root, subkey, view, &key); r != 0) return r;
  uint32_t type = 0, n = 0;
  // This first query asks only for the type and size. The size is stored before the type check, so
  // it is reported even for a value that is not a string.
  int r = RegQueryKeyValue(key, name, &type, &n);
  if (r == 0) {
    *size = n;
    if (type != REG_SZ && type != REG_EXPAND_SZ) r = REG_ERR_WRONG_TYPE;
    else if (buffer != nullptr) r = RegReadKeyValue(key, name, buffer, buffer_size);
  }
  // Reached on every path after a successful open, so the key is always closed.
  RegCloseKey(key);
  return r;
}

}  // namespace

namespace qv {

const char *app_short_name(QVAppNumber app) { return valid_app(app) ? kApps[static_cast<size_t>(app)].short_name : ""; }

std::string app_key(QVAppNumber app, const char *suffix) {
  return std::string("Software\\QV\\") + app_short_name(app) + (suffix != nullptr ? suffix : "");
}

}  // namespace qv

int RegReadStringExt(HKEY root, const char *subkey, const char *name, char *buffer, uint32_t buffer_size,
                     uint32_t *size, int option) {
  // Both checks happen before any key is opened.
  if (subkey == nullptr || size == nullptr) return REG_ERR_NULL_ARGUMENT;
  // With neither view bit set (option 0 or any other such value) nothing is read.
  if ((option & (REG_VIEW_DEFAULT | REG_VIEW_64)) == 0) return REG_ERR_CANT_OPEN_KEY;
  int r = REG_ERR_CANT_OPEN_KEY;
  // The default view is tried before the 64-bit view. Only a missing key or value moves on to the
  // next view; any other result, success included, ends the loop. With option 3 and the value
  // missing in the default view, the 64-bit view's result is returned.
  for (const int view : {REG_VIEW_DEFAULT, REG_VIEW_64}) {
    if ((option & view) == 0) continue;
    r = read_in_view(root, subkey, name, buffer, buffer_size, size, view);
    if (r != REG_ERR_NO_KEY && r != REG_ERR_NO_VALUE) break;
  }
  return r;
}

int register_qv_app(QVAppNumber app, const char *program_path, int force, char *data_dir) {
  if (!valid_app(app)) return REG_ERR_CANT_OPEN_KEY;
  const std::string key = qv::app_key(app);
  std::string prog_dir;
  if (program_path != nullptr) {
    char prog_path[QV_PATH_SIZE];
    char full[QV_PATH_SIZE];
    // With force < 0 the path is kept as given, and the directory comes from its absolute form:
    // "/opt/qv/trq" gives "/opt/qv".
    if (force < 0) {
      if (!platform::copy_bounded(prog_path, sizeof prog_path, program_path)) return REG_ERR_BUFFER_TOO_SMALL;
      if (qv::_fullpath(full, program_path, sizeof full) == nullptr) return -1;
      prog_dir = directory_of(full);
    } else {
      // Otherwise the path is resolved against the project, and the project directory serves as
      // the program's directory.
      if (const int r = GetFullPathFromProject(program_path, prog_path); r != 0) return r;
      if (GetProjectDir(full) != 0) return -1;
      prog_dir = full;
    }
    // What could not be read is not taken for missing: nothing is written over it.
    const bool install_known = present_in_views(HKEY_LOCAL_MACHINE, key, "InstallDir");
    // The write's result is ignored, so a machine hive without write access does not stop
    // registration.
    if ((!install_known || force != 0) && !platform::registry::read_failed(HKEY_LOCAL_MACHINE))
      RegWriteString(HKEY_LOCAL_MACHINE, key.c_str(), "InstallDir", prog_dir.c_str());  // may lack the rights
    const bool path_known = present(HKEY_CURRENT_USER, key, "FilePath");
    // After each user read, a failing hive ends registration before anything in that hive is
    // written.
    if (platform::registry::read_failed(HKEY_CURRENT_USER)) return REG_ERR_CANT_OPEN_KEY;
    if (!path_known || force != 0) {
      if (const int r = RegWriteString(HKEY_CURRENT_USER, key.c_str(), "FilePath", prog_path); r != 0) return r;
    }
    const bool user_data_known = present(HKEY_CURRENT_USER, key, "DataDir");
    if (platform::registry::read_failed(HKEY_CURRENT_USER)) return REG_ERR_CANT_OPEN_KEY;
    // A machine-wide DataDir is copied before the default is considered, so it takes precedence
    // over the user-data name.
    if (!user_data_known && force == 0) {
      char machine[QV_PATH_SIZE];
      if (present_in_views(HKEY_LOCAL_MACHINE, key, "DataDir", machine, sizeof machine)) {
        if (const int r = RegWriteString(HKEY_CURRENT_USER, key.c_str(), "DataDir", machine); r != 0) return r;
      }
    }
    // Read again because the previous step may have just written the value.
    const bool data_known = present(HKEY_CURRENT_USER, key, "DataDir");
    if (platform::registry::read_failed(HKEY_CURRENT_USER)) return REG_ERR_CANT_OPEN_KEY;
    if (!data_known || force != 0) {
      // The default folder's name, never checked here: a folder refused at
      // this start (or the one the start then falls back to) kept in the
      // settings would be used, or refused, at every later start, also
      // after the default folder is mended. Each start checks it afresh.
      std::string named;
      if (data_dir != nullptr && data_dir[0] != '\0') {
        named = data_dir;
      } else {
        std::string short_name = qv::app_short_name(app);
        StringLowerCase(short_name.data());
        named = platform::user_data_dir_name(short_name);
        if (!named.empty()) named += "/";
      }
      // Without a home there is no default: none is kept (one kept before is
      // cleared where the registration is forced).
      if (!named.empty() || data_known) {
        if (const int r = RegWriteString(HKEY_CURRENT_USER, key.c_str(), "DataDir", named.c_str()); r != 0) return r;
      }
    }
    if (data_dir != nullptr) {
      char dir[QV_PATH_SIZE] = "";
      uint32_t n = 0;
      const int r = RegReadString(HKEY_CURRENT_USER, key.c_str(), "DataDir", dir, sizeof dir, &n);
      // Any other read error is returned, and the caller's buffer is left unchanged.
      if (r == REG_ERR_NO_VALUE) dir[0] = '\0';  // none kept: the start looks for the folder itself
      else if (r != 0) return r;
      if (dir[0] != '\0' && !ends_in_separator(dir)) {
        // The '/' and the NUL need n + 2 bytes: n = 258 fits in 260, and n = 259 is refused.
        if (n + 1 >= QV_PATH_SIZE) return REG_ERR_BUFFER_TOO_SMALL;  // no room for the '/'
        std::strcat(dir, "/");
      }
      // Copies the NUL too; data_dir must hold QV_PATH_SIZE bytes.
      std::memcpy(data_dir, dir, std::strlen(dir) + 1);
    }
    // With force < 0 the function returns before the directory history is loaded.
    if (force < 0) return 0;
  }
  // Also reached without a program path, and then the history is loaded with no program directory.
  qv::load_dir_history(app, program_path != nullptr ? prog_dir.c_str() : nullptr);
  return 0;
}

int find_qv_app(QVAppNumber app, char *path, int keep) {
  if (path == nullptr || !valid_app(app)) return REG_ERR_NULL_ARGUMENT;
  const std::string key = qv::app_key(app);
  char found[QV_PATH_SIZE] = "";
  uint32_t n = 0;
  // The user's FilePath is read first. The machine's is read in both views only when the user's
  // value is unreadable or empty.
  int r = RegReadString(HKEY_CURRENT_USER, key.c_str(), "FilePath", found, sizeof found, &n);
  if (r != 0 || n == 0) r = RegReadStringExt(HKEY_LOCAL_MACHINE, key.c_str(), "FilePath", found, sizeof found, &n, 3);
  // The caller's path seeds the dialog unless a registry value replaces it.
  std::string candidate = path;
  if (r == 0 && n > 0) {
    candidate = found;
    // A stored path that exists is returned directly unless keep is set; otherwise the dialog
    // opens at that path.
    if (FileExists(found, nullptr) == 1 && keep == 0) {
      std::memcpy(path, found, std::strlen(found) + 1);
      return 0;
    }
  } else {
    // Application 10 gets no InstallDir fallback and no dialog, only the read error or
    // REG_ERR_NO_VALUE.
    if (app == 10) return r != 0 ? r : REG_ERR_NO_VALUE;
    char install[QV_PATH_SIZE];
    if (present_in_views(HKEY_LOCAL_MACHINE, key, "InstallDir", install, sizeof install)) {
      std::string exe = install;
      if (!ends_in_separator(install)) exe += "/";
      exe += kApps[static_cast<size_t>(app)].executable;
      // A joined path too long for the buffer, or one naming no file, leads to the dialog.
      if (exe.size() < QV_PATH_SIZE && FileExists(exe.c_str(), nullptr) == 1) {
        candidate = exe;
        if (keep == 0) {
          std::memcpy(path, exe.c_str(), exe.size() + 1);
          // Stored as the user's FilePath so that the next call takes the first branch; the
          // write's result is ignored.
          RegWriteString(HKEY_CURRENT_USER, key.c_str(), "FilePath", exe.c_str());
          return 0;
        }
      }
    }
  }
  char drive[FNSPLIT_DRIVE_SIZE], dir[FNSPLIT_DIR_SIZE], name[FNSPLIT_NAME_SIZE], ext[FNSPLIT_EXT_SIZE];
  // The candidate's drive and directory become the dialog's start folder, and its name with
  // extension becomes the default file name.
  fnsplit(candidate.c_str(), drive, dir, name, ext);
  const std::string start = std::string(drive) + dir;
  const std::string spec = std::string(name) + ext;
  char chosen[QV_PATH_SIZE] = "";
  // A result of 0 or less (cancelled, or nothing chosen) returns -1 and leaves path unchanged.
  if (FileSelectPopup(start.c_str(), spec.c_str(), "*", "Find QV Executable Name", VAL_OK_BUTTON, 0, 0, 1, 0,
                      chosen) <= 0)
    return -1;
  std::memcpy(path, chosen, std::strlen(chosen) + 1);
  // The choice is remembered as the user's FilePath; the write's result is ignored.
  RegWriteString(HKEY_CURRENT_USER, key.c_str(), "FilePath", chosen);
  return 0;
}

int find_data_dir(int mode, const char *short_name, char *out) {
  if (short_name == nullptr || out == nullptr) return -1;
  const std::string key = std::string("Software\\QV\\") + short_name;
  char machine[QV_PATH_SIZE] = "", user[QV_PATH_SIZE] = "";
  // Nothing is compared or copied unless the machine has a non-empty DataDir.
  if (!present_in_views(HKEY_LOCAL_MACHINE, key, "DataDir", machine, sizeof machine)) return -1;
  const bool have_user = present(HKEY_CURRENT_USER, key, "DataDir", user, sizeof user);
  int state;
  const char *result;
  // With user "D:/a/" and machine "D:/b/": mode 1 gives 3 and "D:/b/", mode 0 gives 3 and "D:/a/",
  // and mode 2 writes "D:/b/" to the user's key and gives 4. Without a user value the copy happens
  // in every mode.
  if (have_user && std::strcmp(user, machine) == 0) {
    state = 4;
    result = user;
  } else if (have_user && mode != 2) {
    state = 3;
    result = mode == 1 ? machine : user;
  } else {
    state = RegWriteString(HKEY_CURRENT_USER, key.c_str(), "DataDir", machine) == 0 ? 4 : 2;
    result = machine;
  }
  if (result[0] != '\0') std::memcpy(out, result, std::strlen(result) + 1);
  return state;
}

int check_qv_file_type(const char *path) {
  if (path == nullptr) return -1;
  char ext[FNSPLIT_EXT_SIZE];
  fnsplit(path, nullptr, nullptr, nullptr, ext);
  // The extension is compared case-insensitively, so ".SET" counts.
  const bool setup = StrICmp(ext, ".set") == 0;
  if (!setup && StrICmp(ext, ".sdt") != 0) return -1;
  FileRecord record{};
  create_empty_file(&record);
  if (open_qvfile(&record, path, nullptr) < 0) {
    // The error is read before unlink_qvfile releases the record.
    const int code = record.error;
    unlink_qvfile(&record);
    return -code;
  }
  int found = -1;
  // The loop stops at the first match, so the lower application number wins.
  for (int app = 0; app < QV_APP_COUNT && found < 0; ++app) {
    const AppRow &row = kApps[static_cast<size_t>(app)];
    // Skips 1, 8 to 10 and the placeholder rows, leaving only the KMV and TRQ rows to test.
    if (app == 1 || (app >= 8 && app <= 10) || !row.known) continue;
    // The identification forms of setup and of setup-and-data files.
    const std::string ident = std::string("\x04") + row.short_name + (setup ? " Setup File" : " Data File") + "\x04";
    if (valid_qvfile(&record, ident.c_str(), 0) > 0) found = app;
  }
  // The record is released on the matching path as well as on the failing one.
  unlink_qvfile(&record);
  return found;
}

// 0 for placeholder rows and for numbers outside 0..19.
int get_app_ident(QVAppNumber app, int key) { return valid_app(app) ? kApps[static_cast<size_t>(app)].module_code : 0; }

void get_srv_name(int code, char *name) {
  if (name == nullptr) return;
  // Cleared first, so an unknown code leaves "".
  name[0] = '\0';
  for (const ModelRow &m : kModels) {
    // The loop does not stop at a match, so a later row with the same code would overwrite an
    // earlier one.
    if (m.code == code) platform::copy_bounded(name, 21, m.name);
  }
}
