// Views: y-up and flipped coordinates, events delivered in the view's own coordinates,
// scroll views, snapshots, cursors, and colour drops through the scripted user.
#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>

#include "toolkit/Application.h"
#include "toolkit/Controls.h"
#include "toolkit/Graphics.h"
#include "toolkit/Pasteboard.h"
#include "toolkit/ScriptedUser.h"
#include "toolkit/Window.h"

using namespace tk;

namespace {

// Every test starts from a loaded application and an empty script, and clears the script again
// afterwards, since queue and failure are shared state. Most tests build a window, name its views
// by outlet, queue commands that address them as Window/outlet, and let a modal run play them. The
// last command usually clicks a button whose action stops the run, and the recorded state is
// checked after that.
struct Views : ::testing::Test {
  void SetUp() override {
    loadApplication();
    script::reset();
    script::setWaitLimit(3000);
  }
  void TearDown() override { script::reset(); }
};

// Keeps a copy of each event as delivered and returns at once. It runs no loop of its own, so the
// release arrives as a separate mouseUp.
struct Recorder : View {
  using View::View;
  std::vector<Event> events;
  void mouseDown(const Event& e) override { events.push_back(e); }
  void mouseUp(const Event& e) override { events.push_back(e); }
  void rightMouseDown(const Event& e) override { events.push_back(e); }
  void flagsChanged(const Event& e) override { events.push_back(e); }
  // Lets a press make this view the first responder, which is where modifier changes are sent.
  bool acceptsFirstResponder() const override { return true; }
};

// A swatch cell that takes colours with their names, as the swatch lists do.
struct Swatch : View, DropTarget {
  // Registering the colour type goes together with the DropTarget methods below; a plain view has
  // neither and the script reports that it takes no drops.
  explicit Swatch(const Rect& r) : View(r) { registerForDraggedTypes({kColorPasteboardType}); }
  Color color = Color::clear();
  std::string name;
  // Stays null until a drop; then it is the view the script named after "from", or the one that
  // began the drag.
  View* from = nullptr;
  Point at;
  DragOperation draggingEntered(const DraggingInfo&) override { return DragOperationCopy; }
  bool performDragOperation(const DraggingInfo& info) override {
    color = *info.draggingPasteboard().readColor();
    name = info.draggingPasteboard().colorName();
    from = info.draggingSource();
    at = info.locationInView();
    return true;
  }
  void draw(Context& ctx, const Rect&) override {
    // Filling with the dropped colour lets a snapshot show that the drop reached the drawing too.
    ctx.setFillColor(color);
    ctx.fillRect(bounds());
  }
};

// A large document with a red square at its origin corner and a blue one at the far end of
// its y axis.
struct Corners : View {
  using View::View;
  // Draws both squares whatever part is asked for, so their place in the picture depends on the
  // scroll offset and clipping alone.
  void draw(Context& ctx, const Rect&) override {
    ctx.setFillColor(Color::rgb255(255, 0, 0));
    ctx.fillRect({0, 0, 40, 40});
    ctx.setFillColor(Color::rgb255(0, 0, 255));
    // For a height of 20000 this covers y 19960 to 20000, the top edge when y-up and the bottom
    // edge when flipped.
    ctx.fillRect({0, bounds().height() - 40, 40, 40});
  }
};

}  // namespace

TEST_F(Views, OnlyTheVisiblePartOfALargeViewIsDrawnAndItLandsInPlace) {
  for (bool flipped : {false, true}) {
    Window w("Big", {0, 0, 220, 220});
    auto* sv = w.contentView()->add<ScrollView>(Rect{0, 0, 200, 200});
    // Without scrollers the whole 200 x 200 area shows the document, so the probes can't land on a
    // scroller.
    sv->setHasVerticalScroller(false);
    sv->setHasHorizontalScroller(false);
    // 20000 x 20000 pixels would be 1.6 GB as one bitmap.
    auto* doc = sv->setDocumentView(std::make_unique<Corners>(Rect{0, 0, 20000, 20000}));
    doc->setFlipped(flipped);
    w.orderFront();
    QTemporaryDir dir;
    std::string png = dir.filePath("v.png").toStdString();
    struct Spot {
      Point scrollTo;
      QPoint probe;
      QColor expected;
    } spots[] = {
        // The document's origin corner: bottom-left when y-up, top-left when flipped.
        {{0, 0}, flipped ? QPoint(10, 10) : QPoint(10, 190), QColor(255, 0, 0)},
        {{0, 19800}, flipped ? QPoint(10, 190) : QPoint(10, 10), QColor(0, 0, 255)},
    };
    for (const Spot& s : spots) {
      // The second spot scrolls to 19800, which is 20000 less the 200 visible, the far end of the
      // y axis. The blue square then fills the last 40 units of the view: image rows 0 to 39 when
      // y-up, 160 to 199 when flipped.
      sv->scrollToPoint(s.scrollTo);
      ASSERT_TRUE(sv->writeSnapshotPNG(png));
      QImage shot(QString::fromStdString(png));
      // The picture has the size of the visible part, not of the document.
      ASSERT_EQ(shot.size(), QSize(200, 200));
      EXPECT_EQ(QColor(shot.pixel(s.probe)), s.expected) << "flipped " << flipped;
      // The centre lies outside both squares, so a picture filled with one colour would fail here.
      EXPECT_NE(QColor(shot.pixel(100, 100)), s.expected);
    }
  }
}

