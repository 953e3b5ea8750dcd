// What the operator types counts when the field is left, and the keys of a
// dialog: Enter for its default button, Escape for its cancel button.
#include <algorithm>
#include <functional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/ui/model.h"
#include "tests/platform/ui_fixture.h"

using namespace uitest;
namespace headless = platform::ui::headless;

namespace {

using UiTyped = UiTest;

std::vector<std::pair<int, int>> commits() {
  std::vector<std::pair<int, int>> out;
  for (const Ev &e : headless::events())
    if (e.event == EVENT_COMMIT) out.emplace_back(e.panel, e.control);
  return out;
}

// A number control's value as a double.
double number(int p, int c) {
  return std::visit(
      [](const auto &v) -> double {
        if constexpr (std::is_arithmetic_v<std::decay_t<decltype(v)>>) return static_cast<double>(v);
        else return -12345;
      },
      platform::ui::model::find_panel(p)->control(c)->value);
}

std::vector<std::pair<int, int>> user_events() {
  std::vector<std::pair<int, int>> out;
  int p = 0, c = 0;
  while (GetUserEvent(0, &p, &c) == EVENT_COMMIT) out.emplace_back(p, c);
  return out;
}

TEST_F(UiTyped, ATypedTextCommitsBeforeTheClickThatLeavesTheField) {
  const int p = load_all();
  ASSERT_EQ(headless::edit_text(p, ALL_NAME, "new1"), 0);
  headless::clear_events();
  while (GetUserEvent(0, nullptr, nullptr) == EVENT_COMMIT) {
  }
  ASSERT_EQ(headless::click(p, ALL_LOAD), 0);
  const std::vector<Ev> want = {
      {p, ALL_NAME, EVENT_COMMIT, VAL_LEFT_BY_CLICK, 0}, {p, ALL_LOAD, EVENT_LEFT_CLICK, 35, 65},
      {p, ALL_NAME, EVENT_LOST_FOCUS, 0, 0},  {p, ALL_LOAD, EVENT_GOT_FOCUS, 0, 0},
      {p, ALL_LOAD, EVENT_COMMIT, 0, 0},      {p, ALL_LOAD, EVENT_LEFT_CLICK_UP, 35, 65},
  };
  EXPECT_EQ(sent(), want);
  // A dialog waiting with GetUserEvent takes the name first, then the button.
  EXPECT_EQ(user_events(), (std::vector<std::pair<int, int>>{{p, ALL_NAME}, {p, ALL_LOAD}}));
  std::string name;
  GetCtrlVal(p, ALL_NAME, &name);
  EXPECT_EQ(name, "new1");
}

// The commit says how the field was left (its event data 1, also to
// GetUserEvent): a dialog sends the focus on after a key, not after a click.
TEST_F(UiTyped, EveryWayOfLeavingAFieldCommitsWhatWasTyped) {
  const int p = load_all();
  const int other = LoadPanel(0, resource().c_str(), PNL_PAGE);
  ASSERT_GT(other, 0);
  ASSERT_EQ(DisplayPanel(other), 0);
  const struct {
    const char *how;
    std::function<void()> leave;
    int left_by;
  } cases[] = {
      {"a click on a button", [p] { headless::click(p, ALL_LOAD); }, VAL_LEFT_BY_CLICK},
      {"a click on a switch", [p] { headless::click(p, ALL_POWER); }, VAL_LEFT_BY_CLICK},
      {"the focus moved (Tab)", [p] { headless::focus(p, ALL_COUNT); }, VAL_LEFT_BY_KEY},
      {"Enter", [p] { headless::key(p, ALL_NAME, VAL_ENTER_VKEY); }, VAL_LEFT_BY_KEY},
      {"a key on another control", [p] { headless::key(p, ALL_ENABLE, 'x'); }, VAL_LEFT_BY_KEY},
      {"a shortcut key", [p] { headless::key(p, ALL_NAME, VAL_F8_VKEY); }, VAL_LEFT_BY_KEY},
      {"a right click elsewhere", [p] { headless::right_click(p, ALL_GAIN); }, VAL_LEFT_BY_CLICK},
      {"a value chosen elsewhere", [p] { headless::select_index(p, ALL_MODE, 1); }, VAL_LEFT_BY_CLICK},
      {"a press on the panel beside its controls", [p] { headless::click(p, 0); }, VAL_LEFT_BY_CLICK},
      {"a press on another panel", [other] { headless::click(other, 0); }, VAL_LEFT_BY_CLICK},
      {"a click on a dimmed button", [p] {
         SetCtrlAttribute(p, ALL_LOAD, ATTR_DIMMED, 1);
         headless::click(p, ALL_LOAD);
         SetCtrlAttribute(p, ALL_LOAD, ATTR_DIMMED, 0);
       }, VAL_LEFT_BY_CLICK},
      {"the window's close box", [p] { headless::close_panel(p); }, VAL_LEFT_BY_CLICK},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(headless::edit_text(p, ALL_NAME, std::string("via ") + c.how), 0);
    headless::clear_events();
    while (GetUserEvent(0, nullptr, nullptr) == EVENT_COMMIT) {
    }
    c.leave();
    const auto got = commits();
    if (got.empty()) {
      ADD_FAILURE() << "nothing committed: " << c.how;
      continue;
    }
    EXPECT_EQ(got.front(), std::make_pair(p, int(ALL_NAME))) << c.how;
    EXPECT_EQ(std::count(got.begin(), got.end(), std::make_pair(p, int(ALL_NAME))), 1) << c.how;
    for (const Ev &e : headless::events()) {
      if (e.event == EVENT_COMMIT && e.control == ALL_NAME) {
        EXPECT_EQ(e.data1, c.left_by) << c.how;
      }
    }
    int up = 0, uc = 0, data = -1;
    ASSERT_EQ(GetUserEvent(0, &up, &uc, &data), EVENT_COMMIT) << c.how;
    EXPECT_EQ(std::make_pair(up, uc), std::make_pair(p, int(ALL_NAME))) << c.how;
    EXPECT_EQ(data, c.left_by) << c.how;
    headless::focus(p, ALL_NAME);
  }
}

// A shortcut key acts as a click on its control does: what was typed into
// the focused field counts first; the commit may dim the control, and then
// the key does nothing more. Without anything typed only the control commits.
TEST_F(UiTyped, AShortcutKeyCommitsWhatWasTypedFirst) {
  const int p = load_all();  // Load: F8
  const struct {
    const char *what;
    const char *typed;  // null: nothing
    bool dims_load;     // the name's commit dims Load
    std::vector<std::pair<int, int>> want;
  } cases[] = {
      {"a name typed", "b", false, {{p, ALL_NAME}, {p, ALL_LOAD}}},
      {"nothing typed", nullptr, false, {{p, ALL_LOAD}}},
      {"a name typed that dims Load", "bad", true, {{p, ALL_NAME}}},
  };
  for (const auto &c : cases) {
    SetCtrlVal(p, ALL_NAME, "a");
    SetCtrlAttribute(p, ALL_LOAD, ATTR_DIMMED, 0);
    ASSERT_EQ(headless::focus(p, ALL_NAME), 0);
    if (c.typed != nullptr) {
      ASSERT_EQ(headless::edit_text(p, ALL_NAME, c.typed), 0);
    }
    ctrl_hook = [&](int panel, int control, int event, int, int) {
      if (c.dims_load && control == ALL_NAME && event == EVENT_COMMIT) SetCtrlAttribute(panel, ALL_LOAD, ATTR_DIMMED, 1);
      return 0;
    };
    headless::clear_events();
    while (GetUserEvent(0, nullptr, nullptr) == EVENT_COMMIT) {
    }
    EXPECT_EQ(headless::key(p, ALL_NAME, VAL_F8_VKEY, false), 0) << c.what;
    EXPECT_EQ(commits(), c.want) << c.what;
    EXPECT_EQ(user_events(), c.want) << c.what;
    std::string name;
    GetCtrlVal(p, ALL_NAME, &name);
    EXPECT_EQ(name, c.typed ? c.typed : "a") << c.what;
    EXPECT_EQ(GetActiveCtrl(p), ALL_NAME) << c.what;
    ctrl_hook = nullptr;
  }
  // A typed number too: it is the value before the button hears of the key.
  SetCtrlAttribute(p, ALL_LOAD, ATTR_DIMMED, 0);
  ASSERT_EQ(headless::edit_text(p, ALL_GAIN, "7.5"), 0);
  float at_load = 0;
  ctrl_hook = [&](int panel, int control, int event, int, int) {
    if (control == ALL_LOAD && event == EVENT_COMMIT) GetCtrlVal(panel, ALL_GAIN, &at_load);
    return 0;
  };
  ASSERT_EQ(headless::key(p, ALL_GAIN, VAL_F8_VKEY, false), 0);
  EXPECT_FLOAT_EQ(at_load, 7.5f);
}

// A click on a dimmed control, or its shortcut key, leaves the focused field
// as a click beside the controls does: what was typed commits (a popup's
// dimmed cancel drops nothing), and that is all, also when the commit lights
// the control.
TEST_F(UiTyped, AClickOnADimmedControlOrItsKeyCommitsWhatWasTypedAndNothingMore) {
  const int p = load_all();
  const struct {
    const char *what;
    int control;
    bool popup;
    int key;  // its shortcut key
  } cases[] = {
      {"a dimmed button", ALL_LOAD, false, VAL_F8_VKEY},
      {"a dimmed field", ALL_COUNT, false, VAL_F12_VKEY},
      {"the dimmed close control of a popup", ALL_CLOSE, true, VAL_ESC_VKEY},
  };
  for (const bool by_key : {false, true}) {
    for (const auto &c : cases) {
      const std::string what = std::string(c.what) + (by_key ? ", its key" : ", a click");
      ASSERT_EQ(DisplayPanel(p), 0);
      if (c.popup) {
        ASSERT_EQ(InstallPopup(p), 0) << what;
      }
      int had_key = 0;
      GetCtrlAttribute(p, c.control, ATTR_SHORTCUT_KEY, &had_key);
      SetCtrlAttribute(p, c.control, ATTR_SHORTCUT_KEY, c.key);
      SetCtrlAttribute(p, c.control, ATTR_DIMMED, 1);
      ASSERT_EQ(headless::edit_text(p, ALL_NAME, "typed"), 0);
      ctrl_hook = [&](int panel, int control, int event, int, int) {
        if (control == ALL_NAME && event == EVENT_COMMIT) SetCtrlAttribute(panel, c.control, ATTR_DIMMED, 0);
        return 0;
      };
      headless::clear_events();
      if (by_key) {
        EXPECT_EQ(headless::key(p, ALL_NAME, c.key, false), 0) << what;
      } else {
        EXPECT_EQ(headless::click(p, c.control), UIE_NOT_OPERABLE) << what;
      }
      std::vector<Ev> want{{p, ALL_NAME, EVENT_COMMIT, VAL_LEFT_BY_CLICK, 0}};  // as a click: the focus stays
      if (by_key) want.insert(want.begin(), Ev{p, ALL_NAME, EVENT_KEYPRESS, c.key, 0});
      EXPECT_EQ(sent(), want) << what;
      int dimmed = -1;
      GetCtrlAttribute(p, c.control, ATTR_DIMMED, &dimmed);
      EXPECT_EQ(dimmed, 0) << what;  // lit by the commit: the next click or key acts
      EXPECT_EQ(GetActiveCtrl(p), ALL_NAME) << what;
      ctrl_hook = nullptr;
      headless::clear_events();
      if (by_key) headless::key(p, ALL_NAME, c.key, false);
      else headless::click(p, c.control);
      const auto &after = headless::events();
      const int acted = by_key ? EVENT_COMMIT : EVENT_LEFT_CLICK;
      EXPECT_TRUE(std::any_of(after.begin(), after.end(), [&](const Ev &e) {
        return e.control == c.control && e.event == acted;
      })) << what;
      SetCtrlAttribute(p, c.control, ATTR_SHORTCUT_KEY, had_key);
      if (c.popup) RemovePopup(0);
    }
  }
}

TEST_F(UiTyped, OnlyATextTypedAndNotYetCommittedCommitsOnLeaving) {
  const int p = load_all();
  const struct {
    const char *what;
    std::function<void()> before;
  } cases[] = {
      {"nothing typed", [p] { headless::focus(p, ALL_NAME); }},
      {"typed, then Enter", [p] {
         headless::edit_text(p, ALL_NAME, "Lab");
         headless::key(p, ALL_NAME, VAL_ENTER_VKEY);
       }},
      {"typed, then the program set the field", [p] {
         headless::edit_text(p, ALL_NAME, "Lab");
         SetCtrlVal(p, ALL_NAME, "prog");
       }},
      {"typed, then the program moved the focus", [p] {
         headless::edit_text(p, ALL_NAME, "Lab");
         SetActiveCtrl(p, ALL_COUNT);
       }},
      {"lines typed into a text box", [p] { headless::edit_text(p, ALL_CONTENTS, "a\nb\n"); }},
  };
  for (const auto &c : cases) {
    c.before();
    headless::clear_events();
    headless::click(p, ALL_LOAD);
    EXPECT_EQ(commits(), (std::vector<std::pair<int, int>>{{p, ALL_LOAD}})) << c.what;
    headless::focus(p, ALL_COUNT);
  }
}

TEST_F(UiTyped, ATypedNumberBecomesAValueWhenTheFieldIsLeft) {
  const int p = load_all();  // Gain: float 0..10
  float before = 0, g = 0;
  GetCtrlVal(p, ALL_GAIN, &before);
  ASSERT_EQ(headless::edit_text(p, ALL_GAIN, "7.5"), 0);
  GetCtrlVal(p, ALL_GAIN, &g);
  EXPECT_FLOAT_EQ(g, before);  // not yet the value
  EXPECT_EQ(sent(), (std::vector<Ev>{{p, ALL_GAIN, EVENT_GOT_FOCUS, 0, 0}}));
  headless::clear_events();
  headless::click(p, ALL_LOAD);
  GetCtrlVal(p, ALL_GAIN, &g);
  EXPECT_FLOAT_EQ(g, 7.5f);
  const std::vector<Ev> head = {{p, ALL_GAIN, EVENT_VAL_CHANGED, 0, 0},
                                {p, ALL_GAIN, EVENT_COMMIT, VAL_LEFT_BY_CLICK, 0}};
  const std::vector<Ev> got = sent();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(std::vector<Ev>(got.begin(), got.begin() + 2), head);
  // Enter does the same; out of range comes to the nearest end; no number is refused.
  ASSERT_EQ(headless::edit_text(p, ALL_GAIN, "99"), 0);
  headless::clear_events();
  headless::key(p, ALL_GAIN, VAL_ENTER_VKEY);
  EXPECT_EQ(sent(), (std::vector<Ev>{{p, ALL_GAIN, EVENT_KEYPRESS, VAL_ENTER_VKEY, 0}, head[0],
                                     {p, ALL_GAIN, EVENT_COMMIT, VAL_LEFT_BY_KEY, 0}}));
  GetCtrlVal(p, ALL_GAIN, &g);
  EXPECT_FLOAT_EQ(g, 10.0f);
  for (const char *bad : {"", "1,5", "abc", "3x"}) EXPECT_EQ(headless::edit_text(p, ALL_GAIN, bad), UIE_VALUE_INVALID) << bad;
}

// A text that is no number in C notation is still what the field holds: it
// replaces the number typed before, and leaving the field, every way, commits
// nothing. A number with spaces around it, a sign or a bare point is one.
TEST_F(UiTyped, ATextThatIsNoNumberReplacesTheNumberTypedAndCommitsNothing) {
  const int p = load_all();  // Gain: float 0..10; Volt: double -5..5
  const struct {
    const char *how;
    std::function<void()> leave;
  } leaves[] = {
      {"Enter", [p] { headless::key(p, ALL_GAIN, VAL_ENTER_VKEY); }},
      {"Enter in the view", [p] { headless::commit(p, ALL_GAIN); }},
      {"Tab", [p] { headless::focus(p, ALL_NAME); }},
      {"a click on a button", [p] { headless::click(p, ALL_LOAD); }},
      {"a press beside the controls", [p] { headless::press(p, 0); }},
  };
  for (const char *text : {"", " ", "-", "+", ".", "-.", "1e", "1e+", "e5", "1,5", "1.2.3", "1 5", "abc", "3x", "inf",
                           "nan", "0x10", "1e999"}) {
    for (const auto &l : leaves) {
      SCOPED_TRACE(std::string("\"") + text + "\", " + l.how);
      SetCtrlVal(p, ALL_GAIN, 2.0f);
      ASSERT_EQ(headless::edit_text(p, ALL_GAIN, "7"), 0);
      EXPECT_EQ(headless::edit_text(p, ALL_GAIN, text), UIE_VALUE_INVALID);
      headless::clear_events();
      l.leave();
      for (const Ev &e : headless::events())
        EXPECT_FALSE(e.control == ALL_GAIN && (e.event == EVENT_VAL_CHANGED || e.event == EVENT_COMMIT)) << e.event;
      float g = 0;
      GetCtrlVal(p, ALL_GAIN, &g);
      EXPECT_FLOAT_EQ(g, 2.0f);
      // Left once: nothing waits to commit later.
      headless::clear_events();
      headless::focus(p, ALL_VOLT);
      headless::click(p, ALL_LOAD);
      EXPECT_EQ(commits(), (std::vector<std::pair<int, int>>{{p, ALL_LOAD}}));
    }
  }
  const struct {
    const char *text;
    double value;
  } numbers[] = {{" 3 ", 3}, {"+1.5", 1.5}, {".5", 0.5}, {"4.", 4}, {"-2e0", -2}, {"2E-1", 0.2}, {"-0.125", -0.125}};
  for (const auto &n : numbers) {
    SCOPED_TRACE(n.text);
    ASSERT_EQ(headless::edit_text(p, ALL_VOLT, n.text), 0);
    headless::key(p, ALL_VOLT, VAL_ENTER_VKEY);
    double v = 0;
    GetCtrlVal(p, ALL_VOLT, &v);
    EXPECT_DOUBLE_EQ(v, n.value);
  }
}

// A step (an arrow, an arrow key, the wheel) after typing starts from the
// number typed, not from the value the field held before; after a text that
// is no number, from the value. It is one change and one commit.
TEST_F(UiTyped, AStepStartsFromTheNumberTyped) {
  const int p = load_all();  // Count: int 0..100; Gain: float 0..10
  const struct {
    int control;
    double before;
    const char *typed;  // nullptr: nothing typed
    int steps;
    double value;
  } cases[] = {
      {ALL_COUNT, 99, "5", 1, 6},     {ALL_COUNT, 40, "80", -1, 79}, {ALL_COUNT, 100, "5", 1, 6},
      {ALL_COUNT, 40, "-", -1, 39},   {ALL_COUNT, 40, nullptr, -1, 39}, {ALL_COUNT, 95, nullptr, 10, 100},
      {ALL_COUNT, 50, "150", -1, 100}, {ALL_GAIN, 1, "7.5", 1, 8.5},  {ALL_GAIN, 0, "7.5", -10, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.control) + " " + (c.typed ? c.typed : "(nothing)") + " " + std::to_string(c.steps));
    SetCtrlVal(p, c.control, c.before);
    headless::focus(p, c.control);
    if (c.typed) headless::edit_text(p, c.control, c.typed);
    headless::clear_events();
    ASSERT_EQ(headless::step(p, c.control, c.steps), 0);
    EXPECT_EQ(sent(), (std::vector<Ev>{{p, c.control, EVENT_VAL_CHANGED, 0, 0}, {p, c.control, EVENT_COMMIT, 0, 0}}));
    EXPECT_DOUBLE_EQ(number(p, c.control), c.value);
    // Nothing typed is left to commit.
    headless::clear_events();
    headless::click(p, ALL_LOAD);
    EXPECT_EQ(commits(), (std::vector<std::pair<int, int>>{{p, ALL_LOAD}}));
  }
  EXPECT_EQ(headless::step(p, ALL_NAME, 1), UIE_ATTR_NOT_VALID);
  SetCtrlAttribute(p, ALL_COUNT, ATTR_DIMMED, 1);
  EXPECT_EQ(headless::step(p, ALL_COUNT, 1), UIE_NOT_OPERABLE);
}

