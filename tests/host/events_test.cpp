// The host's editing events in process: what each does to the document, the refusals that
// leave it byte for byte as it was, history states outside a suspension and undo.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "host/Descriptor.h"
#include "host/Document.h"
#include "host/Session.h"

namespace {

using host::Descriptor;
using host::Document;

Descriptor D(const std::string& text) { return host::parseDescriptor(text); }

const char* kTarget = "'null' obj  { Enmr 'Lyr ' 'Ordn' 'Trgt' }\n";
const char* kSelection = "'null' obj  { prop 'Chnl' 'fsel' }\n";

// A 6 × 4 document at 72 ppi whose pixels tell their position.
Document sample() {
    Document d = Document::make(6, 4, host::ColorMode::RGB, 8);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            d.layers[0].color[0].row(y)[x] = static_cast<uint8_t>(x * 10);
            d.layers[0].color[1].row(y)[x] = static_cast<uint8_t>(y * 10);
            d.layers[0].color[2].row(y)[x] = 7;
        }
    return d;
}

bool same(const Document& a, const Document& b) {
    if (a.width != b.width || a.height != b.height || a.layers.size() != b.layers.size() || a.targetLayer != b.targetLayer ||
        a.selection.has_value() != b.selection.has_value() || a.clipboard.has_value() != b.clipboard.has_value())
        return false;
    if (a.selection && a.selection->data != b.selection->data) return false;
    for (size_t i = 0; i < a.layers.size(); ++i) {
        const auto &x = a.layers[i], &y = b.layers[i];
        if (x.bounds.left != y.bounds.left || x.bounds.top != y.bounds.top || x.width() != y.width() || x.height() != y.height())
            return false;
        for (size_t c = 0; c < x.color.size(); ++c)
            if (x.color[c].data != y.color[c].data) return false;
        if (x.transparency.has_value() != y.transparency.has_value()) return false;
        if (x.transparency && x.transparency->data != y.transparency->data) return false;
    }
    return true;
}

struct Host {
    host::Session s;
    Document doc = sample();
    Host() { s.activeDocument = &doc; }
    SPErr play(const char* id, const std::string& text, bool withDescriptor = true) {
        Descriptor in = D(text), reply;
        return s.play(s.typeID(id), withDescriptor ? &in : nullptr, reply, static_cast<PIDialogPlayOptions>(2));
    }
    std::string rect(int top, int left, int bottom, int right) {
        return std::string(kSelection) + "'T   ' Objc 'Rctn' {\n'Top ' UntF '#Rlt' " + std::to_string(top) + "\n'Left' UntF '#Rlt' " +
               std::to_string(left) + "\n'Btom' UntF '#Rlt' " + std::to_string(bottom) + "\n'Rght' UntF '#Rlt' " +
               std::to_string(right) + "\n}\n";
    }
};

