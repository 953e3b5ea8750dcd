// The EEPROM page: each shown module's identification and gain limits; the
// identification is rewritten only in production mode behind the access code.
#include <cstring>

#include "app/kmv_meas.h"
#include "app/kmv_syst.h"
#include "app/kmv_syst_panels.h"
#include "app/kmv_syst_settings.h"
#include "app/kmvusb_main.h"
#include "platform/ui/ui.h"
#include "support/Qv_err.h"
#include "support/Util_fun_titles.h"

// Holds one identification record per module slot, indexed by module number. init_adjustusb_panel
// fills an entry and TRQ_AdjustCallback edits the entry of its column's module before writing it
// back.
KMVUSBEepromData usb_eep[4] = {};

namespace {

// The code field's value must equal this before the identification is written. The same value is
// passed on to KMVUSB_write_eeprom_data.
constexpr int kAccessCode = 8365;
// Holds the last value read from the code field. Each time the page is set up it goes back to 0.
int typed_code = 0;

// Row k holds gain limit k of every module, indexed by module number. KMVUSB_get_gain_HV_limit
// writes into it, and the page shows from it.
short *const limit_arrays[4] = {gain_C1U_limit, gain_C2U_limit, gain_C3U_limit, gain_C4U_limit};

// Column B's controls are column A's identifiers shifted by EEP_COLUMN_B. So EEP_READ_A +
// offset_of(1) is column B's read button, and one set of A names serves both columns.
int offset_of(int column) { return column == 0 ? 0 : EEP_COLUMN_B; }

// Whatever the text held, it ends at index 15, so at most 15 characters are shown and the buffer
// must hold at least 16.
void cut15(char *text) { text[15] = '\0'; }

void report(int code) { error(kmvdll_error_id(code), 0); }

// Shows the done popup for about a second. If the popup loaded but cannot be installed, it is
// discarded and the focus is left where it is. If it did not load at all, the wait and the return
// of the focus still happen.
void confirm_done(int page) {
  const int popup = LoadPanel(page, KMV_MEAS_UIR, PANEL_EEP_DONE);
  if (popup > 0 && InstallPopup(popup) < 0) {
    DiscardPanel(popup);
    return;
  }
  QVDelay(1.0);
  if (popup > 0) {
    RemovePopup(0);
    DiscardPanel(popup);
  }
  ProcessSystemEvents();
  SetActivePanel(page);
}

// strncpy leaves dst unterminated when src has 15 or more characters, so the terminator is set by
// hand.
void copy15(char *dst, const char *src) {
  std::strncpy(dst, src, 15);
  dst[15] = '\0';
}

}  // namespace

void init_adjustusb_panel(int module, int read_eeprom, KMVUSBEepromData *data) {
  if (module < 0 || module >= KMV_SLOTS || data == nullptr) return;
  // The module st_trq is shown in column A and any other module in column B.
  const int o = offset_of(module == st_trq ? 0 : 1);
  const int p = trq_adjust_panel;
  if (read_eeprom) {
    // On a failed read the three texts are emptied, so the page shows blank fields rather than
    // stale ones.
    if (const int r = KMVUSB_get_eeprom_data(static_cast<int16_t>(module), data); r < 0) {
      report(r);
      data->module_name[0] = data->serial_no[0] = data->date[0] = '\0';
    }
  }
  // The texts are cut even after a good read, since the page fields and copy15 keep at most 15
  // characters.
  cut15(data->module_name);
  cut15(data->serial_no);
  cut15(data->date);
  // The code field is hidden and both buttons are enabled first. Outside production mode the write
  // button is dimmed again just below.
  SetCtrlAttribute(p, EEP_CODE_A + o, ATTR_VISIBLE, 0);
  SetCtrlAttribute(p, EEP_READ_A + o, ATTR_DIMMED, 0);
  SetCtrlAttribute(p, EEP_WRITE_A + o, ATTR_DIMMED, 0);
  SetCtrlVal(p, EEP_NAME_A + o, data->module_name);
  SetCtrlVal(p, EEP_SERIAL_A + o, data->serial_no);
  SetCtrlVal(p, EEP_DATE_A + o, data->date);
  typed_code = 0;
  SetCtrlVal(p, EEP_CODE_A + o, 0);
  // Outside production mode the identification is shown but cannot be typed into or written.
  if (!qv_production) {
    for (int c : {EEP_NAME_A, EEP_SERIAL_A, EEP_DATE_A}) SetCtrlAttribute(p, c + o, ATTR_CTRL_MODE, VAL_INDICATOR);
    SetCtrlAttribute(p, EEP_WRITE_A + o, ATTR_DIMMED, 1);
  }
  // The four return codes are ORed, so combined is negative if any read failed, and a single
  // report covers all four.
  int combined = 0;
  for (int k = 0; k < 4; ++k) {
    combined |= KMVUSB_get_gain_HV_limit(static_cast<int16_t>(module), static_cast<int16_t>(k),
                                         &limit_arrays[k][module]);
    SetCtrlVal(p, EEP_LIMIT_A1 + k + o, limit_arrays[k][module]);
  }
  if (combined < 0) report(combined);
  // The focus starts on the read button, not on the write button that opens the code field.
  SetActiveCtrl(p, EEP_READ_A + o);
}

