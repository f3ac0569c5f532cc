// Fonts of controls by name, and the text field's selection for editing from a click.
#include <QFont>
#include <QLineEdit>
#include <QWidget>

#include "toolkit/Controls.h"
#include "toolkit/Window.h"
#include "ui/ControlsInternal.h"
#include "ui/UiInternal.h"

namespace tk {

namespace {
// The system font travels without a name, so a page keeps "the system font" wherever it
// is opened.
bool isSystemName(const std::string& n) { return n.empty() || n == Font::systemFont(13).name(); }
}  // namespace

void Control::setFont(const Font& font) {
  data().fontName = isSystemName(font.name()) ? std::string() : font.name();
  if (!impl().widget || !(font.pointSize() > 0)) return;
  QFont f = impl().widget->font();
  f.setFamily(QString::fromStdString(font.familyName()));
  f.setPointSizeF(font.pointSize());
  f.setBold(font.isBold());
  f.setItalic(font.isItalic());
  impl().widget->setFont(f);
  impl().widget->update();
}

Font Control::font() const {
  double size = fontSize();
  if (!(size > 0)) size = 13;
  return data().fontName.empty() ? Font::systemFont(size) : Font::named(data().fontName, size);
}

void TextField::selectText() {
  if (Window* w = window()) w->makeFirstResponder(this);
  if (auto* e = qobject_cast<QLineEdit*>(impl().widget.data())) e->selectAll();
}

void TextField::setAllowsEditingTextAttributes(bool on) { data().allowsTextAttributes = on; }
bool TextField::allowsEditingTextAttributes() const { return data().allowsTextAttributes; }

}  // namespace tk
