// The program with its real Qt windows (offscreen): an operator's click
// reaches the simulated module's register.
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/kmv_io_files.h"
#include "app/kmv_io_globals.h"
#include "app/kmv_meas.h"
#include "app/kmv_syst.h"
#include "app/kmv_syst_panels.h"
#include "app/kmv_syst_settings.h"
#include "app/kmvusb_main.h"
#include "platform/ui/headless.h"
#include "platform/ui/model.h"
#include "platform/ui/ui.h"
#include "platform/ui_qt/qt_start.h"
#include "platform/ui_qt/qt_view.h"
#include "tests/app/program_fixture.h"
#include "tests/program_qt/program_qt_suite.h"
#include "tests/testsupport/qt_step.h"
#include "tests/testsupport/qt_wheel.h"

namespace qt = platform::ui_qt;

namespace {

class ProgramQt : public ProgramQtSuite {
 protected:
  // The operator's last step: Quit in the main window, then Quit in the
  // quit popup (*clicked set once it was). False as step() is.
  static bool quit_clicked(bool *clicked) {
    return step(
        "the quit popup: Quit clicked",
        [clicked](int popup) {
          QTest::mouseClick(qt::control_widget(popup, QUIT_QUIT), Qt::LeftButton);
          *clicked = true;
        },
        [] { QTest::mouseClick(qt::control_widget(trq_panel, MAIN_QUIT), Qt::LeftButton); });
  }

  // Runs the program with args while steps act in its windows. A step that
  // went wrong (all_done still false) leaves the program running: it is
  // ended then. The program's exit status.
  int run_steps(std::initializer_list<std::string> args, const std::function<void()> &steps, const bool &all_done) {
    QTimer::singleShot(0, [&] {
      steps();
      if (!all_done) QuitUserInterface(1);
    });
    return run(args);
  }
  // The same where the steps do not quit: the program is ended after them.
  int run_then_end(std::initializer_list<std::string> args, const std::function<void()> &steps) {
    QTimer::singleShot(0, [&] {
      steps();
      QuitUserInterface(0);  // also after a step that went wrong
    });
    return run(args);
  }
};

TEST_F(ProgramQt, AClickOnThePlus5VSwitchOfConnector1SetsItsRegisterBit) {
  add_module("FTA", 1, "KMV-USB-1", "KM0010");
  add_module("FTB", 2, "KMV-USB-2", "KM0020");
  bool checked = false;
  auto clicks = [&] {
    testsupport::QtStep watch("the clicks on connector 1's outputs and +5 V");
    ASSERT_NE(qt::panel_widget(trq_panel), nullptr);
    EXPECT_TRUE(qt::panel_widget(trq_panel)->isVisible());
    // Connector 1's outputs on, then its +5 V supply on the configuration page.
    QTest::mouseClick(qt::control_widget(trq_panel, MAIN_OUT_A1), Qt::LeftButton);
    EXPECT_EQ(out_enabled[st_trq] & 1, 1);
    EXPECT_EQ((latch("FTA", 0) >> 4) & 1, 1);  // supplies are active low
    QWidget *p5 = qt::control_widget(trq_ctrl_panel, p5_ctrls[0][0]);
    ASSERT_NE(p5, nullptr);
    QTest::mouseClick(p5, Qt::LeftButton);
    EXPECT_EQ(read_int_parameter(st_trq, 1), 1);
    EXPECT_EQ((latch("FTA", 0) >> 4) & 1, 0);
    EXPECT_EQ((latch("FTB", 0) >> 4) & 1, 1);
    checked = !watch.fired();
  };
  QTimer::singleShot(0, [&] {
    clicks();
    QuitUserInterface(0);  // also after a step that went wrong
  });
  EXPECT_EQ(run({"-info", "-silent"}), 0);
  EXPECT_TRUE(checked);
  EXPECT_EQ((latch("FTA", 0) >> 4) & 1, 1);  // off again after the run
}

// Typed into the dialogs' name fields, then a mouse click on their button;
// the quit popup's keys. Each dialog runs modally inside the click that
// opened it; the operator answers once the program waits in it. A step that
// goes wrong ends the run.
TEST_F(ProgramQt, TypedNamesAndTheKeysOfTheDialogs) {
  namespace fs = std::filesystem;
  auto type_into = [](int panel, int control, const char *text) {
    auto *edit = qobject_cast<QLineEdit *>(qt::control_widget(panel, control));
    ASSERT_NE(edit, nullptr);
    edit->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(edit->window()));
    QTest::mouseClick(edit, Qt::LeftButton);
    edit->selectAll();
    QTest::keyClicks(edit, text);
  };
  auto click = [](int panel, int control) {
    return [panel, control] { QTest::mouseClick(qt::control_widget(panel, control), Qt::LeftButton); };
  };
  bool checked = false, all_done = false;
  float before_load = 0;
  auto steps = [&] {
    save_usb(auto_set_file, nullptr);  // the preset name of the save dialog exists
    set_usbmodule_parameter(st_trq, 4, float_value(21.0f));
    auto *tabs = qobject_cast<QTabWidget *>(qt::control_widget(trq_panel, MAIN_TAB));
    ASSERT_NE(tabs, nullptr);
    tabs->setCurrentIndex(1);  // the options page, as a click on its tab
    ASSERT_TRUE(qt::control_widget(trq_opt_panel, OPT_SAVE)->isVisible());
    // A question about overwriting would wait for ever: the step's watchdog fails it.
    if (!step(
        "the save dialog: new1 typed, Save clicked",
        [&](int dialog) {
          type_into(dialog, SAVE_NAME, "new1");
          QTest::mouseClick(qt::control_widget(dialog, SAVE_SAVE), Qt::LeftButton);
        },
        click(trq_opt_panel, OPT_SAVE)))
      return;
    EXPECT_TRUE(fs::exists(data_file("new1.set")));
    EXPECT_EQ(platform::ui::model::top_popup(), 0);

    set_usbmodule_parameter(st_trq, 4, float_value(5.0f));
    before_load = read_float_parameter(st_trq, 4);
    if (!step(
        "the load dialog: missing typed, Load clicked, then Escape",
        [&](int dialog) {
          type_into(dialog, LOAD_NAME, "missing");
          QTest::mouseClick(qt::control_widget(dialog, LOAD_LOAD), Qt::LeftButton);
          later([dialog] { QTest::keyClick(qt::control_widget(dialog, LOAD_NAME), Qt::Key_Escape); });
        },
        click(trq_opt_panel, OPT_LOAD)))
      return;
    EXPECT_EQ(read_float_parameter(st_trq, 4), before_load);  // new1.set was not applied
    EXPECT_EQ(platform::ui::model::top_popup(), 0);

    // The quit popup: Escape cancels, Enter quits with the box as it is.
    fs::remove(auto_set_file);
    if (!step(
        "the quit popup: Escape cancels",
        [](int popup) { QTest::keyClick(qt::control_widget(popup, QUIT_SAVE_SETUP), Qt::Key_Escape); },
        click(trq_panel, MAIN_QUIT)))
      return;
    EXPECT_EQ(platform::ui::model::top_popup(), 0);
    EXPECT_FALSE(fs::exists(auto_set_file));
    if (!step(
        "the quit popup: Return on its box quits",
        [&](int popup) {
          auto *box = qobject_cast<QCheckBox *>(qt::control_widget(popup, QUIT_SAVE_SETUP));
          ASSERT_NE(box, nullptr);
          box->setFocus();
          QTest::keyClick(box, Qt::Key_Return);
          EXPECT_TRUE(box->isChecked());
          checked = true;
        },
        click(trq_panel, MAIN_QUIT)))
      return;
    all_done = true;
  };
  EXPECT_EQ(run_steps({"-s1", "-m2", "-info", "-silent"}, steps, all_done), 0);
  EXPECT_TRUE(checked);
  EXPECT_TRUE(fs::exists(data_file("trq_auto.set")));
  EXPECT_EQ(run_log(), "");
}