// A press on the panel beside the field: the number counts before the panel
// hears of the click, and the focus stays in the field.
TEST_F(UiTyped, APressBesideTheControlsCommitsATypedNumber) {
  const int p = load_all();
  ASSERT_EQ(headless::edit_text(p, ALL_GAIN, "7.5"), 0);
  headless::clear_events();
  ASSERT_EQ(headless::press(p, 0, 5, 6), 0);
  const std::vector<Ev> want = {{p, ALL_GAIN, EVENT_VAL_CHANGED, 0, 0},
                                {p, ALL_GAIN, EVENT_COMMIT, VAL_LEFT_BY_CLICK, 0},
                                {p, 0, EVENT_LEFT_CLICK, 6, 5}};
  EXPECT_EQ(sent(), want);
  float g = 0;
  GetCtrlVal(p, ALL_GAIN, &g);
  EXPECT_FLOAT_EQ(g, 7.5f);
  EXPECT_EQ(GetActiveCtrl(p), ALL_GAIN);
  headless::clear_events();
  headless::release(p, 0, 5, 6);
  headless::click(p, 0);
  EXPECT_TRUE(commits().empty());  // committed once
}

// A popup's close control is its cancel: a press on it, or on the close box,
// drops what was typed in the popup, as Escape does; any other press in the
// popup, and the same control of a panel that is no popup, commits it
// (here: counts it for the next move of the focus).
TEST_F(UiTyped, APopupsCloseControlDropsWhatWasTyped) {
  const int p = load_all();  // its close control: Close
  const struct {
    const char *how;
    bool popup;
    std::function<void()> act;
    bool commits;
  } cases[] = {
      {"a click on the popup's close control", true, [p] { headless::click(p, ALL_CLOSE); }, false},
      {"the popup's close box", true, [p] { headless::close_panel(p); }, false},
      {"Escape, the shortcut of the popup's close control", true, [p] {
         SetCtrlAttribute(p, ALL_CLOSE, ATTR_SHORTCUT_KEY, VAL_ESC_VKEY);
         headless::key(p, ALL_GAIN, VAL_ESC_VKEY, false);
         SetCtrlAttribute(p, ALL_CLOSE, ATTR_SHORTCUT_KEY, 0);
       }, false},
      {"a click on another button of the popup", true, [p] { headless::click(p, ALL_LOAD); }, true},
      {"a press beside the popup's controls", true, [p] { headless::click(p, 0); }, true},
      {"a click on the close control of a window", false, [p] { headless::click(p, ALL_CLOSE); }, true},
      // A close box that does nothing leaves the text to the next move of the focus.
      {"the popup's close box, its close control dimmed", true, [p] {
         SetCtrlAttribute(p, ALL_CLOSE, ATTR_DIMMED, 1);
         headless::close_panel(p);
         SetCtrlAttribute(p, ALL_CLOSE, ATTR_DIMMED, 0);
       }, true},
  };
  for (const auto &c : cases) {
    SetCtrlVal(p, ALL_GAIN, 1.0f);
    ASSERT_EQ(DisplayPanel(p), 0);  // a popup removed is hidden
    if (c.popup) {
      ASSERT_EQ(InstallPopup(p), 0) << c.how;
    }
    ASSERT_EQ(headless::edit_text(p, ALL_NAME, "typed"), 0);
    ASSERT_EQ(headless::edit_text(p, ALL_GAIN, "7.5"), 0);  // the focus leaves the name, which commits
    headless::clear_events();
    c.act();
    headless::focus(p, ALL_COUNT);  // a later move of the focus does not bring it back
    const auto got = commits();
    EXPECT_EQ(std::count(got.begin(), got.end(), std::make_pair(p, int(ALL_GAIN))), c.commits ? 1 : 0) << c.how;
    float g = 0;
    GetCtrlVal(p, ALL_GAIN, &g);
    EXPECT_FLOAT_EQ(g, c.commits ? 7.5f : 1.0f) << c.how;
    if (c.popup) RemovePopup(0);
  }
}