TEST_F(Views, PointsConvertBetweenYUpAndFlippedViews) {
  Window w("Coords", {0, 0, 400, 300});
  auto* up = w.contentView()->add<View>(Rect{100, 50, 200, 100});
  auto* flipped = w.contentView()->add<View>(Rect{100, 200, 200, 80});
  flipped->setFlipped(true);
  auto* inner = up->add<View>(Rect{10, 20, 50, 40});

  // A null view stands for the window's coordinates, which are y-up.
  EXPECT_EQ(up->convertTo({0, 0}, nullptr), (Point{100, 50}));        // bottom-left
  // The flipped view's origin is its top edge: 200 + 80 = 280.
  EXPECT_EQ(flipped->convertTo({0, 0}, nullptr), (Point{100, 280}));  // top-left
  // The offsets add up through both superviews: 100 + 10 + 5 across and 50 + 20 + 5 up.
  EXPECT_EQ(inner->convertTo({5, 5}, nullptr), (Point{115, 75}));
  // The inner origin is at (110, 70) in the window, so 110 - 100 = 10 across and 280 - 70 = 210
  // down. The result may lie outside the view, which is only 80 high.
  EXPECT_EQ(flipped->convertFrom({0, 0}, inner), (Point{10, 210}));  // 70 up is 210 below its top
  EXPECT_EQ(inner->convertFrom({115, 75}, nullptr), (Point{5, 5}));
  // The point is inside both up and inner; the deepest view wins. Where no subview lies, the
  // content view itself is returned.
  EXPECT_EQ(w.contentView()->hitTest({120, 75}), inner);
  EXPECT_EQ(w.contentView()->hitTest({390, 10}), w.contentView());

  // A y-up view keeps its distance from the bottom when its superview grows.
  w.setContentSize({400, 400});
  EXPECT_EQ(up->convertTo({0, 0}, nullptr), (Point{100, 50}));
}

TEST_F(Views, ScriptedMouseEventsArriveInTheViewsCoordinates) {
  Window w("Preview", {0, 0, 300, 200});
  auto* v = w.contentView()->add<Recorder>(Rect{20, 30, 200, 100});
  v->setOutlet("pinxoraView");
  auto* f = w.contentView()->add<Recorder>(Rect{20, 140, 200, 50});
  f->setFlipped(true);
  f->setOutlet("flipped");
  auto* ok = w.contentView()->add<Button>(Rect{240, 10, 50, 24}, "OK");
  ok->setAction("ok:", [](Control&) { stopModal(); });
  w.makeKeyAndOrderFront();
  // A held modifier stays on for the commands after it, so the press carries Option until "hold
  // none". Clicking OK ends the modal run, so it comes last.
  ASSERT_TRUE(script::queue("hold option\n"  // no first responder yet: nobody is told
                            "mouse Preview/pinxoraView down 15 25 clicks 2\n"
                            "mouse Preview/pinxoraView up 15 25\n"
                            "hold none\n"  // the click made the view first responder
                            "mouse Preview/flipped down 5 10\n"
                            "click Preview/ok"));
  runModalForWindow(w);
  EXPECT_TRUE(script::finish(nullptr)) << script::failure();
  // Down, up and the release of Option; the first hold is not among them.
  ASSERT_EQ(v->events.size(), 3u);
  EXPECT_EQ(v->events[0].type, EventType::LeftMouseDown);
  EXPECT_EQ(v->events[0].location, (Point{15, 25}));
  // The view's origin (20, 30) plus the point (15, 25).
  EXPECT_EQ(v->events[0].locationInWindow, (Point{35, 55}));
  EXPECT_EQ(v->events[0].clickCount, 2);
  EXPECT_TRUE(v->events[0].has(OptionKey));
  EXPECT_EQ(v->events[1].type, EventType::LeftMouseUp);
  EXPECT_EQ(v->events[2].type, EventType::FlagsChanged);
  EXPECT_EQ(v->events[2].modifierFlags, 0u);
  // The script queues no release for this view, so the press is its only event.
  ASSERT_EQ(f->events.size(), 1u);
  EXPECT_EQ(f->events[0].location, (Point{5, 10}));
  EXPECT_EQ(f->events[0].locationInWindow, (Point{25, 180}));  // y-down 10 from the top at 190
  // The press moved the focus here from the other recorder, and the click on the button did not
  // take it away.
  EXPECT_EQ(w.firstResponder(), f);
}

