// The operator program's run: paths, command-line switches, registration,
// the module system, the start-up dialog, the automatic setup file, the main
// window until quit, and shut-down.
#include "app/kmvusb_main.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/kmv_io_files.h"
#include "app/kmv_io_globals.h"
#include "app/kmv_syst.h"
#include "app/kmv_syst_settings.h"
#include "app/qv_dde.h"
#include "platform/ui/ui.h"
#include "platform/win/data_folder.h"
#include "platform/win/notice.h"
#include "platform/win/progdir.h"
#include "platform/win/registry.h"
#include "platform/win/strings.h"
#include "support/Qv_err.h"
#include "support/Util_fun_numeric.h"
#include "support/Util_fun_paths.h"
#include "support/Util_fun_registry.h"

int qv_app_type = QV_APP_TRQ;
int qv_production = 0;
int server = 1;
int server_active = 0;
int client_active = 0;
short silent_start = 0;
int trq_expanded = 1;
char pdata_dir[FILE_PATH_SIZE] = "";
char kmv_ini_file[FILE_PATH_SIZE] = "";
char auto_set_file[FILE_PATH_SIZE] = "";
short in_use[4] = {};
char module_type_txt[4][20] = {};
int hard_possible = 0;
short no_of_ok_kmv = 0;
int info_switch = 0;
int reg_switch = 0;

namespace {

char error_dat_path[FILE_PATH_SIZE] = "";
char error_out_path[FILE_PATH_SIZE] = "";

// ---- the platform's notices ------------------------------------------------------------

// Notices said before the error reporting has its files (the registration
// runs before the data folder is chosen) wait here until it has them.
std::vector<std::string> kept_notices;
bool reporting_ready = false;
std::string no_data_folder_why;
// Why the settings could not be written at start, as told then: a cause is
// told once a run, and the quit's save of the settings meets it again.
std::string settings_failure_told;

void report(const std::string &sentence) {
  // -silent keeps boxes away until the main window is up; the file still
  // gets it, and standard error where nobody would see a box anyway.
  const int to_screen = errmsg_to_screen;
  if (silent_start && trq_panel <= 0) errmsg_to_screen = 0;
  const bool to_file = errmsg_to_file != 0 && error_out != nullptr && error_out[0] != '\0';
  if (errmsg_to_screen == 0 && (!to_file || platform::ui::unattended())) {
    std::fprintf(stderr, "%s\n", sentence.c_str());
    std::fflush(stderr);
  }
  const int to_file_before = errmsg_to_file;
  errmsg_to_file = to_file ? 1 : 0;
  if (errmsg_to_screen != 0 || to_file) error("NOTICE", sentence.c_str());
  errmsg_to_screen = to_screen;
  errmsg_to_file = to_file_before;
}

void notice_sink(const std::string &sentence) {
  if (reporting_ready) report(sentence);
  else kept_notices.push_back(sentence);
}

// The error reporting has its files: what was kept is told now, in order.
void start_reporting() {
  reporting_ready = true;
  std::vector<std::string> kept;
  kept.swap(kept_notices);
  for (const std::string &s : kept) report(s);
}

void end_reporting() {
  platform::set_notice_sink(nullptr);
  reporting_ready = false;
  kept_notices.clear();
  no_data_folder_why.clear();
  settings_failure_told.clear();
}

bool join(char *out, const char *a, const char *b) {
  return std::snprintf(out, FILE_PATH_SIZE, "%s%s", a, b) < static_cast<int>(FILE_PATH_SIZE);
}

bool number_after(const char *text, int *value) {
  char *end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text) return false;
  *value = static_cast<int>(std::clamp(v, -100000L, 100000L));
  return true;
}

bool word_is(const char *text, const char *word) { return StrICmp(text, word) == 0; }

// "-f<name>": the module library's ini file.
int ini_switch(const char *name) {
  if (name[0] == '\0') return 0;
  char path[FILE_PATH_SIZE];
  const int flags = fnsplit(name, nullptr, nullptr, nullptr, nullptr);
  const bool fits = (flags & (FNSPLIT_DRIVE | FNSPLIT_DIRECTORY)) ? platform::copy_bounded(path, sizeof path, name)
                                                                 : join(path, data_dir, name);
  if (!fits || (!(flags & FNSPLIT_EXTENSION) && !join(path, std::string(path).c_str(), ".ini"))) {
    std::fprintf(stderr, "-f: the ini-file name is too long (at most %d characters): %s\n", FILE_PATH_SIZE - 1, name);
    return -1;
  }
  platform::copy_bounded(kmv_ini_file, sizeof kmv_ini_file, path);
  return 0;
}