TEST_F(UiTyped, WhatWasTypedInAPopupGoesWithIt) {
  load_all();
  const int page = LoadPanel(0, resource().c_str(), PNL_PAGE);
  ASSERT_EQ(InstallPopup(page), 0);
  ASSERT_EQ(headless::edit_text(page, 3, "typed"), 0);
  ASSERT_EQ(RemovePopup(0), 0);
  ASSERT_EQ(InstallPopup(page), 0);
  headless::clear_events();
  headless::click(page, 2);
  EXPECT_EQ(commits(), (std::vector<std::pair<int, int>>{{page, 2}}));
  RemovePopup(0);
}

// The quit popup: Quit has the Enter shortcut (the default button), Cancel Escape.
class UiDialogKeys : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    main_ = load_all();
    popup_ = LoadPanel(main_, resource().c_str(), PNL_POPUP);
    ASSERT_GT(popup_, 0);
    SetCtrlAttribute(popup_, POPUP_QUIT, ATTR_SHORTCUT_KEY, VAL_ENTER_VKEY);
    SetCtrlAttribute(popup_, POPUP_CANCEL, ATTR_SHORTCUT_KEY, VAL_ESC_VKEY);
    SetCtrlVal(popup_, POPUP_SAVE, 1);
    ASSERT_EQ(InstallPopup(popup_), 0);
    headless::clear_events();
  }
  int box() const {
    int v = -1;
    GetCtrlVal(popup_, POPUP_SAVE, &v);
    return v;
  }
  int main_ = 0, popup_ = 0;
};

