// The main window: its set-up, the output switches and the other main-panel
// controls, dropped files, the load and save buttons, the view menu items,
// and the quit path.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "app/kmv_io_dialogs.h"
#include "app/kmv_io_files.h"
#include "app/kmv_io_globals.h"
#include "app/kmv_meas.h"
#include "app/kmv_syst.h"
#include "app/kmv_syst_panels.h"
#include "app/kmv_syst_settings.h"
#include "app/kmvusb_main.h"
#include "platform/ui/ui.h"
#include "platform/win/data_folder.h"
#include "platform/win/notice.h"
#include "platform/win/registry.h"
#include "platform/win/strings.h"
#include "support/Qv_err.h"
#include "support/Util_fun_geometry.h"
#include "support/Util_fun_titles.h"

// ExitCallbackUsb sets this to 1 when the quit goes ahead, and finish_quit then runs only at 1. It
// also becomes 1 for any call that is not the quit button's commit.
int done = 0;
// Points into status_buffer only while manage_meas_panel runs, and is null before and after.
char *status_text = nullptr;
// This single entry carries the main panel's position, size and restore state. It is loaded with
// the panel and written back by save_panel_geometry.
PanelAttrEntry pnldata[1] = {};
// The panel height with the tab page showing: the tab's top plus its height plus 3.
int trq_expanded_height = 0;

