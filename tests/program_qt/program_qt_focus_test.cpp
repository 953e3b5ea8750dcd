// The keyboard in the program's real Qt windows (offscreen): Tab crosses
// every page past its indicators, the focus is drawn where the quit popup
// puts it, the keyboard opens the context menus a right click opens, and
// Tab leaves the save dialog's Contents box.
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/kmv_meas.h"
#include "app/kmv_syst_panels.h"
#include "app/kmv_syst_settings.h"
#include "platform/ui/model.h"
#include "platform/ui/ui.h"
#include "platform/ui_qt/qt_start.h"
#include "platform/ui_qt/qt_view.h"
#include "tests/app/program_fixture.h"
#include "tests/program_qt/program_qt_suite.h"
#include "tests/testsupport/qt_step.h"

namespace qt = platform::ui_qt;
namespace model = platform::ui::model;

namespace {

using Stop = std::pair<int, int>;  // panel, control

// The control whose widget has Qt's focus ({0, 0}: none of ours).
Stop focused() {
  QWidget *f = QApplication::focusWidget();
  if (f == nullptr || !f->property("trq_control").isValid()) return {0, 0};
  return {f->property("trq_panel").toInt(), f->property("trq_control").toInt()};
}

void press_tab(bool forward) {
  QWidget *f = QApplication::focusWidget();
  if (f == nullptr) return;
  if (forward) QTest::keyClick(f, Qt::Key_Tab);
  else QTest::keyClick(f, Qt::Key_Backtab, Qt::ShiftModifier);
}

// The page and the panels shown inside it.
std::set<int> panels_of(int page) {
  std::set<int> out{page};
  for (bool grew = true; grew;) {
    grew = false;
    for (int h : model::panel_handles())
      if (const model::Panel *p = model::find_panel(h); p != nullptr && out.count(p->parent) && !out.count(h)) {
        out.insert(h);
        grew = true;
      }
  }
  return out;
}

void show_page(int page) {
  auto *tabs = qobject_cast<QTabWidget *>(qt::control_widget(trq_panel, MAIN_TAB));
  ASSERT_NE(tabs, nullptr);
  const int at = tabs->indexOf(qt::panel_widget(page));
  ASSERT_GE(at, 0);
  tabs->setCurrentIndex(at);
  QWidget *window = qt::panel_widget(trq_panel);
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
}

void picture(int panel, const std::string &name) {
  if (const char *dir = std::getenv("TRQ_TEST_PICTURES")) {
    EXPECT_TRUE(qt::save_window(panel, QString(dir) + "/" + QString::fromStdString(name) + ".png"));
  }
}

class ProgramQtFocus : public ProgramQtSuite {
 protected:
  // Runs the program while steps act in its windows; the run ends after them.
  int run_steps(std::initializer_list<std::string> args, const std::function<void()> &steps) {
    QTimer::singleShot(0, [&] {
      steps();
      QuitUserInterface(0);
    });
    return run(args);
  }
};

// Tab and Shift+Tab from the tab bar into each page and on: every control
// the operator may use on the page is reached, no indicator (a field shown
// only, a locked connector's switches and numbers, the Info page's boxes) is
// ever a stop, the focus stays nowhere and leaves the page again.
TEST_F(ProgramQtFocus, TabAndShiftTabCrossEveryPagePastItsIndicators) {
  two_on_the_bus();
  int walked = 0;
  auto steps = [&] {
    // Connector 2 of module A locked at start: its controls only show.
    show_page(trq_opt_panel);
    QTest::mouseClick(qt::control_widget(trq_opt_panel, OPT_START_A1 + 1), Qt::LeftButton);
    ASSERT_EQ(apptest::attr(trq_ctrl_panel, ghv_ctrls[0][1], ATTR_CTRL_MODE), VAL_INDICATOR);
    const struct {
      const char *name;
      int page;
      bool usable;  // the page has controls to use
    } pages[] = {
        {"EEPROM page without -qv", trq_adjust_panel, true},
        {"Info page", trq_info_panel, false},
        {"configuration page, connector A2 locked", trq_ctrl_panel, true},
    };
    for (const auto &pg : pages) {
      for (const bool forward : {true, false}) {
        const std::string name = std::string(pg.name) + (forward ? ", Tab" : ", Shift+Tab");
        SCOPED_TRACE(name);
        testsupport::QtStep watch(name);
        show_page(pg.page);
        const std::set<int> inside = panels_of(pg.page);
        std::set<Stop> usable, everywhere;
        for (int h : model::panel_handles())
          if (const model::Panel *p = model::find_panel(h))
            for (const model::Control &c : p->controls)
              if (model::takes_focus(h, c.id)) {
                everywhere.insert({h, c.id});
                if (inside.count(h)) usable.insert({h, c.id});
              }
        EXPECT_EQ(!usable.empty(), pg.usable);
        SetActivePanel(trq_panel);
        SetActiveCtrl(trq_panel, MAIN_TAB);
        ASSERT_EQ(focused(), Stop(trq_panel, MAIN_TAB));
        std::set<Stop> reached;
        std::string path, wrong;
        bool entered = false, left = false;
        Stop before = focused();
        for (std::size_t i = 0; i < 2 * everywhere.size() + 4; ++i) {
          press_tab(forward);
          const Stop s = focused();
          const std::string at = std::to_string(s.first) + "/" + std::to_string(s.second);
          path += " " + at;
          if (!model::takes_focus(s.first, s.second)) wrong += " stopped on " + at;
          if (s == before) wrong += " stayed on " + at;
          if (inside.count(s.first)) entered = true;
          else if (entered) left = true;
          before = s;
          reached.insert(s);
        }
        EXPECT_EQ(wrong, "") << "the stops:" << path;
        for (const Stop &u : usable)
          EXPECT_TRUE(reached.count(u)) << "never reached " << u.first << "/" << u.second << "; the stops:" << path;
        if (pg.usable) {
          EXPECT_TRUE(left) << "the stops:" << path;
        }
        if (forward) picture(trq_panel, std::string("tab-") + pg.name);
        ++walked;
      }
    }
  };
  EXPECT_EQ(run_steps({"-info", "-silent"}, steps), 0);
  EXPECT_EQ(walked, 6);
}

// The quit popup opens with the focus on its save box: the box shows it, so
// that Space (which unticks it) is no surprise.
TEST_F(ProgramQtFocus, TheQuitPopupShowsTheFocusOnItsSaveBox) {
  bool looked = false;
  auto steps = [&] {
    step(
        "the quit popup: its save box looked at, then Cancel",
        [&](int popup) {
          QWidget *window = qt::panel_widget(popup);
          window->activateWindow();
          ASSERT_TRUE(QTest::qWaitForWindowActive(window));
          ASSERT_EQ(focused(), Stop(popup, QUIT_SAVE_SETUP));
          QWidget *box = qt::control_widget(popup, QUIT_SAVE_SETUP);
          QCoreApplication::processEvents();
          const QImage with = box->grab().toImage();
          picture(popup, "quit-popup-focus-on-save-box");
          press_tab(true);
          ASSERT_NE(focused(), Stop(popup, QUIT_SAVE_SETUP));
          QCoreApplication::processEvents();
          const QImage without = box->grab().toImage();
          picture(popup, "quit-popup-focus-moved-on");
          EXPECT_NE(with, without);
          looked = true;
          QTest::mouseClick(qt::control_widget(popup, QUIT_CANCEL), Qt::LeftButton);
        },
        [] { QTest::mouseClick(qt::control_widget(trq_panel, MAIN_QUIT), Qt::LeftButton); });
  };
  EXPECT_EQ(run_steps({"-s1", "-m1", "-info", "-silent"}, steps), 0);
  EXPECT_TRUE(looked);
}

// The menu key and Shift+F10 on a gain or a digital bit open the menu a
// right click opens there (rename; the bit's modes).
TEST_F(ProgramQtFocus, TheKeyboardOpensTheContextMenusOfGainsAndBits) {
  const struct {
    const char *how;
    bool shift_f10;
    int control;
    int items;  // in the menu
  } cases[] = {
      {"menu key on gain A1", false, ghv_ctrls[0][0], 1},
      {"Shift+F10 on gain A1", true, ghv_ctrls[0][0], 1},
      {"menu key on bit A0", false, digout_ctrls_usb[0][0], 4},
      {"Shift+F10 on bit A0", true, digout_ctrls_usb[0][0], 4},
  };
  std::vector<std::vector<std::string>> menus;
  auto steps = [&] {
    show_page(trq_ctrl_panel);
    for (const auto &c : cases) {
      SCOPED_TRACE(c.how);
      testsupport::QtStep watch(c.how);
      SetActivePanel(trq_ctrl_panel);
      SetActiveCtrl(trq_ctrl_panel, c.control);
      ASSERT_EQ(focused(), Stop(trq_ctrl_panel, c.control));
      // The menu runs its own loop: it is read and closed there.
      std::vector<std::string> seen{c.how};
      QTimer::singleShot(50, [&seen] {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget())) {
          for (QAction *a : menu->actions()) seen.push_back(a->text().toStdString());
          menu->close();
        }
      });
      QWidget *f = QApplication::focusWidget();
      if (c.shift_f10) {
        QTest::keyClick(f, Qt::Key_F10, Qt::ShiftModifier);
      } else {
        // What the platform sends for the menu key.
        QContextMenuEvent e(QContextMenuEvent::Keyboard, f->rect().center(), f->mapToGlobal(f->rect().center()));
        QApplication::sendEvent(f, &e);
      }
      QTest::qWait(100);
      EXPECT_GE(static_cast<int>(seen.size()) - 1, c.items);
      menus.push_back(seen);
    }
  };
  EXPECT_EQ(run_steps({"-s1", "-m1", "-info", "-silent"}, steps), 0);
  ASSERT_EQ(menus.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(menus[0].begin() + 1, menus[0].end()),
            std::vector<std::string>(menus[1].begin() + 1, menus[1].end()));
  EXPECT_EQ(std::vector<std::string>(menus[2].begin() + 1, menus[2].end()),
            std::vector<std::string>(menus[3].begin() + 1, menus[3].end()));
}