// A point of the panel beside its controls, near its lower right corner.
QPoint beside_the_controls(QWidget *content) {
  for (int y = content->height() - 4; y > 0; y -= 4)
    for (int x = content->width() - 4; x > 0; x -= 4)
      if (content->childAt(x, y) == nullptr) return {x, y};
  return {-1, -1};
}

// Pictures for the eye, into the folder TRQ_TEST_PICTURES names (when set).
void picture(int panel, const char *name) {
  if (const char *dir = std::getenv("TRQ_TEST_PICTURES")) {
    EXPECT_TRUE(qt::save_window(panel, QString(dir) + "/" + name + ".png"));
  }
}

// The operator's actions in a dialog, each once the program waits again
// (it has handled the one before); they stop where the dialog has closed or
// the step they belong to (no, of the test's count step) is over.
void in_turn(int dialog, std::shared_ptr<const int> step, int no, std::vector<std::function<void()>> actions) {
  if (actions.empty() || *step != no || platform::ui::model::top_popup() != dialog) return;
  const std::function<void()> first = actions.front();
  actions.erase(actions.begin());
  first();
  if (!actions.empty())
    platform::ui::headless::later([dialog, step, no, actions] { in_turn(dialog, step, no, actions); });
}

// Gain A/C1 set with Enter, another value typed, then a click on the page
// beside its controls: field, module and the file saved at quit agree.
TEST_F(ProgramQt, AGainTypedCountsForAClickOnThePageBackground) {
  bool checked = false, all_done = false;
  auto steps = [&] {
    auto *box = qobject_cast<QAbstractSpinBox *>(qt::control_widget(trq_ctrl_panel, ghv_ctrls[0][0]));
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(box->isVisible());
    box->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(box->window()));
    auto type = [box](const char *text) {
      QTest::mouseClick(box, Qt::LeftButton);
      box->selectAll();
      QTest::keyClicks(box, text);
    };
    type("12");
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(read_float_parameter(st_trq, 4), 12.0f);
    type("10");
    picture(trq_panel, "typed-gain-before-background-click");
    QWidget *page = qt::panel_content(trq_ctrl_panel);
    const QPoint empty = beside_the_controls(page);
    ASSERT_GE(empty.x(), 0);
    QTest::mouseClick(page, Qt::LeftButton, {}, empty);
    QApplication::processEvents();
    EXPECT_EQ(read_float_parameter(st_trq, 4), 10.0f);
    EXPECT_EQ(box->text(), "10.0");
    float shown = 0;
    GetCtrlVal(trq_ctrl_panel, ghv_ctrls[0][0], &shown);
    EXPECT_EQ(shown, 10.0f);
    picture(trq_panel, "typed-gain-after-background-click");
    if (!quit_clicked(&checked)) return;
    all_done = true;
  };
  EXPECT_EQ(run_steps({"-s1", "-m1", "-info", "-silent"}, steps, all_done), 0);
  EXPECT_TRUE(checked);
  const std::string saved = testsupport::read_file(data_file("trq_auto.set"));
  EXPECT_NE(saved.find("#MP1 [MP_C1U_GAIN_HV,F,10]"), std::string::npos) << saved;
}