// "-l<file>": the setup file applied at start.
int load_switch(const char *name) {
  char path[FILE_PATH_SIZE];
  char ext[FNSPLIT_EXT_SIZE];
  bool fits = platform::copy_bounded(path, sizeof path, name);
  if (fits && !(fnsplit(path, nullptr, nullptr, nullptr, ext) & FNSPLIT_EXTENSION))
    fits = join(path, std::string(path).c_str(), ".set");
  if (!fits) {
    std::fprintf(stderr, "-l: the setup-file name is too long (at most %d characters): %s\n", FILE_PATH_SIZE - 1,
                 name);
    return -1;
  }
  fnsplit(path, nullptr, nullptr, nullptr, ext);
  if (StrICmp(ext, ".set") != 0) return 0;
  platform::copy_bounded(client_fname, sizeof client_fname, path);
  platform::copy_bounded(auto_set_file, sizeof auto_set_file, path);
  SplitPath(path, nullptr, nullptr, setup_name);
  return 0;
}

}  // namespace

int read_switches(int argc, char *argv[]) {
  int result = 0;
  for (int a = 1; a < argc; ++a) {
    const char *arg = argv[a];
    if (arg == nullptr || arg[0] != '-' || arg[1] == '\0') continue;
    const char *value = arg + 2;
    int n = 0;
    switch (std::tolower(static_cast<unsigned char>(arg[1]))) {
      case 'f':
        if (std::isdigit(static_cast<unsigned char>(value[0]))) {
          number_after(value, &n);
          first_mod_no = lim(n, 0, 4);
        } else if (ini_switch(value) != 0) {
          result = -1;
        }
        break;
      case 'i':
        if (word_is(value, "nfo")) {
          info_switch = 1;
          break;
        }
        [[fallthrough]];  // anything else after "-i" counts as -m
      case 'm':
        if (number_after(value, &n)) sim_mod_no = n;
        sim_mod_no = lim(sim_mod_no, 1, 2);
        break;
      case 'l':
        if (load_switch(value) != 0) result = -1;
        break;
      case 'r':
        if (word_is(value, "eg")) reg_switch = 1;
        break;
      case 's':
        if (word_is(value, "ilent"))
          silent_start = 1;
        else if (number_after(value, &n))
          sim_switch = 200;
        break;
      case 'q':
        if (value[0] == 'v') qv_production = 1;
        break;
      default:
        break;
    }
  }
  return result;
}

void get_kmv_module_type_txt(int module) {
  if (module < 0 || module >= KMV_SLOTS) return;
  const KMVUSBModuleInfo &info = usbmod_info[module];
  platform::copy_bounded(module_type_txt[module], sizeof module_type_txt[module],
                         info.type == KMV_TYPE_USB ? "KMV-USB" : "unknown");
  if (info.type != KMV_TYPE_USB || (info.init_status != -1 && info.init_status != 0)) return;
  KMVUSBEepromData eep{};
  if (KMVUSB_get_eeprom_data(static_cast<int16_t>(module), &eep) >= 0) {
    char name[16];
    std::memcpy(name, eep.module_name, 15);
    name[15] = '\0';
    platform::copy_bounded(module_type_txt[module], sizeof module_type_txt[module], name);
  }
}

void shutdown(void) {
  if (server_active) {
    DeactivateServer(module_type_text);
    server_active = 0;
  }
  client_active = 0;
  kmvusb_cleanup();
}

void set_start_values(void) {
  qv_app_type = QV_APP_TRQ;
  qv_production = 0;
  server = 1;
  server_active = client_active = 0;
  silent_start = 0;
  errmsg_to_file = errmsg_to_screen = 1;
  trq_expanded = 1;
  info_switch = reg_switch = 0;
  sim_switch = 0;
  sim_mod_no = -1;
  first_mod_no = 0;
  cmd_load_file = 0;
  for (int i = 0; i < KMV_SLOTS; ++i) {
    ovld_alarm[i] = cool_alarm[i] = out_enabled[i] = cooling_on[i] = connection_lost[i] = 0;
    in_use[i] = 0;
    module_type_txt[i][0] = '\0';
  }
  auto_set_file[0] = client_fname[0] = setup_name[0] = '\0';
  error_dat = error_dat_path;
  error_out = error_out_path;
}

