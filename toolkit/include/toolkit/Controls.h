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
#include "toolkit/Pasteboard.h"
#include "toolkit/Text.h"
#include "toolkit/TextTypes.h"
#include "toolkit/View.h"

namespace tk {

class Window;

// The platform's leading-number reading of a string: leading blanks, an optional sign and
// the longest number that follows; 0 when there is none. Integers saturate at the int range.
int leadingInt(const std::string& s);
double leadingDouble(const std::string& s);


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
  // The font by name and size. The name asked for is kept (font().name(), and the archive
  // writes it), also when it resolves to another family here; an empty name is the system
  // font. setFontSize keeps the name.
  void setFont(const Font& font);
  Font font() const;

  std::string displayedText() const override { return stringValue(); }

  struct Data;
  Data& data() const { return *d_; }

 protected:
  Control(const Rect& frame, detail::NativeWidget* widget);
  // A control that draws itself (through draw()).
  explicit Control(const Rect& frame);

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
  // The button answers Return (the window's default button): setKeyEquivalent("\r").
  void setDefaultButton(bool on);
  // The key that clicks the button when no view takes it: "\r" Return, "\x1b" Escape, or a
  // character, pressed with Command.
  void setKeyEquivalent(const std::string& key);
  const std::string& keyEquivalent() const;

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
  // Read in place: a hook that asks for the number at every key does not copy the text.
  double doubleValue() const override;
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
  // Makes the field the first responder of its window with its whole text selected, as a
  // click that starts editing does (a movable text calls it from mouseDown).
  void selectText();
  // Fonts from the font panel reach a field that allows it while it edits.
  void setAllowsEditingTextAttributes(bool on);
  bool allowsEditingTextAttributes() const;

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


// A pop-up menu button: a list of titled items, one selected.
class PopUpButton : public Control {
 public:
  explicit PopUpButton(const Rect& frame);
  ~PopUpButton() override;

  void addItem(const std::string& title);
  void addItems(const std::vector<std::string>& titles);
  void insertItem(const std::string& title, int index);
  void removeItem(int index);
  void removeAllItems();
  int numberOfItems() const;
  std::string itemTitle(int index) const;
  void setItemTitle(int index, const std::string& title);
  std::vector<std::string> itemTitles() const;
  int indexOfItem(const std::string& title) const;  // -1 when none
  void setItemEnabled(int index, bool on);
  bool isItemEnabled(int index) const;
  // -1 deselects. An index out of range does nothing.
  void selectItem(int index);
  bool selectItemWithTitle(const std::string& title);
  int indexOfSelectedItem() const;  // -1 when none
  std::string titleOfSelectedItem() const;
  // Selects the item of that title, adding it at the end when there is none.
  void setTitle(const std::string& title);

  std::string stringValue() const override { return titleOfSelectedItem(); }
  double doubleValue() const override { return indexOfSelectedItem(); }
  void setDoubleValue(double v) override { selectItem(int(v)); }
};

enum class SegmentTracking { SelectOne, SelectAny, Momentary };

class SegmentedControl : public Control {
 public:
  SegmentedControl(const Rect& frame, int segments, SegmentTracking tracking = SegmentTracking::SelectOne);
  ~SegmentedControl() override;

  int segmentCount() const;
  void setSegmentCount(int n);
  void setLabel(int segment, const std::string& label);
  std::string label(int segment) const;
  void setImage(int segment, const Image& image);
  void setWidth(int segment, double width);
  void setEnabled(int segment, bool on);
  bool isEnabled(int segment) const;
  using Control::isEnabled;
  using Control::setEnabled;
  void setSelected(int segment, bool on);
  bool isSelected(int segment) const;
  // The selected segment (SelectOne), -1 when none.
  int selectedSegment() const;
  void setSelectedSegment(int segment);
  void setToolTip(int segment, const std::string& text);
  // As a click on the segment: selects it (toggles it when any may be selected), then
  // sends the action.
  void performClick(int segment);

  std::string stringValue() const override;
  double doubleValue() const override { return selectedSegment(); }
  void setDoubleValue(double v) override { setSelectedSegment(int(v)); }

  struct Segments;
};

// Up and down arrows over a value. With a binding, every change of the value goes to the
// setter, and refreshFromBinding() reads the property back.
class Stepper : public Control {
 public:
  explicit Stepper(const Rect& frame);
  ~Stepper() override;

  void setMinValue(double v);
  void setMaxValue(double v);
  void setIncrement(double v);
  void setValueWraps(bool on);
  double minValue() const;
  double maxValue() const;
  double increment() const;
  bool valueWraps() const;
  double doubleValue() const override;
  void setDoubleValue(double v) override;
  std::string stringValue() const override;
  // As the arrows do: one increment up or down (wrapping or clamping), then the action.
  void stepUp();
  void stepDown();
  // Sets the value as the user would: clamped (or wrapped), passed to the binding, then
  // the action.
  void takeValue(double v);
  void mouseDown(const Event& e) override;

