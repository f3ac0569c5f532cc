// Control state that the toolkit's sources share.
#pragma once

#include <QColor>

#include <cmath>
#include <optional>
#include <string>

#include "toolkit/Controls.h"

namespace tk {

struct Control::Data {
  std::string actionName;
  Action action;
  std::string value;  // a control without a native text
  int buttonType = 0;
  std::string keyEquivalent;
  Color bezel = Color::clear();
  bool editable = true;
  bool editing = false;
  bool actionOnEndEditing = true;
  bool drawsBackground = true;
  Color textColor = Color::black();
  Color background = Color::white();
  std::string fontName;  // as asked for; empty: the system font
  bool allowsTextAttributes = false;
  bool imageEditable = false;
  // A text field's text while a script types into it, key by key, and where the next key
  // goes: the line edit takes it whole at the end, so typing costs a key's worth a key.
  std::optional<std::string> typing;
  size_t typingAt = 0;
  void endEditing(TextField& f);
};

namespace detail {
QColor qtColorOf(const Color& c);
Color colorOfQt(const QColor& q);
std::string formatNumber(double v);
// A bound or value that came from outside, made finite.
inline double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }
}  // namespace detail

}  // namespace tk