using testsupport::turn_wheel;

// The message box open now, as the operator sees it ("" none); it is closed.
struct Box {
  std::string title, text;
};
Box close_message_box() {
  Box seen;
  if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
    seen = {box->windowTitle().toStdString(), box->text().toStdString()};
    box->accept();
  }
  return seen;
}

// Closes every message box as the operator would, keeping what each said.
struct BoxCloser {
  std::vector<Box> boxes;
  QTimer timer;
  BoxCloser() {
    QObject::connect(&timer, &QTimer::timeout, [this] {
      if (Box b = close_message_box(); !b.text.empty()) boxes.push_back(b);
    });
    timer.start(20);
  }
};

// The module name of column A on the EEPROM page typed over and left by Enter.
void type_module_name(const char *name) {
  auto *edit = qobject_cast<QLineEdit *>(qt::control_widget(trq_adjust_panel, EEP_NAME_A));
  ASSERT_NE(edit, nullptr);
  QTest::mouseClick(edit, Qt::LeftButton);
  edit->selectAll();
  QTest::keyClicks(edit, name);
  QTest::keyClick(edit, Qt::Key_Return);
}

// The EEPROM page shown in the main window, made the active window.
void show_eeprom_page() {
  auto *tabs = qobject_cast<QTabWidget *>(qt::control_widget(trq_panel, MAIN_TAB));
  ASSERT_NE(tabs, nullptr);
  tabs->setCurrentIndex(2);
  qt::panel_widget(trq_panel)->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(qt::panel_widget(trq_panel)));
}

// Numbers typed past a field's range, left by Enter or by a click on the
// page: every key reaches the program, which gives the value (a gain over
// the module's limit springs back, a cooler voltage is clamped); never a
// number cut to fewer digits. The file saved at quit holds what the module holds.
TEST_F(ProgramQt, NumbersTypedPastTheirRangeReachTheProgram) {
  add_module("FTA", 1, "KMV-USB-1", "KM0010", {100, 60, 100, 100});
  add_module("FTB", 2, "KMV-USB-2", "KM0020");
  bool checked = false, all_done = false;
  auto steps = [&] {
    QWidget *page = qt::panel_content(trq_ctrl_panel);
    page->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(page->window()));
    const QPoint empty = beside_the_controls(page);
    ASSERT_GE(empty.x(), 0);
    // Cooler 1 on: its voltage takes input.
    QTest::mouseClick(qt::control_widget(trq_ctrl_panel, cool_ctrls[0][0]), Qt::LeftButton);
    ASSERT_EQ(read_int_parameter(st_trq, 5), 1);
    set_usbmodule_parameter(st_trq, 4, float_value(12.0f));
    set_usbmodule_parameter(st_trq, 11, float_value(20.0f));
    SetCtrlVal(trq_ctrl_panel, ghv_ctrls[0][0], 12.0f);
    SetCtrlVal(trq_ctrl_panel, ghv_ctrls[0][1], 20.0f);
    const struct {
      const char *what;
      int control, parameter;
      const char *typed;
      bool by_click;
      float kept;
      const char *shown;
    } cases[] = {
        {"gain C1 (limit 100), Enter", ghv_ctrls[0][0], 4, "150", false, 100.0f, "100.0"},
        {"gain C2 (limit 60), Enter", ghv_ctrls[0][1], 11, "150", false, 20.0f, "20.0"},
        {"gain C2 (limit 60), left by a click", ghv_ctrls[0][1], 11, "250", true, 20.0f, "20.0"},
        {"gain C2 (limit 60), 55.55", ghv_ctrls[0][1], 11, "55.55", true, 55.55f, "55.5"},
        {"cooler voltage C1 (at most 5 V), Enter", cool_volt_ctrls[0][0], 6, "7.5", false, 5.0f, "5.00"},
        // A key that can make no number: the whole text is refused, never the digits joined.
        {"gain C1, 1,5, Enter", ghv_ctrls[0][0], 4, "1,5", false, 100.0f, "100.0"},
        {"gain C2, 1,5, left by a click", ghv_ctrls[0][1], 11, "1,5", true, 55.55f, "55.5"},
        {"cooler voltage C1, 1.2.3, Enter", cool_volt_ctrls[0][0], 6, "1.2.3", false, 5.0f, "5.00"},
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(c.what);
      auto *box = qobject_cast<QAbstractSpinBox *>(qt::control_widget(trq_ctrl_panel, c.control));
      ASSERT_NE(box, nullptr);
      QTest::mouseClick(box, Qt::LeftButton);
      box->selectAll();
      QTest::keyClicks(box, c.typed);
      EXPECT_EQ(box->text().toStdString(), c.typed);
      if (c.by_click) QTest::mouseClick(page, Qt::LeftButton, {}, empty);
      else QTest::keyClick(box, Qt::Key_Return);
      QApplication::processEvents();
      EXPECT_EQ(read_float_parameter(st_trq, c.parameter), c.kept);
      float shown = 0;
      GetCtrlVal(trq_ctrl_panel, c.control, &shown);
      EXPECT_EQ(shown, c.kept);
      EXPECT_EQ(box->text().toStdString(), c.shown);
      picture(trq_panel, (std::string("typed-") + c.typed + "-into-" + std::to_string(c.control)).c_str());
    }
    if (!quit_clicked(&checked)) return;
    all_done = true;
  };
  EXPECT_EQ(run_steps({"-info", "-silent"}, steps, all_done), 0);
  EXPECT_TRUE(checked);
  const std::string saved = testsupport::read_file(data_file("trq_auto.set"));
  EXPECT_NE(saved.find("[MP_C1U_GAIN_HV,F,100]"), std::string::npos) << saved;
  EXPECT_NE(saved.find("[MP_C2U_GAIN_HV,F,55.549999]"), std::string::npos) << saved;  // 55.55 as a float
  EXPECT_NE(saved.find("[MP_C1U_COOLVOLT,F,5]"), std::string::npos) << saved;
}

