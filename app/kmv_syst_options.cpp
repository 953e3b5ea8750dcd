// The options page: the data directory with the files that live in it,
// panel scaling, the floating window and the outputs locked at start.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/kmv_meas.h"
#include "app/kmv_syst.h"
#include "app/kmv_syst_panels.h"
#include "app/kmv_syst_settings.h"
#include "app/kmvusb_main.h"
#include "platform/ui/ui.h"
#include "platform/win/data_folder.h"
#include "platform/win/files.h"
#include "platform/win/registry.h"
#include "platform/win/strings.h"
#include "support/Qv_err.h"
#include "support/Util_fun_registry.h"

namespace {

const char *make_dir_text(int code) {
  switch (code) {
    case DIR_IO_PATH_NOT_FOUND: return "One of the path components not found";
    case DIR_IO_ERROR: return "General I/O error occurred";
    case DIR_IO_NO_MEMORY: return "Insufficient memory to complete the operation";
    case DIR_IO_INVALID_PATH: return "Invalid path";
    case DIR_IO_ACCESS_DENIED: return "Access denied";
    case DIR_IO_DISK_FULL: return "Disk is full";
    case DIR_IO_EXISTS: return "Directory or file already exists with same pathname";
    default: return "";
  }
}

void show_current_dir() { SetCtrlVal(trq_opt_panel, OPT_DIR, pdata_dir); }

bool is_directory(const char *path) {
  struct stat st {};
  return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const char *path) {
  struct stat st {};
  return stat(path, &st) == 0;
}

// The operator hears which path was not taken, and what it is instead.
std::string not_a_folder(const char *path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return std::string(path) + " cannot be found: it is not taken as the data folder.";
  const char *kind = S_ISREG(st.st_mode) ? "a plain file" : platform::files::kind_of(st.st_mode);
  return std::string(path) + " is " + kind + ", not a folder: it is not taken as the data folder.";
}

// The data directory moves: the automatic setup file and the error-output
// file go with it. The new folder is checked as it is opened, as at start;
// one that is not the operator's alone is refused.
void take_directory(std::string dir) {
  if (dir.empty()) return;
  if (dir.back() != '/' && dir.back() != '\\') dir += '/';
  if (dir == pdata_dir) return;
  // Its longest name is a save's temporary of the automatic setup file.
  if (dir.size() + std::strlen(".trq_auto.set.trq-XXXXXX") >= sizeof pdata_dir) {
    MessagePopup("Error", "The directory's path is too long.");
    show_current_dir();
    return;
  }
  // The files leave the folder checked so far through what was checked.
  namespace folder = platform::data_folder;
  const std::string old_dir = folder::path();
  struct Held {
    int fd;
    ~Held() {
      if (fd >= 0) ::close(fd);
    }
  } old{folder::descriptor() >= 0 ? ::fcntl(folder::descriptor(), F_DUPFD_CLOEXEC, 0) : -1};
  if (const std::string why = folder::open(dir); !why.empty()) {
    MessagePopup("Error", (why + ": it is not taken.").c_str());
    show_current_dir();
    return;
  }
  AddItemToPathCtrlHistory(trq_opt_panel, OPT_DIR, dir.c_str());
  if (const int r = RegWriteString(HKEY_CURRENT_USER, qv::app_key(QV_APP_TRQ).c_str(), "DataDir", dir.c_str()); r < 0) {
    // A refusal of the settings folder was told as it happened; any other cause is told here.
    if (platform::registry::write_refused(HKEY_CURRENT_USER).empty()) {
      const std::string cause = platform::registry::write_failure(HKEY_CURRENT_USER);
      MessagePopup("Error", ("The data folder " + dir + " is not kept in the settings (" +
                             (cause.empty() ? std::string(GetGeneralErrorString(r)) : cause) + "): it is not taken.")
                                .c_str());
    }
    // Back to the folder before, checked again; none: no data files.
    if (old_dir.empty() || !folder::open(old_dir).empty()) {
      folder::close();
      pdata_dir[0] = '\0';
      set_data_dir_files();
      errmsg_to_file = 0;
    }
    show_current_dir();
    return;
  }
  if (old.fd >= 0) {
    CVI_CopyFile(folder::reach_in(old.fd, old_dir, auto_set_file).c_str(), folder::reach(dir + "trq_auto.set").c_str());
    if (error_out != nullptr && error_out[0] != '\0')
      CVI_CopyFile(folder::reach_in(old.fd, old_dir, error_out).c_str(), folder::reach(dir + "trq_err.out").c_str());
  }
  platform::copy_bounded(pdata_dir, sizeof pdata_dir, dir.c_str());
  show_current_dir();
  set_data_dir_files();
  errmsg_to_file = 1;
}

void typed_directory() {
  char text[FILE_PATH_SIZE] = "";
  GetCtrlVal(trq_opt_panel, OPT_DIR, text);
  // A relative name would lie below whichever folder is current.
  if (text[0] != '\0' && text[0] != '/') {
    MessagePopup("Error", (std::string("Data folder ") + text + " is not a full path: it is not taken.").c_str());
    show_current_dir();
    return;
  }
  // A regular file (or anything else that is no directory) is never a data directory.
  if (exists(text) && !is_directory(text)) {
    MessagePopup("Error", not_a_folder(text).c_str());
    show_current_dir();
    return;
  }
  if (!exists(text)) {
    const int answer = GenericMessagePopup("Warning", "Selected directory does not exist\n  Do you want to create it?",
                                           "Yes", "Cancel", nullptr, nullptr, 0, VAL_GENERIC_POPUP_BTNS_CENTER,
                                           VAL_GENERIC_POPUP_BTN1, VAL_GENERIC_POPUP_BTN1, VAL_GENERIC_POPUP_BTN2);
    if (answer != VAL_GENERIC_POPUP_BTN1) {
      show_current_dir();
      return;
    }
    // Made for the operator alone, whatever the umask: a folder others may
    // write is never a data folder.
    const mode_t mask = ::umask(077);
    const int r = MakeDir(text);
    ::umask(mask);
    if (r != 0) {
      MessagePopup("Error", make_dir_text(r));
      show_current_dir();
      return;
    }
  }
  take_directory(text);
}

}  // namespace

