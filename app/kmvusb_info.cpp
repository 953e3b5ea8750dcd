// The start-up information dialog: hardware or emulation, and the modules
// to use (at most two). Later the same panel is the read-only "Info" page.
#include <array>
#include <cstdio>
#include <string>

#include "app/kmv_meas.h"
#include "app/kmv_syst.h"
#include "app/kmv_syst_settings.h"
#include "app/kmvusb_main.h"
#include "platform/ui/ui.h"
#include "support/Qv_err.h"

namespace {

// Status text colours: green marks an active module without init errors and a selection that can
// start, red an init error or a selection that cannot start, and black anything else.
constexpr int kGreen = 0x8000, kRed = 0xFF0000, kBlack = 0;
constexpr const char *kVersion = "Version 1.20 , 23 March 2020, for Linux";

// This handle is set back to 0 whenever loading or showing fails, so the next call to kmvusb_info
// loads the panel again.
int dialog = 0;       // panel 9, loaded on the first call and kept
int dialog_list = 0;  // its module list (panel 14)

// A handle counts as loaded only if it is positive and its resource id reads back as the expected
// one. A discarded or reused handle fails this check, and the panel is loaded again.
bool is_loaded(int panel, int resource_id) {
  int id = 0;
  return panel > 0 && GetPanelAttribute(panel, ATTR_PANEL_RESOURCE_ID, &id) == 0 && id == resource_id;
}

int list_of(int panel) { return panel == dialog ? dialog_list : trq_info_list_panel; }
// Use-box ids rise with the slot number and status ids fall with it. Slot 1, for example, uses
// MODLIST_USE1 + 1 and MODLIST_STATUS1 - 1.
int use_ctrl(int slot) { return MODLIST_USE1 + slot; }
int status_ctrl(int slot) { return MODLIST_STATUS1 - slot; }

void dim(int panel, int control, bool on) { SetCtrlAttribute(panel, control, ATTR_DIMMED, on ? 1 : 0); }

// The number of ticked use boxes. It enforces the limit of two modules and decides whether Start
// and Apply are dimmed.
int boxes_ticked(int list) {
  int n = 0;
  for (int i = 0; i < KMV_SLOTS; ++i) {
    int v = 0;
    GetCtrlVal(list, use_ctrl(i), &v);
    n += v != 0;
  }
  return n;
}

// The dialog's text and the answer taken, for standard error when nobody is
// there to answer (unattended, or after a quit signal).
void tell_unanswered(const char *answer) {
  // Joins the title, the mode text, the active-count line and every non-empty status line with ";
  // ", so the text matches what the panel shows.
  std::string title, text, line;
  GetPanelAttribute(dialog, ATTR_TITLE, &title);
  GetCtrlVal(dialog, INFOU_MODE_TEXT, &text);
  GetCtrlVal(dialog, INFOU_ACTIVE_TEXT, &line);
  text += "; " + line;
  for (int i = 0; i < KMV_SLOTS; ++i) {
    line.clear();
    GetCtrlVal(dialog_list, status_ctrl(i), &line);
    if (!line.empty()) text += "; " + line;
  }
  platform::ui::tell_unanswered("dialog", title, text, answer);
}

}  // namespace

int kmvusb_info_dialog(void) { return dialog; }