TEST_F(Views, AScrollViewShowsPartOfItsDocument) {
  Window w("Scroll", {0, 0, 300, 300});
  auto* sv = w.contentView()->add<ScrollView>(Rect{0, 0, 200, 200});
  sv->setHasVerticalScroller(false);
  sv->setHasHorizontalScroller(false);
  auto* doc = sv->setDocumentView(std::make_unique<View>(Rect{0, 0, 400, 1000}));
  w.makeKeyAndOrderFront();
  // Lets the event loop run briefly before the geometry is read.
  runFor(20);
  EXPECT_EQ(sv->contentSize(), (Size{200, 200}));
  // A y-up document starts scrolled to its top.
  EXPECT_EQ(sv->documentVisibleRect(), (Rect{0, 800, 200, 200}));
  // The vertical value runs from 0 at the top of the document to 1 at its bottom, although y grows
  // upwards.
  EXPECT_DOUBLE_EQ(sv->verticalScrollerValue(), 0.0);
  sv->scrollToPoint({100, 0});
  EXPECT_EQ(sv->documentVisibleRect(), (Rect{100, 0, 200, 200}));
  EXPECT_DOUBLE_EQ(sv->verticalScrollerValue(), 1.0);
  // The document can move 400 - 200 = 200 across, and it stands at 100.
  EXPECT_DOUBLE_EQ(sv->horizontalScrollerValue(), 0.5);
  // The visible share of the height: 200 of 1000.
  EXPECT_DOUBLE_EQ(sv->verticalKnobProportion(), 0.2);
  // Setting a scroller moves the knob only; the clip view's scroll moves the content.
  sv->setVerticalScrollerValue(0.25);
  EXPECT_DOUBLE_EQ(sv->verticalScrollerValue(), 0.25);
  EXPECT_EQ(sv->documentVisibleRect(), (Rect{100, 0, 200, 200}));
  // Across, 0.5 of 200 gives x 100; down, half of the 800 units of travel gives y 400.
  sv->scrollToScrollerValues(0.5, 0.5);
  EXPECT_DOUBLE_EQ(sv->verticalScrollerValue(), 0.5);
  // The scroll view's content view is the clip view, and its bounds origin is the scroll position.
  EXPECT_EQ(sv->contentView()->bounds(), (Rect{100, 400, 200, 200}));
  // The document's own point under the clip's bottom-left corner.
  EXPECT_EQ(doc->convertFrom({0, 0}, nullptr), (Point{100, 400}));
}

