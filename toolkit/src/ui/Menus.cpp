// Context menus: Qt's QMenu with a display, the scripted user's `choose menu` otherwise.
#include "toolkit/Menu.h"

#include <QCursor>
#include <QMenu>

#include "toolkit/Application.h"
#include "toolkit/View.h"
#include "ui/Prompts.h"
#include "ui/UiInternal.h"

namespace tk {

namespace detail {
// The script player compares this count before and after a right click to learn whether a menu
// came up, so it only ever grows.
static unsigned gMenusShown = 0;
void noteContextMenu() { ++gMenusShown; }
unsigned contextMenuCount() { return gMenusShown; }
}  // namespace detail

Menu::Menu(std::string title) : title_(std::move(title)) {}

int Menu::addItem(const std::string& title, Action action) {
  items_.push_back({title, std::move(action), true, false});
  return numberOfItems() - 1;
}
// A separator takes up an index like any item. It is stored as disabled and setItemEnabled skips
// it, so performAction refuses it.
void Menu::addSeparator() { items_.push_back({{}, {}, false, true}); }
void Menu::removeAllItems() { items_.clear(); }
std::string Menu::itemTitle(int i) const { return valid(i) ? items_[size_t(i)].title : std::string(); }
void Menu::setItemTitle(int i, const std::string& t) {
  if (valid(i) && !items_[size_t(i)].separator) items_[size_t(i)].title = t;
}
void Menu::setItemEnabled(int i, bool on) {
  if (valid(i) && !items_[size_t(i)].separator) items_[size_t(i)].enabled = on;
}
bool Menu::isItemEnabled(int i) const { return valid(i) && items_[size_t(i)].enabled; }
bool Menu::isSeparator(int i) const { return valid(i) && items_[size_t(i)].separator; }
int Menu::indexOfItem(const std::string& t) const {
  for (int i = 0; i < numberOfItems(); ++i)
    if (!items_[size_t(i)].separator && items_[size_t(i)].title == t) return i;
  return -1;
}
// True means the item could be chosen, even if it has no action; a bad index, a separator or a
// disabled item gives false.
bool Menu::performAction(int i) {
  if (!isItemEnabled(i)) return false;
  // A copy: the action may change the menu it came from.
  Action a = items_[size_t(i)].action;
  if (a) detail::guarded("menu item " + items_[size_t(i)].title, a);
  return true;
}

static int chooseScripted(const Menu& menu) {
  detail::PromptRequest r;
  r.kind = detail::PromptKind::Menu;
  r.description = menu.title();
  // Separators are passed on too, with an empty title and disabled, so that the button index in
  // the answer is the menu index without any mapping.
  for (int i = 0; i < menu.numberOfItems(); ++i) {
    r.buttons.push_back(menu.itemTitle(i));
    r.enabled.push_back(menu.isItemEnabled(i));
  }
  detail::PromptAnswer a = detail::askScript(r);
  return a.cancel ? -1 : a.button;
}

static int chooseOnScreen(const Menu& menu, const Event& e, View& view) {
  QMenu qm;
  // Holds one entry for each menu index, separators included, so the position of the chosen action
  // is the index to return.
  std::vector<QAction*> actions;
  for (int i = 0; i < menu.numberOfItems(); ++i) {
    if (menu.isSeparator(i)) {
      actions.push_back(qm.addSeparator());
      continue;
    }
    QAction* a = qm.addAction(QString::fromStdString(menu.itemTitle(i)));
    a->setEnabled(menu.isItemEnabled(i));
    actions.push_back(a);
  }
  QWidget* w = view.impl().widget;
  // Without a widget to map from, the menu opens at the mouse pointer.
  QPoint at = w ? w->mapToGlobal(view.impl().toQt(e.locationIn(view)).toPoint()) : QCursor::pos();
  // Blocks until the menu closes. Dismissing it yields a null action, which matches no entry, and
  // the result is -1.
  QAction* chosen = qm.exec(at);
  for (size_t i = 0; i < actions.size(); ++i)
    if (actions[i] == chosen) return int(i);
  return -1;
}

int popUpContextMenu(Menu& menu, const Event& event, View& view) {
  detail::ensureApplication();
  // Counted before the test for an empty menu, so a right click that asked for an empty menu
  // counts as well.
  detail::noteContextMenu();
  if (menu.numberOfItems() == 0) return -1;
  int i = detail::scriptAnswersPrompts() || isOffscreen() ? chooseScripted(menu) : chooseOnScreen(menu, event, view);
  // The caller gets an index only if the item's action was actually performed; a dismissed menu
  // and a refused item both give -1.
  if (i < 0 || !menu.performAction(i)) return -1;
  return i;
}

}  // namespace tk
