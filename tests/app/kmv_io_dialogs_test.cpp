// The load and save dialogs as the operator (or a request from outside) drives them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/kmv_io_dialogs.h"
#include "app/kmv_io_files.h"
#include "app/kmv_io_globals.h"
#include "app/kmv_io_ident.h"
#include "app/kmv_meas.h"
#include "app/kmv_syst.h"
#include "platform/ui/headless.h"
#include "platform/ui/popups.h"
#include "platform/ui/ui.h"
#include "platform/win/progdir.h"
#include "support/Qv_file.h"
#include "support/Util_fun.h"
#include "tests/app/app_fixture.h"
#include "tests/app/setup_files.h"
#include "tests/support/string_lists.h"

using testing::HasSubstr;
namespace headless = platform::ui::headless;

namespace {

// Fixture for the load and save dialogs driven through the headless UI. Each test gets one
// emulated module, the panels from the source tree's resources, and a temp data directory whose
// default setup name, trq_auto.set, is not yet a file.
class SetupDialogs : public apptest::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    // Each test gets its own empty directory in QV_REGISTRY_DIR, so nothing written there by one
    // test is seen by the next.
    setenv("QV_REGISTRY_DIR", reg.path().c_str(), 1);
    // The dialogs' panels are loaded from the source tree's resources; from a directory without
    // the resource file they cannot load, as APanelThatCannotBeLoadedIsReported shows.
    platform::set_program_dir(testsupport::source_path("resources"));
    headless::reset();
    platform::ui::headless::clear();
    ASSERT_GE(start_emulation(1), 0);
    // data_dir ends in a slash, so a bare name typed into a dialog resolves into the temp
    // directory; for example, run7 becomes dir_/run7.set.
    snprintf(data_dir, sizeof data_dir, "%s/", dir_.path().c_str());
    snprintf(setup_file_name, sizeof setup_file_name, "%s", dir_.file("trq_auto.set").c_str());
    // 0 means an operator drives the dialogs; tests set it to 1 to stand for a load requested from
    // outside through client_fname.
    cmd_load_file = 0;
  }
  // Undoes each SetUp step, so a failed test leaves no queued actions, program directory or
  // environment behind for the next.
  void TearDown() override {
    headless::reset();
    platform::ui::headless::clear();
    platform::set_program_dir("");
    unsetenv("QV_REGISTRY_DIR");
    cmd_load_file = 0;
    AppFixture::TearDown();
  }
  // A setup file with the gain of connector 1 at gain.
  std::string saved(const std::string &name, float gain) {
    // The file is saved with the given gain and the old gain is then put back, so the gain shows
    // whether a later load of the file happened. With nullptr as the information, the dialogs show
    // the file's author as System.
    const float before = read_float_parameter(0, 4);
    set_usbmodule_parameter(0, 4, float_value(gain));
    const std::string path = dir_.file(name);
    EXPECT_EQ(save_usb(path.c_str(), nullptr), 0);
    set_usbmodule_parameter(0, 4, float_value(before));
    return path;
  }
  // The panel of the dialog that is open.
  static int dialog() { return GetActivePanel(); }
  // Reads a text box line by line through 300-byte buffers and ends each line with a newline, so
  // an empty box yields "" and two lines yield "first\nsecond\n".
  std::string text_box(int panel, int control) {
    int n = 0;
    GetNumTextBoxLines(panel, control, &n);
    std::string out;
    for (int i = 0; i < n; ++i) {
      char line[300] = "";
      GetTextBoxLine(panel, control, i, line);
      out += std::string(line) + "\n";
    }
    return out;
  }

  testsupport::TempDir reg;
};

TEST_F(SetupDialogs, ALoadFromOutsideRunsWithoutTheOperator) {
  snprintf(client_fname, sizeof client_fname, "%s", saved("Beam.SET", 33.0f).c_str());
  // With cmd_load_file set, manage_load_usb_panel takes client_fname, loads it without any queued
  // dialog action and returns 1; setup_name keeps only the file name, Beam.SET.
  cmd_load_file = 1;
  EXPECT_EQ(manage_load_usb_panel(0), 1);
  EXPECT_EQ(read_float_parameter(0, 4), 33.0f);
  EXPECT_STREQ(setup_name, "Beam.SET");
  EXPECT_EQ(error_log(), "");
}