namespace {

bool quit_saving = false;  // finish_quit has begun: the run saves and ends

const char *const kPanelNames[] = {"Main", "Adjust"};
std::array<char, 512> status_buffer{};
// These name the output switch whose label is being edited, and its index 0 to 4. Both are -1
// while the editor is hidden.
int out_label_ctrl = -1;
int out_label_element = -1;

void show(int panel, int control, bool on) { SetCtrlAttribute(panel, control, ATTR_VISIBLE, on ? 1 : 0); }

// A tab page from a panel of the resource; its handle, or 0 after a report.
int insert_page(int resource_id, const char *name, int index) {
  // The loaded panel is discarded once it is inserted. Only the handle read back from the tab is
  // kept, and 0 is returned after a report when either step failed.
  const int loaded = LoadPanel(trq_panel, KMV_MEAS_UIR, resource_id);
  if (loaded < 0) {
    error("LOAD_PANEL", name);
    return 0;
  }
  const int at = InsertPanelAsTabPage(trq_panel, MAIN_TAB, index, loaded);
  int page = 0;
  if (at >= 0) GetPanelHandleFromTabPage(trq_panel, MAIN_TAB, at, &page);
  DiscardPanel(loaded);
  if (page <= 0) error("LOAD_PANEL", name);
  return page;
}

// The start-up dialog becomes the read-only "Info" page.
void insert_info_page() {
  // The start-up dialog is reused only if it is the PANEL_INFOU resource. Otherwise a fresh copy
  // of that panel is loaded.
  int dialog = kmvusb_info_dialog();
  int id = 0;
  if (dialog <= 0 || GetPanelAttribute(dialog, ATTR_PANEL_RESOURCE_ID, &id) != 0 || id != PANEL_INFOU)
    dialog = LoadPanel(0, KMV_MEAS_UIR, PANEL_INFOU);
  if (dialog <= 0) return;
  // ATTR_FIRST_CHILD is read again after each discard, so every child panel goes before the dialog
  // becomes a page.
  for (int child = 0; GetPanelAttribute(dialog, ATTR_FIRST_CHILD, &child) == 0 && child > 0;) DiscardPanel(child);
  SetPanelAttribute(dialog, ATTR_TITLE, "Info");
  const int at = InsertPanelAsTabPage(trq_panel, MAIN_TAB, -1, dialog);
  if (at >= 0) GetPanelHandleFromTabPage(trq_panel, MAIN_TAB, at, &trq_info_panel);
  DiscardPanel(dialog);
  if (trq_info_panel <= 0) return;
  // The module list is a child panel of the new info page, loaded only when that page exists.
  trq_info_list_panel = LoadPanel(trq_info_panel, KMV_MEAS_UIR, PANEL_MODLIST);
  if (trq_info_list_panel > 0) DisplayPanel(trq_info_list_panel);
  init_kmvusb_info(trq_info_panel, 0, 1, KMVUSB_get_mode());
}

// All handles go back to 0, so later checks such as trq_panel > 0 in the quit path see no window.
void discard_window() {
  if (trq_panel > 0) DiscardPanel(trq_panel);
  for (int *bar : {&digout_menubar, &label_menubar})
    if (*bar > 0) DiscardMenuBar(*bar);
  trq_panel = trq_ctrl_panel = trq_opt_panel = trq_adjust_panel = trq_info_panel = trq_info_list_panel = 0;
  digout_menubar = label_menubar = 0;
}

void hide_out_label_editor() {
  show(trq_panel, MAIN_LABEL_EDIT, false);
  out_label_ctrl = -1;
  out_label_element = -1;
}

// Every output of every module is switched off at once. Overload state is read for the first
// module, and for the second only from the second column's button. Each active module's four
// connectors lose switch, reset button, warning and colours, while the fifth switch is only
// cleared.
void all_outputs_off(int control) {
  KMVUSB_enable_outputs(-1, -1, 0);
  read_overload_state(st_trq);
  if (control == MAIN_ALL_OFF_TWO) read_overload_state(nd_trq);
  for (short m = 0; m < KMV_SLOTS; ++m) {
    if (!act_mod[m]) continue;
    const int c = column_of(m);
    out_enabled[m] = 0;
    ovld_alarm[m] = 0;
    for (int j = 0; j < 4; ++j) {
      SetCtrlVal(trq_panel, con_ctrls[c][j], 0);
      show(trq_panel, rst_ctrls[c][j], false);
      show(trq_panel, warn_ctrls[c][j], false);
      SetCtrlAttribute(trq_panel, warn_ctrls[c][j], ATTR_FILL_COLOR, VAL_TRANSPARENT);
      SetCtrlAttribute(trq_ctrl_panel, p12_ctrls[c][j], ATTR_TEXT_BGCOLOR, VAL_TRANSPARENT);
      SetCtrlAttribute(trq_ctrl_panel, ghv_ctrls[c][j], ATTR_TEXT_BGCOLOR, VAL_TRANSPARENT);
    }
    SetCtrlVal(trq_panel, con_ctrls[c][4], 0);
  }
}

// Collapsing sets the panel height to the tab's top, so the panel ends where the tab begins.
// Expanding sets it to top + height + 3, for example 120 + 300 + 3 = 423. Scaling is turned off
// around the resize so the controls are not scaled by it.
void expand_or_collapse() {
  int top = 0, height = 0;
  GetCtrlAttribute(trq_panel, MAIN_TAB, ATTR_TOP, &top);
  GetCtrlAttribute(trq_panel, MAIN_TAB, ATTR_HEIGHT, &height);
  if (trq_scale_on_resize) set_all_panels_attr(0);
  if (trq_expanded) {
    SetCtrlAttribute(trq_panel, MAIN_TAB, ATTR_DIMMED, 1);
    trq_expanded = 0;
    SetPanelAttribute(trq_panel, ATTR_HEIGHT, top);
  } else {
    SetCtrlAttribute(trq_panel, MAIN_TAB, ATTR_DIMMED, 0);
    trq_expanded = 1;
    trq_expanded_height = top + height + 3;
    SetPanelAttribute(trq_panel, ATTR_HEIGHT, trq_expanded_height);
  }
  if (trq_scale_on_resize) set_all_panels_attr(1);
}

// The rename menu opens under the right-clicked switch. Only its rename item opens the editor,
// placed 25 below the switch's top and 12 left of its left edge, but not left of 0.
void rename_output(int panel, int control) {
  const int column = control < MAIN_OUT_B1 ? 0 : 1;
  const int element = control - (column == 0 ? MAIN_OUT_A1 : MAIN_OUT_B1);
  int left = 0, top = 0, width = 0, height = 0;
  GetCtrlAttribute(panel, control, ATTR_LEFT, &left);
  GetCtrlAttribute(panel, control, ATTR_TOP, &top);
  GetCtrlAttribute(panel, control, ATTR_WIDTH, &width);
  GetCtrlAttribute(panel, control, ATTR_HEIGHT, &height);
  // This is set before the menu runs. The label commit in TrqCtrlCallback uses it again to pick
  // the module.
  clicked_column = column;
  if (RunPopupMenu(label_menubar, MENU_POPUP, panel, top + height, left) != MENU_ITEM_RENAME) return;
  out_label_ctrl = control;
  out_label_element = element;
  SetCtrlAttribute(panel, MAIN_LABEL_EDIT, ATTR_TOP, top + 25);
  SetCtrlAttribute(panel, MAIN_LABEL_EDIT, ATTR_LEFT, std::max(left - 12, 0));
  const char *stored = AppAttr.labels[module_of(column)][LABEL_OUTPUT + element];
  std::string text = stored;
  // With no stored label the editor starts from the switch's current label.
  if (text.empty()) GetCtrlAttribute(panel, control, ATTR_LABEL_TEXT, &text);
  SetCtrlVal(panel, MAIN_LABEL_EDIT, text);
  show(panel, MAIN_LABEL_EDIT, true);
  SetActiveCtrl(panel, MAIN_LABEL_EDIT);
}

}  // namespace