TEST(EditingEvents, CopyPasteMoveFlipTurnMergeCrop) {
    Host h;
    ASSERT_EQ(h.play("setd", h.rect(1, 2, 3, 5)), 0);
    ASSERT_EQ(h.play("copy", "", false), 0);
    ASSERT_EQ(h.doc.clipboard->width(), 3);
    ASSERT_EQ(h.play("setd", h.rect(0, 0, 2, 3)), 0);
    ASSERT_EQ(h.play("past", "'AntA' enum 'Annt' 'AnSm'\n"), 0);
    ASSERT_EQ(h.doc.layers.size(), 2u);
    EXPECT_EQ(h.doc.targetLayer, 1);
    EXPECT_FALSE(h.doc.selection) << "the paste drops the selection";
    const host::Layer& l = h.doc.layers[1];
    EXPECT_EQ(l.bounds.left, 0);
    EXPECT_EQ(l.bounds.top, 0);
    EXPECT_EQ(l.color[0].row(0)[0], 20) << "pixel (2, 1) of the source";
    EXPECT_EQ(l.color[1].row(0)[0], 10);

    ASSERT_EQ(h.play("move", std::string(kTarget) + "'T   ' Objc 'Ofst' {\n'Hrzn' UntF '#Rlt' 4\n'Vrtc' UntF '#Rlt' 3\n}\n"), 0);
    EXPECT_EQ(h.doc.layers[1].bounds.left, 4);
    EXPECT_EQ(h.doc.layers[1].bounds.top, 3) << "pixels outside the canvas are kept";
    EXPECT_EQ(h.doc.layers[1].bounds.right, 7);

    ASSERT_EQ(h.play("Flip", std::string(kTarget) + "'Axis' enum 'Ornt' 'Hrzn'\n"), 0);
    EXPECT_EQ(h.doc.layers[1].color[0].row(0)[0], 40) << "left and right swapped";
    ASSERT_EQ(h.play("Flip", std::string(kTarget) + "'Axis' enum 'Ornt' 'Vrtc'\n"), 0);
    EXPECT_EQ(h.doc.layers[1].color[1].row(0)[0], 20) << "top and bottom swapped";

    // A quarter turn of the 3 × 2 copy: 2 × 3, its left and top shifted by ⌊±1 ÷ 2⌋.
    ASSERT_EQ(h.play("Trnf", std::string(kTarget) + "'FTcs' enum 'QCSt' 'Qcsa'\n'Angl' UntF '#Ang' 90\n"), 0);
    EXPECT_EQ(h.doc.layers[1].width(), 2);
    EXPECT_EQ(h.doc.layers[1].height(), 3);
    EXPECT_EQ(h.doc.layers[1].bounds.left, 4 + 0);
    EXPECT_EQ(h.doc.layers[1].bounds.top, 3 - 1);

    ASSERT_EQ(h.play("Mrg2", ""), 0);
    ASSERT_EQ(h.doc.layers.size(), 1u);
    EXPECT_EQ(h.doc.targetLayer, 0);
    EXPECT_EQ(h.doc.layers[0].bounds.bottom, 5) << "the layer below grows to the copy";

    ASSERT_EQ(h.play("setd", std::string(kSelection) + "'T   ' enum 'Ordn' 'Al  '\n"), 0);
    ASSERT_EQ(h.play("Crop", ""), 0);
    EXPECT_EQ(h.doc.layers[0].bounds.bottom, 4) << "pixels outside the canvas deleted";
    EXPECT_EQ(h.doc.layers[0].width(), 6);

    // Each changing event outside a suspension is one state; undo takes them back exactly.
    EXPECT_EQ(h.doc.history.size(), 10u);
    while (!h.doc.history.empty()) ASSERT_TRUE(host::Session::undo(h.doc));
    EXPECT_TRUE(same(h.doc, sample()));
}

// Merge Down draws the target into the layer below as the composite draws it, so the
// composite stays as it was; two layers of different groups are not merged.
TEST(EditingEvents, MergeDownKeepsTheCompositeAndItsGroup) {
    // Over the paper, an isolated group of two layers: "Under" (4 × 4, partly transparent)
    // and "Over" (4 × 4 from x 2, at opacity 200) drawn by the key of the case.
    auto layered = [](PIType key) {
        Document d = sample();
        host::LayerGroup g;
        g.name = "Set";
        g.isolate = true;
        d.groups.push_back(g);
        for (int i = 0; i < 2; ++i) {
            host::Layer l;
            l.name = i ? "Over" : "Under";
            l.bounds = VRect{0, 2 * i, 4, 2 * i + 4};
            for (int c = 0; c < 3; ++c) l.color.emplace_back(4, 4, 8, 0.0);
            l.transparency = host::Channel(4, 4, 8, 0.0);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) {
                    for (int c = 0; c < 3; ++c) l.color[c].row(y)[x] = static_cast<uint8_t>(40 + 50 * c + 30 * x + 20 * y + 70 * i);
                    l.transparency->row(y)[x] = static_cast<uint8_t>((x + y + i) % 4 == 0 ? 0 : 255 - 60 * ((x + 2 * y + i) % 4));
                }
            l.group = 0;
            if (i) l.blendKey = key, l.opacity = 200;
            d.layers.push_back(std::move(l));
        }
        d.targetLayer = 2;
        return d;
    };
    auto near = [](const Document::Composite& a, const Document::Composite& b) {
        for (int y = 0; y < a.alpha.height; ++y)
            for (int x = 0; x < a.alpha.width; ++x)
                for (int c = 0; c <= 3; ++c) {
                    const host::Channel& p = c < 3 ? a.color[c] : a.alpha;
                    const host::Channel& q = c < 3 ? b.color[c] : b.alpha;
                    if (std::abs(p.row(y)[x] - q.row(y)[x]) > 1)
                        return "at " + std::to_string(x) + "," + std::to_string(y) + " component " + std::to_string(c) + ": " +
                               std::to_string(p.row(y)[x]) + " became " + std::to_string(q.row(y)[x]);
            }
        return std::string();
    };
    for (const char* key : {"Nrml", "Mltp", "H   ", "vLit", "lLit"}) {
        SCOPED_TRACE(key);
        Host h;
        h.doc = layered(PIFourCC(key[0], key[1], key[2], key[3]));
        const Document::Composite before = h.doc.composite();
        ASSERT_EQ(h.play("Mrg2", ""), 0);
        ASSERT_EQ(h.doc.layers.size(), 2u);
        EXPECT_EQ(h.doc.layers[1].group, 0);
        EXPECT_EQ(near(before, h.doc.composite()), "");
    }
    // Under and the paper: a merge across the group, refused whether the group shows or not.
    for (bool visible : {true, false}) {
        Host h;
        h.doc = layered(PIFourCC('N', 'r', 'm', 'l'));
        h.doc.groups[0].visible = visible;
        h.doc.targetLayer = 1;
        const Document was = h.doc;
        EXPECT_EQ(h.play("Mrg2", ""), errAEEventFailed);
        EXPECT_TRUE(same(h.doc, was));
    }
}

