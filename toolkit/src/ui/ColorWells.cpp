// Colour wells: a chip that shows a colour and takes colours dropped on it.
#include <QPainter>

#include "toolkit/Controls.h"
#include "ui/ControlsInternal.h"
#include "ui/NativeWidgets.h"

namespace tk {

// --- ColorWell

struct ColorWell::State {
  Color color;
  // Dropping is off until setAcceptsColorDrops(true), which also registers the view for the colour
  // drag type.
  bool drops = false;
  bool bordered = true;
  // Written only by performDragOperation; a later setColor leaves the earlier name in place.
  std::string droppedName;
};
namespace {
ColorWell::State& ws(const ColorWell* w) { return w->state(); }
}  // namespace

ColorWell::ColorWell(const Rect& frame, const Color& c) : Control(frame), state_(std::make_unique<State>()) {
  ws(this).color = c;
}
ColorWell::~ColorWell() = default;
Color ColorWell::color() const { return ws(this).color; }
void ColorWell::setColor(const Color& c) {
  ws(this).color = c;
  setNeedsDisplay();
}
void ColorWell::setAcceptsColorDrops(bool on) {
  ws(this).drops = on;
  if (on) registerForDraggedTypes({kColorPasteboardType});
  else unregisterDraggedTypes();
}
bool ColorWell::acceptsColorDrops() const { return ws(this).drops; }
const std::string& ColorWell::droppedColorName() const { return ws(this).droppedName; }
void ColorWell::setBordered(bool on) {
  ws(this).bordered = on;
  setNeedsDisplay();
}
// A bordered well paints a grey edge one unit wide, then white, then the colour inset by 4 on each
// side, so a 40 by 20 chip shows 32 by 12 of colour. Without a border the colour fills the bounds.
void ColorWell::draw(Context& ctx, const Rect&) {
  Rect b = bounds();
  if (ws(this).bordered) {
    ctx.setFillColor(isEnabled() ? Color::rgb(0.55, 0.55, 0.55) : Color::rgb(0.8, 0.8, 0.8));
    ctx.fillRect(b);
    ctx.setFillColor(Color::white());
    ctx.fillRect(b.insetBy(1, 1));
    b = b.insetBy(4, 4);
  }
  ctx.setFillColor(ws(this).color);
  ctx.fillRect(b);
}
void ColorWell::mouseDown(const Event&) { sendAction(); }
std::string ColorWell::stringValue() const {
  const Color& c = ws(this).color;
  return std::to_string(c.red255()) + " " + std::to_string(c.green255()) + " " + std::to_string(c.blue255());
}
DragOperation ColorWell::draggingEntered(const DraggingInfo& info) {
  // Reading the colour already here lets the drag be refused on entry.
  if (!ws(this).drops || !isEnabled() || !info.draggingPasteboard().readColor()) return DragOperationNone;
  return DragOperationCopy;
}
bool ColorWell::performDragOperation(const DraggingInfo& info) {
  auto c = info.draggingPasteboard().readColor();
  if (!c) return false;
  // The name is stored before setColor and sendAction run, so the action can read both the new
  // colour and its name.
  ws(this).droppedName = info.draggingPasteboard().colorName();
  setColor(*c);
  sendAction();
  return true;
}

}  // namespace tk