// With -qv: the access code typed after Write EEPROM replaces what the
// field showed, at the first try and again after a wrong code (whose box
// has a title).
TEST_F(ProgramQt, TheAccessCodeTypedAfterWriteEepromGetsIn) {
  add_module("FTA", 1, "KMV-USB-1", "KM0010");
  bool all_done = false;
  BoxCloser closer;  // the message boxes shown, each closed as the operator would
  std::vector<Box> &boxes = closer.boxes;
  auto steps = [&] {
    show_eeprom_page();
    if (testing::Test::HasFatalFailure()) return;
    const int p = trq_adjust_panel;
    auto write_with = [p](const char *code) {
      testsupport::QtStep watch(std::string("Write EEPROM, ") + code + " typed, Enter");
      // The main window is active again once a box has closed.
      EXPECT_TRUE(QTest::qWaitFor([] { return qt::panel_widget(trq_panel)->isActiveWindow(); }, 1000));
      QTest::mouseClick(qt::control_widget(p, EEP_WRITE_A), Qt::LeftButton);
      QWidget *field = qt::control_widget(p, EEP_CODE_A);
      ASSERT_TRUE(field->isVisible());
      ASSERT_TRUE(field->hasFocus());
      picture(trq_panel, (std::string("access-code-field-before-") + code).c_str());
      QTest::keyClicks(QApplication::focusWidget(), code);
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    };
    auto module_name = [] {
      KMVUSBEepromData d{};
      KMVUSB_get_eeprom_data(st_trq, &d);
      return std::string(d.module_name);
    };
    type_module_name("FIRST-TRY");
    write_with("8365");
    EXPECT_EQ(module_name(), "FIRST-TRY");
    EXPECT_TRUE(boxes.empty());
    picture(trq_panel, "access-code-first-try-done");

    type_module_name("SECOND-TRY");
    boxes.clear();
    write_with("1234");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Invalid password - Access denied");
    EXPECT_NE(boxes[0].title, "");
    EXPECT_EQ(module_name(), "FIRST-TRY");
    write_with("8365");
    EXPECT_EQ(module_name(), "SECOND-TRY");
    EXPECT_EQ(boxes.size(), 1u);
    all_done = true;
  };
  EXPECT_EQ(run_then_end({"-info", "-silent", "-qv"}, steps), 0);
  EXPECT_TRUE(all_done);
}

