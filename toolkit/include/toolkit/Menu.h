// Context menus: a list of titled items, each with an action, that pops up at a right click.
//
// A view shows its menu from rightMouseDown(): the default one pops up the view's menu
// (setMenu, or menuForEvent in a subclass) and otherwise passes the click up; a subclass
// that does something first (selects the row under the pointer) calls popUpContextMenu
// itself. The pop-up waits until an item is chosen or the menu is dismissed, then runs the
// chosen item's action. The scripted user answers it with `choose menu "TITLE"` (or #INDEX);
// offscreen without a script the menu is dismissed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/Events.h"

namespace tk {

class View;

class Menu {
 public:
  using Action = std::function<void()>;

  explicit Menu(std::string title = {});
  const std::string& title() const { return title_; }

  // Appends an item and returns its index.
  int addItem(const std::string& title, Action action = {});
  void addSeparator();
  void removeAllItems();
  int numberOfItems() const { return int(items_.size()); }
  // Out-of-range indexes give an empty title, a disabled item and no change.
  std::string itemTitle(int i) const;
  void setItemTitle(int i, const std::string& title);
  void setItemEnabled(int i, bool on);
  bool isItemEnabled(int i) const;
  bool isSeparator(int i) const;
  // The first item of that title, or -1.
  int indexOfItem(const std::string& title) const;
  // Runs item i's action when the item is enabled; false otherwise.
  bool performAction(int i);

 private:
  struct Item {
    std::string title;
    Action action;
    bool enabled = true;
    bool separator = false;
  };
  bool valid(int i) const { return i >= 0 && i < numberOfItems(); }
  std::string title_;
  std::vector<Item> items_;
};

// Pops `menu` up at the event's location in `view` and waits for the choice; runs the chosen
// item's action and returns its index, or -1 when the menu was dismissed.
int popUpContextMenu(Menu& menu, const Event& event, View& view);

}  // namespace tk