// Only the first call creates the path control, with a history of 32, and sets the start-up boxes
// together with the control modes they imply. Every call refreshes the values shown.
void init_option_panel(int first) {
  if (first) {
    NewPathCtrl(trq_opt_panel, OPT_DIR, 4, 1);
    SetPathCtrlAttribute(trq_opt_panel, OPT_DIR, ATTR_PATH_CTRL_MAX_HISTORY, 32);
    set_startup_output_boxes();
  }
  SetCtrlVal(trq_opt_panel, OPT_DIR, pdata_dir);
  // The record keeps scale as 1 or 2, and the box shows 0 or 1. A float_mode of -50 is shown as a
  // ticked box.
  SetCtrlVal(trq_opt_panel, OPT_SCALE, AppAttr.scale - 1);
  SetCtrlVal(trq_opt_panel, OPT_FLOAT, AppAttr.float_mode == -50 ? 1 : 0);
  for (int k = 0; k < 5; ++k) SetCtrlVal(trq_opt_panel, OPT_START_A1 + k, (AppAttr.start_outputs[st_trq] >> k) & 1);
  if (no_of_active_kmv != 1)
    for (int k = 0; k < 5; ++k)
      SetCtrlVal(trq_opt_panel, OPT_START_B1 + k, (AppAttr.start_outputs[nd_trq] >> k) & 1);
}

// Runs the whole main window until the interface is quit. It returns -1 after a report, with the
// window discarded, when any panel cannot be loaded or shown, and 0 after a normal end.
int manage_meas_panel(void) {
  quit_saving = false;
  SetSleepPolicy(3);
  status_text = status_buffer.data();
  init_panel_structures(pnldata, 1, kPanelNames);
  // The record is cleared before loading, so fields the stored settings do not hold start at zero
  // before the defaults are applied.
  AppAttr = AppAttrRecord{};
  LoadAppSettings(QV_APP_TRQ, sizeof AppAttr, "Current", &AppAttr);
  set_appattr_defaults();

  trq_panel = LoadPanelAndSettings(0, KMV_MEAS_UIR, PANEL_MAIN_USB, 1, QV_APP_TRQ, pnldata);
  if (trq_panel <= 0) {
    trq_panel = 0;
    const std::string &why = platform::ui::last_error_detail();  // the first panel loaded after -info
    error("LOAD_PANEL", why.empty() ? "MAIN_USB" : ("MAIN_USB (" + why + ")").c_str());
    status_text = nullptr;
    return -1;
  }
  int screen_h = 0, screen_w = 0;
  GetScreenSize(&screen_h, &screen_w);
  // A restored panel takes its stored position, and any other panel is centred.
  const bool restored = pnldata[0].state == PANEL_STATE_RESTORED;
  SetPanelAttribute(trq_panel, ATTR_TOP, restored ? pnldata[0].value.top : VAL_AUTO_CENTER);
  SetPanelAttribute(trq_panel, ATTR_LEFT, restored ? pnldata[0].value.left : VAL_AUTO_CENTER);
  SetCtrlAttribute(trq_panel, MAIN_VIEW, ATTR_TOOLTIP_TEXT, "Simple/Expanded View");
  SetPanelTitle(trq_panel, "TRQ v.1.20");
  SetPanelAttribute(trq_panel, ATTR_FLOATING, AppAttr.float_mode);

  struct Page {
    int *handle, id, index;
    const char *name;
  };
  for (const Page &p : {Page{&trq_ctrl_panel, PANEL_CONF, 0, "CONF"}, Page{&trq_opt_panel, PANEL_TRQOPT, -1, "TRQOPT"},
                        Page{&trq_adjust_panel, PANEL_TRQEEP, -1, "TRQEEP"}}) {
    // A page whose handle is already set is kept. A page that fails to load ends set-up with the
    // whole window discarded.
    if (*p.handle > 0) continue;
    *p.handle = insert_page(p.id, p.name, p.index);
    if (*p.handle <= 0) {
      discard_window();
      status_text = nullptr;
      return -1;
    }
    // The sample colours of the control page are read once. The momentary sample is then shown in
    // the toggle colour.
    if (p.handle == &trq_ctrl_panel) {
      GetCtrlAttribute(trq_ctrl_panel, CONF_MOMENTARY_SAMPLE, ATTR_ON_COLOR, &momentary_colour);
      GetCtrlAttribute(trq_ctrl_panel, CONF_TOGGLE_SAMPLE, ATTR_ON_COLOR, &toggle_colour);
      SetCtrlAttribute(trq_ctrl_panel, CONF_MOMENTARY_SAMPLE, ATTR_ON_COLOR, toggle_colour);
    }
  }
  insert_info_page();

  SetActiveTabPage(trq_panel, MAIN_TAB, 0);
  initialize_ctrl_panel(1);
  // The EEPROM page reads the second module only when more than one module is active.
  init_adjustusb_panel(st_trq, 1, &usb_eep[st_trq]);
  if (no_of_active_kmv > 1) init_adjustusb_panel(nd_trq, 1, &usb_eep[nd_trq]);
  GetCtrlAttribute(trq_panel, MAIN_WARN_A1, ATTR_FILL_COLOR, &warn_color);
  act_warn_color = warn_color;
  digout_menubar = LoadMenuBar(0, KMV_MEAS_UIR, MENUBAR_DIGOUT);
  label_menubar = LoadMenuBar(0, KMV_MEAS_UIR, MENUBAR_LABEL);
  init_option_panel(1);

  // Every active module starts with its outputs off and its mask at 0. The switches painted below
  // therefore start off.
  for (short i = 0; i < KMV_SLOTS; ++i)
    if (act_mod[i]) {
      KMVUSB_enable_outputs(i, -1, 0);
      out_enabled[i] = 0;
    }
  // Only modules in use paint their switches: a slot not in use may hold
  // labels of its own that must not end up on column B.
  for (short i = 0; i < KMV_SLOTS; ++i) {
    if (!act_mod[i]) continue;
    const int c = column_of(i);
    for (int k = 0; k < 5; ++k) {
      SetCtrlVal(trq_panel, con_ctrls[c][k], (out_enabled[i] >> k) & 1);
      const char *label = AppAttr.labels[i][LABEL_OUTPUT + k];
      if (label[0] != '\0') SetCtrlAttribute(trq_panel, con_ctrls[c][k], ATTR_LABEL_TEXT, label);
    }
    read_overload_state(i);
  }
  // The record's scale of 1 or 2 becomes the on/off setting 0 or 1.
  trq_scale_on_resize = AppAttr.scale - 1;
  set_all_panels_attr(trq_scale_on_resize);
  if (restored) {
    int height = std::min<int>(pnldata[0].value.height, screen_h);
    int width = pnldata[0].value.width;
    // The stored width is in two-module terms. With one module it is scaled by 470/915, so 1000
    // becomes 514; save_panel_geometry scales it back. Height and width are clipped to the screen
    // and applied only when scaling is on.
    if (no_of_active_kmv == 1) width = static_cast<int>(std::lround(width * 470.0 / 915.0));
    width = std::min(width, screen_w);
    if (trq_scale_on_resize) {
      SetPanelAttribute(trq_panel, ATTR_HEIGHT, height);
      SetPanelAttribute(trq_panel, ATTR_WIDTH, width);
    }
  }
  // The height after sizing is taken as the expanded height.
  GetPanelAttribute(trq_panel, ATTR_HEIGHT, &trq_expanded_height);
  SetCtrlAttribute(trq_panel, MAIN_TIMER, ATTR_ENABLED, 1);
  EnableDragAndDrop(trq_panel);
  if (DisplayPanel(trq_panel) < 0) {
    error("DISP_PANEL", "MAIN");
    discard_window();
    status_text = nullptr;
    return -1;
  }
  SetMouseCursor(-1);
  done = 0;
  // A file named for loading at start is loaded once the window is shown, and the request is then
  // cleared.
  if (cmd_load_file) {
    LoadTrqCallback(trq_opt_panel, OPT_LOAD, EVENT_COMMIT, nullptr, 0, 0);
    cmd_load_file = 0;
  }
  // Blocks until QuitUserInterface is called, which finish_quit does. The window is then
  // discarded.
  RunUserInterface();
  discard_window();
  status_text = nullptr;
  return 0;
}