TEST_F(UiDialogKeys, EnterPressesTheDefaultButtonUnlessTheFocusedControlTakesEnter) {
  const struct {
    int focused;
    int key;
    int committed;
  } cases[] = {
      {POPUP_SAVE, VAL_ENTER_VKEY, POPUP_QUIT},   // the box keeps its value
      {0, VAL_ENTER_VKEY, POPUP_QUIT},            // nothing focused
      {POPUP_CANCEL, VAL_ENTER_VKEY, POPUP_CANCEL},  // a focused button presses itself
      {POPUP_SAVE, VAL_ESC_VKEY, POPUP_CANCEL},
      {POPUP_QUIT, VAL_ESC_VKEY, POPUP_CANCEL},
      {0, VAL_ESC_VKEY, POPUP_CANCEL},
  };
  for (const auto &c : cases) {
    headless::clear_events();
    if (c.focused != 0) {
      ASSERT_EQ(headless::focus(popup_, c.focused), 0);
    }
    headless::clear_events();
    EXPECT_EQ(headless::key(popup_, c.focused, c.key), 0);
    EXPECT_EQ(commits(), (std::vector<std::pair<int, int>>{{popup_, c.committed}}))
        << "focus " << c.focused << " key " << c.key;
    EXPECT_EQ(box(), 1);
  }
  // Space still ticks the box.
  headless::key(popup_, POPUP_SAVE, ' ');
  EXPECT_EQ(box(), 0);
}

TEST_F(UiDialogKeys, AFieldOrTextBoxKeepsItsEnterBesideADefaultButton) {
  RemovePopup(0);
  SetCtrlAttribute(main_, ALL_CLOSE, ATTR_SHORTCUT_KEY, VAL_ENTER_VKEY);
  const struct {
    int focused;
    std::vector<std::pair<int, int>> want;
  } cases[] = {
      {ALL_NAME, {{main_, ALL_NAME}}},   // Enter commits the field only
      {ALL_COUNT, {{main_, ALL_COUNT}}},
      {ALL_CONTENTS, {}},                // a new line
      {ALL_RECENT, {{main_, ALL_RECENT}}},
      {ALL_LOAD, {{main_, ALL_LOAD}}},
      {ALL_ENABLE, {{main_, ALL_CLOSE}}},  // a check box has no Enter of its own
      {ALL_POWER, {{main_, ALL_CLOSE}}},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(headless::focus(main_, c.focused), 0);
    headless::clear_events();
    headless::key(main_, c.focused, VAL_ENTER_VKEY);
    EXPECT_EQ(commits(), c.want) << "focus " << c.focused;
  }
}

}  // namespace
