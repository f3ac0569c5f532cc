// The shared font panel: a floating panel "FontPanel" with a family pop-up (`family`) and a
// size field (`size`). A choice sets the panel's font on the text field being edited in the
// key window (or, while the panel itself is key, in the window that runs modally) when that
// field allows editing text attributes, then sends the field textDidChange, as a field
// editor reports a change of its attributes.
#pragma once

#include <string>
#include <vector>

#include "toolkit/Text.h"
#include "toolkit/Window.h"

namespace tk {

class PopUpButton;
class TextField;

class FontPanel : public Panel {
 public:
  // Made on first use; usable while a window runs modally.
  static FontPanel& shared();
  static bool sharedFontPanelExists();

  Font panelFont() const;
  // Shows a font in the pop-up and the size field (sets nothing on any field).
  void setPanelFont(const Font& font);
  // Sets the panel's font on the target field; false when there is none.
  bool applyToTarget();
  // The field a choice would reach now, or null.
  TextField* targetField() const;
  const std::vector<std::string>& families() const { return families_; }

 private:
  FontPanel();
  PopUpButton* family_ = nullptr;
  TextField* size_ = nullptr;
  std::vector<std::string> families_;
};

}  // namespace tk