void dim_output_controls(int column, int output, int enabled) {
  if (column < 0 || column > 1 || output < 0 || output > 4) return;
  const int mode = enabled ? VAL_INDICATOR : VAL_HOT;
  if (output == 4) {
    for (int ctl : digout_ctrls_usb[column]) SetCtrlAttribute(trq_ctrl_panel, ctl, ATTR_CTRL_MODE, mode);
    return;
  }
  for (const auto *table : {p12_ctrls, p5_ctrls, m5_ctrls, ghv_ctrls, cool_ctrls, cool_curr_ctrls, cool_volt_ctrls})
    SetCtrlAttribute(trq_ctrl_panel, table[column][output], ATTR_CTRL_MODE, mode);
}

void set_startup_output_boxes(void) {
  for (int k = 0; k < 5; ++k) {
    const int bit = (AppAttr.start_outputs[st_trq] >> k) & 1;
    SetCtrlVal(trq_opt_panel, OPT_START_A1 + k, bit);
    dim_output_controls(0, k, bit);
  }
  if (no_of_active_kmv == 1) return;
  for (int k = 0; k < 5; ++k) {
    const int bit = (AppAttr.start_outputs[nd_trq] >> k) & 1;
    SetCtrlVal(trq_opt_panel, OPT_START_B1 + k, bit);
    dim_output_controls(1, k, bit);
  }
}

int OptCtrlCallback(int panel, int control, int event, void *, int, int) {
  if (event != EVENT_COMMIT) return 0;
  int value = 0;
  switch (control) {
    case OPT_DIR:
      typed_directory();
      break;
    case OPT_BROWSE: {
      char path[FILE_PATH_SIZE] = "";
      if (DirSelectPopup(pdata_dir, "Select Setup Files Directory", 1, 1, path) == VAL_DIRECTORY_SELECTED) {
        if (is_directory(path))
          take_directory(path);
        else
          MessagePopup("Error", not_a_folder(path).c_str());
      }
      break;
    }
    case OPT_SCALE:
      GetCtrlVal(panel, control, &value);
      trq_scale_on_resize = value != 0;
      AppAttr.scale = trq_scale_on_resize + 1;
      SetMenuBarAttribute(label_menubar, MENU_ITEM_SCALE, ATTR_CHECKED, trq_scale_on_resize);
      set_all_panels_attr(trq_scale_on_resize);
      break;
    case OPT_FLOAT:
      GetCtrlVal(panel, control, &value);
      AppAttr.float_mode = value ? -50 : 1;
      SetMenuBarAttribute(label_menubar, MENU_ITEM_FLOAT, ATTR_CHECKED, value != 0);
      SetPanelAttribute(trq_panel, ATTR_FLOATING, AppAttr.float_mode);
      break;
    default:
      if ((control >= OPT_START_A1 && control < OPT_START_A1 + 5) ||
          (control >= OPT_START_B1 && control < OPT_START_B1 + 5)) {
        const int column = control < OPT_START_B1 ? 0 : 1;
        const int k = control - (column == 0 ? OPT_START_A1 : OPT_START_B1);
        const short m = module_of(column);
        GetCtrlVal(panel, control, &value);
        if (value)
          AppAttr.start_outputs[m] = static_cast<int16_t>(AppAttr.start_outputs[m] | (1 << k));
        else
          AppAttr.start_outputs[m] = static_cast<int16_t>(AppAttr.start_outputs[m] & ~(1 << k));
        dim_output_controls(column, k, value);
      }
      break;
  }
  return 0;
}

int Trqopt_Callback(int, int, void *, int, int) { return 0; }
