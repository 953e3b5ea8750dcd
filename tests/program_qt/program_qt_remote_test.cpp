// The program's windows (Qt, offscreen) as a load from outside and the quit
// popup show them: which windows open, and which button is drawn as the
// default.
#include <QApplication>
#include <QEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/kmv_io_files.h"
#include "app/kmv_io_globals.h"
#include "app/kmv_meas.h"
#include "app/kmv_syst.h"
#include "app/kmv_syst_panels.h"
#include "app/kmvusb_main.h"
#include "app/qv_dde.h"
#include "platform/dde/dde.h"
#include "platform/ui/model.h"
#include "platform/ui/ui.h"
#include "platform/ui_qt/qt_start.h"
#include "platform/ui_qt/qt_view.h"
#include "tests/app/program_fixture.h"
#include "tests/testsupport/qt_step.h"
#include "tests/testsupport/qt_suite.h"

namespace qt = platform::ui_qt;

namespace {

// The titles of the windows Qt shows while it watches.
class ShownWindows : public QObject {
 public:
  ShownWindows() { qApp->installEventFilter(this); }
  ~ShownWindows() override { qApp->removeEventFilter(this); }
  std::vector<std::string> titles;

 protected:
  bool eventFilter(QObject *o, QEvent *e) override {
    if (e->type() == QEvent::Show)
      if (auto *w = qobject_cast<QWidget *>(o); w != nullptr && w->isWindow())
        titles.push_back(w->windowTitle().toStdString());
    return false;
  }
};

class ProgramQtWindows : public testsupport::QtSuite<apptest::ProgramFixture> {
 protected:
  // A file name poked by a remote client, as the server's library hands it on.
  static void remote_load(const std::string &file) {
    char topic[] = "DDE Data Exchange", item[] = "File_Name";
    std::string data = file;
    ASSERT_EQ(ddeServerCallback(9, topic, item, DDE_CONNECT, 0, 0, nullptr, nullptr), 1);
    EXPECT_EQ(ddeServerCallback(9, topic, item, DDE_DATAREADY, DDE_TEXT, static_cast<int>(data.size()), data.data(),
                                nullptr),
              1);
    ddeServerCallback(9, topic, item, DDE_DISCONNECT, 0, 0, nullptr, nullptr);
  }

  // Runs steps on the running program with its window, then quits it.
  void run_with_window(const std::function<void()> &steps) {
    QTimer::singleShot(0, [&] {
      {
        testsupport::QtStep watch("the test's steps", 20);
        steps();
      }
      QuitUserInterface(0);
    });
    EXPECT_EQ(run({"-s1", "-m2", "-info", "-silent"}), 0);
  }
};

// Pictures for the eye, into the folder TRQ_TEST_PICTURES names (when set).
void picture(int panel, const char *name) {
  if (const char *dir = std::getenv("TRQ_TEST_PICTURES")) {
    EXPECT_TRUE(qt::save_window(panel, QString(dir) + "/" + name + ".png"));
  }
}

// A setup file asked for from outside loads without a window showing; a file
// of another kind opens the load dialog for the operator.
TEST_F(ProgramQtWindows, ALoadFromOutsideShowsNoDialogUnlessTheFileIsNoSetupFile) {
  bool checked = false;
  run_with_window([&] {
    set_usbmodule_parameter(st_trq, 4, float_value(33.0f));
    const std::string beam = home_.file("beam.set");
    ASSERT_EQ(save_usb(beam.c_str(), nullptr), 0);
    set_usbmodule_parameter(st_trq, 4, float_value(5.0f));
    {
      ShownWindows shown;
      remote_load(beam);
      QApplication::processEvents();
      EXPECT_TRUE(shown.titles.empty()) << "shown: " << shown.titles.front();
    }
    EXPECT_EQ(read_float_parameter(st_trq, 4), 33.0f);
    float column = 0;
    GetCtrlVal(trq_ctrl_panel, ghv_ctrls[0][0], &column);
    EXPECT_EQ(column, 33.0f);
    EXPECT_EQ(platform::ui::model::top_popup(), 0);

    const std::string junk = home_.write("junk.set", "junk junk\n");
    ShownWindows shown;
    bool asked = false;
    later([&] {
      const int dialog = platform::ui::model::top_popup();
      if (dialog == 0) return;
      asked = qt::panel_widget(dialog)->isVisible();
      QTest::mouseClick(qt::control_widget(dialog, LOAD_CANCEL), Qt::LeftButton);
    });
    remote_load(junk);
    EXPECT_TRUE(asked);
    EXPECT_EQ(shown.titles, std::vector<std::string>{"Load TRQ setup file"});
    EXPECT_EQ(read_float_parameter(st_trq, 4), 33.0f);
    checked = true;
  });
  EXPECT_TRUE(checked);
}

// The quit popup's Quit, which Enter presses, is drawn as the default button.
TEST_F(ProgramQtWindows, TheQuitPopupDrawsQuitAsItsDefaultButton) {
  bool checked = false;
  run_with_window([&] {
    later([&] {
      const int popup = platform::ui::model::top_popup();
      if (popup == 0) return;
      auto *quit = qobject_cast<QPushButton *>(qt::control_widget(popup, QUIT_QUIT));
      auto *cancel = qobject_cast<QPushButton *>(qt::control_widget(popup, QUIT_CANCEL));
      if (quit == nullptr || cancel == nullptr) {
        ADD_FAILURE() << "the quit popup has no Quit and Cancel buttons";
      } else {
        EXPECT_TRUE(quit->isDefault());
        EXPECT_FALSE(cancel->isDefault());
        picture(popup, "quit-popup");
        checked = true;
      }
      QTest::mouseClick(qt::control_widget(popup, QUIT_CANCEL), Qt::LeftButton);
    });
    QTest::mouseClick(qt::control_widget(trq_panel, MAIN_QUIT), Qt::LeftButton);
  });
  EXPECT_TRUE(checked);
}

}  // namespace
