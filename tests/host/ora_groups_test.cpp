// OpenRaster files with layer groups (tests/data/ora_groups, written by its
// make-fixtures.py): what plughost shows of them, their composite, what plug-ins see, and
// stack.xml written back whole. The written stack.xml is read with Qt's XML reader, which
// checks it on its own (namespaces included).
#include <gtest/gtest.h>
#include <zip.h>

#include <QString>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "host/FilterRun.h"
#include "host/Formats.h"
#include "host/Session.h"

using namespace host;
using testutil::quote;
using testutil::TempDir;

namespace {

std::string fixture(const std::string& name) { return testutil::sourceDir() + "/tests/data/ora_groups/" + name; }

// Each call uses a home folder under the test's own temporary folder and only names the test
// plug-ins' folder, so tests share no settings. The arguments are appended as they stand: callers
// must quote paths themselves.
testutil::CommandResult runHost(const TempDir& dir, const std::string& args) {
    return testutil::run(quote(testutil::plughost()) + " --home " + quote(dir / "home") + " --offscreen --plugins " +
                         quote(testutil::binaryDir() + "/test-plugins") + " " + args);
}

// Reads one entry of a zip archive into memory. An archive that won't open, a missing entry and a
// failed read all give an empty vector, so callers can't tell them from an empty entry.
std::vector<uint8_t> zipEntry(const std::string& path, const std::string& entry) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!z) return {};
    std::vector<uint8_t> out;
    zip_stat_t st;
    if (zip_stat(z, entry.c_str(), 0, &st) == 0)
        if (zip_file_t* f = zip_fopen(z, entry.c_str(), 0)) {
            out.resize(static_cast<size_t>(st.size));
            // zip_fread returns -1 on error and may return fewer bytes than asked for. Either way
            // the buffer is emptied, so a caller gets the whole entry or nothing.
            if (zip_fread(f, out.data(), out.size()) != static_cast<zip_int64_t>(out.size())) out.clear();
            zip_fclose(f);
        }
    // zip_discard closes the archive without writing anything back and frees the handle, which
    // suits a file opened only for reading.
    zip_discard(z);
    return out;
}

// An element of stack.xml: its qualified name, its attributes and its child elements.
struct XmlNode {
    std::string name;
    std::map<std::string, std::string> attrs;
    std::vector<XmlNode> children;
};

// Builds the tree in one pass, with the chain of elements not yet closed kept in "open". On
// malformed input the error text is set and the tree holds what was read up to that point. Text
// between elements is dropped.
XmlNode parseXml(const std::vector<uint8_t>& bytes, std::string& error) {
    QXmlStreamReader r(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
    XmlNode root;
    // These pointers stay good although the children vectors grow: a push_back can only move
    // siblings of the new element, and those were closed and popped before it started.
    std::vector<XmlNode*> open;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            XmlNode n;
            // The qualified name keeps any prefix, so a changed prefix shows up as a difference
            // between two trees.
            n.name = r.qualifiedName().toString().toStdString();
            for (const auto& a : r.attributes()) n.attrs[a.qualifiedName().toString().toStdString()] = a.value().toString().toStdString();
            if (open.empty()) {
                root = std::move(n);
                open.push_back(&root);
            } else {
                open.back()->children.push_back(std::move(n));
                open.push_back(&open.back()->children.back());
            }
        } else if (r.isEndElement()) {
            // Qt reports an end element for a self-closing tag as well, so each push above is
            // matched by one pop here.
            open.pop_back();
        }
    }
    // An error also makes atEnd() true, which is what ends the loop on bad input. Empty input
    // counts as a premature end of document, so an archive without stack.xml is reported here too.
    if (r.hasError()) error = r.errorString().toStdString();
    return root;
}

// One line per element, indented by depth, attributes sorted: a failing comparison shows
// where the trees part.
std::string dump(const XmlNode& n, int depth = 0) {
    std::string s(static_cast<size_t>(depth) * 2, ' ');
    s += n.name;
    for (const auto& [k, v] : n.attrs) s += " " + k + "=\"" + v + "\"";
    s += "\n";
    for (const XmlNode& c : n.children) s += dump(c, depth + 1);
    return s;
}

