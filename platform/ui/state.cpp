// Library state, lookups, view notifications and the callback table.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/ui/internal.h"

namespace platform::ui {
namespace detail {

// Builds the shared library state once, on the first call, starting with one monitor of id 1 at
// 0,0 sized 1920 by 1080; every other function here reaches panels, menu bars, callbacks and the
// view through it.
State &state() {
  static State s = [] {
    State init;
    init.monitors = {model::Monitor{1, 0, 0, 1920, 1080}};
    return init;
  }();
  return s;
}

// Returns a pointer into the stored panel entry itself, so changes through it change the library
// state; an unknown handle gives nullptr.
model::Panel *panel(int handle) {
  auto &panels = state().panels;
  const auto it = panels.find(handle);
  return it == panels.end() ? nullptr : &it->second;
}

model::MenuBar *menubar(int handle) {
  auto &bars = state().menubars;
  const auto it = bars.find(handle);
  return it == bars.end() ? nullptr : &it->second;
}

// Each notify_* call forwards to the view only while one is set, so a headless run changes the
// model and no one is told.
void notify_panel_added(int p) {
  if (View *v = state().view) v->panel_added(p);
}
void notify_panel_removed(int p) {
  if (View *v = state().view) v->panel_removed(p);
}
void notify_panel(int p) {
  if (View *v = state().view) v->panel_changed(p);
}
void notify_control_added(int p, int c) {
  if (View *v = state().view) v->control_added(p, c);
}
void notify_control_removed(int p, int c) {
  if (View *v = state().view) v->control_removed(p, c);
}
void notify_control(int p, int c) {
  if (View *v = state().view) v->control_changed(p, c);
}
void notify_menubar(int m) {
  if (View *v = state().view) v->menubar_changed(m);
}
// Reports the active panel with its active control; when the active panel handle is unknown,
// control 0 is reported.
void notify_focus() {
  if (View *v = state().view) {
    const int p = state().active_panel;
    const model::Panel *pp = panel(p);
    v->focus_changed(p, pp ? pp->active_ctrl : 0);
  }
}

// Stores the text for last_error_detail and hands the code back unchanged, so a caller can return
// the result directly.
int fail(int code, const std::string &text) {
  state().last_error = text;
  return code;
}

// Yields nullptr both for an unknown name and for a name bound to another signature: a name
// registered as a panel callback is found by callback_registered but not here.
CtrlCallbackPtr find_ctrl_callback(const std::string &name) {
  const auto it = state().callbacks.find(name);
  if (it == state().callbacks.end()) return nullptr;
  const auto *f = std::get_if<CtrlCallbackPtr>(&it->second.function);
  return f ? *f : nullptr;
}

PanelCallbackPtr find_panel_callback(const std::string &name) {
  const auto it = state().callbacks.find(name);
  if (it == state().callbacks.end()) return nullptr;
  const auto *f = std::get_if<PanelCallbackPtr>(&it->second.function);
  return f ? *f : nullptr;
}

MenuCallbackPtr find_menu_callback(const std::string &name) {
  const auto it = state().callbacks.find(name);
  if (it == state().callbacks.end()) return nullptr;
  const auto *f = std::get_if<MenuCallbackPtr>(&it->second.function);
  return f ? *f : nullptr;
}

// True for a name of any of the three signatures.
bool callback_registered(const std::string &name) { return state().callbacks.count(name) != 0; }

// Input is refused everywhere while at least one ModalBox lives; accepts_input checks this first.
bool blocked() { return state().modal_boxes > 0; }

// Each ModalBox raises the count for its lifetime, so nested modal boxes stay blocked until the
// outermost one is destroyed.
ModalBox::ModalBox() { ++state().modal_boxes; }
ModalBox::~ModalBox() { --state().modal_boxes; }

}  // namespace detail

void register_callbacks(std::span<const CallbackBinding> table) {
  for (const CallbackBinding &b : table) {
    // Entries with a null or empty name are skipped rather than failing the whole table.
    if (b.name == nullptr || *b.name == '\0') continue;
    // All three alternatives are plain function pointers, so one generic lambda tests each for
    // null; bindings with a null function are skipped.
    const bool null_fn = std::visit([](auto f) { return f == nullptr; }, b.function);
    if (null_fn) continue;
    // Assigning through operator[] lets a later binding of the same name replace the earlier one,
    // whatever its signature.
    detail::state().callbacks[b.name] = detail::Callback{b.function};
  }
}

void clear_callbacks() { detail::state().callbacks.clear(); }

const std::string &last_error_detail() { return detail::state().last_error; }

bool view_wanted() {
  // Only the exact value headless turns the view off; an unset variable or any other spelling
  // wants a view.
  const char *v = std::getenv("QV_UI");
  return v == nullptr || std::strcmp(v, "headless") != 0;
}

void set_view(View *v) {
  auto &s = detail::state();
  s.view = v;
  // A null view only detaches; otherwise the existing panels and menu bars are replayed so a view
  // set after loading catches up.
  if (v == nullptr) return;
  // Parents before children: handles grow with creation, and a child is always
  // made after its parent.
  for (const auto &[h, p] : s.panels) v->panel_added(h);
  for (const auto &[h, m] : s.menubars) v->menubar_changed(h);
}

View *view() { return detail::state().view; }

namespace model {

namespace {
struct KindName {
  Kind kind;
  const char *name;
};
constexpr KindName kKindNames[] = {
    {Kind::command_button, "command_button"}, {Kind::toggle, "toggle"},     {Kind::check_box, "check_box"},
    {Kind::numeric, "numeric"},               {Kind::string, "string"},     {Kind::text_message, "text_message"},
    {Kind::text_box, "text_box"},             {Kind::led, "led"},           {Kind::ring, "ring"},
    {Kind::list_box, "list_box"},             {Kind::tab, "tab"},           {Kind::timer, "timer"},
    {Kind::path, "path"},                     {Kind::decoration, "decoration"},
};
}  // namespace

// Gives "?" for a kind missing from the table.
const char *kind_name(Kind kind) {
  for (const KindName &k : kKindNames)
    if (k.kind == kind) return k.name;
  return "?";
}

// Leaves *kind untouched when the name is not in the table.
bool kind_from_name(const std::string &name, Kind *kind) {
  for (const KindName &k : kKindNames) {
    if (name == k.name) {
      *kind = k.kind;
      return true;
    }
  }
  return false;
}

// Maps by position in Value's alternatives, so reordering them changes the data types reported;
// index 0 falls to VAL_NO_TYPE.
int data_type_of(const Value &v) {
  switch (v.index()) {
    case 1: return VAL_INTEGER;
    case 2: return VAL_SHORT_INTEGER;
    case 3: return VAL_FLOAT;
    case 4: return VAL_DOUBLE;
    case 5: return VAL_STRING;
    default: return VAL_NO_TYPE;
  }
}

// Linear search; with duplicate ids the first control wins.
const Control *Panel::control(int id) const {
  for (const Control &c : controls)
    if (c.id == id) return &c;
  return nullptr;
}

Control *Panel::control(int id) {
  for (Control &c : controls)
    if (c.id == id) return &c;
  return nullptr;
}

// Searches the items of every menu in order and returns the first item with that id.
const MenuItem *MenuBar::item(int id) const {
  for (const Menu &m : menus)
    for (const MenuItem &i : m.items)
      if (i.id == id) return &i;
  return nullptr;
}

const Menu *MenuBar::menu(int id) const {
  for (const Menu &m : menus)
    if (m.id == id) return &m;
  return nullptr;
}

const Panel *find_panel(int handle) { return detail::panel(handle); }
const MenuBar *find_menubar(int handle) { return detail::menubar(handle); }

std::vector<int> panel_handles() {
  std::vector<int> out;
  for (const auto &[h, p] : detail::state().panels) out.push_back(h);
  return out;
}

int active_panel() { return detail::state().active_panel; }

// The last installed popup is the top one; 0 when no popup is installed.
int top_popup() {
  const auto &pop = detail::state().popups;
  return pop.empty() ? 0 : pop.back().panel;
}

bool is_popup(int handle) {
  for (const auto &pop : detail::state().popups)
    if (pop.panel == handle) return true;
  return false;
}

// Walks from the panel up to its top-level ancestor; every panel on the way must be visible, and a
// tab page only counts while it is the active page of a visible tab control. Example: page 7 in a
// tab whose value is 1 and pages are {5, 7} passes, since pages[1] is 7. The guard of 64 steps
// ends a parent cycle with false.
bool shown(int handle) {
  const Panel *p = find_panel(handle);
  for (int guard = 0; p != nullptr && guard < 64; ++guard) {
    if (!p->visible) return false;
    if (is_popup(p->handle)) return true;  // a popup is a window of its own
    if (p->tab_control != 0) {
      const Panel *owner = find_panel(p->parent);
      const Control *tab = owner ? owner->control(p->tab_control) : nullptr;
      if (tab == nullptr || !tab->visible) return false;
      const int *active = std::get_if<int>(&tab->value);
      const int idx = active ? *active : -1;
      if (idx < 0 || idx >= static_cast<int>(tab->pages.size()) || tab->pages[static_cast<std::size_t>(idx)] != p->handle)
        return false;
    }
    if (p->parent == 0) return true;
    p = find_panel(p->parent);
  }
  return false;
}

bool accepts_input(int handle) {
  if (detail::blocked() || !shown(handle)) return false;
  // Stops at a top-level panel or a popup, so dimming or minimising a panel outside a popup does
  // not block input inside it.
  for (const Panel *p = find_panel(handle); p != nullptr; p = find_panel(p->parent)) {
    if (p->dimmed || p->zoom == VAL_MINIMIZE) return false;
    if (p->tab_control != 0) {
      // A dimmed tab control dims its pages with it.
      const Panel *owner = find_panel(p->parent);
      const Control *tab = owner ? owner->control(p->tab_control) : nullptr;
      if (tab == nullptr || tab->dimmed) return false;
    }
    if (p->parent == 0 || is_popup(p->handle)) break;
  }
  const int popup = top_popup();
  if (popup == 0) return true;
  // Behind a popup only the popup itself and what lies inside it take input.
  for (const Panel *p = find_panel(handle); p != nullptr; p = find_panel(p->parent)) {
    if (p->handle == popup) return true;
    if (p->parent == 0) break;
  }
  return false;
}

bool control_operable(int panel, int control) {
  const Panel *p = find_panel(panel);
  const Control *c = p ? p->control(control) : nullptr;
  // Needs an existing control that is visible and not dimmed, on a panel that takes input.
  return c != nullptr && c->visible && !c->dimmed && accepts_input(panel);
}

bool focusable(const Control &c) {
  // An indicator never takes focus; LEDs, text messages, decorations and timers never do, whatever
  // their mode.
  if (c.mode == VAL_INDICATOR) return false;
  switch (c.kind) {
    case Kind::led:
    case Kind::text_message:
    case Kind::decoration:
    case Kind::timer: return false;
    default: return true;
  }
}

bool takes_focus(int panel, int control) {
  const Panel *p = find_panel(panel);
  const Control *c = p ? p->control(control) : nullptr;
  return c != nullptr && focusable(*c) && control_operable(panel, control);
}

const std::vector<Monitor> &monitors() { return detail::state().monitors; }
int primary_monitor() { return detail::state().primary_monitor; }

void set_monitors(std::vector<Monitor> list, int primary) {
  auto &s = detail::state();
  // An empty list falls back to the single default monitor, so monitors() is never empty.
  if (list.empty()) list = {Monitor{1, 0, 0, 1920, 1080}};
  // Ids are renumbered 1 to n in list order, discarding whatever ids the caller gave.
  for (std::size_t i = 0; i < list.size(); ++i) list[i].id = static_cast<int>(i) + 1;
  s.monitors = std::move(list);
  // A primary out of range falls back to 1: with three monitors, primary 5 becomes 1.
  s.primary_monitor = (primary >= 1 && primary <= static_cast<int>(s.monitors.size())) ? primary : 1;
}

// The page area sits below the tab bar and inside the border on left, right and bottom; a tab
// smaller than those margins gets height or width 0 instead of a negative size.
void page_geometry(const Control &tab, int *top, int *left, int *height, int *width) {
  *top = tab.top + kTabBarHeight;
  *left = tab.left + kTabBorder;
  *height = std::max(0, tab.height - kTabBarHeight - kTabBorder);
  *width = std::max(0, tab.width - 2 * kTabBorder);
}

}  // namespace model
}  // namespace platform::ui
