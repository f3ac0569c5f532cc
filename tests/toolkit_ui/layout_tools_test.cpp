// What the layout editor needs of the toolkit: fonts of controls by name (kept through an
// archive), a text field's selection for editing, the shared font panel, and image drops on
// an editable image view, directly and from the scripted user.
#include <gtest/gtest.h>

#include <filesystem>

#include "toolkit/Application.h"
#include "toolkit/Archive.h"
#include "toolkit/Controls.h"
#include "toolkit/FontPanel.h"
#include "toolkit/Pasteboard.h"
#include "toolkit/ScriptedUser.h"
#include "toolkit/Window.h"

using namespace tk;

namespace {
// These tests call the toolkit directly and then repeat part of the work through a script, so the
// script state is reset around each of them.
struct LayoutTools : ::testing::Test {
  void SetUp() override {
    loadApplication();
    script::reset();
    script::setWaitLimit(3000);
  }
  void TearDown() override { script::reset(); }
};

// A field that counts the changes it is told of.
struct CountingField : TextField {
  using TextField::TextField;
  int changes = 0;
  // Forwards to the base class, so counting does not replace the field's own handling of a change.
  void textDidChange() override {
    ++changes;
    TextField::textDidChange();
  }
};

struct DropCountingImage : ImageView {
  using ImageView::ImageView;
  int ended = 0;
  // Counts the end of a drag and passes it on, so the image view still does its own work.
  void draggingEnded(const DraggingInfo& info) override {
    ++ended;
    ImageView::draggingEnded(info);
  }
};
}  // namespace

TEST_F(LayoutTools, ControlFontsKeepTheirNamesThroughAnArchive) {
  // The tree is archived without being placed in a window.
  View root({0, 0, 300, 200});
  auto* named = root.add<TextField>(Rect{0, 0, 100, 22}, "a");
  named->setFont(Font::named("Times-Roman", 17));
  auto* plain = root.add<TextField>(Rect{0, 30, 100, 22}, "b");
  plain->setFontSize(11);
  auto* well = root.add<ColorWell>(Rect{0, 60, 30, 30});
  well->setFont(Font::named("Courier", 9));
  EXPECT_EQ(named->font().name(), "Times-Roman");
  EXPECT_EQ(named->font().pointSize(), 17);
  named->setFontSize(19);  // the size alone keeps the name
  EXPECT_EQ(named->font().name(), "Times-Roman");

  const auto tree = describeViewTree(root);
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->children[0].font->name, "Times-Roman");
  EXPECT_EQ(tree->children[1].font->name, "");  // the system font has no name
  // Taken after the size change above, so the field must come back at 19, not 17.
  const auto bytes = archivedDataWithRootObject(root);
  ASSERT_TRUE(bytes);
  auto back = unarchiveObjectWithData(bytes->data(), bytes->size());
  ASSERT_TRUE(back);
  // Subviews come back in the order they were added. The casts give null if a view was restored as
  // another class, which the ASSERT below catches before any use.
  auto* t0 = dynamic_cast<TextField*>(back->subviews()[0]);
  auto* t1 = dynamic_cast<TextField*>(back->subviews()[1]);
  auto* w = dynamic_cast<ColorWell*>(back->subviews()[2]);
  ASSERT_TRUE(t0 && t1 && w);
  EXPECT_EQ(t0->font(), Font::named("Times-Roman", 19));
  // No name was stored for this font, so the system font has to be restored from that absence,
  // with its size kept.
  EXPECT_EQ(t1->font().name(), Font::systemFont(11).name());
  EXPECT_EQ(t1->fontSize(), 11);
  EXPECT_EQ(w->font().name(), "Courier");
}

