// The pasteboard and the drop path, on small views of the test's own.
#include "toolkit/Pasteboard.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QColor>
#include <QGuiApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

// White-box: the drop filter sits on the view's widget, and our mime form of a pasteboard.
#include "services/PasteboardMime.h"
#include "ui/UiInternal.h"

#include "toolkit/Application.h"
#include "toolkit/ScriptedUser.h"
#include "toolkit/View.h"
#include "toolkit/Window.h"

namespace {

using tk::Color;
using tk::Pasteboard;

// Follows one private pasteboard through declaring, writing, redeclaring and adding types, to show
// that the list of types and the content behind them are kept apart: a type can be present while
// its reader still returns nothing.
TEST(Pasteboard, TypesAndContent) {
  Pasteboard pb;
  int c0 = pb.changeCount();
  pb.declareTypes({tk::kColorPasteboardType});
  // The count is compared with its earlier value and not with a fixed number, so the test relies
  // only on the count growing.
  EXPECT_GT(pb.changeCount(), c0);
  // Declared without content, as a drag that only announces a colour.
  EXPECT_TRUE(pb.hasType(tk::kColorPasteboardType));
  EXPECT_FALSE(pb.readColor());

  pb.writeColor(Color::rgb(0.5, 0.1, 0.9), "Violet");
  // The plain text and the colour's name are separate values: after this call the name is still
  // "Violet" while the text is "Violet 2". The string type was not in the declared list, yet the
  // lookup below finds it, so writing content also makes its type present.
  pb.setString("Violet 2");
  ASSERT_TRUE(pb.readColor());
  EXPECT_EQ(*pb.readColor(), Color::rgb(0.5, 0.1, 0.9));
  EXPECT_EQ(pb.colorName(), "Violet");
  EXPECT_EQ(pb.stringForType(), "Violet 2");
  // The candidates are tried against what the pasteboard holds; "x" is not there, so the answer is
  // the string type.
  EXPECT_EQ(pb.availableTypeFromArray({"x", tk::kStringPasteboardType}), tk::kStringPasteboardType);

  // Declaring again drops the old content.
  pb.declareTypes({tk::kStringPasteboardType});
  EXPECT_FALSE(pb.readColor());
  EXPECT_EQ(pb.colorName(), "");
  EXPECT_FALSE(pb.stringForType());
  // Adding keeps the types already declared, where declaring replaces them. The comparison below
  // is of ordered vectors, so the new type must come after the old one.
  pb.addTypes({tk::kColorPasteboardType});
  EXPECT_EQ(pb.types(), (std::vector<std::string>{tk::kStringPasteboardType, tk::kColorPasteboardType}));
}

// Checks both directions of the link: writes through the general pasteboard must show up in Qt's
// clipboard, and a change made through Qt must show up in the pasteboard without any call on it.
TEST(Pasteboard, GeneralIsTheSystemClipboard) {
  tk::loadApplication();
  Pasteboard& g = Pasteboard::general();
  g.declareTypes({tk::kColorPasteboardType, tk::kStringPasteboardType});
  g.writeColor(Color::rgb(0.25, 0.5, 0.75, 1), "Sky");
  g.setString("Sky");
  // Other applications see a colour and a text.
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  // Fatal on failure, because the lines below dereference the pointer.
  ASSERT_TRUE(mime);
  EXPECT_EQ(mime->text(), "Sky");
  ASSERT_TRUE(mime->hasColor());
  // Qt reports the channel in 0..255: 0.75 * 255 = 191.25, which gives 191.
  EXPECT_EQ(qvariant_cast<QColor>(mime->colorData()).blue(), 191);

  // What another application puts on the clipboard becomes the general pasteboard's content.
  int before = g.changeCount();
  QGuiApplication::clipboard()->setText("from elsewhere");
  EXPECT_GT(g.changeCount(), before);
  EXPECT_EQ(g.stringForType(), "from elsewhere");
  // Setting text in Qt replaces the clipboard's whole content, so the colour written above must be
  // gone and the string type must be the only one left.
  EXPECT_FALSE(g.readColor());
  EXPECT_EQ(g.types(), std::vector<std::string>{tk::kStringPasteboardType});
}

// A colour chip that takes dropped colours, refusing drags from one view.
class Chip : public tk::View, public tk::DropTarget {
 public:
  // Registering for the colour type is what makes the view a drop target; a drag with text alone
  // is turned away before the methods below can take anything from it.
  explicit Chip(const tk::Rect& frame, bool flipped = false) : View(frame) {
    setFlipped(flipped);
    registerForDraggedTypes({tk::kColorPasteboardType});
  }
  tk::View* refused = nullptr;
  std::optional<Color> color;
  std::string name, text;
  tk::Point where, inWindow;
  tk::View* source = nullptr;
  int ended = 0;