// ---- callbacks of the main window ------------------------------------------------------

int LoadTrqCallback(int panel, int control, int event, void *, int, int) {
  // Only commits for the options page act. PanelCallback and manage_meas_panel call this with that
  // page.
  if (event != EVENT_COMMIT || panel != trq_opt_panel) return 0;
  // The control page is redrawn only when the load returns non-zero.
  if (manage_load_usb_panel(panel) != 0) initialize_ctrl_panel(0);
  return 0;
}

int SaveTrqCallback(int panel, int control, int event, void *, int, int) {
  if (event != EVENT_COMMIT || panel != trq_opt_panel) return 0;
  manage_save_usb_panel(panel);
  return 0;
}

int PanelCallback(int panel, int event, void *, int event_data1, int) {
  if (event == EVENT_LOST_FOCUS) {
    hide_out_label_editor();
  } else if (event == EVENT_FILESDROPPED) {
    // Only the first dropped file is taken. A path that does not fit client_fname is refused and
    // the name emptied. cmd_load_file is 1 only during that load.
    const char *const *files = GetDroppedFiles(event_data1);
    if (files == nullptr || files[0] == nullptr) return 0;
    if (!platform::copy_bounded(client_fname, sizeof client_fname, files[0])) {
      client_fname[0] = '\0';
      MessagePopup("Load setup file", "The dropped file's path is too long to be loaded.");
      return 0;
    }
    cmd_load_file = 1;
    LoadTrqCallback(trq_opt_panel, OPT_LOAD, EVENT_COMMIT, nullptr, 0, 0);
    cmd_load_file = 0;
  }
  return 0;
}

