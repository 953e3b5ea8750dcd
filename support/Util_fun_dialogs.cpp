/*
 * Keeps two kinds of per-application lists in HKEY_CURRENT_USER: a directory history for the
 * file-selection popup under the application's "\FileDialog" key (FileDir1..FileDir7), and
 * recent-file lists per file kind under "\OpenedFiles" (<KIND>FilePath1..7, counted by
 * NoOf<KIND>Entries). An update moves the chosen entry to the front of its list, shifts the
 * entries it passed down one slot, and mirrors the change in a list control when one is given.
 * Every write goes through may_write, so once a read of the hive has failed, the stored lists stay
 * as they are. load_dir_history sets filedir_history_count, which FileSelectPopupWithHistory
 * relies on to know how many directory slots to search, so it must run first.
 */
#include "support/Util_fun_dialogs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/popups.h"
#include "platform/ui/ui.h"
#include "platform/win/files.h"
#include "platform/win/registry.h"
#include "platform/win/strings.h"
#include "support/Util_fun_numeric.h"
#include "support/Util_fun_parfile.h"
#include "support/Util_fun_paths.h"

// Set to 1 only while FileSelectPopupWithHistory runs, and reset to 0 before each of its returns.
int FileSelectPopup_visible = 0;
// Number of directory slots taken as filled: set by load_dir_history and raised by
// FileSelectPopupWithHistory, never beyond 7.
int filedir_history_count = 0;

namespace {

// Both lists hold at most 7 entries, in slots numbered from 1.
constexpr int kMaxHistory = 7;
constexpr int kMaxRecent = 7;

std::string dialog_key(QVAppNumber app) { return qv::app_key(app, "\\FileDialog"); }
std::string opened_key(QVAppNumber app) { return qv::app_key(app, "\\OpenedFiles"); }

std::string file_dir_name(int n) { return "FileDir" + std::to_string(n); }

// A string value that exists and is not empty.
bool read_value(const std::string &key, const std::string &name, std::string *out) {
  // A stored string longer than this buffer fails the read (buffer too small), so it counts as
  // absent.
  char buf[QV_PATH_SIZE];
  uint32_t n = 0;
  // A size of 0 is an empty string, which is treated like a missing value.
  if (RegReadString(HKEY_CURRENT_USER, key.c_str(), name.c_str(), buf, sizeof buf, &n) != 0 || n == 0) return false;
  *out = buf;
  return true;
}

// A list built from settings that could not be read would be written over
// the stored one: then the stored lists stay as they are for this run.
bool may_write() { return !platform::registry::read_failed(HKEY_CURRENT_USER); }

void write_value(const std::string &key, const std::string &name, const std::string &value) {
  // A failed write is not reported; the caller carries on as if it passed.
  if (may_write()) RegWriteString(HKEY_CURRENT_USER, key.c_str(), name.c_str(), value.c_str());
}

std::string extension_of(const char *path) {
  if (path == nullptr) return {};
  // file_kind drops the first character of what fnsplit yields here, so callers expect it to start
  // with the dot.
  char ext[FNSPLIT_EXT_SIZE];
  fnsplit(path, nullptr, nullptr, nullptr, ext);
  return ext;
}

// The type list's first extension: from its first '.' to ';', a blank or the
// end, at most 4 characters; "" when there is none.
std::string default_extension(const char *type_list) {
  if (type_list == nullptr) return {};
  const char *dot = std::strchr(type_list, '.');
  if (dot == nullptr) return {};
  std::string ext;
  // For example, "*.txt;*.dat" gives ".txt", and "*.parameters" is cut to ".par". A lone "." gives
  // "" through the size check below.
  for (const char *c = dot; *c != '\0' && *c != ';' && *c != ' ' && *c != '\t' && ext.size() < 4; ++c) ext.push_back(*c);
  return ext.size() > 1 ? ext : std::string();
}

// Directory of a chosen file, made full, without its trailing separator.
std::string chosen_directory(const char *path) {
  char drive[FNSPLIT_DRIVE_SIZE], dir[FNSPLIT_DIR_SIZE];
  fnsplit(path, drive, dir, nullptr, nullptr);
  const std::string d = std::string(drive) + dir;
  char full[QV_PATH_SIZE];
  // With no directory part, "." makes the result the current directory. A failure returns "", and
  // the caller then leaves the history untouched.
  if (qv::_fullpath(full, d.empty() ? "." : d.c_str(), sizeof full) == nullptr) return {};
  std::string out = full;
  // The size check keeps a root "/" as it is.
  if (out.size() > 1 && (out.back() == '/' || out.back() == '\\')) out.pop_back();
  return out;
}

// The stored count of a kind as a signed number taken into 0..7 (the store
// may be edited by hand; a count beyond the list would shift past its end).
int recent_count(const std::string &key, const std::string &kind) {
  uint32_t n = 0;
  if (RegReadULong(HKEY_CURRENT_USER, key.c_str(), ("NoOf" + kind + "Entries").c_str(), &n) != 0) return 0;
  // The cast makes a stored 0xFFFFFFFF read as -1, which clamps to 0 rather than to 7.
  return std::clamp(static_cast<int32_t>(n), 0, kMaxRecent);
}

// For example, kind "PAR" and n = 2 give "PARFilePath2".
std::string recent_name(const std::string &kind, int n) { return kind + "FilePath" + std::to_string(n); }

// Deletes the list items whose files fail the marker test; the last result.
int filter_items(int panel, int control, const char *marker) {
  int count = 0, last = 1;
  GetNumListItems(panel, control, &count);
  // Walking backwards means deleting item i never shifts an index still to be visited. last ends
  // as item 0's result, or 1 when the list is empty.
  for (int i = count - 1; i >= 0; --i) {
    char label[QV_PATH_SIZE] = "";
    GetLabelFromIndex(panel, control, i, label);
    last = test_if_valid_qv_settings_file(label, marker);
    if (last < 1) DeleteListItem(panel, control, i, 1);
  }
  return last;
}

bool has_wildcard(const char *name) { return name != nullptr && std::strchr(name, '*') != nullptr; }

}  // namespace