// With -qv: an access code typed after Write EEPROM and erased before the
// field is left (Enter, Tab, a click beside the controls) writes nothing to
// the module's EEPROM, and no box says anything; Escape with the code still
// typed cancels as well, hiding the field. The code kept, Enter writes.
TEST_F(ProgramQt, AnErasedOrCancelledAccessCodeWritesNothing) {
  sim::KmvModule &module = add_module("FTA", 1, "KMV-USB-1", "KM0010");
  bool all_done = false;
  BoxCloser closer;  // the message boxes shown, each closed as the operator would
  std::vector<Box> &boxes = closer.boxes;
  auto steps = [&] {
    show_eeprom_page();
    if (testing::Test::HasFatalFailure()) return;
    const int p = trq_adjust_panel;
    type_module_name("NEW-NAME");
    QWidget *page = qt::panel_content(p);
    const QPoint empty = beside_the_controls(page);
    ASSERT_GE(empty.x(), 0);
    const auto image = module.eeprom();
    const int writes = module.eeprom_commits();
    const struct {
      const char *how;
      bool erase;
      std::function<void(QWidget *field)> leave;
    } cases[] = {
        {"erased, Enter", true, [](QWidget *f) { QTest::keyClick(f, Qt::Key_Return); }},
        {"erased, Tab", true, [](QWidget *f) { QTest::keyClick(f, Qt::Key_Tab); }},
        {"erased, a click beside the controls", true,
         [&](QWidget *) { QTest::mouseClick(page, Qt::LeftButton, {}, empty); }},
        {"Escape", false, [](QWidget *f) { QTest::keyClick(f, Qt::Key_Escape); }},
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(c.how);
      testsupport::QtStep watch(std::string("Write EEPROM, 8365 typed, ") + c.how);
      QTest::mouseClick(qt::control_widget(p, EEP_WRITE_A), Qt::LeftButton);
      auto *field = qobject_cast<QAbstractSpinBox *>(qt::control_widget(p, EEP_CODE_A));
      ASSERT_NE(field, nullptr);
      ASSERT_TRUE(field->isVisible());
      ASSERT_TRUE(field->hasFocus());
      QTest::keyClicks(field, "8365");
      ASSERT_EQ(field->text(), "8365");
      if (c.erase) {
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Delete);
        ASSERT_EQ(field->text(), "");
      }
      c.leave(field);
      QApplication::processEvents();
      EXPECT_EQ(module.eeprom_commits(), writes);
      EXPECT_EQ(module.eeprom(), image);
      EXPECT_TRUE(boxes.empty());
      EXPECT_NE(field->text(), "8365");
      picture(trq_panel, (std::string("access-code-") + c.how).c_str());
      if (!c.erase) {
        EXPECT_FALSE(field->isVisible());
        EXPECT_TRUE(qt::control_widget(p, EEP_WRITE_A)->hasFocus());
      }
    }
    // The same steps with the code kept do write.
    QTest::mouseClick(qt::control_widget(p, EEP_WRITE_A), Qt::LeftButton);
    QTest::keyClicks(QApplication::focusWidget(), "8365");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_GT(module.eeprom_commits(), writes);
    KMVUSBEepromData d{};
    KMVUSB_get_eeprom_data(st_trq, &d);
    EXPECT_EQ(std::string(d.module_name), "NEW-NAME");
    all_done = true;
  };
  EXPECT_EQ(run_then_end({"-info", "-silent", "-qv"}, steps), 0);
  EXPECT_TRUE(all_done);
}

// In a German locale the decimal comma is the decimal point, and so is '.';
// no separator is skipped: the gain applied is the one on screen, and the
// file saved at quit holds it.
TEST_F(ProgramQt, AGainTypedInAGermanLocaleIsTheNumberOnScreen) {
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  struct Restore {
    QLocale l;
    ~Restore() { QLocale::setDefault(l); }
  } restore{before};
  bool checked = false, all_done = false;
  auto steps = [&] {
    auto *box = qobject_cast<QAbstractSpinBox *>(qt::control_widget(trq_ctrl_panel, ghv_ctrls[0][0]));
    ASSERT_NE(box, nullptr);
    box->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(box->window()));
    QWidget *page = qt::panel_content(trq_ctrl_panel);
    const QPoint empty = beside_the_controls(page);
    ASSERT_GE(empty.x(), 0);
    const struct {
      const char *typed;
      bool by_click;
      float gain;
      const char *shown;
    } cases[] = {
        {"0,125", false, 0.125f, "0,1"}, {"1,5", true, 1.5f, "1,5"},  {"12.5", false, 12.5f, "12,5"},
        {"1,500", true, 1.5f, "1,5"},    {"1.2,3", false, 1.5f, "1,5"},  // no number: the gain stays
    };
    for (const auto &c : cases) {
      SCOPED_TRACE(c.typed);
      QTest::mouseClick(box, Qt::LeftButton);
      box->selectAll();
      QTest::keyClicks(box, c.typed);
      EXPECT_EQ(box->text().toStdString(), c.typed);
      if (c.by_click) QTest::mouseClick(page, Qt::LeftButton, {}, empty);
      else QTest::keyClick(box, Qt::Key_Return);
      QApplication::processEvents();
      EXPECT_EQ(read_float_parameter(st_trq, 4), c.gain);
      EXPECT_EQ(box->text().toStdString(), c.shown);
      picture(trq_panel, (std::string("german-gain-") + c.typed).c_str());
    }
    if (!quit_clicked(&checked)) return;
    all_done = true;
  };
  EXPECT_EQ(run_steps({"-s1", "-m1", "-info", "-silent"}, steps, all_done), 0);
  EXPECT_TRUE(checked);
  const std::string saved = testsupport::read_file(data_file("trq_auto.set"));
  EXPECT_NE(saved.find("[MP_C1U_GAIN_HV,F,1.5]"), std::string::npos) << saved;
}