TEST_F(SetupDialogs, ALoadFromOutsideOfAnotherKindOfFileDoesNothing) {
  // Neither a .txt file nor a name without extension is taken as a setup file, so the call returns
  // 0 without opening a dialog, showing a message or logging.
  for (const char *name : {"notes.txt", "noext"}) {
    snprintf(client_fname, sizeof client_fname, "%s", dir_.write(name, "x").c_str());
    cmd_load_file = 1;
    EXPECT_EQ(manage_load_usb_panel(0), 0) << name;
  }
  EXPECT_TRUE(headless::shown().empty());
  EXPECT_EQ(GetActivePanel(), 0);
  EXPECT_EQ(error_log(), "");
}

// With nobody at the dialog, a .set file that cannot be loaded is reported,
// once and by what is wrong with it, instead of ending in silence, and
// nothing is loaded.
TEST_F(SetupDialogs, ALoadFromOutsideThatCannotBeDoneIsReported) {
  const float gain = read_float_parameter(0, 4);
  const std::string whole = testsupport::read_file(saved("whole.set", 61.0f));
  const struct {
    const char *name;
    std::string content;  // empty: no such file
    std::string report;
  } cases[] = {
      {"junk.set", "junk junk\n", "INV_SETUP %s is not a setup file of this program"},
      {"missing.set", "", "BFILE_NOTEXIST File does not exist: %s"},
      {"cut.set", whole.substr(0, whole.size() - 40), "SETUP_DAMAGED Setup file %s is damaged"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.content.empty() ? dir_.file(c.name) : dir_.write(c.name, c.content);
    snprintf(client_fname, sizeof client_fname, "%s", path.c_str());
    cmd_load_file = 1;
    const std::string before = error_log();
    manage_load_usb_panel(0);
    const std::string log = error_log().substr(before.size());
    std::string report = c.report;
    // Each report is written with the path in place of %s.
    report.replace(report.find("%s"), 2, path);
    EXPECT_THAT(log, HasSubstr(report));
    // Each failed load gives exactly one log line and leaves the gain as it was.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_EQ(read_float_parameter(0, 4), gain);
  }
}

TEST_F(SetupDialogs, TheOperatorTypesANameWithoutExtension) {
  saved("run7.set", 44.0f);
  int load_dimmed = -1;
  // Actions queued with headless::later run in turn while manage_load_usb_panel keeps its dialog
  // open, and each sees what the one before it did.
  headless::later([&] {
    const int p = dialog();
    GetCtrlAttribute(p, LOAD_LOAD, ATTR_DIMMED, &load_dimmed);  // trq_auto.set does not exist
    EXPECT_THAT(text_box(p, LOAD_INFO), HasSubstr("Selected file doesn't exist"));
    headless::set_value(p, LOAD_NAME, std::string("run7"));
  });
  // Typing run7 was enough for the dialog to add .set and show the file's information, with its
  // author System.
  headless::later([&] {
    const int p = dialog();
    EXPECT_THAT(text_box(p, LOAD_INFO), HasSubstr("Author : System"));
    char name[300] = "";
    GetCtrlVal(p, LOAD_NAME, name);
    EXPECT_STREQ(name, "run7.set");
    EXPECT_EQ(headless::click(p, LOAD_LOAD), 0);
  });
  // The load returns 1, and setup_file_name takes the full path of the chosen file.
  EXPECT_EQ(manage_load_usb_panel(0), 1);
  EXPECT_EQ(load_dimmed, 1);
  EXPECT_EQ(read_float_parameter(0, 4), 44.0f);
  EXPECT_EQ(std::string(setup_file_name), dir_.file("run7.set"));
}

TEST_F(SetupDialogs, ALoadOfAFileThatIsNoSetupFileStaysDimmed) {
  dir_.write("junk.set", "junk");
  headless::later([&] { headless::set_value(dialog(), LOAD_NAME, std::string("junk.set")); });
  headless::later([&] {
    const int p = dialog();
    EXPECT_THAT(text_box(p, LOAD_INFO), HasSubstr("Selected file has not correct TRQ format"));
    // Load stays dimmed for a file of the wrong format, so the click is refused; Cancel then
    // returns 0 with nothing logged.
    EXPECT_EQ(headless::click(p, LOAD_LOAD), UIE_NOT_OPERABLE);
    headless::click(p, LOAD_CANCEL);
  });
  EXPECT_EQ(manage_load_usb_panel(0), 0);
  EXPECT_EQ(error_log(), "");
}

TEST_F(SetupDialogs, ANewNameIsSavedAtOnce) {
  set_usbmodule_parameter(0, 4, float_value(12.5f));
  headless::later([&] {
    const int p = dialog();
    headless::set_value(p, SAVE_NAME, std::string("fresh"));
  });
  headless::later([&] {
    const int p = dialog();
    headless::set_value(p, SAVE_AUTHOR, std::string("Jo"));
    std::string contents;
    // The contents box gets fifteen lines, the third of them empty.
    for (int i = 1; i <= 15; ++i) contents += (i == 3 ? std::string() : "line " + std::to_string(i)) + "\n";
    SetCtrlVal(p, SAVE_CONTENTS, contents);
    EXPECT_EQ(headless::click(p, SAVE_SAVE), 0);
  });
  manage_save_usb_panel(0);
  EXPECT_TRUE(headless::shown().empty());  // no question for a new file
  // info_of gives the file's information lines: Title at 0, Author at 5, and Contents at 7 with
  // the box's first line.
  const auto info = setup_test::info_of(dir_.file("fresh.set"));
  ASSERT_GE(info.size(), 8u);
  EXPECT_EQ(info[0], "Title : fresh");
  EXPECT_EQ(info[5], "Author : Jo");
  EXPECT_EQ(info[7], "Contents : line 1");
  // Twelve lines of the box, the empty one left out, none lost behind it.
  EXPECT_EQ(std::vector<std::string>(info.begin() + 8, info.end()),
            (std::vector<std::string>{"line 2", "line 4", "line 5", "line 6", "line 7", "line 8", "line 9",
                                      "line 10", "line 11", "line 12"}));
}

TEST_F(SetupDialogs, AnExistingFileIsOverwrittenOnlyAfterAYes) {
  const std::string path = saved("old.set", 10.0f);
  const std::string before = testsupport::read_file(path);
  snprintf(setup_file_name, sizeof setup_file_name, "%s", path.c_str());
  headless::later([&] {
    const int p = dialog();
    char author[200] = "";
    GetCtrlVal(p, SAVE_AUTHOR, author);
    EXPECT_STREQ(author, "System");  // filled from the file
    // Answering No to the overwrite question leaves the file as it was and keeps the dialog open
    // for the Cancel queued next.
    platform::ui::headless::script_answers({0});
    headless::click(p, SAVE_SAVE);
  });
  headless::later([&] { headless::click(dialog(), SAVE_CANCEL); });
  manage_save_usb_panel(0);
  ASSERT_EQ(headless::shown().size(), 1u);
  EXPECT_EQ(headless::shown()[0].message, "File exists - Overwrite ?");
  EXPECT_EQ(testsupport::read_file(path), before);

  // clear empties the list of shown messages, so the second save starts from none.
  platform::ui::headless::clear();
  set_usbmodule_parameter(0, 4, float_value(20.0f));
  headless::later([&] {
    // Answering Yes overwrites the file and closes the dialog, so no Cancel is queued for it.
    platform::ui::headless::script_answers({1});
    headless::click(dialog(), SAVE_SAVE);
  });
  manage_save_usb_panel(0);
  set_usbmodule_parameter(0, 4, float_value(0.0f));
  // Setting the gain to 0 first and loading the file back shows that the gain of 20 reached the
  // file.
  ASSERT_EQ(load_usb(path.c_str(), 3, 1), 0);
  EXPECT_EQ(read_float_parameter(0, 4), 20.0f);
}

TEST_F(SetupDialogs, ARecentFileIsChosenFromTheList) {
  const std::string a = saved("a.set", 1.0f), b = saved("b.set", 2.0f);
  // Both go to the head of the recent list when shown.
  for (const std::string &p : {a, b}) {
    snprintf(setup_file_name, sizeof setup_file_name, "%s", p.c_str());
    headless::later([&] { headless::click(dialog(), LOAD_CANCEL); });
    manage_load_usb_panel(0);
  }
  // After a and then b were shown, b heads the list and a is at index 1. Choosing and committing
  // that entry puts a in the name, and the Load queued next applies its gain of 1.
  headless::later([&] {
    const int p = dialog();
    char label[300] = "";
    GetLabelFromIndex(p, LOAD_RECENT, 1, label);
    EXPECT_EQ(std::string(label), a);
    headless::select_index(p, LOAD_RECENT, 1);
    headless::commit(p, LOAD_RECENT);
  });
  headless::later([&] { headless::click(dialog(), LOAD_LOAD); });
  EXPECT_EQ(manage_load_usb_panel(0), 1);
  EXPECT_EQ(read_float_parameter(0, 4), 1.0f);
}

// Cancel, clicked or the window's close box, drops a name typed and not
// committed, as Escape does: no file, the recent list and the next dialog as before.
TEST_F(SetupDialogs, ANameTypedAndThenCancelledIsDropped) {
  const struct {
    const char *what;
    bool save;
    bool close_box;
    const char *typed;
  } cases[] = {
      {"save, Cancel clicked", true, false, "dropped1"},
      {"save, close box", true, true, "dropped2"},
      {"load, Cancel clicked", false, false, "dropped3"},
      {"load, close box", false, true, "dropped4"},
  };
  for (const auto &c : cases) {
    // The same steps run on either dialog by picking that dialog's controls.
    const int name_ctrl = c.save ? int(SAVE_NAME) : int(LOAD_NAME);
    const int recent_ctrl = c.save ? int(SAVE_RECENT) : int(LOAD_RECENT);
    const int cancel_ctrl = c.save ? int(SAVE_CANCEL) : int(LOAD_CANCEL);
    auto open = [&] {
      if (c.save) manage_save_usb_panel(0);
      else manage_load_usb_panel(0);
    };
    // Reads the open dialog's name field and every label of its recent list.
    auto shown = [&](std::string *name, std::vector<std::string> *recent) {
      char text[300] = "";
      GetCtrlVal(dialog(), name_ctrl, text);
      *name = text;
      int n = 0;
      GetNumListItems(dialog(), recent_ctrl, &n);
      recent->clear();
      for (int i = 0; i < n; ++i) {
        GetLabelFromIndex(dialog(), recent_ctrl, i, text);
        recent->emplace_back(text);
      }
    };
    const std::string before = setup_file_name;
    std::string name, name_after;
    std::vector<std::string> recent, recent_after;
    headless::later([&] {
      shown(&name, &recent);
      // edit_text types the name without committing it; Cancel or the close box then ends the
      // dialog.
      ASSERT_EQ(headless::edit_text(dialog(), name_ctrl, c.typed), 0);
      if (c.close_box) headless::close_panel(dialog());
      else headless::click(dialog(), cancel_ctrl);
    });
    open();
    // No file was saved and the current setup name did not change.
    EXPECT_FALSE(std::filesystem::exists(dir_.file(std::string(c.typed) + ".set"))) << c.what;
    EXPECT_EQ(std::string(setup_file_name), before) << c.what;
    // A second dialog must show the same name and list as the first, and the typed name in no list
    // entry.
    headless::later([&] {
      shown(&name_after, &recent_after);
      headless::click(dialog(), cancel_ctrl);
    });
    open();
    EXPECT_EQ(name_after, name) << c.what;
    EXPECT_EQ(recent_after, recent) << c.what;
    for (const std::string &r : recent_after) EXPECT_EQ(r.find(c.typed), std::string::npos) << c.what;
  }
}

// The load button's shortcut key (F8) takes the name typed first, as a
// click on the button does.
TEST_F(SetupDialogs, TheLoadKeyTakesTheNameTypedFirst) {
  const std::string a = saved("a.set", 1.0f);
  saved("b.set", 2.0f);
  snprintf(setup_file_name, sizeof setup_file_name, "%s", a.c_str());
  headless::later([&] {
    const int p = dialog();
    ASSERT_EQ(headless::edit_text(p, LOAD_NAME, "b"), 0);
    ASSERT_EQ(headless::key(p, LOAD_NAME, VAL_F8_VKEY, false), 0);
  });
  EXPECT_EQ(manage_load_usb_panel(0), 1);
  EXPECT_EQ(read_float_parameter(0, 4), 2.0f);
  // setup_file_name gets the full path of b.set and setup_name only its file name.
  EXPECT_EQ(std::string(setup_file_name), dir_.file("b.set"));
  EXPECT_STREQ(setup_name, "b.set");
}

// A name committed with Enter or Tab sends the focus on to Save (Load); a
// click elsewhere, on a field or beside the controls, leaves the focus
// where it put it, so that what the operator types there is not a press of
// the button.
TEST_F(SetupDialogs, TheFocusGoesToTheButtonOnlyAfterAKey) {
  saved("exists.set", 3.0f);
  // Tab is stood in for by moving the focus from the name to Browse, and a click on control 0 is a
  // click beside every control.
  enum How { kEnter, kTab, kClickInto, kClickBeside };
  const struct {
    const char *what;
    bool save;
    How how;
    int clicked;  // kClickInto: the control clicked into
  } cases[] = {
      {"save, Enter", true, kEnter, 0},
      {"save, Tab", true, kTab, 0},
      {"save, a click into Contents", true, kClickInto, SAVE_CONTENTS},
      {"save, a click into Author", true, kClickInto, SAVE_AUTHOR},
      {"save, a click beside the controls", true, kClickBeside, 0},
      {"load, Enter", false, kEnter, 0},
      {"load, Tab", false, kTab, 0},
      {"load, a click into the file information", false, kClickInto, LOAD_INFO},
      {"load, a click beside the controls", false, kClickBeside, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const int name_ctrl = c.save ? int(SAVE_NAME) : int(LOAD_NAME);
    const int button = c.save ? int(SAVE_SAVE) : int(LOAD_LOAD);
    const int cancel = c.save ? int(SAVE_CANCEL) : int(LOAD_CANCEL);
    // focused and lit are read by the second action while the dialog is still open, and are
    // compared after it closes.
    int focused = 0, lit = -1;
    headless::later([&] {
      const int p = dialog();
      ASSERT_EQ(headless::edit_text(p, name_ctrl, "exists"), 0);
      switch (c.how) {
        case kEnter: headless::key(p, name_ctrl, VAL_ENTER_VKEY); break;
        case kTab: headless::focus(p, c.save ? int(SAVE_BROWSE) : int(LOAD_BROWSE)); break;
        case kClickInto: headless::click(p, c.clicked); break;
        case kClickBeside: headless::click(p, 0); break;
      }
    });
    headless::later([&] {
      const int p = dialog();
      focused = GetActiveCtrl(p);
      GetCtrlAttribute(p, button, ATTR_DIMMED, &lit);
      headless::click(p, cancel);
    });
    if (c.save) manage_save_usb_panel(0);
    else manage_load_usb_panel(0);
    EXPECT_EQ(lit, 0);  // the name counted
    // The expected focus is the button after Enter or Tab, the control clicked into, or the name
    // field itself after a click beside the controls.
    const int want = c.how == kEnter || c.how == kTab ? button : c.how == kClickInto ? c.clicked : name_ctrl;
    EXPECT_EQ(focused, want);
  }
}

// The dialog opens on a name of no file, Load dimmed; the name of a file
// typed, then a click on the dimmed Load or its key F8: the name counts and
// lights Load, the click or key loads nothing yet (the operator has not seen
// Load lit); the next one loads.
TEST_F(SetupDialogs, AClickOrF8OnTheDimmedLoadTakesTheTypedName) {
  saved("a.set", 17.0f);
  for (const bool f8 : {false, true}) {
    SCOPED_TRACE(f8 ? "F8" : "a click");
    set_usbmodule_parameter(0, 4, float_value(3.0f));
    // gone.set names no file, so each dialog opens with Load dimmed.
    snprintf(setup_file_name, sizeof setup_file_name, "%s", dir_.file("gone.set").c_str());
    auto load = [f8](int p) {
      return f8 ? headless::key(p, LOAD_NAME, VAL_F8_VKEY, false) : headless::click(p, LOAD_LOAD);
    };
    headless::later([&] {
      const int p = dialog();
      int dimmed = 0;
      GetCtrlAttribute(p, LOAD_LOAD, ATTR_DIMMED, &dimmed);
      ASSERT_EQ(dimmed, 1);  // gone.set does not exist
      ASSERT_EQ(headless::edit_text(p, LOAD_NAME, "a"), 0);
      // The first press only makes the typed name count. The click on the dimmed button is refused
      // with UIE_NOT_OPERABLE, the F8 key returns 0, and neither of them loads.
      EXPECT_EQ(load(p), f8 ? 0 : UIE_NOT_OPERABLE);
    });
    headless::later([&] {
      const int p = dialog();
      int dimmed = 1;
      GetCtrlAttribute(p, LOAD_LOAD, ATTR_DIMMED, &dimmed);
      EXPECT_EQ(dimmed, 0);
      EXPECT_THAT(text_box(p, LOAD_INFO), HasSubstr("Author : System"));
      EXPECT_EQ(GetActiveCtrl(p), LOAD_NAME);
      EXPECT_EQ(read_float_parameter(0, 4), 3.0f);
      EXPECT_EQ(load(p), 0);
    });
    // The second press loads a.set, and the dialog returns 1 with its gain of 17.
    EXPECT_EQ(manage_load_usb_panel(0), 1);
    EXPECT_EQ(read_float_parameter(0, 4), 17.0f);
  }
}

// The recent list and the next dialog's name hold files saved or loaded: a
// name committed (Enter, Tab, a file chosen by Browse) and then cancelled
// is neither; a save or a load puts its name at the head.
TEST_F(SetupDialogs, ANameNotSavedOrLoadedStaysOffTheRecentList) {
  const std::string a = saved("a.set", 1.0f);
  saved("other.set", 4.0f);
  snprintf(setup_file_name, sizeof setup_file_name, "%s", a.c_str());
  auto recent = [](int p, int control) {
    std::vector<std::string> out;
    int n = 0;
    GetNumListItems(p, control, &n);
    for (int i = 0; i < n; ++i) {
      char label[300] = "";
      GetLabelFromIndex(p, control, i, label);
      out.emplace_back(label);
    }
    return out;
  };
  std::vector<std::string> first;
  headless::later([&] {
    first = recent(dialog(), LOAD_RECENT);
    headless::click(dialog(), LOAD_CANCEL);
  });
  manage_load_usb_panel(0);
  // Before any case, the dialog lists only a, the current file.
  ASSERT_EQ(first, std::vector<std::string>{a});
  const struct {
    const char *what;
    bool save;
    const char *typed;
    bool tab;
  } cases[] = {
      {"save, a new name and Enter", true, "never1", false},
      {"save, an existing file and Tab", true, "other", true},
      {"load, an existing file and Enter", false, "other", false},
      {"load, a new name and Tab", false, "never2", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const int name_ctrl = c.save ? int(SAVE_NAME) : int(LOAD_NAME);
    headless::later([&] {
      const int p = dialog();
      ASSERT_EQ(headless::edit_text(p, name_ctrl, c.typed), 0);
      // Each case commits a name by Enter, or by Tab stood in for by focusing Browse, and the next
      // action cancels the dialog.
      if (c.tab) headless::focus(p, c.save ? int(SAVE_BROWSE) : int(LOAD_BROWSE));
      else headless::key(p, name_ctrl, VAL_ENTER_VKEY);
    });
    headless::later([&] { headless::click(dialog(), c.save ? int(SAVE_CANCEL) : int(LOAD_CANCEL)); });
    if (c.save) manage_save_usb_panel(0);
    else manage_load_usb_panel(0);
    EXPECT_EQ(std::string(setup_file_name), a);
    std::vector<std::string> now;
    std::string name;
    // A load dialog opened next must show the same list and still a.set in its name field.
    headless::later([&] {
      now = recent(dialog(), LOAD_RECENT);
      char text[300] = "";
      GetCtrlVal(dialog(), LOAD_NAME, text);
      name = text;
      headless::click(dialog(), LOAD_CANCEL);
    });
    manage_load_usb_panel(0);
    EXPECT_EQ(now, first);
    EXPECT_EQ(name, "a.set");
  }
  // Saved, then loaded: each at the head.
  headless::later([&] { headless::set_value(dialog(), SAVE_NAME, std::string("kept")); });
  headless::later([&] { headless::click(dialog(), SAVE_SAVE); });
  manage_save_usb_panel(0);
  ASSERT_TRUE(std::filesystem::exists(dir_.file("kept.set")));
  headless::later([&] {
    const int p = dialog();
    // The saved file now heads the list, in front of a.
    EXPECT_EQ(recent(p, LOAD_RECENT), (std::vector<std::string>{dir_.file("kept.set"), a}));
    headless::set_value(p, LOAD_NAME, std::string("other"));
  });
  headless::later([&] { headless::click(dialog(), LOAD_LOAD); });
  EXPECT_EQ(manage_load_usb_panel(0), 1);
  headless::later([&] {
    // The loaded file goes to the head of the list in turn, in front of kept.set and a.
    EXPECT_EQ(recent(dialog(), LOAD_RECENT), (std::vector<std::string>{dir_.file("other.set"), dir_.file("kept.set"), a}));
    headless::click(dialog(), LOAD_CANCEL);
  });
  manage_load_usb_panel(0);
}

TEST_F(SetupDialogs, FileInformationOnTheSaveDialog) {
  // The save panel is loaded directly, without manage_save_usb_panel, so get_file_info can be
  // driven against it.
  const int p = LoadPanel(0, KMV_MEAS_UIR, PANEL_SAVE);
  ASSERT_GT(p, 0);
  // Only slots 1, 5, 6, 7 and 8 of the information values are set, and the rest stay nullptr. The
  // checks below read them back as version, author, company and two contents lines.
  std::string texts[IDENT_VALUE_COUNT];
  char *values[IDENT_VALUE_COUNT] = {};
  texts[1] = "3";
  texts[5] = "Ann";
  texts[6] = "Lab";
  texts[7] = "first";
  texts[8] = "second";
  for (int i : {1, 5, 6, 7, 8}) values[i] = texts[i].data();
  const std::string path = dir_.file("info.set");
  ASSERT_EQ(save_usb(path.c_str(), values), 0);

  int ok = 5;
  // ok starts at 5, so a call that leaves it unset shows.
  get_file_info(1, dir_.file("*.set").c_str(), p, &ok);
  EXPECT_EQ(ok, 5);  // a pattern names no file
  // A missing file sets ok to 1 and says so in the information box.
  get_file_info(1, dir_.file("none.set").c_str(), p, &ok);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(text_box(p, SAVE_INFO), "Selected file doesn't exist\n");
  get_file_info(1, path.c_str(), p, &ok);
  EXPECT_EQ(ok, 1);
  char version[200] = "", author[200] = "", company[200] = "";
  GetCtrlVal(p, SAVE_VERSION, version);
  GetCtrlVal(p, SAVE_AUTHOR, author);
  GetCtrlVal(p, SAVE_COMPANY, company);
  EXPECT_STREQ(version, "3");
  EXPECT_STREQ(author, "Ann");
  EXPECT_STREQ(company, "Lab");
  EXPECT_EQ(text_box(p, SAVE_CONTENTS), "first\nsecond\n");
  // The second contents line is indented under the first in the information text.
  EXPECT_THAT(text_box(p, SAVE_INFO), HasSubstr("Contents : first\n                second\n"));
  get_file_info(0, path.c_str(), p, &ok);
  EXPECT_EQ(ok, 1);
  // A file of the wrong format sets ok to 0, shows the format message and leaves setup_file in
  // FILE_STATE_EMPTY.
  get_file_info(0, dir_.write("bad.set", "bad").c_str(), p, &ok);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(text_box(p, SAVE_INFO), "Selected file has not correct TRQ format\n");
  EXPECT_EQ(setup_file->state, FILE_STATE_EMPTY);
  // Empty contents: the box holds no line, so typing there begins line 1.
  texts[7].clear();
  // With texts[7] empty and values[8] nullptr, the file is saved with no contents lines.
  values[8] = nullptr;
  const std::string bare = dir_.file("bare.set");
  ASSERT_EQ(save_usb(bare.c_str(), values), 0);
  get_file_info(1, bare.c_str(), p, &ok);
  EXPECT_EQ(ok, 1);
  int lines = -1;
  GetNumTextBoxLines(p, SAVE_CONTENTS, &lines);
  EXPECT_EQ(lines, 0);
  EXPECT_EQ(text_box(p, SAVE_CONTENTS), "");
}

// A file from outside that is no setup file opens the dialog; cancelled,
// the next dialog shows the file current before, not the refused one.
TEST_F(SetupDialogs, AFileFromOutsideThatIsCancelledDoesNotBecomeCurrent) {
  const std::string before = saved("before.set", 7.0f);
  snprintf(setup_file_name, sizeof setup_file_name, "%s", before.c_str());
  // The file from outside is a .set file that is not a setup file; here the dialog opens on it,
  // and the queued action reads its name and cancels.
  snprintf(client_fname, sizeof client_fname, "%s", dir_.write("junk.set", "junk junk\n").c_str());
  std::string shown, shown_next;
  headless::later([&] {
    char name[300] = "";
    GetCtrlVal(dialog(), LOAD_NAME, name);
    shown = name;
    headless::click(dialog(), LOAD_CANCEL);
  });
  cmd_load_file = 1;
  EXPECT_EQ(manage_load_usb_panel(0), 0);
  // cmd_load_file is reset, so the next dialog is the operator's.
  cmd_load_file = 0;
  EXPECT_EQ(shown, "junk.set");
  // The refused file did not replace the current setup name.
  EXPECT_STREQ(setup_file_name, before.c_str());
  headless::later([&] {
    char name[300] = "";
    GetCtrlVal(dialog(), LOAD_NAME, name);
    shown_next = name;
    headless::click(dialog(), LOAD_CANCEL);
  });
  EXPECT_EQ(manage_load_usb_panel(0), 0);
  EXPECT_EQ(shown_next, "before.set");
}

// A dialog that cannot be shown is reported and forgotten; the next one is a fresh panel.
TEST_F(SetupDialogs, ADialogThatCannotBeShownIsNotKept) {
  int first = 0;
  headless::later([&] {
    first = dialog();
    headless::click(first, LOAD_CANCEL);
  });
  EXPECT_EQ(manage_load_usb_panel(0), 0);
  ASSERT_GT(first, 0);
  // InstallPopup succeeds on the closed panel, so it is already a popup when manage_load_usb_panel
  // next tries to show it.
  ASSERT_EQ(InstallPopup(first), 0);  // already a popup: showing it again fails
  EXPECT_EQ(manage_load_usb_panel(0), 0);
  // That dialog returns 0 and logs DISP_PANEL, and no action is left queued.
  EXPECT_THAT(error_log(), HasSubstr("DISP_PANEL Cannot display panel LOAD"));
  EXPECT_EQ(headless::pending_actions(), 0u);
  int second = 0;
  headless::later([&] {
    second = dialog();
    headless::click(second, LOAD_CANCEL);
  });
  EXPECT_EQ(manage_load_usb_panel(0), 0);
  EXPECT_GT(second, 0);
  // A new panel handle shows that the panel that could not be shown was not kept.
  EXPECT_NE(second, first);
}

TEST_F(SetupDialogs, APanelThatCannotBeLoadedIsReported) {
  // The program directory now holds no resource file, and the current directory is moved to an
  // empty one too.
  platform::set_program_dir(dir_.path());  // no resource file beside the program
  testsupport::TempDir elsewhere;
  const std::string cwd = std::filesystem::current_path().string();
  std::filesystem::current_path(elsewhere.path());
  EXPECT_EQ(manage_load_usb_panel(0), 0);
  manage_save_usb_panel(0);
  // The directory is put back right after the calls, so the checks and the tests after this one
  // run from where they started.
  std::filesystem::current_path(cwd);
  EXPECT_THAT(error_log(), HasSubstr("LOAD_PANEL Cannot load panel LOAD"));
  // Both dialogs report their failed panel load, the save dialog as well as the load dialog.
  EXPECT_THAT(error_log(), HasSubstr("LOAD_PANEL Cannot load panel SAVE"));
}

}  // namespace