// Uses EXPECT rather than ASSERT because ASSERT returns without a value and so works only in void
// functions. After a parse error the caller goes on with a partial tree.
XmlNode stackOf(const std::string& oraPath) {
    std::string error;
    XmlNode n = parseXml(zipEntry(oraPath, "stack.xml"), error);
    EXPECT_EQ(error, "") << oraPath;
    return n;
}

// Searches depth first and returns the first match, or nullptr. The pointer leads into the
// caller's tree, so tests can edit the expected tree through it; it lasts as long as that tree is
// left in place.
XmlNode* findLayer(XmlNode& n, const std::string& name) {
    if (n.name == "layer" && n.attrs["name"] == name) return &n;
    for (XmlNode& c : n.children)
        if (XmlNode* f = findLayer(c, name)) return f;
    return nullptr;
}

// Gives the 8-bit RGB of the bottom layer only and leaves transparency out, so it is meant for
// flat images. Rounding to the nearest integer lets float channels be compared exactly with the
// expected bytes.
std::vector<int> pixel(const Document& d, int x, int y) {
    const Layer& l = d.layers.at(0);
    return {static_cast<int>(std::lround(l.color[0].get(x, y) * 255)), static_cast<int>(std::lround(l.color[1].get(x, y) * 255)),
            static_cast<int>(std::lround(l.color[2].get(x, y) * 255))};
}

// Sizes are checked first so that no pixel outside either image is read. ASSERT stops at the first
// differing pixel instead of reporting thousands, but it leaves only this function: the calling
// test carries on.
void expectSamePixels(const Document& got, const Document& want, const std::string& what) {
    ASSERT_EQ(got.width, want.width) << what;
    ASSERT_EQ(got.height, want.height) << what;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x) ASSERT_EQ(pixel(got, x, y), pixel(want, x, y)) << what << " at " << x << "," << y;
}

Document mergedImageOf(const std::string& oraPath) {
    const auto png = zipEntry(oraPath, "mergedimage.png");
    return readPng(png.data(), png.size(), oraPath + ":mergedimage.png");
}

// The colour of the Paper layer, which is what must show wherever everything above it is hidden.
const std::vector<int> kPaper{96, 160, 200};

}  // namespace