// After a dialog or popup closes, the main window is the active one again:
// the field clicked into has the focus, draws its frame and takes the wheel.
TEST_F(ProgramQt, AfterACancelledDialogTheFocusedGainTakesTheWheel) {
  bool all_done = false;
  int turned = 0;
  auto steps = [&] {
    auto *tabs = qobject_cast<QTabWidget *>(qt::control_widget(trq_panel, MAIN_TAB));
    ASSERT_NE(tabs, nullptr);
    QWidget *main = qt::panel_widget(trq_panel);
    main->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(main));
    auto gain_takes_the_wheel = [&](const char *after) {
      SCOPED_TRACE(after);
      tabs->setCurrentIndex(0);
      QWidget *box = qt::control_widget(trq_ctrl_panel, ghv_ctrls[0][0]);
      EXPECT_TRUE(QTest::qWaitFor([main] { return main->isActiveWindow(); }, 1000));
      QTest::mouseClick(box, Qt::LeftButton);
      EXPECT_TRUE(box->hasFocus());
      picture(trq_panel, (std::string("gain-focused-after-") + after).c_str());
      const float before = read_float_parameter(st_trq, 4);
      turn_wheel(box);
      EXPECT_EQ(read_float_parameter(st_trq, 4), before + 1.0f);
      ++turned;
    };
    set_usbmodule_parameter(st_trq, 4, float_value(10.0f));
    SetCtrlVal(trq_ctrl_panel, ghv_ctrls[0][0], 10.0f);
    gain_takes_the_wheel("nothing");
    tabs->setCurrentIndex(1);
    if (!step(
            "the load dialog: Cancel clicked",
            [](int dialog) { QTest::mouseClick(qt::control_widget(dialog, LOAD_CANCEL), Qt::LeftButton); },
            [] { QTest::mouseClick(qt::control_widget(trq_opt_panel, OPT_LOAD), Qt::LeftButton); }))
      return;
    gain_takes_the_wheel("a-cancelled-load");
    if (!step(
            "the quit popup: Cancel clicked",
            [](int popup) { QTest::mouseClick(qt::control_widget(popup, QUIT_CANCEL), Qt::LeftButton); },
            [] { QTest::mouseClick(qt::control_widget(trq_panel, MAIN_QUIT), Qt::LeftButton); }))
      return;
    gain_takes_the_wheel("a-cancelled-quit");
    all_done = true;
  };
  EXPECT_EQ(run_then_end({"-s1", "-m1", "-info", "-silent"}, steps), 0);
  EXPECT_TRUE(all_done);
  EXPECT_EQ(turned, 3);
}

// Gain A/C1 typed (no Enter), then the main window closed (its close box):
// the typed gain counts, so the quit saves it.
TEST_F(ProgramQt, AGainTypedCountsForTheMainWindowsCloseBox) {
  bool checked = false, all_done = false;
  auto steps = [&] {
    auto *box = qobject_cast<QAbstractSpinBox *>(qt::control_widget(trq_ctrl_panel, ghv_ctrls[0][0]));
    ASSERT_NE(box, nullptr);
    box->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(box->window()));
    QTest::mouseClick(box, Qt::LeftButton);
    box->selectAll();
    QTest::keyClicks(box, "10");
    EXPECT_EQ(read_float_parameter(st_trq, 4), 0.0f);  // typed only
    picture(trq_panel, "typed-gain-before-close-box");
    if (!step(
            "the main window closed, then Quit clicked in the quit popup",
            [&](int popup) {
              EXPECT_EQ(read_float_parameter(st_trq, 4), 10.0f);
              picture(trq_panel, "typed-gain-after-close-box");
              QTest::mouseClick(qt::control_widget(popup, QUIT_QUIT), Qt::LeftButton);
              checked = true;
            },
            [] { qt::panel_widget(trq_panel)->close(); }))
      return;
    all_done = true;
  };
  EXPECT_EQ(run_steps({"-s1", "-m1", "-info", "-silent"}, steps, all_done), 0);
  EXPECT_TRUE(checked);
  const std::string saved = testsupport::read_file(data_file("trq_auto.set"));
  EXPECT_NE(saved.find("#MP1 [MP_C1U_GAIN_HV,F,10]"), std::string::npos) << saved;
}