namespace qv {

// For example, "*.par" gives "PAR", "*.parameters" gives "PAR" as well, and a pattern without an
// extension gives "".
std::string file_kind(const char *kind_pattern) {
  std::string ext = extension_of(kind_pattern);
  if (!ext.empty()) ext.erase(0, 1);
  if (ext.size() > 3) ext.resize(3);
  StringUpperCase(ext.data());
  return ext;
}

void load_dir_history(QVAppNumber app, const char *program_dir) {
  const std::string key = dialog_key(app);
  int count = 0;
  bool holds_program_dir = false;
  // Slots are added from 7 down to 1, so FileDir1 is added last. Empty slots are skipped, so count
  // is the number of filled slots, not the highest one.
  for (int n = kMaxHistory; n >= 1; --n) {
    std::string dir;
    if (!read_value(key, file_dir_name(n), &dir)) continue;
    AddToFilePopupDirHistory(dir.c_str());
    ++count;
    if (program_dir != nullptr && StrICmp(dir.c_str(), program_dir) == 0) holds_program_dir = true;
  }
  // A program folder missing from the history is added and written to FileDir1, replacing whatever
  // was stored there.
  if (program_dir != nullptr && !holds_program_dir) {
    AddToFilePopupDirHistory(program_dir);
    write_value(key, file_dir_name(1), program_dir);
    count = std::max(count, 1);
  }
  filedir_history_count = count;
}

}  // namespace qv