int TrqCtrlCallback(int panel, int control, int event, void *, int, int) {
  if (event == EVENT_COMMIT) {
    // The first column's switches run from MAIN_OUT_A1 up to MAIN_OUT_B1, and the second's are the
    // five from MAIN_OUT_B1. The output's bit in out_enabled follows the device call.
    if (control >= MAIN_OUT_A1 && control < MAIN_OUT_B1 + 5) {
      const short m = control < MAIN_OUT_B1 ? st_trq : nd_trq;
      const int output = control - (control < MAIN_OUT_B1 ? MAIN_OUT_A1 : MAIN_OUT_B1);
      int value = 0;
      GetCtrlVal(panel, control, &value);
      KMVUSB_enable_outputs(m, static_cast<int16_t>(output), static_cast<int16_t>(value));
      if (value)
        out_enabled[m] = static_cast<short>(out_enabled[m] | (1 << output));
      else
        out_enabled[m] = static_cast<short>(out_enabled[m] & ~(1 << output));
    } else if (control == MAIN_ALL_OFF_ONE || control == MAIN_ALL_OFF_TWO) {
      all_outputs_off(control);
    } else if (control >= MAIN_RESET_A1 && control < MAIN_RESET_B1 + 4) {
      const int c = control < MAIN_RESET_B1 ? 0 : 1;
      const int connector = control - (c == 0 ? MAIN_RESET_A1 : MAIN_RESET_B1);
      const short m = module_of(c);
      if (KMVUSB_clear_overload(m, static_cast<int16_t>(connector)) == 0) {
        SetCtrlVal(panel, led_ctrls[c][connector], 0);
        show(panel, control, false);
        ovld_alarm[m] = static_cast<short>(ovld_alarm[m] & ~(1 << connector));
      }
    } else if (control == MAIN_VIEW) {
      expand_or_collapse();
    } else if (control == MAIN_LABEL_EDIT) {
      // A commit of the editor counts only while a rename is open. The text is stored, cut to
      // APPATTR_LABEL_SIZE, for the module of the clicked column.
      if (out_label_element < 0 || out_label_element > 4) return 0;
      char text[APPATTR_LABEL_SIZE] = "";
      GetCtrlVal(panel, MAIN_LABEL_EDIT, text);
      platform::copy_bounded(AppAttr.labels[module_of(clicked_column)][LABEL_OUTPUT + out_label_element],
                             APPATTR_LABEL_SIZE, text);
      SetCtrlAttribute(panel, out_label_ctrl, ATTR_LABEL_TEXT, text);
      SetActiveCtrl(panel, out_label_ctrl);
      hide_out_label_editor();
    }
  } else if (event == EVENT_RIGHT_CLICK) {
    if (control >= MAIN_OUT_A1 && control < MAIN_OUT_B1 + 5) rename_output(panel, control);
  } else if (event == EVENT_LOST_FOCUS && control == MAIN_LABEL_EDIT) {
    hide_out_label_editor();
  }
  return 0;
}

// Leaving the control page hides its label editor. Leaving it or releasing the left button
// releases a momentary output.
int TrqConf_Callback(int panel, int event, void *, int, int) {
  if (event == EVENT_LOST_FOCUS) {
    SetCtrlAttribute(panel, CONF_LABEL_EDIT, ATTR_VISIBLE, 0);
    label_ctrl = -1;
    label_element = -1;
  }
  if (event == EVENT_LOST_FOCUS || event == EVENT_LEFT_CLICK_UP) release_momentary_output();
  return 0;
}

// Scaling is kept in three places that must agree: the record, the setting
// in force and the options page's box.
int ScaleCallback(int menubar, int item, void *, int) {
  // The scale toggles between 2 and 1.
  AppAttr.scale = AppAttr.scale == 2 ? 1 : 2;
  trq_scale_on_resize = AppAttr.scale - 1;
  SetMenuBarAttribute(menubar, item, ATTR_CHECKED, trq_scale_on_resize);
  SetCtrlVal(trq_opt_panel, OPT_SCALE, trq_scale_on_resize);
  set_all_panels_attr(trq_scale_on_resize);
  return 0;
}

int FloatCallback(int menubar, int item, void *, int) {
  // Floating mode toggles between 1 and -50, and only -50 shows the menu item checked.
  AppAttr.float_mode = AppAttr.float_mode == 1 ? -50 : 1;
  SetMenuBarAttribute(menubar, item, ATTR_CHECKED, AppAttr.float_mode == -50 ? 1 : 0);
  SetPanelAttribute(trq_panel, ATTR_FLOATING, AppAttr.float_mode);
  return 0;
}

// The item is only ever checked, never unchecked.
int EnOutCallback(int menubar, int item, void *, int) {
  SetMenuBarAttribute(menubar, item, ATTR_CHECKED, 1);
  return 0;
}

// ---- quit path -------------------------------------------------------------------------

