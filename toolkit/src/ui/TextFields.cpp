// Text fields, labels and search fields.
#include <QFocusEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>

#include "toolkit/Controls.h"
#include "toolkit/Window.h"
#include "ui/ControlsInternal.h"
#include "ui/UiInternal.h"
#include "ui/NativeWidgets.h"

namespace tk {

// --- TextField

namespace detail {

// A line edit that shows its text shortened while it lacks the focus and whole while it has it.
// Only the display is cut; text() keeps the full string.
class LineEdit : public Forwarding<QLineEdit> {
 public:
  // Cleared by the TextField destructor, so a later loss of focus finds no field to notify.
  TextField* field = nullptr;
  Truncation truncation = Truncation::None;

  std::string shown() const {
    QString t = text();
    if (truncation == Truncation::None || hasFocus()) return t.toStdString();
    Qt::TextElideMode m = truncation == Truncation::Middle ? Qt::ElideMiddle
                          : truncation == Truncation::Head ? Qt::ElideLeft
                                                           : Qt::ElideRight;
    return fontMetrics().elidedText(t, m, textWidth()).toStdString();
  }

 protected:
  int textWidth() const {
    QMargins m = textMargins();
    int frameW = hasFrame() ? 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth) : 0;
    // The 4 stands for the 2 pixels paintEvent trims from each side. A width of 100 with a frame
    // of 2 and no margins leaves 100 - 4 - 4 = 92.
    return std::max(0, width() - m.left() - m.right() - frameW - 4);
  }
  void paintEvent(QPaintEvent* e) override {
    if (truncation == Truncation::None || hasFocus()) return Forwarding<QLineEdit>::paintEvent(e);
    std::string s = shown();
    // Text that fits needs no drawing of its own.
    if (s == text().toStdString()) return Forwarding<QLineEdit>::paintEvent(e);
    // Draw the frame and background as the line edit would, then the cut text.
    QPainter p(this);
    QStyleOptionFrame opt;
    initStyleOption(&opt);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &opt, &p, this);
    p.setPen(palette().color(QPalette::Text));
    QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &opt, this).adjusted(2, 0, -2, 0);
    p.drawText(r, int(alignment()) | Qt::AlignVCenter, QString::fromStdString(s));
    // Qt allows one active painter per widget, so this one ends before further painting starts.
    p.end();
    paintOverlay(e);
  }
  void focusOutEvent(QFocusEvent* e) override {
    QLineEdit::focusOutEvent(e);
    // Leaving the field ends the session only if an edit began one; merely visiting it sends
    // nothing.
    if (field && field->isEditing()) field->data().endEditing(*field);
  }
};

}  // namespace detail

void Control::Data::endEditing(TextField& f) {
  if (!editing) return;
  // Cleared before the hook runs, so a hook that moves the focus and comes back here returns at
  // once, and the hook and action run once per session. The hook is guarded, so the action still
  // follows if it throws.
  editing = false;
  detail::guarded("end of editing", [&] { f.textDidEndEditing(); });
  if (actionOnEndEditing) f.sendAction();
}

static detail::LineEdit* qedit(const View* v) { return static_cast<detail::LineEdit*>(v->impl().widget.data()); }

TextField::TextField(const Rect& frame, const std::string& text)
    : Control(frame, detail::fromQt(new detail::LineEdit())) {
  detail::LineEdit* e = qedit(this);
  e->view = &impl();
  e->field = this;
  e->setText(QString::fromStdString(text));
  // Qt emits textEdited for the user's edits but not for setText, so values set by code start no
  // session. The first edit opens the session, before its change is reported.
  QObject::connect(e, &QLineEdit::textEdited, e, [this](const QString&) {
    detail::guarded("editing", [this] {
      if (!data().editing) {
        data().editing = true;
        textDidBeginEditing();
      }
      textDidChange();
    });
  });
  QObject::connect(e, &QLineEdit::returnPressed, e, [this] {
    if (!data().editing) {
      // Return without a change still ends editing and sends the action.
      data().editing = true;
    }
    data().endEditing(*this);
  });
}
TextField::~TextField() {
  // The widget may already be gone, in which case there is nothing to clear.
  if (auto* e = qedit(this)) e->field = nullptr;
}

std::unique_ptr<TextField> TextField::label(const Rect& frame, const std::string& text) {
  auto f = std::make_unique<TextField>(frame, text);
  // Has to precede setSelectable, which leaves the focus policy on for a field that is still
  // editable.
  f->setEditable(false);
  f->setSelectable(false);
  f->setBordered(false);
  f->setDrawsBackground(false);
  return f;
}