  tk::DragOperation draggingEntered(const tk::DraggingInfo& info) override {
    return info.draggingPasteboard().hasType(tk::kColorPasteboardType) ? tk::DragOperationCopy
                                                                         : tk::DragOperationNone;
  }
  bool prepareForDragOperation(const tk::DraggingInfo& info) override {
    // The null test has to come first. A drag from another application has a null source, which
    // would compare equal to an unset `refused` and be turned away.
    return refused == nullptr || info.draggingSource() != refused;
  }
  // Copies everything the tests look at into members, so they can check it after the drop is over
  // and its dragging info is gone. Missing text becomes an empty string.
  bool performDragOperation(const tk::DraggingInfo& info) override {
    color = info.draggingPasteboard().readColor();
    name = info.draggingPasteboard().colorName();
    text = info.draggingPasteboard().stringForType().value_or("");
    where = info.locationInView();
    inWindow = info.draggingLocation();
    source = info.draggingSource();
    return true;
  }
  void draggingEnded(const tk::DraggingInfo&) override { ++ended; }
};

// The source side of a drag: it says which operations it allows and records the operation its drag
// ended with.
class Palette : public tk::View, public tk::DraggingSource {
 public:
  using View::View;
  tk::DragOperation mask = tk::DragOperationEvery;
  // Starts at a value the tests do not compare against, so finding Copy or None here shows that
  // the end of the drag was reported.
  tk::DragOperation endedWith = 12345;
  tk::DragOperation draggingSourceOperationMask(bool) override { return mask; }
  void draggedImageEnded(tk::Point, tk::DragOperation op) override { endedWith = op; }
};

// Builds a fresh window for each test, with four views whose frames do not overlap, so a point
// inside one of them belongs to that view alone. The application must be loaded before the window
// is made. The fixture owns the window; the view pointers are for use only while it lives.
struct DropFixture : testing::Test {
  void SetUp() override {
    tk::loadApplication();
    window = std::make_unique<tk::Window>("DropTest", tk::Rect(100, 100, 300, 200));
    chip = window->contentView()->add<Chip>(tk::Rect(20, 30, 100, 50));
    flippedChip = window->contentView()->add<Chip>(tk::Rect(150, 30, 100, 50), true);
    palette = window->contentView()->add<Palette>(tk::Rect(0, 150, 300, 50));
    plain = window->contentView()->add<tk::View>(tk::Rect(0, 100, 50, 50));
  }
  std::unique_ptr<tk::Window> window;
  Chip* chip = nullptr;
  Chip* flippedChip = nullptr;
  Palette* palette = nullptr;
  tk::View* plain = nullptr;
};

// Traces an accepted drop from start to finish. The point is given in the chip's own coordinates;
// with the chip's frame at (20, 30), (10, 20) becomes (20 + 10, 30 + 20) = (30, 50) in the window.
TEST_F(DropFixture, ColourWithNameFromASource) {
  tk::DropResult r = tk::dropColor(*chip, {10, 20}, Color::rgb255(255, 128, 0), "Orange", palette);
  EXPECT_TRUE(r.reached);
  EXPECT_EQ(r.entered, tk::DragOperationCopy);
  EXPECT_TRUE(r.prepared);
  EXPECT_TRUE(r.accepted());
  ASSERT_TRUE(chip->color);
  EXPECT_EQ(chip->color->red255(), 255);
  EXPECT_EQ(chip->color->green255(), 128);
  EXPECT_EQ(chip->color->blue255(), 0);
  EXPECT_EQ(chip->name, "Orange");
  EXPECT_EQ(chip->text, "Orange") << "the name travels as text too, as a swatch list drags it";
  EXPECT_EQ(chip->where, (tk::Point{10, 20}));
  EXPECT_EQ(chip->inWindow, (tk::Point{30, 50})) << "window coordinates, y-up";
  EXPECT_EQ(chip->source, palette);
  EXPECT_EQ(chip->ended, 1);
  EXPECT_EQ(palette->endedWith, tk::DragOperationCopy) << "the source hears how its drag ended";
}

TEST_F(DropFixture, FlippedTargetGetsItsOwnCoordinates) {
  // Neither a name nor a source is passed, so the chip must see a null source. In a flipped view y
  // counts down from the top, which puts the point at 30 + 50 - 5 = 75 in the window.
  tk::dropColor(*flippedChip, {10, 5}, Color::black());
  EXPECT_EQ(flippedChip->where, (tk::Point{10, 5}));
  // 5 points below the top of a 50-point view whose frame starts at y 30 (y-up window).
  EXPECT_EQ(flippedChip->inWindow, (tk::Point{160, 75}));
  EXPECT_EQ(flippedChip->source, nullptr);
}

// Each case stops the drop at a different stage. `reached` is false when the view does not take
// the dragged type at all, and true with `prepared` false when the target or the source then says
// no.
TEST_F(DropFixture, RefusedDrops) {
  struct Case {
    const char* what;
    std::function<tk::DropResult()> run;
    bool reached, prepared;
  };
  Pasteboard textOnly;
  textOnly.declareTypes({tk::kStringPasteboardType});
  textOnly.setString("no colour");
  // The cases share the fixture and must run in this order: the third makes the chip refuse the
  // palette, and the fourth undoes that so only the source's mask can stop the drop. The lambdas
  // capture by reference and run in the loop below, while `textOnly` is still alive.
  Case cases[] = {
      {"text only: the chip is not registered for it",
       [&] { return tk::drop(*chip, {1, 1}, textOnly); }, false, false},
      {"a view that takes no drops",
       [&] { return tk::dropColor(*plain, {1, 1}, Color::white()); }, false, false},
      {"prepare refuses the source",
       [&] {
         chip->refused = palette;
         return tk::dropColor(*chip, {1, 1}, Color::white(), "", palette);
       },
       true, false},
      {"the source allows no operation",
       [&] {
         chip->refused = nullptr;
         palette->mask = tk::DragOperationNone;
         return tk::dropColor(*chip, {1, 1}, Color::white(), "", palette);
       },
       true, false},
  };
  for (auto& c : cases) {
    // Cleared before each run, so a colour found afterwards can only come from that case.
    chip->color.reset();
    tk::DropResult r = c.run();
    EXPECT_EQ(r.reached, c.reached) << c.what;
    EXPECT_EQ(r.prepared, c.prepared) << c.what;
    EXPECT_FALSE(r.accepted()) << c.what;
    EXPECT_FALSE(chip->color) << c.what;
  }
  EXPECT_EQ(palette->endedWith, tk::DragOperationNone);
}

TEST_F(DropFixture, OffscreenDragIsRecordedAndSlidesBack) {
  Pasteboard& g = Pasteboard::general();
  g.declareTypes({tk::kColorPasteboardType});
  g.writeColor(Color::rgb(0.1, 0.2, 0.3));
  tk::Image image = tk::Image::filled(32, 16, {0.1, 0.2, 0.3, 1});
  // As a mouse-dragged handler starts it: the image 16 left of and 8 above the pointer.
  tk::Event e;
  e.type = tk::EventType::LeftMouseDragged;
  // A null target view means window coordinates. The palette's frame starts at (0, 150), so (50,
  // 20) in it is (50, 170) in the window; the record below must give the mouse back as (50, 20),
  // in the view's coordinates again.
  e.locationInWindow = palette->convertTo({50, 20}, nullptr);
  e.window = window.get();
  tk::DragOperation op = tk::dragImage(*palette, image, {34, 28}, {0, 0}, e, g, /*slideBack=*/true);
  // No view takes the drop, so the call returns None, and the source must be told the same.
  EXPECT_EQ(op, tk::DragOperationNone);
  EXPECT_EQ(palette->endedWith, tk::DragOperationNone);
  auto rec = tk::lastDrag();
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->source, palette);
  EXPECT_EQ(rec->image.width(), 32);
  EXPECT_EQ(rec->at, (tk::Point{34, 28}));
  EXPECT_EQ(rec->mouse, (tk::Point{50, 20}));
  EXPECT_TRUE(rec->slideBack);
  ASSERT_TRUE(rec->pasteboard.readColor());
  EXPECT_EQ(*rec->pasteboard.readColor(), Color::rgb(0.1, 0.2, 0.3));
  // Later changes to the general pasteboard do not reach the recorded drag.
  g.declareTypes({});
  EXPECT_TRUE(tk::lastDrag()->pasteboard.readColor());
}

}  // namespace

