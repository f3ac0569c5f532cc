// Controls: buttons, check boxes, pop-ups, segmented controls, steppers, sliders, text and
// search fields, colour wells, level indicators, radio matrices, image views, popovers.
//
// A control sends its action when the user changes it (a click, a choice, the end of
// editing). The action has a name, as the platform's selectors do ("okMenu:"); the
// scripted user finds a control without an outlet by that name without the colon.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/Color.h"
#include "toolkit/Graphics.h"
#include "toolkit/View.h"

namespace tk {

class Window;

// The platform's leading-number reading of a string: leading blanks, an optional sign and
// the longest number that follows; 0 when there is none. Integers saturate at the int range.
int leadingInt(const std::string& s);
double leadingDouble(const std::string& s);

enum class TextAlignment { Left, Center, Right };
enum class Truncation { None, Head, Middle, Tail };

class Control : public View {
 public:
  using Action = std::function<void(Control& sender)>;
  ~Control() override;

  // `name` is the action's selector-like name ("okMenu:"); an empty name leaves the action
  // unnamed.
  void setAction(const std::string& name, Action action);
  void setAction(Action action) { setAction(std::string(), std::move(action)); }
  const std::string& actionName() const;
  // Runs the action as a user change would (nothing when there is none or when disabled).
  void sendAction();

  bool isEnabled() const;
  virtual void setEnabled(bool on);

  virtual std::string stringValue() const;
  virtual void setStringValue(const std::string& s);
  virtual double doubleValue() const;
  virtual void setDoubleValue(double v);
  int intValue() const;
  void setIntValue(int v) { setDoubleValue(v); }
  float floatValue() const { return float(doubleValue()); }
  void setFloatValue(float v) { setDoubleValue(v); }

  void setFontSize(double points);
  double fontSize() const;
  void setBoldFont(bool bold);

  std::string displayedText() const override { return stringValue(); }

  struct Data;
  Data& data() const { return *d_; }

 protected:
  Control(const Rect& frame, detail::NativeWidget* widget);

 private:
  std::unique_ptr<Data> d_;
};

enum class ButtonType { Push, CheckBox, Radio, Toggle };

class Button : public Control {
 public:
  Button(const Rect& frame, const std::string& title, ButtonType type = ButtonType::Push);
  ~Button() override;

  ButtonType type() const;
  std::string title() const;
  void setTitle(const std::string& t);
  // 0 off, 1 on (check boxes, radio and toggle buttons).
  int state() const;
  void setState(int s);
  // As a click does: toggles a check box, then sends the action.
  void performClick();
  // The push button's face colour; a clear colour restores the standard face.
  void setBezelColor(const Color& c);
  Color bezelColor() const;
  // The button answers Return (the window's default button).
  void setDefaultButton(bool on);

  std::string stringValue() const override { return title(); }
  double doubleValue() const override { return state(); }
  void setDoubleValue(double v) override { setState(v != 0 ? 1 : 0); }
  std::string displayedText() const override { return title(); }
};

class TextField : public Control {
 public:
  explicit TextField(const Rect& frame, const std::string& text = {});
  ~TextField() override;
  // A non-editable, unbordered label.
  static std::unique_ptr<TextField> label(const Rect& frame, const std::string& text);

  std::string stringValue() const override;
  void setStringValue(const std::string& s) override;
  double doubleValue() const override { return leadingDouble(stringValue()); }
  void setDoubleValue(double v) override;

  void setEditable(bool on);
  bool isEditable() const;
  void setSelectable(bool on);
  void setBordered(bool on);
  void setDrawsBackground(bool on);
  void setTextColor(const Color& c);
  Color textColor() const;
  void setBackgroundColor(const Color& c);
  Color backgroundColor() const;
  void setAlignment(TextAlignment a);
  // How a text too wide for the field is cut when it is not being edited ("…").
  void setTruncation(Truncation t);
  void setPlaceholder(const std::string& s);
  // The text as drawn now, truncated to the width when not being edited.
  std::string shownText() const;

  // Editing: begin on the first change, change on every change, end when editing finishes
  // (Return, or the field losing focus). Override, or set the callbacks.
  virtual void textDidBeginEditing();
  virtual void textDidChange();
  virtual void textDidEndEditing();
  std::function<void(TextField&)> onBeginEditing, onTextChange, onEndEditing;
  bool isEditing() const;

  // Types `text` keystroke by keystroke into the field (replacing what it holds), then ends
  // editing, as a user would: every hook and the action run.
  void typeText(const std::string& text);

  bool acceptsFirstResponder() const override;
  std::string displayedText() const override { return stringValue(); }
};

// A text field for search terms: every change of its text reaches onTextChange (the
// platform's text-did-change notification) and its action.
class SearchField : public TextField {
 public:
  explicit SearchField(const Rect& frame);
  void textDidChange() override;
};

}  // namespace tk
