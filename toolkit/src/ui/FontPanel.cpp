// The shared font panel.
#include "toolkit/FontPanel.h"

#include <QFontDatabase>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>

#include "toolkit/Application.h"
#include "toolkit/Controls.h"

namespace tk {

namespace {
// Made once and kept for the life of the process (its widgets must not outlive the
// application object at exit).
FontPanel*& sharedPanel() {
  static FontPanel* panel = nullptr;
  return panel;
}

// The families installed, the suite's own first; at most a pop-up's worth.
std::vector<std::string> installedFamilies() {
  // These three are listed whether or not Qt reports them, and they count towards the 64; the
  // search below keeps them from appearing twice.
  std::vector<std::string> out = {"Liberation Sans", "Liberation Serif", "Liberation Mono"};
  // The font database needs a GUI application; without one the list stays at three.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    for (const QString& f : QFontDatabase::families()) {
      if (out.size() >= 64) break;
      const std::string s = f.toStdString();
      if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
    }
  }
  return out;
}
}  // namespace

FontPanel& FontPanel::shared() {
  auto& p = sharedPanel();
  if (!p) p = new FontPanel();
  return *p;
}

bool FontPanel::sharedFontPanelExists() { return sharedPanel() != nullptr; }

FontPanel::FontPanel() : Panel("FontPanel", Rect{40, 600, 300, 84}) {
  setTitle("Fonts");
  setFloatingPanel(true);
  // targetField also looks in the modal window, so the panel has to stay usable during a modal
  // session.
  setWorksWhenModal(true);
  families_ = installedFamilies();
  View* root = contentView();
  auto* familyLabel = root->add<TextField>(Rect{10, 48, 60, 22}, "Family");
  auto* sizeLabel = root->add<TextField>(Rect{10, 14, 60, 22}, "Size");
  for (TextField* l : {familyLabel, sizeLabel}) {
    l->setEditable(false);
    l->setBordered(false);
    l->setDrawsBackground(false);
  }
  family_ = root->add<PopUpButton>(Rect{74, 46, 216, 26});
  family_->setOutlet("family");
  family_->addItems(families_);
  family_->selectItem(0);
  // Capturing this is sound because the shared panel is never deleted.
  family_->setAction("changeFamily:", [this](Control&) { applyToTarget(); });
  size_ = root->add<TextField>(Rect{74, 14, 60, 22}, "12");
  size_->setOutlet("size");
  size_->setAction("changeSize:", [this](Control&) { applyToTarget(); });
}

Font FontPanel::panelFont() const {
  double size = size_->doubleValue();
  // Text that gives no usable size falls back to 12, and large sizes are capped: 0.5 becomes 12,
  // 5000 becomes 1000.
  if (!std::isfinite(size) || size < 1) size = 12;
  return Font::named(family_->titleOfSelectedItem(), std::min(size, 1000.0));
}

void FontPanel::setPanelFont(const Font& font) {
  const std::string family = font.familyName();
  // A family missing from the capped list is added first, so that there is an item to select.
  if (family_->indexOfItem(family) < 0) family_->addItem(family);
  family_->selectItemWithTitle(family);
  size_->setDoubleValue(font.pointSize());
}

// The panel itself may be the key window while it is used; it is skipped, and the modal window is
// tried next. Only a first responder that is a TextField allowing text attributes qualifies,
// otherwise the result is null.
TextField* FontPanel::targetField() const {
  for (Window* w : {keyWindow(), modalWindow()}) {
    if (!w || w == this) continue;
    auto* field = dynamic_cast<TextField*>(w->firstResponder());
    if (field && field->allowsEditingTextAttributes()) return field;
  }
  return nullptr;
}

bool FontPanel::applyToTarget() {
  TextField* field = targetField();
  if (!field) return false;
  field->setFont(panelFont());
  // Setting the font is reported as a text change, the same notice the field gets for an edit.
  field->textDidChange();
  return true;
}

}  // namespace tk