// Qt's drops, as a real drag delivers them to the view's widget.
namespace {

// Returns true only if the widget accepts both the enter and the drop. A refused enter ends the
// exchange, so no drop event follows it. The events live on the stack, which works because
// `sendEvent` delivers before it returns, and `mime` stays the caller's.
bool sendDrop(tk::View& view, QMimeData* mime, QPointF at) {
  QWidget* w = view.impl().widget;
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent dropEvent(at, Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &dropEvent);
  return dropEvent.isAccepted();
}

TEST_F(DropFixture, QtDropsReachRegisteredViews) {
  // From another application: a colour alone, no source.
  QMimeData foreign;
  foreign.setColorData(QColor(0, 128, 255));
  // Widget pixels are y-down: 10 pixels from the top of a 50-point y-up view is y 40.
  EXPECT_TRUE(sendDrop(*chip, &foreign, QPointF(15, 10)));
  ASSERT_TRUE(chip->color);
  EXPECT_EQ(chip->color->blue255(), 255);
  EXPECT_EQ(chip->where, (tk::Point{15, 40}));
  EXPECT_EQ(chip->source, nullptr);

  // Our own content keeps its declared types, the colour's name and the text.
  Pasteboard pb;
  pb.declareTypes({tk::kColorPasteboardType, tk::kStringPasteboardType});
  pb.writeColor(Color::rgb(0.2, 0.4, 0.6), "Dusk");
  pb.setString("Dusk");
  // The caller owns the converted mime data; it must outlive the two events that point to it.
  std::unique_ptr<QMimeData> ours(tk::detail::pasteboardToMime(pb));
  EXPECT_TRUE(sendDrop(*flippedChip, ours.get(), QPointF(5, 5)));
  EXPECT_EQ(flippedChip->name, "Dusk");
  EXPECT_EQ(flippedChip->text, "Dusk");
  EXPECT_EQ(*flippedChip->color, Color::rgb(0.2, 0.4, 0.6));

  // Text alone is refused at the door: the chip registered for colours only.
  QMimeData text;
  text.setText("words");
  // The first drop left a colour in the chip, which would make the last check fail even though the
  // text was refused.
  chip->color.reset();
  EXPECT_FALSE(sendDrop(*chip, &text, QPointF(15, 10)));
  EXPECT_FALSE(chip->color);
}

}  // namespace