TEST(EditingEvents, CanvasSizeExtendsTheBackgroundWhite) {
    Host h;
    h.doc.hRes = h.doc.vRes = 144;  // '#Rlt' is points: pixels = value × 144 ÷ 72
    ASSERT_EQ(h.play("CnvS", "'Wdth' UntF '#Rlt' 5\n'Hght' UntF '#Rlt' 3\n'Hrzn' enum 'HrzL' 'Left'\n'Vrtc' enum 'VrtL' 'Top '\n"), 0);
    EXPECT_EQ(h.doc.width, 10);
    EXPECT_EQ(h.doc.height, 6);
    EXPECT_EQ(h.doc.layers[0].width(), 10);
    EXPECT_EQ(h.doc.layers[0].color[2].row(5)[9], 255);
    EXPECT_EQ(h.doc.layers[0].color[0].row(0)[1], 10) << "old pixels stay at the top left";
}

TEST(EditingEvents, ScaleAndTurnResample) {
    Host h;
    ASSERT_EQ(h.play("Trnf", std::string(kTarget) + "'Wdth' UntF '#Prc' 50\n'Hght' UntF '#Prc' 50\n"), 0);
    EXPECT_EQ(h.doc.layers[0].width(), 3);
    EXPECT_EQ(h.doc.layers[0].height(), 2);
    EXPECT_EQ(h.doc.layers[0].bounds.left, 1) << "about the centre";
    EXPECT_EQ(h.doc.layers[0].color[0].row(0)[0], 5) << "area average of 0 and 10";
    // The scale's 'T   ' offset is recorded and not applied.
    ASSERT_EQ(h.play("Trnf", std::string(kTarget) + "'T   ' Objc 'Ofst' {\n'Hrzn' UntF '#Rlt' 40\n'Vrtc' UntF '#Rlt' 40\n}\n"
                                                   "'Wdth' UntF '#Prc' 200\n'Hght' UntF '#Prc' 200\n"),
              0);
    EXPECT_EQ(h.doc.layers[0].bounds.left, 1 - 2) << "⌊(3 − 6) ÷ 2⌋ about the centre, not moved by 40";
    ASSERT_EQ(h.play("Trnf", std::string(kTarget) + "'Angl' UntF '#Ang' 45\n"), 0);
    EXPECT_GT(h.doc.layers[0].width(), 6);
    ASSERT_TRUE(h.doc.layers[0].transparency);
    EXPECT_EQ(h.doc.layers[0].transparency->row(0)[0], 0) << "the turned corners are transparent";
}