TEST(OraGroups, InfoShowsEachLayersPathAndTheGroupThatHidesIt) {
    if (!std::filesystem::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    const auto r = runHost(dir, "info " + quote(fixture("groups.ora")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // Each expected text runs to the end of its line, so an extra word after it fails too. "shown
    // at opacity" multiplies the layer's opacity by its groups': for Faint, 0.5 × 0.5 × 0.5 × 255
    // is about 32, which is 12.5 % and prints as 13 %.
    for (const char* line : {
             "\"UnderHidden\": bounds 0,0 2×4 opacity 255 (100 %) fill 255 blend 'Nrml' visible transparency path "
             "\"Root/Hidden/UnderHidden\" hidden by group \"Hidden\"\n",
             "\"HiddenInside\": bounds 4,0 2×4 opacity 255 (100 %) fill 255 blend 'Nrml' hidden transparency path "
             "\"Root/Outer/HiddenInside\"\n",
             "\"InnerMul\": bounds 6,0 2×4 opacity 255 (100 %) fill 255 blend 'Mltp' visible transparency path "
             "\"Root/Outer/Inner/InnerMul\"\n",
             "\"HalfTop\": bounds 2,0 2×4 opacity 255 (100 %) fill 255 blend 'Nrml' visible transparency path \"Root/Half/HalfTop\" "
             "shown at opacity 128 (50 %)\n",
             "\"Faint\": bounds 12,0 2×4 opacity 128 (50 %) fill 255 blend 'Nrml' visible transparency path "
             "\"Root/Outer/Fade/Fainter/Faint\" shown at opacity 32 (13 %)\n",
             "layer 0 \"Paper\": bounds 0,0 16×4 opacity 255 (100 %) fill 255 blend 'Nrml' visible transparency target path \"Root/Paper\"\n",
         })
        EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
    // The op of a program's own is said once, with the file, though a layer and a group carry it.
    const std::string note = "groups.ora: composite-op \"pigment:spectral-mix\" is not known to the host; drawn as normal blending";
    const size_t at = r.output.find(note);
    EXPECT_NE(at, std::string::npos) << r.output;
    // The note itself contains the op's name once, so the search for a second mention starts just
    // past its end.
    EXPECT_EQ(r.output.find("pigment:spectral-mix", at + note.size()), std::string::npos) << r.output;
}

TEST(OraGroups, ConvertCompositesEachGroupByTheIsolationRule) {
    if (!std::filesystem::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    const auto r = runHost(dir, "convert " + quote(fixture("groups.ora")) + " " + quote(dir / "flat.png"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const Document flat = loadDocument(dir / "flat.png");
    // The fixture's merged image is the composite worked out by its script.
    expectSamePixels(flat, mergedImageOf(fixture("groups.ora")), "convert against the fixture's merged image");
    // A column of the fixture that tests one rule: x is its left edge and rgb the colour expected
    // on all four rows.
    struct Region {
        const char* what;
        int x;
        std::vector<int> rgb;
    };
    // With paper (96, 160, 200), the group at 0.5 gives blue 200 × 0.5 + 254 × 0.5 = 227. In the
    // last region an eighth of the paper is replaced by black, which leaves 7/8 of each value: 84,
    // 140, 175.
    const Region regions[] = {
        {"a hidden group hides its layers", 0, kPaper},
        // Each child at half opacity would give (88, 40, 177): the group is composited first.
        {"blue over red in a group at 0.5", 2, {48, 80, 227}},
        {"a hidden layer in a visible group", 4, kPaper},
        {"multiply in an isolated group meets nothing", 6, {128, 254, 0}},
        {"multiply in a pass-through group meets the paper", 8, {48, 80, 199}},
        {"an unknown op draws as normal", 10, {0, 0, 254}},
        {"0.5 × 0.5 × 0.5 through two groups", 12, {84, 140, 175}},
    };
    for (const Region& g : regions)
        for (int y = 0; y < 4; ++y) EXPECT_EQ(pixel(flat, g.x, y), g.rgb) << g.what;
}

// ops.ora: a tile for each composite-op, on a layer and on a stack; its merged image is the
// composite its script (make-ops.py) works out by the W3C formulas.
TEST(OraGroups, ConvertDrawsEachCompositeOpByItsOwnFormula) {
    if (!std::filesystem::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    const std::string ops = fixture("ops.ora");
    const auto r = runHost(dir, "convert " + quote(ops) + " " + quote(dir / "flat.png"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The note about an unknown composite-op would mean that a tile was drawn as normal blending,
    // so its absence is checked before the pixels.
    EXPECT_EQ(r.output.find("not known"), std::string::npos) << r.output;
    const Document got = loadDocument(dir / "flat.png"), want = mergedImageOf(ops);
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    const Layer &g = got.layers.at(0), &w = want.layers.at(0);
    // Both transparency channels are dereferenced below, so the test must stop here if either is
    // missing.
    ASSERT_TRUE(g.transparency && w.transparency);
    auto at = [](const Channel& c, int x, int y) { return static_cast<int>(std::lround(c.get(x, y) * 255)); };
    // Counts differing pixels. After eight the inner loop no longer runs, which keeps one wrong
    // formula from flooding the output.
    int wrong = 0;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width && wrong < 8; ++x) {
            const int alpha = at(*w.transparency, x, y);
            bool same = std::abs(at(*g.transparency, x, y) - alpha) <= 1;
            // Colour is compared only where the expected alpha is above zero, since a fully
            // transparent pixel has no visible colour and the two images may store different
            // values there.
            for (int c = 0; c < 3 && alpha > 0; ++c) same = same && std::abs(at(g.color[c], x, y) - at(w.color[c], x, y)) <= 1;
            if (!same) {
                ++wrong;
                // Tiles are 8 × 8 pixels, the upper row for layers and the lower for stacks. Pixel
                // 19,10, for example, is reported as tile 2 on a stack at 3,2.
                ADD_FAILURE() << "tile " << x / 8 << (y < 8 ? " on the layer" : " on a stack") << " at " << x % 8 << "," << y % 8
                              << ": (" << at(g.color[0], x, y) << ", " << at(g.color[1], x, y) << ", " << at(g.color[2], x, y)
                              << ", " << at(*g.transparency, x, y) << ") where the formula gives (" << at(w.color[0], x, y)
                              << ", " << at(w.color[1], x, y) << ", " << at(w.color[2], x, y) << ", " << alpha << ")";
            }
        }
}

TEST(OraGroups, FilterRunSavesTheStackBackWholeWithTheNewPixels) {
    if (!std::filesystem::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    // HalfTop is layer 8 (bottom first); the selection is its own area, so it keeps its bounds.
    const auto r = runHost(dir, "filter InvertTest " + quote(fixture("groups.ora")) + " --target-layer 8 --selection 2,0,2,4 --save " +
                                    quote(dir / "x.ora"));
    ASSERT_EQ(r.exitCode, 0) << r.output;

    // The fixture's own tree, with the selection moved, serves as the expected result, so any
    // element or attribute lost or added in saving shows up. Attribute order doesn't matter,
    // because both trees keep attributes in sorted maps.
    XmlNode want = stackOf(fixture("groups.ora"));
    const XmlNode got = stackOf(dir / "x.ora");
    // The one change: the filtered layer is now the selected one.
    findLayer(want, "Paper")->attrs.erase("selected");
    // "selected" has to leave Paper as well as arrive at HalfTop, as only one layer of the saved
    // file carries it.
    findLayer(want, "HalfTop")->attrs["selected"] = "true";
    EXPECT_EQ(dump(got), dump(want));

    const Document after = loadDocument(dir / "x.ora");
    ASSERT_EQ(after.layers.size(), 10u);
    ASSERT_EQ(after.groups.size(), 7u);
    const Layer& top = after.layers[8];
    EXPECT_EQ(top.name, "HalfTop");
    EXPECT_EQ(after.groupPath(top), "Root/Half/HalfTop");
    // HalfTop's blue was 254, and 255 - 254 = 1. This proves that the saved pixels are the
    // filtered ones, while the tree comparison covers only the structure.
    EXPECT_EQ(static_cast<int>(std::lround(top.color[2].get(0, 0) * 255)), 1) << "inverted blue";
    // The merged image of the saved file follows the groups too (the hidden group stays hidden).
    const Document merged = mergedImageOf(dir / "x.ora");
    EXPECT_EQ(pixel(merged, 0, 0), kPaper);
    EXPECT_EQ(pixel(merged, 4, 0), kPaper);
    ASSERT_EQ(runHost(dir, "convert " + quote(dir / "x.ora") + " " + quote(dir / "x.png")).exitCode, 0);
    // The merged image inside the saved file and a fresh convert of that file must agree exactly,
    // so a reader that uses only the merged image sees the same picture.
    expectSamePixels(merged, loadDocument(dir / "x.png"), "the merged image against the composite");
}

// Runs in this process through Session and FilterRun, so unlike the tests that start plughost it
// needs no check that the program was built.
TEST(OraGroups, PluginsSeeTheFlatListWithTheGroupsVisibilityAndOpacity) {
    TempDir dir;
    Document doc = loadDocument(fixture("groups.ora"));
    SessionOptions o;
    o.hostFolder = dir / "plughost";
    Session session(o);
    FilterRun run(session, doc, "t");
    std::map<std::string, const ReadLayerDesc*> seen;
    int count = 0;
    // Walks the linked list that a plug-in would walk. Nodes are counted apart from the map
    // because two layers of the same name would share one map entry.
    for (const ReadLayerDesc* l = run.record()->documentInfo->layersDescriptor; l; l = l->next, ++count) seen[l->name] = l;
    EXPECT_EQ(count, 10);
    struct Case {
        const char* layer;
        bool visible;
        int opacity;
    };
    // UnderHidden is hidden by its group and HiddenInside by itself; a plug-in sees both as not
    // visible, with opacity still 255. Group opacity is folded into the layer's: HalfTop gets 128
    // from its group, Faint 32 from three halves.
    for (const Case& c : {Case{"UnderHidden", false, 255}, Case{"HiddenInside", false, 255}, Case{"HalfTop", true, 128},
                          Case{"Faint", true, 32}, Case{"InnerMul", true, 255}, Case{"Paper", true, 255}}) {
        // Must come before the lookups below: operator[] on a missing name would insert a null
        // pointer, which would then be dereferenced.
        ASSERT_TRUE(seen.count(c.layer)) << c.layer;
        EXPECT_EQ((seen[c.layer]->layerFlags & kPILayerVisible) != 0, c.visible) << c.layer;
        EXPECT_EQ(seen[c.layer]->opacity, c.opacity) << c.layer;
    }
}

TEST(OraGroups, AGroupThatLostItsLayersIsWrittenWhereItStood) {
    TempDir dir;
    Document doc = loadDocument(fixture("groups.ora"));
    // Half's two layers (7 and 8) and the one layer of Inner (6) go; both groups stay, empty.
    doc.layers.erase(doc.layers.begin() + 6, doc.layers.begin() + 9);
    // The list has shrunk from ten layers to seven, so the target is set to an index that surely
    // still exists.
    doc.targetLayer = 0;
    saveDocument(doc, dir / "less.ora");
    const XmlNode got = stackOf(dir / "less.ora");
    std::vector<std::string> order;
    // Lists the tree parent first, in file order, which is topmost first. A lambda can't call
    // itself by name, so it is passed in as "self"; the recursion also needs the return type
    // spelled out.
    auto walk = [&](auto&& self, const XmlNode& n, const std::string& at) -> void {
        for (const XmlNode& c : n.children) {
            const std::string path = at + "/" + c.attrs.at("name");
            order.push_back(c.name + " " + path);
            self(self, c, path);
        }
    };
    // Starts at the stack directly under the document element, so the root stack's own name is not
    // part of the paths.
    walk(walk, got.children.at(0), "");
    const std::vector<std::string> want = {
        "stack /Hidden",         "layer /Hidden/UnderHidden",   "stack /Half",          "stack /Outer",
        "stack /Outer/Inner",    "layer /Outer/HiddenInside",   "layer /Outer/PassMul", "layer /Outer/Spectral",
        "stack /Outer/Empty",    "stack /Outer/Fade",           "stack /Outer/Fade/Fainter",
        "layer /Outer/Fade/Fainter/Faint",                      "layer /Plain",         "layer /Paper"};
    EXPECT_EQ(order, want);
    const Document back = loadDocument(dir / "less.ora");
    // All seven groups come back, so the emptied Half and Inner are read as groups and not dropped
    // for having no layers.
    EXPECT_EQ(back.groups.size(), 7u);
}

TEST(OraGroups, APastedLayerJoinsTheTargetsGroup) {
    Document doc = loadDocument(fixture("groups.ora"));
    Session s;
    // The session holds only a pointer to the document. The document is declared first, so it is
    // destroyed after the session.
    s.activeDocument = &doc;
    doc.targetLayer = 4;  // PassMul, in Outer
    Descriptor reply;
    ASSERT_EQ(s.play(s.typeID("copy"), nullptr, reply, static_cast<PIDialogPlayOptions>(2)), 0);
    ASSERT_EQ(s.play(s.typeID("past"), nullptr, reply, static_cast<PIDialogPlayOptions>(2)), 0);
    ASSERT_EQ(doc.layers.size(), 11u);
    // No layer of the file is called "Layer N", so the pasted one is the first.
    EXPECT_EQ(doc.groupPath(doc.layers[5]), "Root/Outer/Layer 1");
}

TEST(OraGroups, BoundsOnTheStackGiveClearErrors) {
    struct Case {
        const char* file;
        const char* message;  // empty: the file reads
    };
    const Case cases[] = {
        {"deep-62.ora", ""},
        {"too-deep.ora", "too-deep.ora: stack.xml nests elements more than 64 deep"},
        {"long-attribute.ora", "long-attribute.ora: stack.xml has a value of attribute \"name\" in <layer> longer than 65536 bytes"},
        {"crossed-tags.ora", "crossed-tags.ora: stack.xml closes <layer> with </stack>"},
    };
    for (const Case& c : cases) {
        std::string error;
        try {
            // validate() runs inside the try as well, so a file expected to read must also give a
            // document that passes its checks.
            loadDocument(fixture(c.file)).validate();
        } catch (const Error& e) {
            error = e.what();
        }
        // The message is searched for within the error, so text before or after it, such as a
        // folder in front of the file name, does not matter.
        if (!*c.message) EXPECT_EQ(error, "") << c.file;
        else EXPECT_NE(error.find(c.message), std::string::npos) << c.file << ": " << error;
    }
}

TEST(OraGroups, StacksWithoutAttributesAreWrittenBackWithout) {
    TempDir dir;
    // Loads and saves without any change, so the written tree must equal the fixture's in full,
    // down to the attributes that are absent.
    saveDocument(loadDocument(fixture("deep-62.ora")), dir / "deep.ora");
    XmlNode want = stackOf(fixture("deep-62.ora"));
    // Defaults the file left out stay out, the top layer's "selected" among them.
    EXPECT_EQ(dump(stackOf(dir / "deep.ora")), dump(want));

}

// A stack's x and y move what it holds: a layer's own x and y are written relative to them,
// and the layers come back where they were.
TEST(OraGroups, StackOffsetsMoveTheirContents) {
    TempDir dir;
    Document doc = loadDocument(fixture("groups.ora"));
    const auto outer = std::find_if(doc.groups.begin(), doc.groups.end(), [](const LayerGroup& g) { return g.name == "Outer"; });
    // Stops the test before the iterator is used if the fixture has no group of that name.
    ASSERT_NE(outer, doc.groups.end());
    // Only the group's offset changes. The layers' bounds are in document coordinates and stay
    // put, so saving has to make up for the offset in what it writes.
    outer->x = 3;
    outer->y = -1;
    saveDocument(doc, dir / "moved.ora");
    XmlNode got = stackOf(dir / "moved.ora");
    // The written value is the document position less the offsets of the enclosing stacks: 8 - 3 =
    // 5 for x, and 0 - (-1) = 1 for y.
    EXPECT_EQ(findLayer(got, "PassMul")->attrs["x"], "5");   // 8 in the document
    EXPECT_EQ(findLayer(got, "PassMul")->attrs["y"], "1");   // 0 in the document
    // Faint starts at 12 in the document, and 12 - 3 = 9: an outer stack's offset reaches through
    // the nested ones.
    EXPECT_EQ(findLayer(got, "Faint")->attrs["x"], "9");     // inside Fade and Fainter, inside Outer
    EXPECT_EQ(findLayer(got, "Paper")->attrs["x"], "0");     // outside
    const Document back = loadDocument(dir / "moved.ora");
    for (size_t i = 0; i < doc.layers.size(); ++i) {
        // Loading adds the offsets back, 5 + 3 = 8 for PassMul, so each layer must return to its
        // old corner.
        EXPECT_EQ(back.layers[i].bounds.left, doc.layers[i].bounds.left) << doc.layers[i].name;
        EXPECT_EQ(back.layers[i].bounds.top, doc.layers[i].bounds.top) << doc.layers[i].name;
    }
}