// A non-zero first means the opening call, and a non-zero about means the read-only Info page. The
// function re-reads every slot from the library, writes its status line and colour, and counts the
// slots listed and those with init status 0.
void init_kmvusb_info(int panel, int first, int about, short mode) {
  const int list = list_of(panel);
  const bool emulation = mode != 0;
  int listed = 0, ok = 0;
  for (int i = 0; i < KMV_SLOTS; ++i) {
    KMVUSB_get_module_info(static_cast<int16_t>(i), &usbmod_info[i]);
    const KMVUSBModuleInfo &info = usbmod_info[i];
    SetCtrlVal(list, use_ctrl(i), act_mod[i] ? 1 : 0);
    char line[160];
    int colour = kBlack;
    if (info.type == KMV_TYPE_NONE) {
      std::snprintf(line, sizeof line, "M%d -  Not found", i + 1);
      // A missing module can be ticked only in emulation on the start-up dialog. Everywhere else
      // its box is an indicator.
      SetCtrlAttribute(list, use_ctrl(i), ATTR_CTRL_MODE, emulation && !about ? VAL_HOT : VAL_INDICATOR);
    } else {
      // mod_no takes the first found module that is active, and only while it still holds -1.
      if (mod_no == -1 && act_mod[i]) mod_no = static_cast<short>(i);
      SetCtrlAttribute(list, use_ctrl(i), ATTR_CTRL_MODE, about ? VAL_INDICATOR : VAL_HOT);
      get_kmv_module_type_txt(i);
      const char *type = module_type_txt[i];
      // A port of 0 or less means there is no COM port, so none is named.
      const bool port = info.port > 0;
      switch (info.init_status) {
        case 0:
          colour = act_mod[i] ? kGreen : kBlack;
          // A USB module has no COM port (0): none is named.
          if (!emulation && port)
            std::snprintf(line, sizeof line, "M%d -  %s  S/N %s, COM port %d", i + 1, type, info.serial_no,
                          info.port);
          else if (!emulation)
            std::snprintf(line, sizeof line, "M%d -  %s  S/N %s", i + 1, type, info.serial_no);
          else if (act_mod[i])
            std::snprintf(line, sizeof line, "M%d -  %s  No errors", i + 1, type);
          else
            std::snprintf(line, sizeof line, "M%d -  Not found", i + 1);
          ++listed;
          ++ok;
          break;
        // "Init not done" is counted neither as listed nor as ok, and its line keeps the black
        // colour.
        case -1:
          if (port)
            std::snprintf(line, sizeof line, "M%d -  %s  Init not done, S/N %s,  COM port %d", i + 1, type,
                          info.serial_no, info.port);
          else
            std::snprintf(line, sizeof line, "M%d -  %s  Init not done", i + 1, type);
          break;
        case -2:
          colour = kRed;
          if (port)
            std::snprintf(line, sizeof line, "M%d -  %s  Wrong EEPROM checksum,  COM port %d", i + 1, type,
                          info.port);
          else
            std::snprintf(line, sizeof line, "M%d -  %s  Wrong EEPROM checksum", i + 1, type);
          ++listed;
          break;
        case -4:
          colour = kRed;
          if (port)
            std::snprintf(line, sizeof line, "M%d -  %s  already in use, S/N %s,  COM port %d", i + 1, type,
                          info.serial_no, info.port);
          else
            std::snprintf(line, sizeof line, "M%d -  %s  already in use", i + 1, type);
          ++listed;
          break;
        // Any other init status also locks the box, so the operator cannot tick this module.
        default:
          colour = kRed;
          SetCtrlAttribute(list, use_ctrl(i), ATTR_CTRL_MODE, VAL_INDICATOR);
          if (port)
            std::snprintf(line, sizeof line, "M%d -  %s Unknown init. error, S/N %s, COM port %d", i + 1, type,
                          info.serial_no, info.port);
          else
            std::snprintf(line, sizeof line, "M%d -  %s Unknown init. error, S/N %s", i + 1, type, info.serial_no);
          ++listed;
          break;
      }
    }
    SetCtrlVal(list, status_ctrl(i), line);
    SetCtrlAttribute(list, status_ctrl(i), ATTR_TEXT_COLOR, colour);
  }
  no_of_ok_kmv = static_cast<short>(ok);
  // Green needs at least one active module and either every listed module ok or two modules
  // listed. With listed 2 and ok 1 the text is green. With listed 1 and ok 0 it is red.
  const int good = no_of_active_kmv > 0 && (listed == ok || listed == 2) ? kGreen : kRed;
  SetCtrlAttribute(panel, INFOU_MODE_TEXT, ATTR_TEXT_COLOR, good);
  SetCtrlAttribute(panel, INFOU_ACTIVE_TEXT, ATTR_TEXT_COLOR, good);
  char text[60];
  std::snprintf(text, sizeof text, "Number of active modules = %d", no_of_active_kmv);
  SetCtrlVal(panel, INFOU_ACTIVE_TEXT, text);
  std::string mode_text = emulation ? " Emulation Mode" : " Hardware Mode";
  dim(panel, INFOU_START, no_of_active_kmv == 0);
  // On the first start-up call, with nothing active and no hardware possible, slot 1 is ticked and
  // made active so that emulation can start.
  if (first && !about) {
    if (no_of_active_kmv == 0 && !hard_possible) {
      mode_text = " Entering Emulation Mode ";
      SetCtrlVal(list, use_ctrl(0), 1);
      act_mod[0] = 1;
      no_of_active_kmv = 1;
      dim(panel, INFOU_START, false);
    }
    SetCtrlAttribute(panel, INFOU_APPLY, ATTR_VISIBLE, 1);
  }
  if (about) SetCtrlAttribute(panel, INFOU_APPLY, ATTR_VISIBLE, 0);
  SetCtrlVal(panel, INFOU_INI, kmv_ini_file);
  SetCtrlVal(panel, INFOU_MODE_TEXT, mode_text);
  // Starts as 1, so a failed read does not move the focus.
  int dimmed = 1;
  GetCtrlAttribute(panel, INFOU_START, ATTR_DIMMED, &dimmed);
  if (!dimmed) SetActiveCtrl(panel, INFOU_START);
  // The start-up dialog passes the mode and the active set to the library at once. Only the Info
  // page goes on to be reshaped.
  if (!about) {
    KMVUSB_set_mode(mode, act_mod);
    return;
  }
  // Info page layout: the panel is shortened and the mode selector hidden. If Leave is still
  // visible, Start becomes the close control, the three buttons are hidden and Start is moved 130
  // to the left.
  SetPanelAttribute(panel, ATTR_HEIGHT, 340);
  SetCtrlAttribute(panel, INFOU_MODE, ATTR_VISIBLE, 0);
  int leave_visible = 0;
  GetCtrlAttribute(panel, INFOU_LEAVE, ATTR_VISIBLE, &leave_visible);
  if (leave_visible) {
    SetPanelAttribute(panel, ATTR_CLOSE_CTRL, INFOU_START);
    for (int c : {INFOU_LEAVE, INFOU_APPLY, INFOU_START}) SetCtrlAttribute(panel, c, ATTR_VISIBLE, 0);
    int left = 0;
    GetCtrlAttribute(panel, INFOU_START, ATTR_LEFT, &left);
    SetCtrlAttribute(panel, INFOU_START, ATTR_LEFT, left - 130);
  }
}