int FileSelectPopupWithHistory(QVAppNumber app, const char *default_directory, const char *default_file_spec,
                               const char *file_type_list, const char *title, int button_label,
                               int restrict_directory, int restrict_extension, int allow_cancel,
                               int allow_make_directory, char path_name[], int keep_file_spec) {
  const std::string ext = default_extension(file_type_list);
  std::string spec = default_file_spec != nullptr ? default_file_spec : "";
  // For example, the spec "*" with type list "*.txt" becomes "*.txt"; with keep_file_spec set, the
  // spec is left as given.
  if (keep_file_spec == 0) spec += ext;
  FileSelectPopup_visible = 1;
  int result = FileSelectPopup(default_directory, spec.c_str(), file_type_list, title, button_label,
                               restrict_directory, restrict_extension, allow_cancel, allow_make_directory, path_name);
  // Zero or below (cancel or failure) records nothing.
  if (result <= 0) {
    FileSelectPopup_visible = 0;
    return result;
  }
  // Only a newly named file, chosen with an OK or Save button and with extensions unrestricted,
  // gets the default extension. For example, "data" becomes "data.txt", while "data.TXT" matches
  // case-insensitively and is left alone.
  if (result == VAL_NEW_FILE_SELECTED && !ext.empty() && restrict_extension == 0 &&
      (button_label == VAL_OK_BUTTON || button_label == VAL_SAVE_BUTTON)) {
    std::string last = extension_of(path_name);
    if (last.size() > 4) last.resize(4);
    if (StrICmp(last.c_str(), ext.c_str()) != 0) {
      // This length check keeps the strcat within a path_name of QV_PATH_SIZE bytes.
      if (std::strlen(path_name) + ext.size() >= QV_PATH_SIZE) {
        FileSelectPopup_visible = 0;
        return -1;  // the name with its extension would not fit
      }
      std::strcat(path_name, ext.c_str());
    }
  }
  // The result is recomputed, because the appended extension may name a file that already exists.
  result = FileExists(path_name, nullptr) == 1 ? VAL_EXISTING_FILE_SELECTED : VAL_NEW_FILE_SELECTED;
  const std::string dir = chosen_directory(path_name);
  if (dir.empty()) {
    FileSelectPopup_visible = 0;
    return result;
  }
  const std::string key = dialog_key(app);
  // n is the zero-based slot of the stored copy of dir; the search stops unchanged at the first
  // empty slot.
  const int count = std::clamp(filedir_history_count, 0, kMaxHistory);
  int n = -1;
  for (int i = 0; i < count && n < 0; ++i) {
    std::string stored;
    if (!read_value(key, file_dir_name(i + 1), &stored)) {
      // A hole in the history: it is left as it is.
      FileSelectPopup_visible = 0;
      return result;
    }
    if (StrICmp(stored.c_str(), dir.c_str()) == 0) n = i;
  }
  if (n < 0) {
    n = count;
    AddToFilePopupDirHistory(dir.c_str());
    filedir_history_count = std::min(count + 1, kMaxHistory);
  }
  std::string carried = dir;
  // FileDir1 is never moved: dir goes to FileDir2 and the slots it passed shift down one. For
  // example, with dir in FileDir4 (n = 3), FileDir2 becomes dir, FileDir3 the old 2 and FileDir4
  // the old 3. With n = 0, nothing is written.
  for (int p = 2; p <= n; ++p) {
    std::string old;
    read_value(key, file_dir_name(p), &old);
    write_value(key, file_dir_name(p), carried);
    carried = old;
  }
  if (n > 0) write_value(key, file_dir_name(n + 1), carried);
  FileSelectPopup_visible = 0;
  return result;
}

void create_filehistlist(QVAppNumber app, int panel, int control, const char *kind_pattern) {
  ClearListCtrl(panel, control);
  const std::string key = opened_key(app);
  const std::string kind = qv::file_kind(kind_pattern);
  const int count = recent_count(key, kind);
  int items = 0;
  for (int n = 1; n <= count; ++n) {
    std::string path;
    if (!read_value(key, recent_name(kind, n), &path)) continue;
    InsertListItem(panel, control, -1, path.c_str(), items);
    ++items;
  }
}

