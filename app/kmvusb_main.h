#pragma once
// The operator program's start-up and shut-down, its main window and the
// callbacks of the window that are not module-column parameters.
#include <span>
#include <string>

#include "modules/kmv_fun.h"
#include "platform/ui/ui.h"
#include "support/File.h"
#include "support/Util_fun_geometry.h"

// ---- start-up ---------------------------------------------------------------------
extern int qv_app_type;        // the program's application number (18)
extern int qv_production;      // -qv: the EEPROM page may rewrite the identification
extern int server;             // a DDE server is wanted
extern int server_active;      // the DDE server is registered
extern int client_active;      // a DDE client is connected (never set here)
extern short silent_start;     // -silent: no start-up message boxes
extern int trq_expanded;       // 1 while the module columns are shown expanded
extern char pdata_dir[FILE_PATH_SIZE];      // the data directory, ending in '/'
extern char kmv_ini_file[FILE_PATH_SIZE];   // the module library's ini file
extern char auto_set_file[FILE_PATH_SIZE];  // applied at start; written on quit
extern short in_use[4];
extern char module_type_txt[4][20];  // display name of each module slot
extern int hard_possible;            // hardware mode and at least one module found
extern short no_of_ok_kmv;
extern int info_switch;  // -info: no interactive start-up dialog
extern int reg_switch;   // -reg: the registration rewrites every entry

// The start values of the run's globals (before the command line is read).
void set_start_values(void);

// Results of reading the command line: 0, or -1 after a message on standard
// error when a file name does not fit its buffer.
int read_switches(int argc, char *argv[]);

// The whole run: start-up, the main window until quit, shut-down. 0 after a
// normal quit, -1 when start-up failed or the operator left the start-up dialog.
int trq_main(int argc, char *argv[]);
void shutdown(void);
// The display the window was on is gone: the run quits as on a quit signal,
// without its windows, ends as trq_main would and leaves the process with
// kExitDisplayLost.
[[noreturn]] void end_on_lost_display(void);
constexpr int kExitDisplayLost = 3;
// SIGINT, SIGTERM and SIGHUP run the quit path (quit_on_request); SIGXFSZ is
// ignored, so a save over a file-size limit fails as a write.
void install_quit_signals(void);
// A step of the quit and the shut-down ("quit", "saved", "run-end",
// "shut-down", "exit"). Nothing happens there in the program (signal_point.cpp);
// a test build of it links a version that raises its quit signals there.
void signal_point(const char *name);
// auto_set_file and the error-output file in pdata_dir.
void set_data_dir_files(void);
// Whether cause (a settings write's, as registry::write_failure gives it) was
// told at start: the quit does not tell it again.
bool settings_failure_was_told(const std::string &cause);
// Why the run has no data folder, as told at start ("" while it has one).
std::string no_data_folder_cause(void);
// The data folder in force was moved or removed during the run: its name is
// opened again through the same checked walk, which makes the folder where
// it is missing. What the walk found tells the operator what was done.
struct FolderAgain {
  enum How {
    made,        // a folder was made under the name
    found_back,  // the folder in force is back under its name
    other,       // another folder of the operator's is under the name now
    refused,     // the data files cannot go there: why
  } how;
  std::string why;
};
FolderAgain data_folder_again(void);
// Tells the operator sentence once per run through the error reporting: a
// box (none during a -silent start), the error-output file, standard error
// where neither can be had.
void tell_operator(const std::string &sentence);
int kmvusb_info(int about, int interactive);
void init_kmvusb_info(int panel, int first, int about, short mode);
void get_kmv_module_type_txt(int module);
// The start-up dialog's panel (0 before it was loaded); the window makes it its "Info" page.
int kmvusb_info_dialog(void);

// ---- main window --------------------------------------------------------------------
extern int done;            // 1 once the quit was confirmed
extern char *status_text;   // 512 bytes while the window runs
extern PanelAttrEntry pnldata[1];
extern int trq_expanded_height;  // height of the window with the columns expanded
extern KMVUSBEepromData usb_eep[4];

// 0 after the window ran until quit, -1 when it could not be built.
int manage_meas_panel(void);
void init_option_panel(int first);
void set_startup_output_boxes(void);
void dim_output_controls(int column, int output, int enabled);
void keep_output_masks(void);
// 0, or the registry's result of the failed write.
int save_panel_geometry(void);
// The quit path without asking whether (a quit signal): saves as the quit
// popup's box says by default and ends the event loop; with the quit popup
// open, that popup ends as its box says.
void quit_on_request(void);
// The same without a view to answer, for a lost display: a quit popup open
// ends as its box says; nothing where the quit already saves.
void quit_without_view(void);
void init_adjustusb_panel(int module, int read_eeprom, KMVUSBEepromData *data);

int LoadTrqCallback(int panel, int control, int event, void *callback_data, int event_data1, int event_data2);
int SaveTrqCallback(int panel, int control, int event, void *callback_data, int event_data1, int event_data2);
int PanelCallback(int panel, int event, void *callback_data, int event_data1, int event_data2);
int TrqCtrlCallback(int panel, int control, int event, void *callback_data, int event_data1, int event_data2);
int TrqConf_Callback(int panel, int event, void *callback_data, int event_data1, int event_data2);
int ScaleCallback(int menubar, int item, void *callback_data, int panel);
int EnOutCallback(int menubar, int item, void *callback_data, int panel);
int FloatCallback(int menubar, int item, void *callback_data, int panel);
int ExitCallbackUsb(int panel, int control, int event, void *callback_data, int event_data1, int event_data2);
int OptCtrlCallback(int panel, int control, int event, void *callback_data, int event_data1, int event_data2);
int Trqopt_Callback(int panel, int event, void *callback_data, int event_data1, int event_data2);
int TRQ_AdjustCallback(int panel, int control, int event, void *callback_data, int event_data1, int event_data2);
int Trqeep_Callback(int panel, int event, void *callback_data, int event_data1, int event_data2);

// Every callback the resource names, by name: these and the module columns'.
std::span<const platform::ui::CallbackBinding> trq_callbacks();