// Returns 1 on a load or display failure, on Leave, or when nobody answers. Returns 3 after a mode
// change that no later Start or Apply replaced, and otherwise the last KMVUSB_set_mode result. A
// non-interactive call prepares the panel and returns 0.
int kmvusb_info(int about, int interactive) {
  if (!is_loaded(dialog, PANEL_INFOU)) {
    dialog = LoadPanel(0, KMV_MEAS_UIR, PANEL_INFOU);
    // The list is loaded inside the dialog. It gets -1 when the dialog failed, so the single check
    // below catches both failures.
    dialog_list = dialog > 0 ? LoadPanel(dialog, KMV_MEAS_UIR, PANEL_MODLIST) : -1;
    if (dialog <= 0 || dialog_list <= 0) {
      if (dialog > 0) DiscardPanel(dialog);
      dialog = dialog_list = 0;
      // The first panel loaded: a missing or odd resource file shows here, named with what it is.
      const std::string &why = platform::ui::last_error_detail();
      error("LOAD_PANEL", why.empty() ? "INFOU" : ("INFOU (" + why + ")").c_str());
      return 1;
    }
    SetCtrlVal(dialog, INFOU_VERSION, kVersion);
  }
  const short mode = KMVUSB_get_mode();
  // Hardware is possible only when the library reports mode 0 and at least one module was counted.
  hard_possible = mode == 0 && total_no_of_kmv != 0;
  init_kmvusb_info(dialog, 1, about, mode);
  dim(dialog, INFOU_APPLY, true);
  // The preselected mode is sim_switch if set, then the library's emulation mode, then 0 when
  // hardware is possible, else 200.
  int selection = sim_switch != 0 ? sim_switch : mode != 0 ? mode : hard_possible ? 0 : 200;
  SetCtrlVal(dialog, INFOU_MODE, selection);
  int leave_visible = 1;
  GetCtrlAttribute(dialog, INFOU_LEAVE, ATTR_VISIBLE, &leave_visible);
  // If the Info page hid Leave, it is shown again, made the close control, and Start is moved 80
  // to the right.
  if (!leave_visible) {
    SetCtrlAttribute(dialog, INFOU_LEAVE, ATTR_VISIBLE, 1);
    SetPanelAttribute(dialog, ATTR_CLOSE_CTRL, INFOU_LEAVE);
    int left = 0;
    GetCtrlAttribute(dialog, INFOU_START, ATTR_LEFT, &left);
    SetCtrlAttribute(dialog, INFOU_START, ATTR_LEFT, left + 80);
  }
  const auto boxes_hot = [] {
    for (int i = 0; i < KMV_SLOTS; ++i) SetCtrlAttribute(dialog_list, use_ctrl(i), ATTR_CTRL_MODE, VAL_HOT);
  };
  // Any non-zero selection makes every use box tickable, including the boxes of missing slots.
  if (selection != 0) boxes_hot();
  if (!interactive) return 0;

  DisplayPanel(dialog_list);
  if (DisplayPanel(dialog) < 0) {
    DiscardPanel(dialog);
    dialog = dialog_list = 0;
    error("DISP_PANEL", "INFOU");
    return 1;
  }
  // Cleared after each Start or Apply, so a module whose init failed must be ticked again to be
  // kept.
  std::array<bool, KMV_SLOTS> keep_failed{};  // ticked by the operator although its init failed
  bool asked_default = false;
  int result = 0;
  for (bool finished = false; !finished;) {
    int panel = 0, control = 0;
    // A negative return means no event can come. The first time, Start is taken as the answer. A
    // second time, or after a quit signal, the dialog ends as Quit with result 1.
    if (GetUserEvent(1, &panel, &control) < 0) {
      // Nobody will answer: start with what is preselected, once.
      if (asked_default || platform::ui::quit_signal() != 0) {
        tell_unanswered("Quit");
        result = 1;
        break;
      }
      tell_unanswered("Start");
      asked_default = true;
      panel = dialog;
      control = INFOU_START;
    }
    if (panel == dialog && control == INFOU_LEAVE) {
      result = 1;
      finished = true;
    } else if (panel == dialog && control == INFOU_MODE) {
      int value = 0;
      GetCtrlVal(dialog, INFOU_MODE, &value);
      // Hardware mode cannot be chosen while it is not possible, so the selector is set back.
      if (!hard_possible && value == 0) {
        SetCtrlVal(dialog, INFOU_MODE, selection);
      } else if (value != selection) {
        selection = value;
        // The new mode is kept in sim_switch, and result stays 3 until a Start or Apply sets it.
        sim_switch = static_cast<unsigned char>(value);
        result = 3;
        if (value != 0) boxes_hot();
        const bool none = boxes_ticked(dialog_list) == 0;
        dim(dialog, INFOU_START, none);
        dim(dialog, INFOU_APPLY, none);
      }
    } else if (panel == dialog && (control == INFOU_START || control == INFOU_APPLY)) {
      if (about) break;
      int count = 0;
      for (int i = 0; i < KMV_SLOTS; ++i) {
        int v = 0;
        GetCtrlVal(dialog_list, use_ctrl(i), &v);
        // The first two ticked boxes in slot order win, and later ticks are cleared. With slots 0,
        // 2 and 3 ticked, 0 and 2 become active and 3 is unticked.
        if (v && count < 2) {
          act_mod[i] = 1;
          ++count;
        } else {
          if (v) SetCtrlVal(dialog_list, use_ctrl(i), 0);
          act_mod[i] = 0;
        }
      }
      no_of_active_kmv = static_cast<short>(count);
      bool complete = true;
      if (count == 0) {
        error("KMV_NO_ACT_MOD");
        complete = false;
      } else {
        const int r = KMVUSB_set_mode(static_cast<int16_t>(selection), act_mod);
        result = r;
        for (int i = 0; i < KMV_SLOTS; ++i) {
          if (!act_mod[i]) continue;
          KMVUSB_get_module_info(static_cast<int16_t>(i), &usbmod_info[i]);
          const KMVUSBModuleInfo &info = usbmod_info[i];
          // A module that is not connected, or whose init failed without the operator ticking it
          // again, is dropped, and the selection then counts as incomplete.
          if (!info.connected || (info.init_status != 0 && !keep_failed[i])) {
            SetCtrlVal(dialog_list, use_ctrl(i), 0);
            act_mod[i] = 0;
            --no_of_active_kmv;
            complete = false;
          }
        }
        if (r >= 0) init_usbsystem(nullptr);
        selection = KMVUSB_get_mode();
        SetCtrlVal(dialog, INFOU_MODE, selection);
        keep_failed.fill(false);
        // Only Start with a complete selection closes the dialog. Apply, or a Start that dropped
        // modules, keeps it open.
        if (control == INFOU_START && complete) finished = true;
      }
      const short now = KMVUSB_get_mode();
      init_kmvusb_info(dialog, 0, about, now);
      dim(dialog, INFOU_APPLY, true);
      // For an incomplete selection, Start is allowed only in hardware mode and only when the
      // active count equals every module found or reaches two.
      const bool startable =
          complete ? no_of_active_kmv > 0
                   : now == 0 && (no_of_active_kmv == total_no_of_kmv || no_of_active_kmv == 2);
      dim(dialog, INFOU_START, !startable);
    } else if (panel == dialog_list && control >= use_ctrl(0) && control <= use_ctrl(KMV_SLOTS - 1)) {
      const int i = control - use_ctrl(0);
      int v = 0;
      GetCtrlVal(dialog_list, control, &v);
      // A third tick is undone at once.
      if (v && boxes_ticked(dialog_list) > 2) {
        SetCtrlVal(dialog_list, control, 0);
        v = 0;
      }
      // Unticking leaves the flag alone. act_mod then being 0 keeps the module out of the check at
      // Apply.
      if (v) keep_failed[i] = usbmod_info[i].connected && usbmod_info[i].init_status != 0;
      act_mod[i] = static_cast<short>(v != 0);
      no_of_active_kmv = static_cast<short>(boxes_ticked(dialog_list));
      const bool none = no_of_active_kmv == 0;
      dim(dialog, INFOU_START, none);
      dim(dialog, INFOU_APPLY, none);
    }
  }
  // The panel is hidden, not discarded, so the next call reuses it without loading again.
  HidePanel(dialog);
  return result;
}