namespace {

// A module found but left out of the run because its EEPROM does not hold a
// valid adjust block: the operator hears which one (after -silent only the
// error output).
void report_left_out(int slot) {
  constexpr int16_t kEepromBad = -2;  // the slot's init status
  KMVUSB_get_module_info(static_cast<int16_t>(slot), &usbmod_info[slot]);
  const KMVUSBModuleInfo &info = usbmod_info[slot];
  if (act_mod[slot] || info.type == KMV_TYPE_NONE || info.init_status != kEepromBad) return;
  const int to_screen = errmsg_to_screen;
  if (silent_start) errmsg_to_screen = 0;
  char serial[sizeof info.serial_no + 8] = "";  // a damaged block may hide the serial number
  if (info.serial_no[0] != '\0') std::snprintf(serial, sizeof serial, " (S/N %.*s)", 11, info.serial_no);
  error("KMV_MOD_EEP_CHKSUM", slot + 1, serial);
  errmsg_to_screen = to_screen;
}

std::string with_slash(std::string dir) {
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

// The longest name a data file takes in its folder: a save's temporary of the
// automatic setup file. A folder whose names would not fit the program's
// buffers is never used with cut ones.
constexpr std::size_t kLongestDataName = sizeof ".trq_auto.set.trq-XXXXXX" - 1;

// Why dir cannot be the data folder ("" when it can), checked as it is opened
// (and made, with create, in the same walk).
std::string take_data_folder(const std::string &dir, bool create) {
  if (with_slash(dir).size() + kLongestDataName >= static_cast<std::size_t>(FILE_PATH_SIZE))
    return "Data folder " + dir + " is too long for the names of its files (at most " +
           std::to_string(FILE_PATH_SIZE - 1 - kLongestDataName) + " characters)";
  return platform::data_folder::open(dir, create);
}

// The causes of folders refused, as one sentence: each once, in the order
// the folders were tried ("Data folder A is ..., and data folder B is ...").
std::string causes_of(const std::vector<std::string> &whys) {
  std::vector<std::string> causes;
  for (const std::string &why : whys)
    if (std::find(causes.begin(), causes.end(), why) == causes.end()) causes.push_back(why);
  std::string said;
  for (std::size_t i = 0; i < causes.size(); ++i) {
    std::string cause = causes[i];
    if (i > 0) {
      constexpr std::string_view kHead = "Data folder ";
      if (cause.compare(0, kHead.size(), kHead) == 0) cause[0] = 'd';  // inside the sentence
      said += i + 1 == causes.size() ? ", and " : ", ";
    }
    said += cause;
  }
  return said;
}

// Where the data files go: the settings' DataDir, else the default data
// folder, else the program's own, each taken only when it is this user's
// alone, can be written and fits the buffers. Each one left is said on
// standard error with where the data goes instead. pdata_dir gets the folder
// (ending in '/'), or stays empty when none can hold the data files; then
// the quit names every folder refused, the one the operator can mend among
// them.
void choose_data_folder(const std::string &registered, const std::string &program) {
  struct Refused {
    std::string dir, why;
  };
  std::vector<Refused> refused;
  std::string chosen;
  const auto tried = [&](const std::string &dir) {
    for (const Refused &r : refused)
      if (with_slash(r.dir) == with_slash(dir)) return true;
    return false;
  };
  const auto take = [&](const std::string &dir, bool create = false) {
    if (tried(dir)) return;
    if (std::string why = take_data_folder(dir, create); !why.empty()) refused.push_back({dir, why});
    else chosen = dir;
  };
  if (!registered.empty() && registered[0] != '/') {
    // Never a folder below whichever one is current.
    refused.push_back({registered, "DataDir " + registered + " of the settings is not a full path"});
  } else if (!registered.empty()) {
    // A data directory removed since it was registered is made again, so the
    // automatic setup file and the error reports have their place.
    take(registered, true);
  }
  // The default folder says itself why it cannot be used, and why the
  // program's folder cannot either where that is so.
  bool program_told = false;
  if (chosen.empty()) {
    std::string why;
    if (const std::string own = platform::user_data_dir("trq", program, &why); !own.empty()) {
      take(own, true);
    } else {
      if (const std::string name = platform::user_data_dir_name("trq"); name.empty() || !tried(name))
        refused.push_back({name, why});
      program_told = !platform::data_folder::check(program).empty();
    }
  }
  if (chosen.empty() && !program.empty()) take(program);
  const std::string where = chosen.empty() ? "data files cannot be kept." : "data files go to " + with_slash(chosen);
  // A cause the default folder's refusal already told (the DataDir is often
  // that folder) is not told twice.
  const auto told = [](const std::string &why) {
    for (const std::string &said : kept_notices)
      if (said.rfind(why + ":", 0) == 0 || said.rfind(why + ",", 0) == 0) return true;
    return false;
  };
  for (const Refused &r : refused)
    if (!(program_told && with_slash(r.dir) == with_slash(program)) && !told(r.why))
      platform::notice(r.why + ": " + where);
  if (chosen.empty()) {
    platform::data_folder::close();
    std::vector<std::string> whys;
    for (const Refused &r : refused) whys.push_back(r.why);
    no_data_folder_why = causes_of(whys);
    if (no_data_folder_why.empty()) no_data_folder_why = "no folder can hold the data files";
  }
  platform::copy_bounded(pdata_dir, sizeof pdata_dir, chosen.empty() ? "" : with_slash(chosen).c_str());
}

// The run up to the main window; 0 when the window may start.
int start_up(int argc, char *argv[]) {
  char work[FILE_PATH_SIZE];
  if (GetProjectDir(work) != 0) {
    std::printf("Unable to obtain project path\n");
    return -1;
  }
  if (!join(data_dir, work, "/") || !join(kmv_ini_file, data_dir, "kmvusb.ini") ||
      !join(error_dat_path, data_dir, "kmv_err.dat")) {
    std::printf("The program's folder %s is too long for the names of its files\n", work);
    return -1;
  }
  SetDir(work);
  platform::copy_bounded(pdata_dir, sizeof pdata_dir, data_dir);
  if (read_switches(argc, argv) != 0) return -1;

  // The data directory defaults to the user's own one, not to the program's.
  pdata_dir[0] = '\0';
  const int reg = register_qv_app(qv_app_type, argc > 0 ? argv[0] : nullptr, reg_switch, pdata_dir);
  // A refused settings folder was told with its cause; any other failure is told here.
  if (reg < 0 && platform::registry::write_refused(HKEY_CURRENT_USER).empty() &&
      !platform::registry::read_failed(HKEY_CURRENT_USER)) {
    const std::string cause = platform::registry::write_failure(HKEY_CURRENT_USER);
    settings_failure_told = cause;
    platform::notice("The program could not be registered in " + platform::registry::hive_file(HKEY_CURRENT_USER) +
                     " (" + (cause.empty() ? std::string(GetGeneralErrorString(reg)) : cause) +
                     "): it runs without keeping where its files are.");
  }
  choose_data_folder(pdata_dir, work);
  // Without a data folder the reports are shown, never written into another folder.
  if (pdata_dir[0] == '\0') errmsg_to_file = 0;

  const bool from_switch = auto_set_file[0] != '\0';
  char start_file[FILE_PATH_SIZE];
  platform::copy_bounded(start_file, sizeof start_file, auto_set_file);
  set_data_dir_files();
  if (from_switch) platform::copy_bounded(auto_set_file, sizeof auto_set_file, start_file);
  platform::copy_bounded(setup_file_name, sizeof setup_file_name, auto_set_file);
  SplitPath(auto_set_file, nullptr, nullptr, setup_name);
  start_reporting();

  if (create_module_parameter_sets() != 0) {
    if (!silent_start) error("KMV_PAR_SET");
    return -1;
  }
  for (short &u : in_use) u = 0;
  if (create_file_class(setup_file, platform::data_folder::reach(auto_set_file).c_str()) == 0)
    close_and_free(setup_file);

  if (init_usbsystem(kmv_ini_file) == -5) {
    if (!silent_start) error("INIT_FAILED");
    return -1;
  }
  hardware = KMVUSB_get_mode() == 0;

  if (!info_switch) {
    if (kmvusb_info(0, 1) == 1) return -1;
  } else {
    kmvusb_info(0, 0);
    // At most two modules run here; the library hears the selection and the
    // sets are filled for it.
    no_of_active_kmv = 0;
    for (int i = 0; i < KMV_SLOTS; ++i) {
      KMVUSB_get_module_info(static_cast<int16_t>(i), &usbmod_info[i]);
      const bool ok = usbmod_info[i].connected == 1 && usbmod_info[i].init_status == 0;
      if (ok && no_of_active_kmv < 2) {
        act_mod[i] = 1;
        ++no_of_active_kmv;
      } else {
        act_mod[i] = 0;
      }
    }
    if (no_of_active_kmv > 0) {
      KMVUSB_set_mode(KMVUSB_get_mode(), act_mod);
      init_usbsystem(nullptr);
    }
  }
  for (int i = 0; i < KMV_SLOTS; ++i) report_left_out(i);
  if (no_of_active_kmv == 0) {
    if (!silent_start) {
      error("KMV_NO_ACT_MOD");
      error("INIT_FAILED");
    }
    return -1;
  }

  hardware = KMVUSB_get_mode() == 0;
  for (int i = 0; i < KMV_SLOTS; ++i) {
    KMVUSB_get_module_info(static_cast<int16_t>(i), &usbmod_info[i]);
    get_kmv_module_type_txt(i);
  }
  // A start file named with -l is the operator's: a missing one is reported.
  // The one kept in the data folder is applied only where it is theirs alone.
  if (from_switch) {
    load_usb(auto_set_file, 3, 1);
  } else if (const std::string why = platform::data_folder::file_not_own(auto_set_file); !why.empty()) {
    tell_operator("Setup file " + why + ": it is not applied.");
  } else {
    load_usb(auto_set_file, 3, 2);
  }
  return 0;
}

}  // namespace

void set_data_dir_files(void) {
  // A data folder is taken only where its names fit; none: no data files.
  if (pdata_dir[0] == '\0' || !join(auto_set_file, pdata_dir, "trq_auto.set") ||
      !join(error_out_path, pdata_dir, "trq_err.out"))
    auto_set_file[0] = error_out_path[0] = '\0';
  error_out = error_out_path;
}

void install_quit_signals(void) {
  platform::ui::quit_on_signals([](int) { quit_on_request(); });
  // Over a file-size limit a write fails and is reported; the outputs still go off.
  std::signal(SIGXFSZ, SIG_IGN);
}

namespace {

// From here on the program only ends.
void end_run(void) {
  platform::ui::hold_quit_signals();
  signal_point("run-end");
  SetSystemAttribute(ATTR_SYSTEM_1420, 0);
  shutdown();
  signal_point("shut-down");
  delete_module_parameter_sets();
  // What is said after the run (a test's own calls) belongs to no run.
  start_reporting();
  end_reporting();
  platform::registry::forget_run();
}

}  // namespace

int trq_main(int argc, char *argv[]) {
  set_start_values();
  platform::registry::forget_run();
  platform::forget_notices();  // once per run
  platform::set_notice_sink(notice_sink);
  int result = start_up(argc, argv);
  if (result == 0 && platform::ui::quit_signal() == 0) {
    client_active = 0;
    server_active = 0;
    if (server && ActivateServer(module_type_text) == 0) server_active = 1;

    // Whatever -l named, the quit saves into the data directory.
    set_data_dir_files();
    result = manage_meas_panel();
  }
  end_run();
  return result;
}

void end_on_lost_display(void) {
  platform::ui::set_unattended(true);  // nobody answers from now on
  const char *display = std::getenv("DISPLAY");
  error("DISPLAY_LOST", display != nullptr ? display : "");
  quit_without_view();
  end_run();
  std::fflush(nullptr);
  std::_Exit(kExitDisplayLost);
}

bool settings_failure_was_told(const std::string &cause) { return !cause.empty() && cause == settings_failure_told; }

std::string no_data_folder_cause(void) { return pdata_dir[0] == '\0' ? no_data_folder_why : std::string(); }

void tell_operator(const std::string &sentence) { platform::notice(sentence); }

FolderAgain data_folder_again(void) {
  namespace folder = platform::data_folder;
  const std::string dir = folder::path();
  std::string plain = dir;
  while (plain.size() > 1 && plain.back() == '/') plain.pop_back();
  struct stat before {}, named {}, after {};
  const bool known = ::fstat(folder::descriptor(), &before) == 0;
  // Whether the walk will find a folder there or make one: only this user's
  // own programs can change that meanwhile (nothing is made in a folder
  // others may write), and it changes only the words.
  const bool there = ::stat(plain.c_str(), &named) == 0;
  if (std::string why = folder::open(dir, true); !why.empty()) return {FolderAgain::refused, why};
  if (known && ::fstat(folder::descriptor(), &after) == 0 && after.st_dev == before.st_dev &&
      after.st_ino == before.st_ino)
    return {FolderAgain::found_back, {}};
  return {there ? FolderAgain::other : FolderAgain::made, {}};
}