// The setup dialogs as the operator types into them, each key going where
// the focus is, each action once the program has handled the one before: a
// click into another field keeps the keys there (a space presses no Save);
// F8 loads the name typed; a click or F8 on the dimmed Load takes the typed
// name, lights Load and loads nothing yet.
TEST_F(ProgramQt, TheSetupDialogsTakeWhatWasTypedWhereTheFocusIs) {
  namespace fs = std::filesystem;
  auto focused = [] { return QApplication::focusWidget(); };
  auto type_here = [&](const char *text) {
    ASSERT_NE(focused(), nullptr);
    QTest::keyClicks(focused(), text);
  };
  auto click_into = [](int panel, int control) {
    QWidget *w = qt::control_widget(panel, control);
    if (auto *area = qobject_cast<QAbstractScrollArea *>(w)) w = area->viewport();
    w->window()->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(w->window()));
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(10, 10));
  };
  auto retype = [&](int panel, int control, const char *text) {
    click_into(panel, control);
    qobject_cast<QLineEdit *>(qt::control_widget(panel, control))->selectAll();
    type_here(text);
  };
  auto lit = [](int panel, int control) { return qt::control_widget(panel, control)->isEnabled(); };
  auto open = [](int control) {
    return [control] { QTest::mouseClick(qt::control_widget(trq_opt_panel, control), Qt::LeftButton); };
  };
  auto step_no = std::make_shared<int>(0);
  auto set_current = [](const std::string &path) {
    std::snprintf(setup_file_name, sizeof setup_file_name, "%s", path.c_str());
  };
  auto gain = [] { return read_float_parameter(st_trq, 4); };
  int done = 0;
  auto steps = [&] {
    auto *tabs = qobject_cast<QTabWidget *>(qt::control_widget(trq_panel, MAIN_TAB));
    ASSERT_NE(tabs, nullptr);
    tabs->setCurrentIndex(1);
    set_usbmodule_parameter(st_trq, 4, float_value(1.0f));
    const std::string a = data_file("a.set");
    ASSERT_EQ(save_usb(a.c_str(), nullptr), 0);
    set_usbmodule_parameter(st_trq, 4, float_value(2.0f));
    ASSERT_EQ(save_usb(data_file("b.set").c_str(), nullptr), 0);

    // Save: the name typed, a click into Contents, then text with a space; Author and Version the same.
    set_current(a);
    bool typed_all = false;
    if (!step(
            "the save dialog: sp1 typed, a click into Contents, run 7 typed, Author and Version typed, Save clicked",
            [&](int dialog) {
              in_turn(dialog, step_no, *step_no,
                      {[&, dialog] { retype(dialog, SAVE_NAME, "sp1"); },
                       [&, dialog] { click_into(dialog, SAVE_CONTENTS); },
                       [&, dialog] {
                         EXPECT_EQ(focused(), qt::control_widget(dialog, SAVE_CONTENTS));
                         qobject_cast<QPlainTextEdit *>(qt::control_widget(dialog, SAVE_CONTENTS))->selectAll();
                         type_here("run 7");
                       },
                       [&, dialog] { picture(dialog, "save-dialog-run-7-typed-after-a-click-into-contents"); },
                       [&, dialog] { retype(dialog, SAVE_AUTHOR, "Ann B"); },
                       [&, dialog] { retype(dialog, SAVE_VERSION, "v 2"); },
                       [&, dialog] {
                         typed_all = true;
                         EXPECT_FALSE(fs::exists(data_file("sp1.set")));
                         QTest::mouseClick(qt::control_widget(dialog, SAVE_SAVE), Qt::LeftButton);
                       }});
            },
            open(OPT_SAVE)))
      return;
    ++*step_no;
    EXPECT_TRUE(typed_all);  // not saved before
    const std::string sp1 = testsupport::read_file(data_file("sp1.set"));
    EXPECT_NE(sp1.find("Contents  : run 7"), std::string::npos) << sp1;
    EXPECT_NE(sp1.find("Author    : Ann B"), std::string::npos) << sp1;
    EXPECT_NE(sp1.find("Version   : v 2"), std::string::npos) << sp1;

    // Load: the name shows a.set; b typed over it, then F8.
    set_current(a);
    set_usbmodule_parameter(st_trq, 4, float_value(5.0f));
    if (!step(
            "the load dialog: b typed over a.set, F8",
            [&](int dialog) {
              in_turn(dialog, step_no, *step_no,
                      {[&, dialog] { retype(dialog, LOAD_NAME, "b"); },
                       [&] { QTest::keyClick(focused(), Qt::Key_F8); }});
            },
            open(OPT_LOAD)))
      return;
    ++*step_no;
    EXPECT_EQ(gain(), 2.0f);
    EXPECT_STREQ(setup_name, "b.set");

    // Load on a name that is gone: Load dimmed; a typed, then a click or F8 on Load, twice.
    for (const bool f8 : {false, true}) {
      set_current(data_file("gone.set"));
      set_usbmodule_parameter(st_trq, 4, float_value(5.0f));
      auto press_load = [&](int dialog) {
        if (f8) QTest::keyClick(focused(), Qt::Key_F8);
        else QTest::mouseClick(qt::control_widget(dialog, LOAD_LOAD), Qt::LeftButton);
      };
      bool pressed_twice = false;
      if (!step(
              std::string("the load dialog on a name gone: a typed, then ") + (f8 ? "F8" : "a click on Load") +
                  " twice",
              [&](int dialog) {
                in_turn(dialog, step_no, *step_no,
                        {[&, dialog] { EXPECT_FALSE(lit(dialog, LOAD_LOAD)); },
                         [&, dialog] { retype(dialog, LOAD_NAME, "a"); },
                         [&, dialog] { press_load(dialog); },
                         [&, dialog] {
                           EXPECT_TRUE(lit(dialog, LOAD_LOAD));
                           EXPECT_EQ(qobject_cast<QLineEdit *>(qt::control_widget(dialog, LOAD_NAME))->text(), "a.set");
                           EXPECT_EQ(focused(), qt::control_widget(dialog, LOAD_NAME));
                           EXPECT_EQ(gain(), 5.0f);
                           picture(dialog, f8 ? "load-dialog-after-f8-on-dimmed-load"
                                              : "load-dialog-after-click-on-dimmed-load");
                           pressed_twice = true;
                           press_load(dialog);
                         },
                         // Not loaded by then: the operator gives up.
                         [&, dialog] { QTest::mouseClick(qt::control_widget(dialog, LOAD_CANCEL), Qt::LeftButton); }});
              },
              open(OPT_LOAD)))
        return;
      ++*step_no;
      EXPECT_TRUE(pressed_twice) << f8;
      EXPECT_EQ(gain(), 1.0f) << f8;
    }
    ++done;
  };
  QTimer::singleShot(0, [&] {
    steps();
    ++*step_no;  // actions still queued act no more
    QuitUserInterface(0);
  });
  EXPECT_EQ(run({"-s1", "-m1", "-info", "-silent"}), 0);
  EXPECT_EQ(done, 1);
}