// Tab in the save dialog's Contents box moves on and types nothing.
TEST_F(ProgramQtFocus, TabLeavesTheSaveDialogsContentsBox) {
  bool checked = false;
  auto steps = [&] {
    show_page(trq_opt_panel);
    step(
        "the save dialog: text typed into Contents, then Tab and Shift+Tab",
        [&](int dialog) {
          QWidget *window = qt::panel_widget(dialog);
          window->activateWindow();
          ASSERT_TRUE(QTest::qWaitForWindowActive(window));
          auto *contents = qobject_cast<QPlainTextEdit *>(qt::control_widget(dialog, SAVE_CONTENTS));
          ASSERT_NE(contents, nullptr);
          for (const bool forward : {true, false}) {
            QTest::mouseClick(contents->viewport(), Qt::LeftButton);
            ASSERT_EQ(focused(), Stop(dialog, SAVE_CONTENTS));
            contents->selectAll();
            QTest::keyClicks(QApplication::focusWidget(), "laser run");
            press_tab(forward);
            EXPECT_NE(focused(), Stop(dialog, SAVE_CONTENTS)) << forward;
            EXPECT_EQ(contents->toPlainText().toStdString(), "laser run") << forward;
          }
          checked = true;
          QTest::mouseClick(qt::control_widget(dialog, SAVE_CANCEL), Qt::LeftButton);
        },
        [] { QTest::mouseClick(qt::control_widget(trq_opt_panel, OPT_SAVE), Qt::LeftButton); });
  };
  EXPECT_EQ(run_steps({"-s1", "-m1", "-info", "-silent"}, steps), 0);
  EXPECT_TRUE(checked);
}

}  // namespace