void keep_output_masks(void) {
  // The output masks go into the record, so they are saved with it in finish_quit.
  for (int i = 0; i < KMV_SLOTS; ++i) AppAttr.quit_outputs[i] = out_enabled[i];
}

// Returns 0 without a window. A collapsed panel saves the expanded height worked out from the tab,
// so the next start opens expanded. With one module the width goes back to two-module terms, so
// 470 becomes 915.
int save_panel_geometry(void) {
  if (trq_panel <= 0) return 0;
  get_panel_attr(&pnldata[0], trq_panel);
  if (!trq_expanded) {
    int top = 0, height = 0;
    GetCtrlAttribute(trq_panel, MAIN_TAB, ATTR_TOP, &top);
    GetCtrlAttribute(trq_panel, MAIN_TAB, ATTR_HEIGHT, &height);
    trq_expanded_height = top + height + 3;
    pnldata[0].value.height = trq_expanded_height;
  }
  if (no_of_active_kmv == 1)
    pnldata[0].value.width = static_cast<int32_t>(std::lround(pnldata[0].value.width * 915.0 / 470.0));
  return SavePanelSettings(QV_APP_TRQ, 1, pnldata);
}

namespace {

// The automatic setup file into the data folder: where that folder was
// moved or removed during the run, into the folder made again under its name
// (never into the one it no longer names), and the operator hears which.
void save_auto_setup() {
  if (auto_set_file[0] == '\0') return;  // no data folder: the popup said so
  // Non-empty when the data folder was moved or removed during the run, and holds the message
  // naming it.
  const std::string gone = platform::data_folder::gone();
  if (gone.empty()) {
    save_usb(auto_set_file, nullptr);
    return;
  }
  // When remaking the folder is refused, nothing is saved and the operator hears why.
  const FolderAgain again = data_folder_again();
  if (again.how == FolderAgain::refused) {
    tell_operator(gone + ": the setup is not saved (" + again.why + ").");
    return;
  }
  // The words say what the walk did: a folder is "made again" only where one was made.
  const std::string folder = again.how == FolderAgain::made         ? "the folder made again under its name"
                             : again.how == FolderAgain::found_back ? "the same folder, back under its name"
                                                                    : "the folder now under its name";
  if (save_usb(auto_set_file, nullptr) == 0)
    tell_operator(gone + ": the setup is saved to " + auto_set_file + " in " + folder + ".");
  else
    tell_operator(gone + ": the setup could not be saved in " + folder + ".");
}

void finish_quit(bool save_setup) {
  // A signal from now on must not start a second quit: this one saves and ends the run.
  platform::ui::hold_quit_signals();
  quit_saving = true;
  // The order matters: signals are held first, the setup file is saved, the masks go into the
  // record, and then the settings are saved.
  signal_point("quit");
  if (save_setup) save_auto_setup();
  keep_output_masks();
  const std::string hive = platform::registry::hive_file(HKEY_CURRENT_USER);
  // When the stored settings could not be read at start, none of this run's settings are written.
  if (platform::registry::read_failed(HKEY_CURRENT_USER)) {
    // This run's values would replace what it could not read; where the
    // settings folder's refusal already said so, it is not said again.
    if (platform::registry::write_refused(HKEY_CURRENT_USER).empty())
      tell_operator("Settings: " + hive + " could not be read: the settings of this run are not saved over it.");
  } else {
    // A full or read-only settings folder: one report for the record and the
    // geometry, with the cause of the first that failed. A refusal of the
    // settings folder (locked, read-only, ...) was told as it came.
    const int record = SaveAppSettings(QV_APP_TRQ, sizeof AppAttr, "Current", &AppAttr);
    // The cause is read after the record is saved. If the record succeeded it is read again after
    // the geometry, so the report names the first save that failed: the record's code if it
    // failed, otherwise the geometry's.
    std::string told = platform::registry::write_refused(HKEY_CURRENT_USER);
    std::string why = platform::registry::write_failure(HKEY_CURRENT_USER);
    const int geometry = save_panel_geometry();
    if (record >= 0) {
      told = platform::registry::write_refused(HKEY_CURRENT_USER);
      why = platform::registry::write_failure(HKEY_CURRENT_USER);
    }
    // A cause told at start ("... user.reg cannot be written (File too large)") is not told again.
    if (const int r = record < 0 ? record : geometry; r < 0 && told.empty() && !settings_failure_was_told(why))
      error("SETTINGS_SAVE", hive.c_str(), why.empty() ? GetGeneralErrorString(r) : why.c_str());
  }
  signal_point("saved");
  // The timer stops and the masks clear only after saving. QuitUserInterface ends RunUserInterface
  // in manage_meas_panel.
  SetCtrlAttribute(trq_panel, MAIN_TIMER, ATTR_ENABLED, 0);
  for (short &e : out_enabled) e = 0;
  QuitUserInterface(0);
}

int open_quit_popup = 0;  // the quit popup while it waits for its answer

// Without an operator the popup's text and the answer taken go to standard error.
void tell_quit_unanswered(int popup, int save) {
  // Builds one line: the text's line breaks become blanks. Where the box was offered, its state is
  // added as "[x]" or "[ ]" with its label.
  std::string title, text, box;
  int offered = 0;
  GetPanelAttribute(popup, ATTR_TITLE, &title);
  GetCtrlVal(popup, QUIT_TEXT, &text);
  GetCtrlAttribute(popup, QUIT_SAVE_SETUP, ATTR_LABEL_TEXT, &box);
  GetCtrlAttribute(popup, QUIT_SAVE_SETUP, ATTR_VISIBLE, &offered);
  for (char &c : text)
    if (c == '\n') c = ' ';
  if (offered) text += std::string(" [") + (save ? "x" : " ") + "] " + box;
  platform::ui::tell_unanswered("dialog", title, text, save ? "Quit, saving the setup" : "Quit without saving the setup");
}

// Breaks text into lines of at most width characters, at blanks.
std::string wrapped(const std::string &text, std::size_t width) {
  // Words are split at single blanks, and a word longer than width stays whole on its own line.
  // For "ab cd ef" at width 5: "ab cd" fits exactly, and "ef" would make 8, so the result is "ab
  // cd\nef".
  std::string out, line;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    at = end + 1;
  }
  return out + line;
}