TEST_F(Views, ADroppedColourWithANameReachesTheView) {
  Window w("Colors", {0, 0, 300, 200});
  auto* cell = w.contentView()->add<Swatch>(Rect{10, 10, 100, 100});
  cell->setOutlet("swatch");
  auto* well = w.contentView()->add<ColorWell>(Rect{150, 10, 40, 30});
  well->setOutlet("colorChooser");
  // The well takes dropped colours once this is on, and a drop then sends its action, as the count
  // below shows.
  well->setAcceptsColorDrops(true);
  int wellActions = 0;
  well->setAction([&](Control&) { ++wellActions; });
  auto* source = w.contentView()->add<View>(Rect{200, 100, 50, 50});
  source->setOutlet("found");
  auto* plain = w.contentView()->add<View>(Rect{200, 10, 20, 20});
  plain->setOutlet("plain");
  auto* ok = w.contentView()->add<Button>(Rect{240, 10, 50, 24}, "OK");
  ok->setAction("ok:", [](Control&) { stopModal(); });
  QTemporaryDir dir;
  std::string png = dir.filePath("cell.png").toStdString();
  // The commands run in order: the expect reads the well after its drop, and the snapshot is
  // written after the swatch has its colour and before the click ends the run.
  ASSERT_TRUE(script::queue("drop Colors/swatch 30 40 rgb 200 16 46 name \"Rouge Vif\" from Colors/found\n"
                            "drop Colors/colorChooser 5 5 rgb 0 128 255\n"
                            "expect Colors/colorChooser \"0 128 255\"\n"
                            "snapshot Colors/swatch " + png + "\n"
                            "click Colors/ok"));
  runModalForWindow(w);
  EXPECT_TRUE(script::finish(nullptr)) << script::failure();
  EXPECT_EQ(cell->color.red255(), 200);
  EXPECT_EQ(cell->color.green255(), 16);
  EXPECT_EQ(cell->color.blue255(), 46);
  EXPECT_EQ(cell->name, "Rouge Vif");
  // The script's "from" name is resolved to the view itself.
  EXPECT_EQ(cell->from, source);
  EXPECT_EQ(cell->at, (Point{30, 40}));
  EXPECT_EQ(wellActions, 1);
  // The snapshot shows what the view drew.
  QImage shot(QString::fromStdString(png));
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.size(), QSize(100, 100));
  EXPECT_EQ(QColor(shot.pixel(50, 50)), QColor(200, 16, 46));

  // Clears the finished script so the second one stands alone. It needs no click on OK, since its
  // failure ends the modal run; the name given to queue appears in the message with the line.
  script::reset();
  ASSERT_TRUE(script::queue("drop Colors/plain 1 1 rgb 1 2 3", nullptr, "d.play"));
  runModalForWindow(w);
  EXPECT_EQ(script::failure(), "d.play:1: Colors/plain: takes no drops");
}

// A view that drags out a colour of a precision no 8-bit script line could give.
struct Chip : View, DraggingSource {
  using View::View;
  // 0.1234 of 255 is about 31.47, so a trip through 8-bit components would change the colour and
  // break the exact comparison in the test.
  Color color = Color::rgb(0.1234, 0.5, 0.9876);
  void mouseDragged(const Event& e) override {
    Pasteboard& pb = Pasteboard::general();
    // The type is declared and the colour written before the drag begins, so the pasteboard
    // already holds it when the drag is handed over.
    pb.declareTypes({kColorPasteboardType});
    pb.writeColor(color);
    // Passes this view as the source, which the receiving view later gets from draggingSource.
    dragImage(*this, Image::filled(4, 4, color), e.location, {0, 0}, e, pb, true);
  }
  void draw(Context& ctx, const Rect&) override {
    // The band's colour does not depend on the dragged colour, so a snapshot can be checked for it
    // separately.
    ctx.setFillColor(Color::rgb255(10, 200, 30));
    ctx.fillRect({0, 0, bounds().width(), 10});  // a band along the bottom
  }
};

TEST_F(Views, TheLastDragIsDroppedAsItWasDragged) {
  Window w("Drags", {0, 0, 300, 200});
  auto* chip = w.contentView()->add<Chip>(Rect{10, 10, 40, 40});
  chip->setOutlet("chip");
  auto* cell = w.contentView()->add<Swatch>(Rect{100, 10, 100, 100});
  cell->setOutlet("swatch");
  auto* plain = w.contentView()->add<View>(Rect{220, 10, 20, 20});
  plain->setOutlet("plain");
  auto* ok = w.contentView()->add<Button>(Rect{240, 150, 50, 24}, "OK");
  ok->setAction("ok:", [](Control&) { stopModal(); });
  // The drag command is what reaches mouseDragged and fills the pasteboard; the later "dragged"
  // drop reuses that content instead of naming a colour.
  ASSERT_TRUE(script::queue("mouse Drags/chip down 5 5\nmouse Drags/chip drag 8 8\nmouse Drags/chip up 8 8\n"
                            "drop Drags/swatch 20 30 dragged\nclick Drags/ok"));
  runModalForWindow(w);
  EXPECT_TRUE(script::finish(nullptr)) << script::failure();
  EXPECT_EQ(cell->color, chip->color);
  EXPECT_EQ(cell->from, chip);
  // The point comes from the drop command, not from where the drag ended at (8, 8).
  EXPECT_EQ(cell->at, (Point{20, 30}));

  script::reset();
  ASSERT_TRUE(script::queue("drop Drags/plain 1 1 dragged", nullptr, "d.play"));
  runModalForWindow(w);
  EXPECT_EQ(script::failure(), "d.play:1: Drags/plain: takes no drops");
  std::string err;
  // One coordinate is missing, so the command is refused when queued and no modal run is needed.
  EXPECT_FALSE(script::queue("drop Drags/swatch 1 dragged", &err, "e.play"));

  // The snapshot as an image: a pixel a view unit, row 0 at the top, hidden or not, the
  // window's ground where the view draws nothing.
  chip->setHidden(true);
  Image shot = chip->snapshotImage();
  ASSERT_EQ(shot.width(), 40);
  ASSERT_EQ(shot.height(), 40);
  // The band covers y 0 to 10 from the bottom, which is rows 30 to 39 of 40. Row 35 is inside it
  // and row 5 is not.
  EXPECT_EQ(shot.pixel(20, 35).green255(), 200);
  EXPECT_NE(shot.pixel(20, 5).green255(), 200);
}