  void bindValue(std::function<double()> get, std::function<void(double)> set);
  void refreshFromBinding();

  struct State;
  State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

class Slider : public Control {
 public:
  explicit Slider(const Rect& frame, double min = 0, double max = 1, double value = 0);
  ~Slider() override;
  void setMinValue(double v);
  void setMaxValue(double v);
  double minValue() const;
  double maxValue() const;
  double doubleValue() const override;
  void setDoubleValue(double v) override;
  std::string stringValue() const override;
  void setNumberOfTickMarks(int n);
  // Sends the action while dragging (true) or on release only.
  void setContinuous(bool on);

  struct State;
};

// A colour well that shows a colour. Display only: a click sends the action but opens no
// colour panel. A well that accepts drops takes colours dragged onto it.
class ColorWell : public Control, public DropTarget {
 public:
  explicit ColorWell(const Rect& frame, const Color& color = Color::white());
  ~ColorWell() override;
  Color color() const;
  void setColor(const Color& c);
  // Registers for colour drops; a drop sets the colour and sends the action.
  void setAcceptsColorDrops(bool on);
  bool acceptsColorDrops() const;
  // The name the last dropped colour came with.
  const std::string& droppedColorName() const;
  void setBordered(bool on);

  void draw(Context& ctx, const Rect& dirty) override;
  void mouseDown(const Event& e) override;
  // "R G B" in 0..255.
  std::string stringValue() const override;

  DragOperation draggingEntered(const DraggingInfo& info) override;
  bool performDragOperation(const DraggingInfo& info) override;

  struct State;
  State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

enum class LevelStyle { Continuous, Discrete, Relevancy, Rating };

class LevelIndicator : public Control {
 public:
  explicit LevelIndicator(const Rect& frame, double min = 0, double max = 1);
  ~LevelIndicator() override;
  void setMinValue(double v);
  void setMaxValue(double v);
  double minValue() const;
  double maxValue() const;
  void setWarningValue(double v);
  void setCriticalValue(double v);
  void setStyle(LevelStyle s);
  double doubleValue() const override;
  void setDoubleValue(double v) override;
  std::string stringValue() const override;
  void draw(Context& ctx, const Rect& dirty) override;

  struct State;
  State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

// A grid of radio cells, one selected; the action is sent when the selection changes.
class Matrix : public Control {
 public:
  Matrix(const Rect& frame, int rows, int columns, const std::vector<std::string>& titles = {});
  ~Matrix() override;
  int rows() const;
  int columns() const;
  void setCellTitle(int row, int column, const std::string& title);
  std::string cellTitle(int row, int column) const;
  void setCellEnabled(int row, int column, bool on);
  bool selectCell(int row, int column);
  int selectedRow() const;
  int selectedColumn() const;
  // The selected cell's index, row by row; -1 when none.
  int selectedIndex() const;
  std::string stringValue() const override;
  double doubleValue() const override { return selectedIndex(); }
  void setDoubleValue(double v) override;

  struct State;
};

enum class ImageScaling { ProportionallyDown, AxesIndependently, None, ProportionallyUpOrDown };

// An image view. An editable one takes an image dropped on it (kImagePasteboardType; with a
// display, also image files from other applications), shows it and sends its action;
// draggingEnded follows, where a subclass can refit itself to the new image.
class ImageView : public Control, public DropTarget {
 public:
  explicit ImageView(const Rect& frame);
  ~ImageView() override;
  void setImage(const Image& image);
  const Image& image() const;
  void setImageScaling(ImageScaling s);
  void setEditable(bool on);
  bool isEditable() const;
  void draw(Context& ctx, const Rect& dirty) override;
  std::string stringValue() const override { return {}; }

  DragOperation draggingEntered(const DraggingInfo& info) override;
  bool performDragOperation(const DraggingInfo& info) override;

  struct State;
  State& state() const { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

enum class RectEdge { MinX, MinY, MaxX, MaxY };

// A popover: a small panel of its own content shown next to a rectangle of a view. Its
// window has the name given, so the scripted user reaches its controls as NAME/outlet.
class Popover {
 public:
  Popover(const std::string& name, Size contentSize);
  ~Popover();
  Popover(const Popover&) = delete;
  Popover& operator=(const Popover&) = delete;

  View* contentView() const;
  Window& window() const;
  void setContentSize(Size s);
  Size contentSize() const;
  // Transient: closes when the user clicks elsewhere (with a display).
  void setTransient(bool on);
  // `rect` is in `view`'s coordinates; the popover appears beyond `edge` of it.
  void showRelativeTo(const Rect& rect, View& view, RectEdge edge);
  void close();
  bool isShown() const;
  std::function<void()> onClose;

 private:
  std::unique_ptr<Window> window_;
  bool transient_ = true;
};

}  // namespace tk