TEST(EditingEvents, RefusalsLeaveTheDocumentAsItWas) {
    struct Bad {
        const char* id;
        std::string text;
        bool withDescriptor;
        SPErr code;
    } cases[] = {
        {"past", "", false, errAEEventFailed},  // no clipboard
        {"Mrg2", "", true, errAEEventFailed},   // nothing below
        {"setd", std::string(kSelection), true, errAEParamMissed},
        {"setd", "'T   ' enum 'Ordn' 'Al  '\n", true, errAEParamMissed},
        {"setd", std::string(kSelection) + "'T   ' Objc 'Rctn' {\n'Top ' UntF '#Rlt' 50\n'Left' UntF '#Rlt' 50\n'Btom' UntF '#Rlt' 60\n"
                                            "'Rght' UntF '#Rlt' 60\n}\n", true, errAEEventFailed},  // outside the canvas
        {"setd", std::string(kSelection) + "'T   ' Objc 'Rctn' {\n'Top ' UntF '#Rlt' 0\n'Left' UntF '#Rlt' 0\n'Btom' UntF '#Rlt' 1e300\n"
                                            "'Rght' UntF '#Rlt' 2\n}\n", true, errAEEventFailed},
        {"move", std::string(kTarget) + "'T   ' Objc 'Ofst' {\n'Hrzn' UntF '#Ang' 4\n'Vrtc' UntF '#Rlt' 3\n}\n", true, errAEEventFailed},
        {"move", "'null' obj  { Enmr 'Dcmn' 'Ordn' 'Trgt' }\n'T   ' Objc 'Ofst' {\n'Hrzn' UntF '#Rlt' 1\n'Vrtc' UntF '#Rlt' 1\n}\n", true,
         errAEEventFailed},
        {"Trnf", std::string(kTarget) + "'Wdth' UntF '#Prc' 0\n'Hght' UntF '#Prc' 100\n", true, errAEEventFailed},
        {"Trnf", std::string(kTarget) + "'Wdth' UntF '#Prc' -50\n", true, errAEEventFailed},
        {"Trnf", std::string(kTarget) + "'Wdth' UntF '#Prc' 1e12\n", true, errAEEventFailed},
        {"Trnf", std::string(kTarget) + "'Angl' long 45\n", true, errAEEventFailed},
        {"Flip", std::string(kTarget) + "'Axis' enum 'Ornt' 'Diag'\n", true, errAEEventFailed},
        {"CnvS", "'Wdth' UntF '#Rlt' 0\n'Hght' UntF '#Rlt' 4\n", true, errAEEventFailed},
        {"CnvS", "'Wdth' UntF '#Rlt' 9e9\n'Hght' UntF '#Rlt' 4\n", true, errAEEventFailed},
        {"CnvS", "'Hght' UntF '#Rlt' 4\n", true, errAEParamMissed},
    };
    for (const Bad& b : cases) {
        SCOPED_TRACE(std::string(b.id) + " " + b.text);
        Host h;
        EXPECT_EQ(h.play(b.id, b.text, b.withDescriptor), b.code);
        EXPECT_TRUE(same(h.doc, sample()));
        EXPECT_TRUE(h.doc.history.empty());
    }
    // A copy whose selection meets none of the target layer (beside it, above or below it, in
    // the rows or the columns it covers): nothing is copied.
    for (const auto& [dx, dy] : {std::pair{10, 0}, {-10, 0}, {0, 8}, {0, -8}, {10, 8}}) {
        SCOPED_TRACE("the layer moved by " + std::to_string(dx) + ", " + std::to_string(dy));
        Host h;
        ASSERT_EQ(h.play("move", std::string(kTarget) + "'T   ' Objc 'Ofst' {\n'Hrzn' UntF '#Rlt' " + std::to_string(dx) +
                                     "\n'Vrtc' UntF '#Rlt' " + std::to_string(dy) + "\n}\n"),
                  0);
        ASSERT_EQ(h.play("setd", std::string(kSelection) + "'T   ' enum 'Ordn' 'Al  '\n"), 0);
        const Document was = h.doc;
        EXPECT_EQ(h.play("copy", "", false), errAEEventFailed);
        EXPECT_TRUE(same(h.doc, was));
        EXPECT_FALSE(h.doc.clipboard);
    }
    // An empty copy: the selected area holds nothing of the target layer.
    Host h;
    h.doc.layers[0].transparency = host::Channel(6, 4, 8, 0.0);
    const Document before = h.doc;
    EXPECT_EQ(h.play("copy", "", false), errAEEventFailed);
    EXPECT_TRUE(same(h.doc, before));
}