int TRQ_AdjustCallback(int panel, int control, int event, void *, int event_data1, int) {
  // Any control at or past column B's title belongs to column B. c is its column-A identifier, so
  // one switch handles both columns.
  const int column = control >= EEP_TITLE_A + EEP_COLUMN_B ? 1 : 0;
  const int c = control - offset_of(column);
  const short m = module_of(column);
  // Leaving the code field hides it, so the field does not stay open after the focus moves away.
  if (event == EVENT_LOST_FOCUS) {
    if (c == EEP_CODE_A) SetCtrlAttribute(panel, control, ATTR_VISIBLE, 0);
    return 0;
  }
  // Escape in the access-code field cancels the write: what was typed is
  // dropped (the program moving the focus drops it), the field hides and the
  // focus is back on the write button.
  if (event == EVENT_KEYPRESS && c == EEP_CODE_A && (event_data1 & 0xFFFF) == VAL_ESC_VKEY) {
    SetActiveCtrl(panel, EEP_WRITE_A + offset_of(column));
    SetCtrlAttribute(panel, control, ATTR_VISIBLE, 0);
    SetCtrlVal(panel, control, 0);
    return 1;
  }
  // Only commits act, and only for a module number that indexes usb_eep.
  if (event != EVENT_COMMIT || m < 0 || m >= KMV_SLOTS) return 0;
  KMVUSBEepromData &eep = usb_eep[m];
  char text[64] = "";
  switch (c) {
    case EEP_NAME_A:
    case EEP_SERIAL_A:
    case EEP_DATE_A: {
      // The typed text may be up to 63 characters, but only the first 15 reach the record.
      GetCtrlVal(panel, control, text);
      SetCtrlVal(panel, control, text);
      char *field = c == EEP_NAME_A ? eep.module_name : c == EEP_SERIAL_A ? eep.serial_no : eep.date;
      copy15(field, text);
      break;
    }
    case EEP_READ_A: {
      // First the adjust parameters are reloaded into this module's part of kmvusb_eep_buffer,
      // which is KMVUSB_EEP_SIZE bytes per module. Then the identification is read again. The page
      // is redrawn and confirmed only when that second read succeeds.
      load_kmvusb_adjust_para_from_eeprom(m, reinterpret_cast<char *>(kmvusb_eep_buffer) + KMVUSB_EEP_SIZE * m, 1);
      if (const int r = KMVUSB_get_eeprom_data(m, &eep); r < 0) {
        report(r);
      } else {
        init_adjustusb_panel(m, 0, &eep);
        confirm_done(panel);
      }
      break;
    }
    case EEP_WRITE_A:
      // The write button only opens the code field. The write itself happens when a code is
      // committed there.
      SetCtrlAttribute(panel, EEP_CODE_A + offset_of(column), ATTR_VISIBLE, 1);
      SetActiveCtrl(panel, EEP_CODE_A + offset_of(column));
      break;
    case EEP_CODE_A:
      // A wrong code only shows the refusal. The record is written only after a match, and the
      // page is then redrawn from the record that was written.
      GetCtrlVal(panel, control, &typed_code);
      if (typed_code != kAccessCode) {
        MessagePopup("", "Invalid password - Access denied");
      } else if (const int r = KMVUSB_write_eeprom_data(m, kAccessCode, &eep); r < 0) {
        report(r);
      } else {
        init_adjustusb_panel(m, 0, &eep);
        confirm_done(panel);
        ProcessSystemEvents();
        SetActivePanel(panel);
      }
      break;
    default:
      // The four limit fields follow EEP_LIMIT_A1, and k is the limit's index.
      if (c >= EEP_LIMIT_A1 && c < EEP_LIMIT_A1 + 4) {
        const int k = c - EEP_LIMIT_A1;
        short limit = 0;
        GetCtrlVal(panel, control, &limit);
        // When the device refuses the limit, nothing below runs and the stored limit is not read
        // again.
        if (const int r = KMVUSB_set_gain_HV_limit(m, static_cast<int16_t>(k), &limit); r < 0) {
          report(r);
          break;
        }
        KMVUSB_get_gain_HV_limit(m, static_cast<int16_t>(k), &limit_arrays[k][m]);
        // The gain parameter tied to limit k is 7 * k + 4, so limits 0 to 3 map to parameters 4,
        // 11, 18 and 25. It is read and set again, and the control page's gain field shows the
        // value that results.
        const int gain_id = 7 * k + 4;
        float gain = 0;
        KMVUSB_get_parameter(m, static_cast<int16_t>(gain_id), &gain);
        set_usbmodule_parameter(m, gain_id, float_value(gain));
        // Column B's gain field is used only when m is nd_trq and differs from st_trq.
        SetCtrlVal(trq_ctrl_panel, ghv_ctrls[m == nd_trq && m != st_trq ? 1 : 0][k], read_float_parameter(m, gain_id));
      }
      break;
  }
  return 0;
}

// The page's panel callback ignores every event.
int Trqeep_Callback(int, int, void *, int, int) { return 0; }