void update_filehistlist(QVAppNumber app, int panel, int control, const char *kind_pattern, const char *path,
                         int check) {
  if (path == nullptr) return;
  // With check set, the path's extension must match the pattern's, compared case-insensitively.
  if (check != 0 && StrICmp(extension_of(path).c_str(), extension_of(kind_pattern).c_str()) != 0) return;
  const std::string key = opened_key(app);
  const std::string kind = qv::file_kind(kind_pattern);
  int count = recent_count(key, kind);
  int m = -1;
  // The match is exact and case-sensitive, unlike the directory history's.
  for (int i = 0; i < count && m < 0; ++i) {
    std::string stored;
    if (read_value(key, recent_name(kind, i + 1), &stored) && stored == path) m = i;
  }
  const bool is_new = m < 0;
  std::string carried = path;
  if (is_new) {
    m = count;
    if (count < kMaxRecent) {
      ++count;
      if (may_write())
        RegWriteULong(HKEY_CURRENT_USER, key.c_str(), ("NoOf" + kind + "Entries").c_str(), static_cast<uint32_t>(count));
    }
  }
  // The path goes to slot 1 and each entry before its old place moves down one. For example, with
  // the list A,B,C and path B, the result is B,A,C. With a new D and a count of 3, the list
  // becomes D,A,B,C and the count 4.
  for (int i = 0; i < m; ++i) {
    std::string old;
    read_value(key, recent_name(kind, i + 1), &old);
    write_value(key, recent_name(kind, i + 1), carried);
    ReplaceListItem(panel, control, i, carried.c_str(), i);
    carried = old;
  }
  // A new path with 7 entries already stored gives m = 7, so the displaced slot-7 entry is
  // dropped.
  if ((m > 0 || is_new) && m < kMaxRecent) {
    write_value(key, recent_name(kind, m + 1), carried);
    if (is_new) InsertListItem(panel, control, m, carried.c_str(), m);
    else ReplaceListItem(panel, control, m, carried.c_str(), m);
  }
  if (count != 0) SetCtrlIndex(panel, control, 0);
}

int update_filehistlist_filtered(QVAppNumber app, int panel, int control, const char *kind_pattern,
                                 const char *path, int check, const char *marker) {
  // An invalid file is not recorded, and the test's result is returned.
  const int valid = test_if_valid_qv_settings_file(path, marker);
  if (valid < 1) return valid;
  update_filehistlist(app, panel, control, kind_pattern, path, check);
  // The result is the test of the list's first item as it stood before the filtering.
  const int last = filter_items(panel, control, marker);
  int left = 0;
  GetNumListItems(panel, control, &left);
  if (left > 0) SetCtrlIndex(panel, control, 0);
  return last;
}

int test_if_valid_qv_settings_file(const char *path, const char *marker) {
  if (path == nullptr || marker == nullptr || FileExists(path, nullptr) != 1) return 0;
  const std::unique_ptr<FILE, int (*)(FILE *)> f(platform::files::fopen_plain(path, "rb"), &std::fclose);
  if (!f) return 0;
  char line[PARFILE_MAX_LINE + 1];
  for (;;) {
    // A negative result of read_string is passed on; 0 ends the search with 0.
    const int n = read_string(f.get(), line, PARFILE_MAX_LINE);
    if (n < 0) return n;
    if (n == 0) return 0;
    const char *text = remove_leading_spaces(line);
    if (*text == '\0') continue;
    // Only the first non-blank line is tested for the marker.
    return strIstr(text, marker) != nullptr ? 1 : 0;
  }
}