std::string TextField::stringValue() const {
  // While typeText runs, the line edit lags behind, and this buffer holds the current text.
  if (data().typing) return *data().typing;
  return qedit(this)->text().toStdString();
}
void TextField::setStringValue(const std::string& s) {
  if (data().typing) {
    // Set from a hook while a script types: the next key goes where the cursor now is.
    *data().typing = s;
    // If a hook sets "X" after a key, the next key "c" gives "cX".
    data().typingAt = 0;
    return;
  }
  qedit(this)->setText(QString::fromStdString(s));
  // setText leaves the cursor at the end; moving it to the start shows the beginning of a long
  // text.
  qedit(this)->setCursorPosition(0);
}
double TextField::doubleValue() const {
  if (data().typing) return leadingDouble(*data().typing);
  return leadingDouble(qedit(this)->text().toStdString());
}
void TextField::setDoubleValue(double v) { setStringValue(detail::formatNumber(v)); }
void TextField::setEditable(bool on) {
  qedit(this)->setReadOnly(!on);
  data().editable = on;
}
bool TextField::isEditable() const { return data().editable; }
void TextField::setSelectable(bool on) {
  // An editable field keeps the focus policy even when made unselectable, as it could not be typed
  // into without it.
  qedit(this)->setFocusPolicy(on || data().editable ? Qt::StrongFocus : Qt::NoFocus);
}
void TextField::setBordered(bool on) { qedit(this)->setFrame(on); }
void TextField::setDrawsBackground(bool on) {
  data().drawsBackground = on;
  QPalette p = qedit(this)->palette();
  // Only the palette goes transparent; the background colour stays stored for when drawing is
  // turned on again.
  p.setColor(QPalette::Base, on ? detail::qtColorOf(data().background) : QColor(Qt::transparent));
  qedit(this)->setPalette(p);
}
void TextField::setTextColor(const Color& c) {
  data().textColor = c;
  QPalette p = qedit(this)->palette();
  p.setColor(QPalette::Text, detail::qtColorOf(c));
  qedit(this)->setPalette(p);
}
Color TextField::textColor() const { return data().textColor; }
void TextField::setBackgroundColor(const Color& c) {
  data().background = c;
  // While no background is drawn the colour is only remembered.
  if (data().drawsBackground) setDrawsBackground(true);
}
Color TextField::backgroundColor() const { return data().background; }
void TextField::setAlignment(TextAlignment a) {
  qedit(this)->setAlignment(a == TextAlignment::Center ? Qt::AlignHCenter
                            : a == TextAlignment::Right ? Qt::AlignRight
                                                        : Qt::AlignLeft);
}
void TextField::setTruncation(Truncation t) {
  qedit(this)->truncation = t;
  qedit(this)->update();
}
void TextField::setPlaceholder(const std::string& s) { qedit(this)->setPlaceholderText(QString::fromStdString(s)); }
std::string TextField::shownText() const { return qedit(this)->shown(); }
void TextField::textDidBeginEditing() {
  if (onBeginEditing) onBeginEditing(*this);
}
void TextField::textDidChange() {
  if (onTextChange) onTextChange(*this);
}
void TextField::textDidEndEditing() {
  if (onEndEditing) onEndEditing(*this);
}
bool TextField::isEditing() const { return data().editing; }
bool TextField::acceptsFirstResponder() const { return isEnabled() && (data().editable || qedit(this)->focusPolicy() != Qt::NoFocus); }

void TextField::typeText(const std::string& text) {
  detail::LineEdit* e = qedit(this);
  if (Window* w = window()) w->makeFirstResponder(this);
  // Select all, then each key replaces the selection or appends, as typing does; the hooks
  // run once a key and read the text so far.
  e->selectAll();
  // The line edit's signals are held back, as the hooks are called by hand below and would
  // otherwise run twice.
  QSignalBlocker block(e);
  const QString q = QString::fromStdString(text);
  // Called for every key, so a session that a hook has ended is opened again by the next one.
  auto begin = [&] {
    if (!data().editing) {
      data().editing = true;
      textDidBeginEditing();
    }
  };
  if (q.isEmpty()) {
    // Deletes the selected text first, so the begin hook already reads an empty field.
    e->del();
    begin();
    e->setText({});
    textDidChange();
  } else {
    // The line edit lays its whole text out again on every change; the keys go into the
    // text read back meanwhile, and the line edit takes it once.
    data().typing.emplace();
    // A byte offset into the UTF-8 buffer, not a count of characters.
    data().typingAt = 0;
    // Its destructor writes the buffer back even when a hook throws, and before the end-of-editing
    // hook below reads the field.
    struct Done {
      Control::Data& d;
      detail::LineEdit* e;
      ~Done() {
        const QString whole = QString::fromStdString(*d.typing);
        // The line edit counts UTF-16 units: after "é" the offset is 2 bytes but the cursor is 1.
        const int cursor = int(QString::fromStdString(d.typing->substr(0, d.typingAt)).size());
        d.typing.reset();
        e->setText(whole);
        e->setCursorPosition(cursor);
      }
    } done{data(), e};
    for (int i = 0; i < q.size();) {
      // A character outside the basic plane takes two QChars and goes in as one key; half a pair
      // would not convert to valid UTF-8.
      const int n = (q[i].isHighSurrogate() && i + 1 < q.size()) ? 2 : 1;
      const std::string key = q.mid(i, n).toStdString();
      i += n;
      begin();
      data().typing->insert(data().typingAt, key);
      data().typingAt += key.size();
      textDidChange();
    }
  }
  // Forced on so that endEditing does its work even if a hook ended the session during the last
  // key.
  data().editing = true;
  data().endEditing(*this);
}

SearchField::SearchField(const Rect& frame) : TextField(frame) {
  qedit(this)->setClearButtonEnabled(true);
  qedit(this)->setPlaceholderText(QStringLiteral("Search"));
  data().actionOnEndEditing = false;  // it has sent its action on every change already
}
void SearchField::textDidChange() {
  TextField::textDidChange();
  // The action goes out after the change hook, once per key: typing "abc" through typeText sends
  // three.
  sendAction();
}

void TextField::selectText() {
  // The focus is taken before selecting, so the selection is made in the field that will receive
  // the keys.
  if (Window* w = window()) w->makeFirstResponder(this);
  if (auto* e = qobject_cast<QLineEdit*>(impl().widget.data())) e->selectAll();
}

void TextField::setAllowsEditingTextAttributes(bool on) { data().allowsTextAttributes = on; }
bool TextField::allowsEditingTextAttributes() const { return data().allowsTextAttributes; }

}  // namespace tk