// The quit popup says what becomes of the setup where the box cannot keep
// its word: no data folder (the box is not offered), or one that was moved
// or removed during the run.
void describe_setup_save(int popup) {
  // The text grows by 16 per added line. With the box hidden, the growth is 30 less. For example,
  // the title plus two wrapped lines gives 3 lines, a growth of 32, or 2 with no folder.
  constexpr int kLineHeight = 16;
  constexpr std::size_t kLineWidth = 52;
  std::string words;
  const bool no_folder = auto_set_file[0] == '\0';
  if (no_folder) {
    const std::string why = no_data_folder_cause();
    words = "The setup is not saved to trq_auto.set: " + (why.empty() ? std::string("there is no data folder") : why) + ".";
    SetCtrlVal(popup, QUIT_SAVE_SETUP, 0);
    SetCtrlAttribute(popup, QUIT_SAVE_SETUP, ATTR_VISIBLE, 0);
  } else if (const std::string gone = platform::data_folder::gone(); !gone.empty()) {
    words = gone + ": the setup is saved in the folder under its name (made again where it is missing), where that "
                   "can be done.";
  } else {
    // With a data folder that is still in place, the popup stays as loaded.
    return;
  }
  const std::string text = "Quit the program?\n" + wrapped(words, kLineWidth);
  const int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
  const int grow = (lines - 1) * kLineHeight - (no_folder ? 30 : 0);
  SetCtrlVal(popup, QUIT_TEXT, text.c_str());
  SetCtrlAttribute(popup, QUIT_TEXT, ATTR_HEIGHT, lines * kLineHeight);
  SetCtrlAttribute(popup, QUIT_TEXT, ATTR_WIDTH, 400);
  int width = 0, height = 0;
  GetPanelAttribute(popup, ATTR_WIDTH, &width);
  GetPanelAttribute(popup, ATTR_HEIGHT, &height);
  // The panel is at least 432 wide. Cancel moves right by the width gained, and the box and both
  // buttons move down by the growth.
  const int new_width = std::max(width, 432);
  SetPanelAttribute(popup, ATTR_WIDTH, new_width);
  SetPanelAttribute(popup, ATTR_HEIGHT, height + grow);
  int cancel_left = 0;
  GetCtrlAttribute(popup, QUIT_CANCEL, ATTR_LEFT, &cancel_left);
  SetCtrlAttribute(popup, QUIT_CANCEL, ATTR_LEFT, cancel_left + new_width - width);
  for (const int control : {QUIT_SAVE_SETUP, QUIT_QUIT, QUIT_CANCEL}) {
    int top = 0;
    GetCtrlAttribute(popup, control, ATTR_TOP, &top);
    SetCtrlAttribute(popup, control, ATTR_TOP, top + grow);
  }
}

}  // namespace