// Every rectangle an event makes is held to the host's limits, not its inputs alone: after
// the steps that set the document up, the event is refused and the document stays as the
// steps left it.
TEST(EditingEvents, RectanglesAnEventMakesAreHeldToTheHostsLimits) {
    const std::string moveBy = std::string(kTarget) + "'T   ' Objc 'Ofst' {\n'Hrzn' UntF '#Rlt' ";
    auto moved = [&](long dx) { return moveBy + std::to_string(dx) + "\n'Vrtc' UntF '#Rlt' 0\n}\n"; };
    const struct {
        const char* what;
        bool transparent;  // the layer is no background
        long dx;           // its move before the event
        const char* id;
        std::string text;
    } cases[] = {
        // The background follows the canvas: 299,990 to the left and a canvas 300,000 wide
        // make it 599,990 wide.
        {"the background grown past a side", false, -299990, "CnvS", "'Wdth' UntF '#Rlt' 300000\n'Hght' UntF '#Rlt' 4\n"},
        {"the background grown past the area", false, -299990, "CnvS", "'Wdth' UntF '#Rlt' 10\n'Hght' UntF '#Rlt' 1000\n"},
        // A layer at 599,000 moved by a canvas anchored right lands 899,000 from the origin.
        {"a layer shifted out of reach", true, 599000, "CnvS",
         "'Wdth' UntF '#Rlt' 300000\n'Hght' UntF '#Rlt' 4\n'Hrzn' enum 'HrzL' 'Rght'\n"},
        {"a layer moved out of reach", true, 599000, "move", std::string(kTarget) + "'T   ' Objc 'Ofst' {\n'Hrzn' UntF '#Rlt' 2000\n"
                                                                               "'Vrtc' UntF '#Rlt' 0\n}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Host h;
        if (c.transparent) h.doc.layers[0].transparency = host::Channel(6, 4, 8, 1.0);
        ASSERT_EQ(h.play("move", moved(c.dx)), 0);
        const Document was = h.doc;
        EXPECT_EQ(h.play(c.id, c.text), errAEEventFailed);
        EXPECT_TRUE(same(h.doc, was));
        EXPECT_EQ(h.doc.history.size(), 1u);
    }
}

// Merge Down into a layer at 50 %: the lower layer's opacity (and fill) go into its pixels
// first, so the merged layer shows what the two showed; red merged onto black at 50 % is
// red, not pink. A lower layer blended otherwise is not merged.
TEST(EditingEvents, MergeDownIntoALayerBelowFullOpacityShowsWhatTheTwoShowed) {
    for (const bool byFill : {false, true}) {
        SCOPED_TRACE(byFill ? "fill 50 %" : "opacity 50 %");
        Host h;
        host::Layer& black = h.doc.layers[0];
        black.transparency = host::Channel(6, 4, 8, 1.0);
        for (auto& c : black.color) c.fill(0.0);
        (byFill ? black.fillOpacity : black.opacity) = 128;
        host::Layer red = black;
        red.name = "Red";
        red.opacity = red.fillOpacity = 255;
        red.bounds = VRect{0, 0, 2, 3};
        red.color.clear();
        for (int c = 0; c < 3; ++c) red.color.emplace_back(3, 2, 8, c == 0 ? 1.0 : 0.0);
        red.transparency = host::Channel(3, 2, 8, 1.0);
        h.doc.layers.push_back(red);
        h.doc.targetLayer = 1;
        const Document::Composite before = h.doc.composite();
        ASSERT_EQ(h.play("Mrg2", ""), 0);
        ASSERT_EQ(h.doc.layers.size(), 1u);
        const host::Layer& m = h.doc.layers[0];
        EXPECT_EQ(m.opacity, 255);
        EXPECT_EQ(m.fillOpacity, 255);
        const Document::Composite after = h.doc.composite();
        for (const auto& [x, y] : {std::pair{0, 0}, {2, 1}, {5, 3}})
            for (int c = 0; c < 4; ++c) {
                const host::Channel& p = c < 3 ? before.color[c] : before.alpha;
                const host::Channel& q = c < 3 ? after.color[c] : after.alpha;
                EXPECT_NEAR(q.row(y)[x], p.row(y)[x], 1) << x << "," << y << " component " << c;
            }
        EXPECT_EQ(after.color[0].row(0)[0], 255);
        EXPECT_EQ(after.color[1].row(0)[0], 0) << "red, not pink";
    }
    // A lower layer multiplied onto what lies under it: no one layer shows what the two did.
    Host h;
    h.doc.layers[0].transparency = host::Channel(6, 4, 8, 1.0);
    h.doc.layers.push_back(h.doc.layers[0]);
    h.doc.layers[0].blendKey = PIFourCC('M', 'l', 't', 'p');
    h.doc.targetLayer = 1;
    const Document was = h.doc;
    EXPECT_EQ(h.play("Mrg2", ""), errAEEventFailed);
    EXPECT_TRUE(same(h.doc, was));
}

// Merge Down onto a hidden layer: the merged layer would keep the lower one's visibility, so
// a shown top layer would vanish from the composite; refused, the document as it was. A
// hidden layer onto a hidden one changes nothing that shows, and merges.
TEST(EditingEvents, MergeDownOntoAHiddenLayerIsRefusedUnlessTheTopIsHiddenToo) {
    for (const bool topShown : {true, false}) {
        SCOPED_TRACE(topShown ? "shown onto hidden" : "hidden onto hidden");
        Host h;
        h.doc.layers[0].transparency = host::Channel(6, 4, 8, 1.0);
        h.doc.layers.push_back(h.doc.layers[0]);
        h.doc.layers[0].visible = false;
        h.doc.layers[1].visible = topShown;
        h.doc.targetLayer = 1;
        const Document was = h.doc;
        if (topShown) {
            EXPECT_EQ(h.play("Mrg2", ""), errAEEventFailed);
            EXPECT_TRUE(same(h.doc, was));
            continue;
        }
        ASSERT_EQ(h.play("Mrg2", ""), 0);
        ASSERT_EQ(h.doc.layers.size(), 1u);
        EXPECT_FALSE(h.doc.layers[0].visible);
    }
}

// The peak resident memory of a process, in KiB (VmHWM).
long peakKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// What `play` takes at its peak beyond the memory already held, measured in a process of its
// own (forked, so its peak starts at what it holds): no earlier test's peak can hide it.
long peakTakenBy(const std::function<void()>& play) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        const long before = peakKiB();
        play();
        const long taken = peakKiB() - before;
        (void)!::write(fds[1], &taken, sizeof taken);
        ::_exit(0);
    }
    ::close(fds[1]);
    long taken = -1;
    if (::read(fds[0], &taken, sizeof taken) != sizeof taken) taken = -1;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return taken;
}