int InitFilenameFromList(QVAppNumber app, int panel, int control, char *name, const char *kind_pattern) {
  // A name without '*' is left as it is, with -1; otherwise it receives the first, most recent
  // entry and must hold QV_PATH_SIZE bytes.
  if (!has_wildcard(name)) return -1;
  create_filehistlist(app, panel, control, kind_pattern);
  int count = 0;
  if (GetNumListItems(panel, control, &count) != 0 || count < 1) return -1;
  return GetLabelFromIndex(panel, control, 0, name, QV_PATH_SIZE) == 0 ? 0 : -1;
}

int InitFilenameFromListFiltered(QVAppNumber app, int panel, int control, char *name, const char *kind_pattern,
                                 const char *marker) {
  const bool pattern = has_wildcard(name);
  int r = InitFilenameFromList(app, panel, control, name, kind_pattern);
  // Filtering by marker only happens for patterns containing ".txt".
  if (!pattern || kind_pattern == nullptr || std::strstr(kind_pattern, ".txt") == nullptr) return r;
  filter_items(panel, control, marker);
  int count = 0;
  GetNumListItems(panel, control, &count);
  if (count < 1) return -1;
  return GetLabelFromIndex(panel, control, 0, name, QV_PATH_SIZE) == 0 ? 0 : -1;
}

int InitFilenameFromRegistry(QVAppNumber app, char *name, const char *kind_pattern) {
  // Here a name without '*' gives 0, not -1 as in InitFilenameFromList.
  if (!has_wildcard(name)) return 0;
  const std::string key = opened_key(app);
  const std::string kind = qv::file_kind(kind_pattern);
  // The first filled slot among 1..7 is taken, whatever the stored count says; name must hold that
  // path and its NUL.
  for (int n = 1; n <= kMaxRecent; ++n) {
    std::string path;
    if (read_value(key, recent_name(kind, n), &path)) {
      std::memcpy(name, path.c_str(), path.size() + 1);
      return 0;
    }
  }
  return -1;
}

int LoadPanel55(int parent, const char *file, int resource_id) { return LoadPanel(parent, file, resource_id); }

// On several monitors, the new panel's left edge is shifted by the left edge of the monitor that
// holds the top-left corner of the reference panel's top-level window; its top is not changed. For
// example, a panel left of 100 on a monitor starting at 1920 becomes 2020.
int LoadPanelOnSameMonitor(int reference_panel, int parent, const char *file, int resource_id) {
  const int panel = LoadPanel(parent, file, resource_id);
  if (panel < 0) return panel;
  int monitors = 0;
  GetSystemAttribute(ATTR_NUM_MONITORS, &monitors);
  if (monitors < 2) return panel;
  // The reference panel's place on the screen: that of its window.
  int top_level = reference_panel, up = 0;
  while (GetPanelAttribute(top_level, ATTR_PANEL_PARENT, &up) == 0 && up > 0) top_level = up;
  int top = 0, left = 0;
  if (GetPanelAttribute(top_level, ATTR_TOP, &top) != 0 || GetPanelAttribute(top_level, ATTR_LEFT, &left) != 0)
    return panel;
  int m = 0;
  GetSystemAttribute(ATTR_FIRST_MONITOR, &m);
  // seen bounds the walk to the reported monitor count, even if the next-monitor chain does not
  // end.
  for (int seen = 0; m > 0 && seen < monitors; ++seen) {
    int mt = 0, ml = 0, mh = 0, mw = 0;
    GetMonitorAttribute(m, ATTR_TOP, &mt);
    GetMonitorAttribute(m, ATTR_LEFT, &ml);
    GetMonitorAttribute(m, ATTR_HEIGHT, &mh);
    GetMonitorAttribute(m, ATTR_WIDTH, &mw);
    if (left >= ml && left < ml + mw && top >= mt && top < mt + mh) {
      int own = 0;
      GetPanelAttribute(panel, ATTR_LEFT, &own);
      SetPanelAttribute(panel, ATTR_LEFT, own + ml);
      break;
    }
    if (GetMonitorAttribute(m, ATTR_NEXT_MONITOR, &m) != 0) break;
  }
  return panel;
}