TEST_F(LayoutTools, FontPanelSetsTheEditingFieldThatAllowsAttributes) {
  Window win("FontTarget", {100, 100, 300, 120});
  auto* allows = win.contentView()->add<CountingField>(Rect{10, 70, 200, 24}, "some text");
  auto* plain = win.contentView()->add<CountingField>(Rect{10, 30, 200, 24}, "other");
  // This flag is the difference that matters between the two fields; the panel may restyle only a
  // field that has it.
  allows->setAllowsEditingTextAttributes(true);
  win.makeKeyAndOrderFront();

  FontPanel& panel = FontPanel::shared();
  EXPECT_EQ(&panel, &FontPanel::shared());
  // The script further down uses the panel while another window runs modally, which depends on
  // this.
  EXPECT_TRUE(panel.worksWhenModal());
  EXPECT_TRUE(panel.isFloatingPanel());
  EXPECT_EQ(panel.name(), "FontPanel");
  ASSERT_TRUE(panel.find("family") && panel.find("size"));

  // Selecting the text makes the field first responder, and that is how the panel finds its
  // target.
  allows->selectText();
  EXPECT_EQ(win.firstResponder(), allows);
  panel.setPanelFont(Font::named("Liberation Serif", 20));
  EXPECT_TRUE(panel.applyToTarget());
  EXPECT_EQ(allows->font().pointSize(), 20);
  EXPECT_EQ(allows->font().familyName(), "Liberation Serif");
  // Family and size arrive together, so the field is told of one change, not two.
  EXPECT_EQ(allows->changes, 1);

  plain->selectText();
  // The field being edited refuses attributes, so nothing is applied; the panel does not fall back
  // to the earlier field.
  EXPECT_FALSE(panel.applyToTarget());
  EXPECT_EQ(plain->changes, 0);
  EXPECT_EQ(plain->font().name(), Font::systemFont(13).name());

  // The scripted user chooses in the panel while the window runs modally.
  allows->selectText();
  // The size is typed first and the family chosen second, so the final checks also show that a new
  // family keeps the size of 31. The Done button is added after queueing but before the modal run
  // that clicks it.
  ASSERT_TRUE(script::queue("type FontPanel/size 31\nchoose FontPanel/family \"Liberation Mono\"\n"
                            "click FontTarget/done\n"));
  auto* done = win.contentView()->add<Button>(Rect{220, 70, 70, 24}, "Done");
  done->setOutlet("done");
  done->setAction([](Control&) { stopModalWithCode(1); });
  panel.orderFront();
  EXPECT_EQ(runModalForWindow(win), 1);
  EXPECT_EQ(allows->font().familyName(), "Liberation Mono");
  EXPECT_EQ(allows->font().pointSize(), 31);
  // The shared panel outlives this test, so it must not stay open.
  panel.close();
}

TEST_F(LayoutTools, EditableImageViewsTakeImageDrops) {
  Window win("Drops", {100, 100, 300, 200});
  auto* view = win.contentView()->add<DropCountingImage>(Rect{10, 10, 120, 120});
  view->setOutlet("logo");
  int actions = 0;
  view->setAction([&](Control&) { ++actions; });
  Pasteboard pb;
  pb.writeImage(Image::filled(8, 4, Color::rgb(1, 0, 0)));
  // Makes sure the pasteboard holds a readable image, so the refusal that follows is due to the
  // view and not to the data.
  ASSERT_FALSE(pb.readImage().isNull());

  EXPECT_FALSE(drop(*view, {5, 5}, pb).reached);  // not editable: no drops
  view->setEditable(true);
  const DropResult r = drop(*view, {5, 5}, pb);
  EXPECT_TRUE(r.accepted());
  EXPECT_EQ(view->image().width(), 8);
  // One accepted drop fires one action; the refused drop before it fired none.
  EXPECT_EQ(actions, 1);
  EXPECT_EQ(view->ended, 1);

  Pasteboard colour;
  // The view is editable by now, so this drop is refused for its content: a colour, no image.
  colour.writeColor(Color::black());
  EXPECT_FALSE(drop(*view, {5, 5}, colour).reached);

  // The scripted user drops an image file.
  const auto png = std::filesystem::temp_directory_path() / "tk-drop-image.png";
  // 30 wide, unlike the 8 of the first image, so the width shows which drop took effect.
  ASSERT_TRUE(Image::filled(30, 10, Color::rgb(0, 0, 1)).writePNG(png.string()));
  auto* stop = win.contentView()->add<Button>(Rect{150, 10, 70, 24}, "Stop");
  stop->setOutlet("stop");
  stop->setAction([](Control&) { stopModalWithCode(1); });
  win.makeKeyAndOrderFront();
  ASSERT_TRUE(script::queue("drop Drops/logo 10 10 image " + png.string() + "\nclick Drops/stop\n"));
  EXPECT_EQ(runModalForWindow(win), 1);
  EXPECT_EQ(view->image().width(), 30);
  // The refused colour drop did not count as an ended drag: one direct drop and one scripted drop
  // make 2.
  EXPECT_EQ(view->ended, 2);
  std::filesystem::remove(png);

  std::string error;
  // Two words follow "image", so the line is rejected when queued, before any of the script runs.
  EXPECT_FALSE(script::queue("drop Drops/logo 10 10 image a b\n", &error));
  EXPECT_NE(error.find("one path"), std::string::npos);
}
