// The keyboard focus in the Qt view (offscreen): drawn wherever it lies, it
// goes only where the model lets it, Tab never stays, and the keyboard opens
// a control's context menu as a right click does.
#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QPlainTextEdit>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/model.h"
#include "platform/ui_qt/qt_start.h"
#include "platform/ui_qt/qt_view.h"
#include "tests/platform/ui_fixture.h"
#include "tests/testsupport/qt_suite.h"

using namespace uitest;
namespace ui = platform::ui;
namespace qt = platform::ui_qt;
namespace headless = platform::ui::headless;

namespace {

// Controls of the test resource's first tab page.
enum { FIRST_FAN = 2, FIRST_SPEED = 3 };

using Stop = std::pair<int, int>;  // panel, control

class QtFocus : public testsupport::QtSuite<UiTest> {
 protected:
  void TearDown() override {
    UiTest::TearDown();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  static void activate(int panel) {
    QWidget *window = qt::panel_widget(panel)->window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  }
  // The control whose widget has Qt's focus ({0, 0}: none of ours).
  static Stop focused() {
    QWidget *f = QApplication::focusWidget();
    if (f == nullptr || !f->property("trq_control").isValid()) return {0, 0};
    return {f->property("trq_panel").toInt(), f->property("trq_control").toInt()};
  }
  // The stops of n presses of Tab (or Shift+Tab, as the platform sends it).
  static std::vector<Stop> walk(bool forward, int n) {
    std::vector<Stop> stops;
    for (int i = 0; i < n; ++i) {
      QWidget *f = QApplication::focusWidget();
      if (f == nullptr) break;
      if (forward) QTest::keyClick(f, Qt::Key_Tab);
      else QTest::keyClick(f, Qt::Key_Backtab, Qt::ShiftModifier);
      stops.push_back(focused());
    }
    return stops;
  }
  static QImage look(int panel, int control) {
    QCoreApplication::processEvents();
    return qt::control_widget(panel, control)->grab().toImage();
  }
  // Pictures for the eye, into the folder TRQ_TEST_PICTURES names (when set).
  static void picture(const QImage &image, const std::string &name) {
    if (const char *dir = std::getenv("TRQ_TEST_PICTURES")) {
      EXPECT_TRUE(image.scaled(image.size() * 4).save(QString(dir) + "/" + QString::fromStdString(name) + ".png"));
    }
  }
};

// A switch and a check box draw the focus however it came, the check box of
// a popup that opens with the focus on it too: Space flips what is seen.
TEST_F(QtFocus, SwitchesAndCheckBoxesDrawTheirFocus) {
  const int p = load_all();
  const int popup = LoadPanel(p, resource().c_str(), PNL_POPUP);
  ASSERT_GT(popup, 0);
  const struct {
    const char *name;
    int panel, control, elsewhere;
    int value;
  } cases[] = {
      {"switch-off", p, ALL_POWER, ALL_LOAD, 0},
      {"switch-on", p, ALL_POWER, ALL_LOAD, 1},
      {"check-box", p, ALL_ENABLE, ALL_LOAD, 1},
      {"popup-save-box", popup, POPUP_SAVE, POPUP_CANCEL, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetCtrlVal(c.panel, c.control, c.value);
    if (c.panel == popup) {
      ASSERT_EQ(InstallPopup(popup), 0);
    }
    activate(c.panel);
    SetActiveCtrl(c.panel, c.elsewhere);
    ASSERT_NE(focused(), Stop(c.panel, c.control));
    const QImage plain = look(c.panel, c.control);
    SetActiveCtrl(c.panel, c.control);
    ASSERT_EQ(focused(), Stop(c.panel, c.control));
    const QImage drawn = look(c.panel, c.control);
    picture(plain, std::string("focus-") + c.name + "-without");
    picture(drawn, std::string("focus-") + c.name + "-with");
    EXPECT_NE(drawn, plain);
    // The focus frame is no colour of the value: Space flips it, the frame stays.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    int now = -1;
    GetCtrlVal(c.panel, c.control, &now);
    EXPECT_EQ(now, c.value ? 0 : 1);
    EXPECT_NE(look(c.panel, c.control), plain);
    if (c.panel == popup) RemovePopup(0);
  }
}

// A list draws the focus as a frame, empty (nothing to mark) or with a
// row chosen: the focus is seen before a key moves it.
TEST_F(QtFocus, AListDrawsItsFocusEmptyOrNot) {
  const int p = load_all();
  for (const bool empty : {true, false}) {
    SCOPED_TRACE(empty ? "empty" : "with rows");
    ClearListCtrl(p, ALL_RECENT);
    if (!empty) {
      InsertListItem(p, ALL_RECENT, -1, "/data/a.set", "/data/a.set");
      InsertListItem(p, ALL_RECENT, -1, "/data/b.set", "/data/b.set");
      SetCtrlIndex(p, ALL_RECENT, 0);
    }
    activate(p);
    SetActiveCtrl(p, ALL_LOAD);
    const QImage plain = look(p, ALL_RECENT);
    SetActiveCtrl(p, ALL_RECENT);
    ASSERT_EQ(focused(), Stop(p, ALL_RECENT));
    const QImage drawn = look(p, ALL_RECENT);
    picture(plain, std::string("focus-list-") + (empty ? "empty" : "rows") + "-without");
    picture(drawn, std::string("focus-list-") + (empty ? "empty" : "rows") + "-with");
    // Dark dots of a frame along the bottom edge, below every row.
    const auto dark_edge = [](const QImage &image) {
      int n = 0;
      for (int y = image.height() - 6; y < image.height(); ++y)
        for (int x = 6; x < image.width() - 6; ++x) n += qGray(image.pixel(x, y)) < 96 ? 1 : 0;
      return n;
    };
    EXPECT_GT(dark_edge(drawn), dark_edge(plain) + 4);
  }
  DiscardPanel(p);
}

// Tab and Shift+Tab pass every control the operator may use, on the panel
// and on its tab page, never stop on an indicator or a dimmed control, and
// leave the page; a text box passes Tab on without typing it.
TEST_F(QtFocus, TabAndShiftTabReachEveryUsableControlAndNoIndicator) {
  const struct {
    const char *name;
    std::vector<int> indicators;  // on the panel
    bool fan_indicator;           // on the first page
    bool forward;
    bool hot_again = false;  // the indicators made hot again before the walk
  } cases[] = {
      {"every control hot, Tab", {}, false, true},
      {"every control hot, Shift+Tab", {}, false, false},
      {"indicators, Tab", {ALL_POWER, ALL_ENABLE, ALL_COUNT, ALL_NAME, ALL_CONTENTS, ALL_RECENT}, true, true},
      {"indicators, Shift+Tab", {ALL_POWER, ALL_ENABLE, ALL_COUNT, ALL_NAME, ALL_CONTENTS, ALL_RECENT}, true, false},
      {"indicators hot again, Tab", {ALL_POWER, ALL_ENABLE, ALL_COUNT, ALL_NAME, ALL_CONTENTS, ALL_RECENT}, true, true,
       true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const int p = load_all();
    const int first = page(p, 0);
    for (int i : c.indicators) SetCtrlAttribute(p, i, ATTR_CTRL_MODE, VAL_INDICATOR);
    if (c.fan_indicator) SetCtrlAttribute(first, FIRST_FAN, ATTR_CTRL_MODE, VAL_INDICATOR);
    if (c.hot_again) {
      for (int i : c.indicators) SetCtrlAttribute(p, i, ATTR_CTRL_MODE, VAL_HOT);
      SetCtrlAttribute(first, FIRST_FAN, ATTR_CTRL_MODE, VAL_HOT);
    }
    SetCtrlAttribute(p, ALL_LOAD, ATTR_DIMMED, 1);
    std::set<Stop> usable;
    for (int h : {p, first})
      for (const ui::model::Control &cc : ui::model::find_panel(h)->controls)
        if (ui::model::takes_focus(h, cc.id)) usable.insert({h, cc.id});
    ASSERT_GT(usable.size(), 5u);
    std::string contents;
    GetCtrlVal(p, ALL_CONTENTS, &contents);
    activate(p);
    SetActivePanel(first);
    SetActiveCtrl(first, FIRST_SPEED);
    ASSERT_EQ(focused(), Stop(first, FIRST_SPEED));
    const std::vector<Stop> stops = walk(c.forward, 2 * static_cast<int>(usable.size()) + 2);
    std::set<Stop> reached;
    std::string path, wrong;
    Stop before = {first, FIRST_SPEED};
    for (const Stop &s : stops) {
      const std::string at = std::to_string(s.first) + "/" + std::to_string(s.second);
      path += " " + at;
      if (!ui::model::takes_focus(s.first, s.second)) wrong += " stopped on " + at;
      if (s == before) wrong += " stayed on " + at;
      before = s;
      reached.insert(s);
    }
    EXPECT_EQ(wrong, "") << "the stops:" << path;
    for (const Stop &u : usable)
      EXPECT_TRUE(reached.count(u)) << "never reached " << u.first << "/" << u.second << "; the stops:" << path;
    // The page is left.
    EXPECT_TRUE(std::any_of(stops.begin(), stops.end(), [first](const Stop &s) { return s.first != first; }));
    std::string after;
    GetCtrlVal(p, ALL_CONTENTS, &after);
    EXPECT_EQ(after, contents);
    DiscardPanel(p);
  }
}

// A number typed and left by Tab counts, also where the next control in the
// order is an indicator (the focus passes it).
TEST_F(QtFocus, TabFromANumberPastAnIndicatorCommitsIt) {
  const struct {
    const char *name;
    int field, indicator;
    bool forward;
  } cases[] = {
      {"Count, Tab past Limit", ALL_COUNT, ALL_LIMIT, true},
      {"Limit, Shift+Tab past Count", ALL_LIMIT, ALL_COUNT, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const int p = load_all();
    SetCtrlAttribute(p, c.indicator, ATTR_CTRL_MODE, VAL_INDICATOR);
    activate(p);
    SetActiveCtrl(p, c.field);
    ASSERT_EQ(focused(), Stop(p, c.field));
    headless::clear_events();
    QTest::keyClicks(QApplication::focusWidget(), "42");
    walk(c.forward, 1);
    EXPECT_NE(focused(), Stop(p, c.indicator));
    EXPECT_NE(focused(), Stop(p, c.field));
    int value = -1;
    if (c.field == ALL_LIMIT) {
      short s = -1;
      GetCtrlVal(p, c.field, &s);
      value = s;
    } else {
      GetCtrlVal(p, c.field, &value);
    }
    EXPECT_EQ(value, 42);
    bool committed = false;
    for (const Ev &e : headless::events())
      committed |= e.panel == p && e.control == c.field && e.event == EVENT_COMMIT && e.data1 == VAL_LEFT_BY_KEY;
    EXPECT_TRUE(committed);
    DiscardPanel(p);
  }
}

// A control made an indicator while it has the focus keeps no key: Tab and
// Shift+Tab move on from it, Escape still reaches the popup's cancel.
TEST_F(QtFocus, AControlMadeAnIndicatorUnderTheFocusLetsTheKeysGoOn) {
  const int main = load_all();
  const int popup = LoadPanel(main, resource().c_str(), PNL_POPUP);
  ASSERT_GT(popup, 0);
  SetCtrlAttribute(popup, POPUP_CANCEL, ATTR_SHORTCUT_KEY, VAL_ESC_VKEY);
  ASSERT_EQ(InstallPopup(popup), 0);
  activate(popup);
  for (const bool forward : {true, false}) {
    SCOPED_TRACE(forward ? "Tab" : "Shift+Tab");
    SetCtrlAttribute(popup, POPUP_SAVE, ATTR_CTRL_MODE, VAL_HOT);
    SetActiveCtrl(popup, POPUP_SAVE);
    ASSERT_EQ(focused(), Stop(popup, POPUP_SAVE));
    SetCtrlAttribute(popup, POPUP_SAVE, ATTR_CTRL_MODE, VAL_INDICATOR);
    walk(forward, 1);
    EXPECT_TRUE(focused() == Stop(popup, POPUP_QUIT) || focused() == Stop(popup, POPUP_CANCEL));
  }
  SetCtrlAttribute(popup, POPUP_SAVE, ATTR_CTRL_MODE, VAL_HOT);
  SetActiveCtrl(popup, POPUP_SAVE);
  ASSERT_EQ(focused(), Stop(popup, POPUP_SAVE));
  SetCtrlAttribute(popup, POPUP_SAVE, ATTR_CTRL_MODE, VAL_INDICATOR);
  while (GetUserEvent(0, nullptr, nullptr) == EVENT_COMMIT) {
  }
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  int ep = 0, ec = 0;
  EXPECT_EQ(GetUserEvent(0, &ep, &ec), EVENT_COMMIT);
  EXPECT_EQ(Stop(ep, ec), Stop(popup, POPUP_CANCEL));
  RemovePopup(0);
}

// The menu key (the platform's keyboard context-menu event) and Shift+F10
// ask the model as a right click does, on the focused control.
TEST_F(QtFocus, TheMenuKeyAndShiftF10AskForTheContextMenuAsARightClick) {
  const struct {
    const char *how;
    void (*act)(QWidget *);
  } ways[] = {
      {"right click",
       [](QWidget *w) {
         // Where the pointer is: on the part of the control under it.
         const QPoint centre = w->rect().center();
         QWidget *under = w->childAt(centre);
         if (under == nullptr) under = w;
         QTest::mouseClick(under, Qt::RightButton, Qt::NoModifier, under->mapFrom(w, centre));
       }},
      {"menu key",
       [](QWidget *w) {
         QWidget *f = QApplication::focusWidget();
         QContextMenuEvent e(QContextMenuEvent::Keyboard, QPoint(2, 2), f->mapToGlobal(QPoint(2, 2)));
         QApplication::sendEvent(f, &e);
         (void)w;
       }},
      {"Shift+F10", [](QWidget *) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10, Qt::ShiftModifier); }},
  };
  const int p = load_all();
  activate(p);
  for (const int control : {int(ALL_POWER), int(ALL_GAIN), int(ALL_NAME), int(ALL_CONTENTS)}) {
    for (const auto &way : ways) {
      SCOPED_TRACE(std::string(way.how) + " on control " + std::to_string(control));
      SetActiveCtrl(p, control);
      ASSERT_EQ(focused(), Stop(p, control));
      headless::clear_events();
      way.act(qt::control_widget(p, control));
      int asked = 0;
      for (const Ev &e : headless::events())
        if (e.event == EVENT_RIGHT_CLICK) {
          ++asked;
          EXPECT_EQ(Stop(e.panel, e.control), Stop(p, control));
        }
      EXPECT_EQ(asked, 1);
    }
  }
}

}  // namespace