// A transform whose result would pass the host's 2²⁸ pixels (or its side) is refused before
// anything is resampled: nothing changes and the process takes no memory for it.
TEST(EditingEvents, TransformsPastThePixelLimitAreRefusedBeforeTheyResample) {
    const struct {
        const char* what;
        const char* values;
    } cases[] = {
        {"300,000 × 200,000", "'Wdth' UntF '#Prc' 5000000\n'Hght' UntF '#Prc' 5000000\n"},
        {"17,004 × 17,000, past 2²⁸ and under 2³¹", "'Wdth' UntF '#Prc' 283400\n'Hght' UntF '#Prc' 425000\n"},
        {"16,002 × 16,000, within the limit until turned", "'Wdth' UntF '#Prc' 266700\n'Hght' UntF '#Prc' 400000\n'Angl' UntF '#Ang' 45\n"},
        {"300,001 wide", "'Wdth' UntF '#Prc' 5000020\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Host h;
        const long taken = peakTakenBy([&] { h.play("Trnf", std::string(kTarget) + c.values); });
        ASSERT_GE(taken, 0) << "the measuring process";
        EXPECT_LT(taken, 64 * 1024) << "KiB taken by a refused transform";
        EXPECT_EQ(h.play("Trnf", std::string(kTarget) + c.values), errAEEventFailed);
        EXPECT_TRUE(same(h.doc, sample()));
        EXPECT_TRUE(h.doc.history.empty());
    }
}

TEST(EditingEvents, SuspendedHistoryIsOneState) {
    Host h;
    h.s.suspendDepth = 1;
    ASSERT_EQ(h.play("setd", h.rect(0, 0, 2, 2)), 0);
    ASSERT_EQ(h.play("copy", "", false), 0);
    ASSERT_EQ(h.play("past", ""), 0);
    EXPECT_TRUE(h.doc.history.empty());
    h.s.suspendDepth = 0;
    ASSERT_EQ(h.s.played.size(), 3u);
    EXPECT_TRUE(h.s.played[0].suspended);
    EXPECT_EQ(h.s.played[1].id, "'copy'");
    EXPECT_EQ(h.s.played[1].descriptor, "");
}

}  // namespace