TEST_F(Views, CursorsKeepTheirNames) {
  Image img = Image::filled(16, 16, Color::black());
  Cursor pipette(img, {2, 14}, "pipette");
  pipette.set();
  EXPECT_EQ(currentCursorName(), "pipette");
  EXPECT_EQ(pipette.hotSpot(), (Point{2, 14}));
  // Built-in cursors report a name in the same way as those made from an image.
  Cursor::arrow().set();
  EXPECT_EQ(currentCursorName(), "arrow");
}

namespace {
// A text item that draws its frame over the text field, as the layout page's items do.
struct FramedText : TextField {
  using TextField::TextField;
  // Paints only the handle and leaves the rest of the control's area untouched.
  void draw(Context& ctx, const Rect&) override {
    ctx.setFillColor(Color::rgb255(0, 200, 0));
    ctx.fillRect({0, 0, 6, 6});  // a handle at the bottom-left corner
  }
};
}  // namespace

TEST_F(Views, ASubclassOfAControlDrawsOverIt) {
  Window w("Items", {0, 0, 200, 100});
  auto* t = w.contentView()->add<FramedText>(Rect{10, 10, 120, 30}, "Logo text");
  w.orderFront();
  QTemporaryDir dir;
  std::string png = dir.filePath("t.png").toStdString();
  ASSERT_TRUE(t->writeSnapshotPNG(png));
  QImage shot(QString::fromStdString(png));
  ASSERT_EQ(shot.size(), QSize(120, 30));
  // Row 27 of 30 is between 2 and 3 units above the bottom, inside the 6-unit handle.
  EXPECT_EQ(QColor(shot.pixel(2, 27)), QColor(0, 200, 0));  // bottom-left, y-up
  EXPECT_NE(QColor(shot.pixel(60, 15)), QColor(0, 200, 0));
}

namespace {
// A movable page item: it follows the pointer from the press until the release.
struct MovableItem : View {
  using View::View;
  void mouseDown(const Event& down) override {
    // The point of the item that was grabbed, in the item's own coordinates.
    Point start = down.locationIn(*this);
    while (auto e = nextEvent(LeftMouseUpMask | LeftMouseDraggedMask | KeyDownMask)) {
      Point p = e->locationIn(*this);
      Rect f = frame();
      // Moves the frame by the pointer's distance from the grabbed point, so that point comes back
      // under the pointer.
      setFrameOrigin({f.x() + p.x - start.x, f.y() + p.y - start.y});
      // Read again after the move, because the item's coordinates have moved with its frame;
      // keeping p would count the same step twice.
      start = e->locationIn(*this);
      // Checked after the move, so the release position counts as well.
      if (e->type == EventType::LeftMouseUp) return;
    }
  }
};
}  // namespace

TEST_F(Views, ADraggedItemFollowsTheScriptedPointer) {
  Window w("Layout", {0, 0, 400, 300});
  auto* item = w.contentView()->add<MovableItem>(Rect{50, 50, 60, 40});
  item->setOutlet("logo");
  auto* ok = w.contentView()->add<Button>(Rect{300, 10, 60, 24}, "OK");
  ok->setAction("closeLayout:", [](Control&) { stopModal(); });
  // The points are measured from where the item stood at the press, not from its moving frame. The
  // first drag shifts it by (40, 0) to (90, 50), the second by (40, 20) to (130, 70), and the
  // release at the same point adds nothing.
  ASSERT_TRUE(script::queue("mouse Layout/logo down 10 10\nmouse Layout/logo drag 50 10\n"
                            "mouse Layout/logo drag 90 30\nmouse Layout/logo up 90 30\nclick Layout/closeLayout"));
  runModalForWindow(w);
  EXPECT_TRUE(script::finish(nullptr)) << script::failure();
  EXPECT_EQ(item->frame(), (Rect{130, 70, 60, 40}));  // the pointer moved by (80, 20)
}