namespace {

// Drives the same drop from a script line. The script finds views by window name and outlet, as in
// "DropTest/chip", so the outlets have to be set before the line runs.
TEST_F(DropFixture, ScriptedUserDropsANamedColourFromAView) {
  chip->setOutlet("chip");
  palette->setOutlet("palette");
  window->makeKeyAndOrderFront();
  // Script state is shared by the whole process, so it is cleared before and after, to keep
  // commands or a failure from leaking between tests.
  tk::script::reset();
  std::string err;
  ASSERT_TRUE(tk::script::queue("drop DropTest/chip 10 20 rgb 255 128 0 name \"Deep Orange\" from DropTest/palette\n",
                                &err)) << err;
  // The drop runs once its line is done, from the event loop.
  tk::runUntil([&] { return chip->color.has_value() || tk::script::failed(); }, 5000);
  // The wait ends on a colour, a script failure or the time limit. Checking for failure first puts
  // the script's own reason in the output.
  EXPECT_FALSE(tk::script::failed()) << tk::script::failure();
  ASSERT_TRUE(chip->color);
  EXPECT_EQ(chip->color->red255(), 255);
  EXPECT_EQ(chip->color->green255(), 128);
  EXPECT_EQ(chip->name, "Deep Orange");
  EXPECT_EQ(chip->where, (tk::Point{10, 20}));
  EXPECT_EQ(chip->source, palette);
  tk::script::reset();
}

}  // namespace
