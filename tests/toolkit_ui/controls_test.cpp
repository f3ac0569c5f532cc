// Controls: the platform's leading-number reading, pop-ups, segmented controls, steppers
// with a bound property, middle truncation, all driven as the scripted user drives them.
#include <gtest/gtest.h>

#include <climits>

#include "toolkit/Application.h"
#include "toolkit/Controls.h"
#include "toolkit/ScriptedUser.h"
#include "toolkit/Window.h"

using namespace tk;

namespace {
// Each test begins and ends with a reset script, so neither queued lines nor a failure carry over
// to the next one.
struct Controls : ::testing::Test {
  void SetUp() override {
    loadApplication();
    script::reset();
    script::setWaitLimit(3000);
  }
  void TearDown() override { script::reset(); }
};
}  // namespace

TEST_F(Controls, TextIsReadAsItsLeadingNumber) {
  // Leading spaces and a sign are accepted, reading stops at the first character that does not
  // fit, and text without a leading number gives 0. The two readers can stop at different places:
  // "1e3" is 1 as an int but 1000 as a double. An int out of range is held at INT_MAX or INT_MIN,
  // while the double keeps the value.
  struct Case {
    const char* text;
    int i;
    double d;
  } cases[] = {
      {"42", 42, 42},          {"  -7 colours", -7, -7},  {"+3.75x", 3, 3.75},  {"abc", 0, 0},
      {"", 0, 0},              {"1e3", 1, 1000},          {".5", 0, 0.5},       {"12,5", 12, 12},
      {"99999999999", INT_MAX, 99999999999.0},            {"-99999999999", INT_MIN, -99999999999.0},
      {"1e", 1, 1},            {"- 4", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(leadingInt(c.text), c.i) << c.text;
    EXPECT_DOUBLE_EQ(leadingDouble(c.text), c.d) << c.text;
  }
  // A field's numeric values follow the same rule: the spaces are skipped and " %" is ignored,
  // leaving 250 as an int and 250.5 as a float.
  TextField f({0, 0, 80, 22}, "  250.5 %");
  EXPECT_EQ(f.intValue(), 250);
  EXPECT_FLOAT_EQ(f.floatValue(), 250.5f);
}

TEST_F(Controls, PopUpsAndSegmentsAreChosenByTitleOrIndex) {
  Window w("Pinxora", {0, 0, 400, 200});
  auto* pop = w.contentView()->add<PopUpButton>(Rect{10, 150, 150, 26});
  pop->setOutlet("renderingPop");
  pop->addItems({"Nearest", "Dither", "Composite"});
  // Indexes start at 0, so this disables Composite, which a failing case below tries to choose.
  pop->setItemEnabled(2, false);
  auto* seg = w.contentView()->add<SegmentedControl>(Rect{10, 100, 200, 26}, 4);
  seg->setOutlet("segmentedControl");
  for (int i = 0; i < 4; ++i) seg->setLabel(i, "M" + std::to_string(i));
  seg->setEnabled(3, false);
  std::vector<std::string> log;
  pop->setAction("renderingChanged:", [&](Control& c) { log.push_back("pop " + c.stringValue()); });
  seg->setAction("displayModeChanged:", [&](Control& c) {
    // The cast is valid because this action is set on the segmented control alone.
    log.push_back("seg " + std::to_string(static_cast<SegmentedControl&>(c).selectedSegment()));
  });
  auto* ok = w.contentView()->add<Button>(Rect{300, 10, 60, 24}, "OK");
  ok->setAction("okMenu:", [](Control&) { stopModal(); });

  // Titles and zero-based indexes are mixed on purpose: "#2" selects the segment labelled M2 and
  // "#0" the item Nearest.
  ASSERT_TRUE(script::queue("choose Pinxora/renderingPop Dither\n"
                            "choose Pinxora/segmentedControl #2\n"
                            "expect Pinxora/segmentedControl M2\n"
                            "choose Pinxora/renderingPop #0\n"
                            "expect Pinxora/renderingPop Nearest\n"
                            "click Pinxora/okMenu"));
  runModalForWindow(w);
  EXPECT_TRUE(script::finish(nullptr)) << script::failure();
  // Three choose lines give three entries in script order; the expect lines read a value without
  // firing an action.
  EXPECT_EQ(log, (std::vector<std::string>{"pop Dither", "seg 2", "pop Nearest"}));

  // What a user cannot choose fails the line.
  struct Case {
    std::string line, error;
  } cases[] = {
      {"choose Pinxora/renderingPop Composite", "c.play:1: Pinxora/renderingPop: item \"Composite\" is disabled"},
      {"choose Pinxora/renderingPop #5", "c.play:1: Pinxora/renderingPop: has no item #5 (3 items)"},
      {"choose Pinxora/renderingPop #99999999999999",
       "c.play:1: Pinxora/renderingPop: has no item #99999999999999 (3 items)"},
      {"choose Pinxora/segmentedControl M3", "c.play:1: Pinxora/segmentedControl: segment 3 is disabled"},
      {"choose Pinxora/renderingPop Sharp",
       "c.play:1: Pinxora/renderingPop: has no item \"Sharp\" (items: \"Nearest\", \"Dither\", \"Composite\")"},
  };
  for (const Case& c : cases) {
    // The window and its controls are reused, but a failure stays with the script until it is
    // reset.
    script::reset();
    ASSERT_TRUE(script::queue(c.line, nullptr, "c.play"));
    // No line here clicks OK; the failed line itself ends the modal run.
    runModalForWindow(w);
    EXPECT_EQ(script::failure(), c.error);
  }

  // setTitle selects an item of that title, or adds it.
  pop->setTitle("Dither");
  EXPECT_EQ(pop->indexOfSelectedItem(), 1);
  pop->setTitle("Custom");
  // "Custom" matched none of the three items, so it was appended as the fourth and selected.
  EXPECT_EQ(pop->numberOfItems(), 4);
  EXPECT_EQ(pop->titleOfSelectedItem(), "Custom");
  pop->removeAllItems();
  // -1 stands for no selection, the state of an empty pop-up.
  EXPECT_EQ(pop->indexOfSelectedItem(), -1);
}

TEST_F(Controls, AStepperWrapsOrClampsAndFeedsItsBoundProperty) {
  Window w("Steps", {0, 0, 200, 100});
  int ncolorsdesired = 8;
  auto* st = w.contentView()->add<Stepper>(Rect{10, 10, 19, 27});
  st->setOutlet("colorCountStepper");
  st->setMinValue(2);
  st->setMaxValue(10);
  st->setIncrement(4);
  // The stepper reads and writes the variable through these two functions, so the checks on
  // ncolorsdesired see each step at once.
  st->bindValue([&] { return double(ncolorsdesired); }, [&](double v) { ncolorsdesired = int(v); });
  // The 8 comes from the bound variable; no value was set on the stepper itself.
  EXPECT_EQ(st->intValue(), 8);
  st->stepUp();  // 12 is past the end: clamped
  EXPECT_EQ(ncolorsdesired, 10);
  st->setValueWraps(true);
  st->stepUp();  // wraps to the minimum
  EXPECT_EQ(ncolorsdesired, 2);
  // 2 - 4 = -2 is below the minimum, so with wrapping on it goes to the maximum, 10.
  st->stepDown();
  EXPECT_EQ(ncolorsdesired, 10);
  auto* ok = w.contentView()->add<Button>(Rect{100, 10, 60, 24}, "OK");
  ok->setAction("ok:", [](Control&) { stopModal(); });
  // A set value need not lie on a step of 4, so 5 is taken as it is. The point 9,3 is near the
  // bottom edge of the 27-high stepper, because y counts upwards, and so hits the lower arrow.
  ASSERT_TRUE(script::queue("set Steps/colorCountStepper 5\nexpect Steps/colorCountStepper 5\n"
                            "mouse Steps/colorCountStepper down 9 3\nclick Steps/ok"));
  runModalForWindow(w);
  EXPECT_TRUE(script::finish(nullptr)) << script::failure();
  EXPECT_EQ(ncolorsdesired, 10);  // 5, then the lower arrow: 1 is below the minimum and wraps
}

TEST_F(Controls, LongNamesAreCutInTheMiddleWithAnEllipsis) {
  Window w("Names", {0, 0, 300, 100});
  auto* name = w.contentView()->add<TextField>(Rect{10, 10, 90, 22});
  name->setEditable(false);
  name->setTruncation(Truncation::Middle);
  std::string longName = "PANTONE 19-4052 Classic Blue TCX";
  name->setStringValue(longName);
  w.makeKeyAndOrderFront();
  std::string shown = name->shownText();
  // Sizes are in bytes and the ellipsis takes three in UTF-8, so more than three bytes must have
  // been cut for this to hold.
  EXPECT_LT(shown.size(), longName.size());
  EXPECT_NE(shown.find("\u2026"), std::string::npos);
  // Both ends must survive, which tells a middle cut from one at the head or the tail.
  EXPECT_EQ(shown.substr(0, 3), "PAN");
  EXPECT_EQ(shown.substr(shown.size() - 2), "CX");
  EXPECT_EQ(name->stringValue(), longName);  // the value itself is whole
  name->setStringValue("Red");
  // A short name fits the 90-wide field and is shown without an ellipsis.
  EXPECT_EQ(name->shownText(), "Red");
}

TEST_F(Controls, RadioMatricesSlidersAndCheckBoxesTakeTheirScriptedValues) {
  Window w("PrintOptions", {0, 0, 300, 200});
  auto* size = w.contentView()->add<Matrix>(Rect{10, 100, 100, 80}, 3, 1, std::vector<std::string>{"Small", "Middle", "Large"});
  size->setOutlet("printSize");
  auto* tone = w.contentView()->add<Slider>(Rect{120, 150, 150, 24}, 0, 1, 0.5);
  tone->setOutlet("toneSlider");
  auto* names = w.contentView()->add<Button>(Rect{120, 110, 150, 24}, "Names", ButtonType::CheckBox);
  names->setOutlet("printName");
  int actions = 0;
  // One counter serves three control classes, so the list needs the common Control* type spelled
  // out; the pointers could not be deduced to one type.
  for (Control* c : std::initializer_list<Control*>{size, tone, names}) c->setAction([&](Control&) { ++actions; });
  auto* ok = w.contentView()->add<Button>(Rect{200, 10, 60, 24}, "OK");
  ok->setAction("ok:", [](Control&) { stopModal(); });
  // A new matrix starts with its first row selected, so choosing Large below is a real change.
  EXPECT_EQ(size->selectedRow(), 0);
  // Five of these lines fire the counted action: one choose, two sets and two clicks on the check
  // box. The expect line fires none, and OK has an action of its own.
  ASSERT_TRUE(script::queue("choose PrintOptions/printSize Large\nset PrintOptions/toneSlider 0.25\n"
                            "set PrintOptions/printName on\nclick PrintOptions/printName\nclick PrintOptions/printName\n"
                            "expect PrintOptions/printSize Large\nclick PrintOptions/ok"));
  runModalForWindow(w);
  EXPECT_TRUE(script::finish(nullptr)) << script::failure();
  // The matrix has a single column, so row and index are the same number.
  EXPECT_EQ(size->selectedRow(), 2);
  EXPECT_EQ(size->selectedIndex(), 2);
  EXPECT_DOUBLE_EQ(tone->doubleValue(), 0.25);
  EXPECT_EQ(names->state(), 1);  // on, then clicked off and on again
  EXPECT_EQ(actions, 5);
  tone->setDoubleValue(7);  // clamped to the range
  EXPECT_DOUBLE_EQ(tone->doubleValue(), 1.0);
}