// A name typed into the save dialog (and taken with Enter, or not), then a
// click on Cancel or the window's close: no file, and the next dialog shows
// the name and recent list as before.
TEST_F(ProgramQt, ANameTypedIntoTheSaveDialogIsDroppedByCancel) {
  namespace fs = std::filesystem;
  struct Shown {
    std::string name;
    std::vector<std::string> recent;
  };
  auto shown = [](int dialog) {
    Shown out;
    out.name = qobject_cast<QLineEdit *>(qt::control_widget(dialog, SAVE_NAME))->text().toStdString();
    auto *list = qobject_cast<QListWidget *>(qt::control_widget(dialog, SAVE_RECENT));
    for (int i = 0; i < list->count(); ++i) out.recent.push_back(list->item(i)->text().toStdString());
    return out;
  };
  auto open_save = [] { QTest::mouseClick(qt::control_widget(trq_opt_panel, OPT_SAVE), Qt::LeftButton); };
  int done = 0;
  auto steps = [&] {
    auto *tabs = qobject_cast<QTabWidget *>(qt::control_widget(trq_panel, MAIN_TAB));
    ASSERT_NE(tabs, nullptr);
    tabs->setCurrentIndex(1);
    const struct {
      const char *typed, *then;
      bool enter, close_box;
    } roads[] = {
        {"dropped1", "Cancel clicked", false, false},
        {"dropped2", "its window closed", false, true},
        {"dropped3", "Enter, then Cancel clicked", true, false},
    };
    for (const auto &road : roads) {
      const char *typed = road.typed;
      const bool close_box = road.close_box;
      Shown first, next;
      if (!step(
              std::string("the save dialog: ") + typed + " typed, then " + road.then,
              [&](int dialog) {
                first = shown(dialog);
                auto *edit = qobject_cast<QLineEdit *>(qt::control_widget(dialog, SAVE_NAME));
                edit->window()->activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(edit->window()));
                QTest::mouseClick(edit, Qt::LeftButton);
                edit->selectAll();
                QTest::keyClicks(edit, typed);
                auto cancel = [dialog, close_box] {
                  if (close_box) qt::panel_widget(dialog)->close();
                  else QTest::mouseClick(qt::control_widget(dialog, SAVE_CANCEL), Qt::LeftButton);
                };
                if (!road.enter) return cancel();
                QTest::keyClick(edit, Qt::Key_Return);
                later(cancel);  // once the dialog has taken the name
              },
              open_save))
        return;
      EXPECT_EQ(platform::ui::model::top_popup(), 0);
      EXPECT_FALSE(fs::exists(data_file(std::string(typed) + ".set")));
      if (!step(
              "the save dialog again: what it shows, then Cancel clicked",
              [&](int dialog) {
                next = shown(dialog);
                QTest::mouseClick(qt::control_widget(dialog, SAVE_CANCEL), Qt::LeftButton);
              },
              open_save))
        return;
      EXPECT_EQ(next.name, first.name) << road.then;
      EXPECT_EQ(next.recent, first.recent) << road.then;
      for (const std::string &r : next.recent) EXPECT_EQ(r.find(typed), std::string::npos) << road.then;
      ++done;
    }
  };
  QTimer::singleShot(0, [&] {
    steps();
    QuitUserInterface(0);
  });
  EXPECT_EQ(run({"-s1", "-m1", "-info", "-silent"}), 0);
  EXPECT_EQ(done, 3);
}

}  // namespace