int ExitCallbackUsb(int panel, int control, int event, void *, int, int) {
  // Any call that is not the quit button's commit only sets done to 1. finish_quit does not run on
  // that path.
  if (panel != trq_panel || control != MAIN_QUIT || event != EVENT_COMMIT) {
    done = 1;
    return 0;
  }
  // One quit popup at a time: a second request (a signal, the remote "Quit") lets the open one decide.
  if (open_quit_popup > 0) return 0;
  int zoom = 0;
  GetPanelAttribute(trq_panel, ATTR_WINDOW_ZOOM, &zoom);
  // A minimised window gets no popup and nothing happens.
  if (zoom == VAL_MINIMIZE) return 0;
  const int popup = LoadPanel(trq_panel, KMV_MEAS_UIR, PANEL_QUIT);
  if (popup < 0) error("LOAD_PANEL", "QUIT");
  SetCtrlVal(popup, QUIT_SAVE_SETUP, 1);
  describe_setup_save(popup);
  done = 0;
  // The setup is saved by default only when there is a data folder, matching the box that
  // describe_setup_save hides otherwise.
  int save = auto_set_file[0] != '\0' ? 1 : 0;
  // If the popup cannot be installed, the quit goes ahead with that default.
  if (InstallPopup(popup) < 0) {
    done = 1;
  } else {
    open_quit_popup = popup;
    for (;;) {
      int p = 0, c = 0;
      // A negative result means no answer will come. The box's state then decides, and the quit
      // goes ahead.
      if (GetUserEvent(1, &p, &c) < 0) {
        // Nobody will answer (an unattended run, a quit signal): quit as the box says.
        GetCtrlVal(popup, QUIT_SAVE_SETUP, &save);
        tell_quit_unanswered(popup, save);
        done = 1;
        break;
      }
      // Events of other panels are skipped. QUIT_QUIT ends the wait with done at 1, and
      // QUIT_CANCEL leaves done at 0.
      if (p != popup) continue;
      if (c == QUIT_SAVE_SETUP) GetCtrlVal(popup, QUIT_SAVE_SETUP, &save);
      if (c == QUIT_QUIT) done = 1;
      if (c == QUIT_QUIT || c == QUIT_CANCEL) break;
    }
    open_quit_popup = 0;
    RemovePopup(0);
  }
  if (popup > 0) DiscardPanel(popup);
  if (done == 1) finish_quit(save != 0);
  return 0;
}

void quit_on_request(void) {
  // With no window there is nothing to save, and the interface is simply quit.
  if (trq_panel <= 0) {
    QuitUserInterface(0);
    return;
  }
  // The quit popup is open: its wait ends, unanswered, and it quits as its box says.
  if (open_quit_popup > 0) return;
  // A minimised window does not keep a signal from ending the program.
  SetPanelAttribute(trq_panel, ATTR_WINDOW_ZOOM, VAL_NO_ZOOM);
  // If the popup ends without a quit, for example on Cancel, the run still ends, saving the setup.
  ExitCallbackUsb(trq_panel, MAIN_QUIT, EVENT_COMMIT, nullptr, 0, 0);
  if (done != 1) finish_quit(true);
}

void quit_without_view(void) {
  // Once finish_quit has begun, a further request does nothing.
  if (quit_saving) return;
  if (open_quit_popup > 0) {
    // The wait under the popup never resumes: the popup ends here, as its box says.
    int save = 0;
    GetCtrlVal(open_quit_popup, QUIT_SAVE_SETUP, &save);
    tell_quit_unanswered(open_quit_popup, save);
    finish_quit(save != 0);
    return;
  }
  quit_on_request();
}

// ---- name bindings of the resource's callbacks ------------------------------------------

namespace {

// These stubs accept the resource's unused callbacks and do nothing.
int unused_ctrl(int, int, int, void *, int, int) { return 0; }
int unused_panel(int, int, void *, int, int) { return 0; }
int unused_menu(int, int, void *, int) { return 0; }

// Maps each callback name used in the resource to its function.
const platform::ui::CallbackBinding kWindowBindings[] = {
    {"TrqCtrlCallback", TrqCtrlCallback},   {"PanelCallback", PanelCallback},
    {"TrqConf_Callback", TrqConf_Callback}, {"LoadTrqCallback", LoadTrqCallback},
    {"SaveTrqCallback", SaveTrqCallback},   {"ExitCallbackUsb", ExitCallbackUsb},
    {"OptCtrlCallback", OptCtrlCallback},   {"Trqopt_Callback", Trqopt_Callback},
    {"ScaleCallback", ScaleCallback},       {"EnOutCallback", EnOutCallback},
    {"FloatCallback", FloatCallback},       {"TRQ_AdjustCallback", TRQ_AdjustCallback},
    {"Trqeep_Callback", Trqeep_Callback},
    // The PCI card's adjust panel lies in the resource but this program never shows it.
    {"InitAparCallback", unused_menu},      {"Apar_Callback", unused_panel},
    {"AdjustCallback", unused_ctrl},
};

// The window's bindings come first, followed by those of kmv_syst_callbacks.
std::vector<platform::ui::CallbackBinding> all_bindings() {
  std::vector<platform::ui::CallbackBinding> all(std::begin(kWindowBindings), std::end(kWindowBindings));
  for (const auto &b : kmv_syst_callbacks()) all.push_back(b);
  return all;
}

}  // namespace

std::span<const platform::ui::CallbackBinding> trq_callbacks() {
  // Built once, on the first call. The span refers to this static vector, so it stays valid for
  // the rest of the run.
  static const std::vector<platform::ui::CallbackBinding> all = all_bindings();
  return all;
}
