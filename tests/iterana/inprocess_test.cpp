// In process: the record's bytes, Hidden through the host's event path, every builder's
// descriptor as the host receives it, the host's editing events with their refusals, undo.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>

#include <pisupport/Globals.h>
#include <testsupport/FreshHome.h>

#include "HiddenData.h"
#include "Iterana.h"
#include "host/Descriptor.h"
#include "host/Document.h"
#include "host/FilterRun.h"
#include "host/Plugins.h"
#include "host/Session.h"

namespace {

using host::Descriptor;
using host::Document;

// Each field is set by name and read back at a fixed byte offset, so a change of packing, field
// order or field size fails here even when code that goes through the names still agrees with
// itself.
TEST(RapportRecordBytes, FieldsAtTheirOffsets) {
    iterana::RapportRecord r;
    std::memset(&r, 0, sizeof r);
    // Two different bytes show the byte order: the low byte 0x02 must be at 792 and the high byte
    // 0x01 at 793.
    r.repeatCountH = 0x0102;
    r.cell(2, 3).active = 1;
    r.cell(2, 3).rotation = 1.0;
    r.cell(2, 3).scale = 1.0f;
    r.motifWidth = 2.0;
    r.resolution = 300.0;
    r.motifRight = 0x01020304;
    r.offsetV = 1.0f;
    r.unitIndexV = 4;
    const auto* b = reinterpret_cast<const uint8_t*>(&r);
    EXPECT_EQ(b[792], 0x02);
    EXPECT_EQ(b[793], 0x01);
    // The first index steps 480 bytes, which is 20 cells of 24 bytes, and the second steps one
    // cell. Cell (2, 3) therefore starts at 800 + 960 + 72 = 1832, with active at +0, rotation at
    // +8 and scale at +20.
    const size_t cell = 800 + 480 * 2 + 24 * 3;
    EXPECT_EQ(b[cell], 1);
    double d;
    // The bytes are copied out instead of read through a cast pointer, so neither alignment nor
    // aliasing matters at these offsets.
    std::memcpy(&d, b + cell + 8, 8);
    EXPECT_EQ(d, 1.0);
    float f;
    std::memcpy(&f, b + cell + 20, 4);
    EXPECT_EQ(f, 1.0f);
    std::memcpy(&d, b + 10816, 8);
    EXPECT_EQ(d, 2.0);
    std::memcpy(&d, b + 10856, 8);
    EXPECT_EQ(d, 300.0);
    EXPECT_EQ(b[10876], 0x04);
    std::memcpy(&f, b + 10888, 4);
    EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(b[10929], 4);
    // Both slices are pointers into the record itself, so plain subtraction gives their offsets.
    // The grid slice starts at 792, the same byte as repeatCountH.
    EXPECT_EQ(iterana::imageSlice(r) - b, 776);
    EXPECT_EQ(iterana::gridSlice(r) - b, 792);
}

// A false result from validate does not mean the record is left as it was: the bad fields are
// repaired in place and the result tells that something was wrong. The first call, on plain
// defaults, shows that the later false comes from the values planted here.
TEST(RapportRecordBytes, ValidateBoundsWhatAFileCarries) {
    iterana::RapportRecord r;
    std::memset(&r, 0, sizeof r);
    r.motifWidth = 10, r.motifHeight = 8, r.resolution = 72;
    iterana::writeDefaults(r);
    EXPECT_TRUE(iterana::validate(r));
    // The repairs differ by field. A count of 99 comes down to 20 and a count of 0 goes up to 1,
    // but a selected index of 30 goes back to 0 and not to the nearest valid cell.
    r.repeatCountH = 99, r.repeatCountV = 0, r.gap = 0, r.selectedH = 30, r.resolution = 0, r.motifHeight = NAN;
    r.cell(4, 4).scale = -1, r.cell(4, 5).rotation = INFINITY;
    EXPECT_FALSE(iterana::validate(r));
    EXPECT_EQ(r.repeatCountH, 20);
    EXPECT_EQ(r.repeatCountV, 1);
    EXPECT_EQ(r.gap, 1);
    EXPECT_EQ(r.selectedH, 0);
    // No exact replacement is fixed for the resolution and the height, just that they are
    // positive. A NaN compares false with everything, so this form also proves that the NaN is
    // gone.
    EXPECT_GT(double(r.resolution), 0);
    EXPECT_GT(double(r.motifHeight), 0);
    EXPECT_EQ(float(r.cell(4, 4).scale), 1.0f);
    EXPECT_EQ(double(r.cell(4, 5).rotation), 0.0);
}

// A session with the Hidden filter registered under its event, as the host does for a scan.
struct HiddenHost {
    // Declared first, so the fresh home exists before the session and the document are built and
    // is destroyed after them.
    testsupport::FreshHome home{"iterana-inprocess"};
    host::Session session;
    // The host works on this copy. A test that keeps its own document can compare the two
    // afterwards to see whether a play changed anything.
    Document doc;
    HiddenHost(Document d) : doc(std::move(d)) {
        host::PluginScan scan;
        host::LoadedPlugin p;
        p.name = "Hidden";
        p.kind = kPIKindFilter;
        p.eventID = hidden::kEventID;
        p.main = hidden::PluginMain;
        scan.plugins.push_back(p);
        host::registerPluginEvents(session, scan);
        // The session keeps the address of the member doc, so a HiddenHost has to stay where it
        // was constructed.
        session.activeDocument = &doc;
        // This pointer is global: the host constructed last is the one in effect, so tests use one
        // host at a time.
        sSPBasic = session.basicSuite();
    }
    // A null request plays the event without parameters. The result is the play's error code, and
    // reply may hold keys even when that code is not zero.
    SPErr play(const Descriptor* request, Descriptor& reply) {
        return session.play(session.typeID(hidden::kEventID), request, reply, static_cast<PIDialogPlayOptions>(2));
    }
    // A file that cannot be opened gives an empty vector, so a missing file shows up as a wrong
    // size in the caller.
    std::vector<uint8_t> proxy() {
        std::ifstream in(home.workPath(hidden::kProxyFileName), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
};

Descriptor fiveKeys() {
    // In this text form two hex digits make one byte. 'Grid' is thus a single block of 10104 zero
    // bytes followed by 32 bytes of 0xaa, and those last 32 are what the reply must return under
    // 'LaRe'.
    return host::parseDescriptor("'DlId' long 1000\n'Nyny' long 0\n'Nxnx' long 0\n'Grid' tdta " + std::string(10104 * 2, '0') +
                                 std::string(32 * 2, 'a') + "\n'Cmd ' enum 'TCmd' 'StrE'\n");
}

TEST(HiddenInProcess, RgbMotifFileAndReply) {
    Document d = Document::make(4, 3, host::ColorMode::RGB, 8);
    d.hRes = d.vRes = 300;
    // The samples differ for every pixel and channel and stay within a byte, the largest being 30
    // + 100 + 2 = 132. A swapped row, column or channel would therefore show.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 3; ++c) d.layers[0].color[c].row(y)[x] = static_cast<uint8_t>(10 * x + 50 * y + c);
    HiddenHost h(d);
    const Descriptor request = fiveKeys();
    Descriptor reply;
    ASSERT_EQ(h.play(&request, reply), 0);
    const auto file = h.proxy();
    // 4 × 3 pixels of four bytes make 48, which leaves no room for a header or row padding.
    ASSERT_EQ(file.size(), 48u);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            const uint8_t* p = file.data() + (y * 4 + x) * 4;
            EXPECT_EQ(p[0], 10 * x + 50 * y);
            EXPECT_EQ(p[2], 10 * x + 50 * y + 2);
            // The document has no transparency plane, so alpha is filled with 255.
            EXPECT_EQ(p[3], 255);
        }
    const std::string text = host::toText(reply);
    // The whole text is compared, so key order counts too. Without a selection the bounds are
    // those of the document, with right and bottom exclusive: 4 and 3.
    EXPECT_EQ(text, "'Rslt' doub 300\n'SeTp' long 0\n'SeLf' long 0\n'SeRt' long 4\n'SeBt' long 3\n'IsSe' bool false\n'LaRe' tdta " +
                        std::string(64, 'a') + "\n")
        << "the resolution replaces the first 'Rslt' in place";
    EXPECT_TRUE(h.doc.layers[0].color[0].data == d.layers[0].color[0].data);
    EXPECT_TRUE(h.doc.history.empty()) << "the document is unchanged";

    // The same request played again must give the same reply and file, so nothing left from the
    // first play may leak into the second.
    Descriptor again;
    ASSERT_EQ(h.play(&request, again), 0);
    EXPECT_EQ(again, reply);
    EXPECT_EQ(h.proxy(), file);

    // A start without a request still writes the file; a missing 'Grid' echoes the last one.
    std::filesystem::remove(h.home.workPath(hidden::kProxyFileName));
    // This part depends on the plays above: the 32 bytes in the expected text can only come from
    // the 'Grid' they sent, which is kept between plays in the same process. The file was removed
    // first so that its presence proves a new write.
    Descriptor bare;
    ASSERT_EQ(h.play(nullptr, bare), 0);
    EXPECT_EQ(h.proxy(), file);
    EXPECT_EQ(host::toText(bare), text);
}

TEST(HiddenInProcess, OnlyTheStartSelectorWorks) {
    HiddenHost h(Document::make(4, 3, host::ColorMode::RGB, 8));
    host::FilterRun run(h.session, h.doc, "Hidden");
    // The start selector is left out of the list because it is the one that writes the file. The
    // home is fresh, so a file found after any of these calls was written by that call.
    for (int16_t sel : {filterSelectorAbout, filterSelectorPrepare, filterSelectorContinue, filterSelectorFinish}) {
        EXPECT_EQ(run.call(hidden::PluginMain, sel), 0);
        EXPECT_FALSE(std::filesystem::exists(h.home.workPath(hidden::kProxyFileName))) << sel;
    }
}

TEST(HiddenInProcess, DepthsSelectionFloatAndRefusals) {
    {
        // 16 bits: 16384 becomes 127; a transparency plane is the alpha.
        Document d = Document::make(2, 2, host::ColorMode::RGB, 16, true);
        // The fill takes a fraction of full scale, which is 32768 at 16 bits. Half of it is 127.5
        // on the 0 to 255 scale, and the expected 127 means the fraction is dropped, not rounded
        // up.
        for (auto& c : d.layers[0].color) c.fill(16384 / 32768.0);
        d.layers[0].transparency->fill(16384 / 32768.0);
        HiddenHost h(d);
        Descriptor reply;
        ASSERT_EQ(h.play(nullptr, reply), 0);
        const auto f = h.proxy();
        ASSERT_EQ(f.size(), 16u);
        EXPECT_EQ(f[0], 127);
        EXPECT_EQ(f[3], 127);
    }
    {
        // 32 bits: 1.5 becomes 255, -0.2 0, 0.5 127; NaN and the infinities stay in 0..255 (0, 255, 0).
        const float values[] = {1.5f, -0.2f, 0.5f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity()};
        Document d = Document::make(6, 1, host::ColorMode::RGB, 32);
        // Rows are addressed in bytes, so sample x of a 32-bit plane starts at 4 * x and the float
        // is copied in byte by byte.
        for (auto& c : d.layers[0].color)
            for (int x = 0; x < 6; ++x) std::memcpy(c.row(0) + 4 * x, &values[x], 4);
        HiddenHost h(d);
        Descriptor reply;
        ASSERT_EQ(h.play(nullptr, reply), 0);
        const auto f = h.proxy();
        ASSERT_EQ(f.size(), 24u);
        const int want[] = {255, 0, 127, 0, 255, 0};
        for (int x = 0; x < 6; ++x) EXPECT_EQ(f[static_cast<size_t>(x) * 4], want[x]) << "sample " << x;
    }
    {
        // 8 bits with transparency: RGB as they are, A from the transparency plane, row by row.
        Document d = Document::make(3, 2, host::ColorMode::RGB, 8, true);
        // Colours run from 0 to 62 and alpha from 200 to 207, so a plane read in the wrong place
        // cannot pass for another.
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                for (int c = 0; c < 3; ++c) d.layers[0].color[c].row(y)[x] = static_cast<uint8_t>(40 * y + 10 * x + c);
                d.layers[0].transparency->row(y)[x] = static_cast<uint8_t>(200 + 3 * x + y);
            }
        HiddenHost h(d);
        Descriptor reply;
        ASSERT_EQ(h.play(nullptr, reply), 0);
        const auto f = h.proxy();
        ASSERT_EQ(f.size(), 24u);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x) {
                const uint8_t* p = f.data() + (y * 3 + x) * 4;
                EXPECT_EQ(p[0], 40 * y + 10 * x);
                EXPECT_EQ(p[1], 40 * y + 10 * x + 1);
                EXPECT_EQ(p[2], 40 * y + 10 * x + 2);
                EXPECT_EQ(p[3], 200 + 3 * x + y);
            }
    }
    {
        // A selection: its bounding rectangle; a float offset moves only the whole-document bounds.
        Document d = Document::make(6, 5, host::ColorMode::RGB, 8);
        // The arguments are left, top, width and height: the rectangle starts at column 1, row 2,
        // and ends before row 2 + 2 = 4, the 'SeBt' expected below.
        d.selectRect(1, 2, 3, 2);
        HiddenHost h(d);
        Descriptor reply;
        ASSERT_EQ(h.play(nullptr, reply), 0);
        EXPECT_EQ(h.proxy().size(), 3u * 2 * 4);
        EXPECT_EQ(reply.find(PIFourCC('S', 'e', 'L', 'f'))->i, 1);
        EXPECT_EQ(reply.find(PIFourCC('S', 'e', 'B', 't'))->i, 4);
        EXPECT_EQ(reply.find(PIFourCC('I', 's', 'S', 'e'))->i, 1);
        // The selection has to go first, because the offset shows up just in the bounds of the
        // whole document. VPoint holds the vertical part first, so {2, 3} gives a top of 0 − 2 and
        // a left of 0 − 3.
        h.doc.selection.reset();
        h.doc.floatOffset = VPoint{2, 3};
        ASSERT_EQ(h.play(nullptr, reply), 0);
        EXPECT_EQ(reply.find(PIFourCC('S', 'e', 'L', 'f'))->i, -3);
        EXPECT_EQ(reply.find(PIFourCC('S', 'e', 'T', 'p'))->i, -2);
        EXPECT_EQ(h.proxy().size(), 6u * 5 * 4) << "the file is cut without the offset";
    }
    {
        // Multichannel: refused with a code; the old preview is taken away.
        HiddenHost h(Document::make(4, 3, host::ColorMode::Multichannel, 8, false, 3));
        // Opening a stream for writing does not create directories, so the parent is made before
        // the stale file is planted.
        std::filesystem::create_directories(std::filesystem::path(h.home.workPath(hidden::kProxyFileName)).parent_path());
        std::ofstream(h.home.workPath(hidden::kProxyFileName)) << "stale";
        Descriptor reply;
        // Any nonzero code will do here; the entry test further down fixes it as
        // filterBadParameters.
        EXPECT_NE(h.play(nullptr, reply), 0);
        EXPECT_FALSE(std::filesystem::exists(h.home.workPath(hidden::kProxyFileName)));
    }
    {
        // A pixel read the host refuses: the play answers the host's code, no file is left.
        HiddenHost h(Document::make(4, 3, host::ColorMode::RGB, 8));
        h.session.faults.advanceStateError = memFullErr;
        Descriptor reply;
        EXPECT_EQ(h.play(nullptr, reply), memFullErr);
        EXPECT_FALSE(std::filesystem::exists(h.home.workPath(hidden::kProxyFileName)));
        // The bounds are in the reply although the pixel read failed, so a caller must go by the
        // returned code and not by the presence of keys.
        EXPECT_NE(reply.find(PIFourCC('S', 'e', 'R', 't')), nullptr);
    }
}

// The entry in process: About allocates nothing; a document Hidden cannot read ends the run
// with Hidden's code before any window, leaving the document and its history as they were.
TEST(Entry, AboutAndAMultichannelDocument) {
    HiddenHost h(Document::make(4, 3, host::ColorMode::Multichannel, 8, false, 3));
    const Document before = h.doc;
    // The last argument asks for About. Its buffer and handle counts are checked before the second
    // run, so that run starts from a known zero.
    EXPECT_EQ(host::runAutomation(h.session, "iterana64", iterana::AutoPluginMain, true), 0);
    EXPECT_EQ(h.session.liveBuffers(), 0u);
    EXPECT_EQ(h.session.liveHandles(), 0u);
    EXPECT_EQ(host::runAutomation(h.session, "iterana64", iterana::AutoPluginMain), filterBadParameters);
    EXPECT_EQ(h.session.liveBuffers(), 0u) << "the record is freed";
    EXPECT_TRUE(h.doc.history.empty());
    EXPECT_TRUE(h.doc.layers[0].color[0].data == before.layers[0].color[0].data);
    // One play in total for both runs: About played nothing, and the real run stopped after the
    // Hidden event.
    ASSERT_EQ(h.session.played.size(), 1u);
    EXPECT_EQ(h.session.played[0].id, hidden::kEventID);
    EXPECT_TRUE(h.session.played[0].suspended);
}

// The builders against the host: each played descriptor as the host recorded it.
TEST(Builders, DescriptorsAsTheHostReceivesThem) {
    testsupport::FreshHome home("iterana-builders");
    host::Session s;
    Document doc = Document::make(20, 10, host::ColorMode::RGB, 8);
    s.activeDocument = &doc;
    sSPBasic = s.basicSuite();
    struct Expect {
        // One type holds both the builders without arguments and the lambdas that fix the
        // arguments for the others.
        std::function<SPErr()> build;
        const char* id;
        // The texts also fix the argument order of the builders. RectangleSelection takes top,
        // left, bottom, right, so 10 is the bottom and 20 the right, while PlayeventMove and
        // PlayeventCanvasSize take the horizontal value first.
        const char* descriptor;
    } cases[] = {
        {[] { return iterana::RectangleSelection(0, 0, 10, 20); }, "'setd'",
         "'null' obj  { prop 'Chnl' 'fsel' }\n'T   ' Objc 'Rctn' {\n  'Top ' UntF '#Rlt' 0\n  'Left' UntF '#Rlt' 0\n"
         "  'Btom' UntF '#Rlt' 10\n  'Rght' UntF '#Rlt' 20\n}\n"},
        {iterana::PlayeventCopy, "'copy'", ""},
        {iterana::PlayeventPaste, "'past'", "'AntA' enum 'Annt' 'AnSm'\n"},
        {[] { return iterana::PlayeventMove(3, 4); }, "'move'",
         "'null' obj  { Enmr 'Lyr ' 'Ordn' 'Trgt' }\n'T   ' Objc 'Ofst' {\n  'Hrzn' UntF '#Rlt' 3\n  'Vrtc' UntF '#Rlt' 4\n}\n"},
        {[] { return iterana::PlayeventScale(1, 2, 100, 100); }, "'Trnf'",
         "'null' obj  { Enmr 'Lyr ' 'Ordn' 'Trgt' }\n'FTcs' enum 'QCSt' 'Qcsa'\n'T   ' Objc 'Ofst' {\n  'Hrzn' UntF '#Rlt' 1\n"
         "  'Vrtc' UntF '#Rlt' 2\n}\n'Wdth' UntF '#Prc' 100\n'Hght' UntF '#Prc' 100\n"},
        {iterana::PlayeventFlipV, "'Flip'", "'null' obj  { Enmr 'Lyr ' 'Ordn' 'Trgt' }\n'Axis' enum 'Ornt' 'Vrtc'\n"},
        {iterana::PlayeventFlipH, "'Flip'", "'null' obj  { Enmr 'Lyr ' 'Ordn' 'Trgt' }\n'Axis' enum 'Ornt' 'Hrzn'\n"},
        {[] { return iterana::PlayeventTransform(0); }, "'Trnf'",
         "'null' obj  { Enmr 'Lyr ' 'Ordn' 'Trgt' }\n'FTcs' enum 'QCSt' 'Qcsa'\n'Ofst' Objc 'Ofst' {\n  'Hrzn' UntF '#Rlt' 0\n"
         "  'Vrtc' UntF '#Rlt' 0\n}\n'Angl' UntF '#Ang' 0\n"},
        {iterana::PlayeventMergeLayers, "'Mrg2'", ""},
        {[] { return iterana::PlayeventCanvasSize(30, 12); }, "'CnvS'",
         "'Wdth' UntF '#Rlt' 30\n'Hght' UntF '#Rlt' 12\n'Hrzn' enum 'HrzL' 'Left'\n'Vrtc' enum 'VrtL' 'Top '\n"},
        {iterana::PlayeventSelectAll, "'setd'", "'null' obj  { prop 'Chnl' 'fsel' }\n'T   ' enum 'Ordn' 'Al  '\n"},
        {iterana::PlayeventCrop, "'Crop'", ""},
        {iterana::PlayeventCut, "'cut '", ""},
    };
    // Taken before the first builder runs and compared after the last, so a descriptor that a
    // builder fails to free shows up as a difference.
    const size_t handles = s.liveHandles();
    for (const Expect& e : cases) {
        SCOPED_TRACE(e.id);
        const size_t before = s.played.size();
        const SPErr r = e.build();
        // This must stop the test: without a new entry, back() would describe the previous case,
        // or nothing at all.
        ASSERT_EQ(s.played.size(), before + 1);
        EXPECT_EQ(s.played.back().id, e.id);
        EXPECT_EQ(s.played.back().descriptor, e.descriptor);
        // A builder has to pass on the host's result unchanged, whether it is success or an error,
        // so zero is not demanded here.
        EXPECT_EQ(r, s.played.back().result);
    }
    // This reads the last play, so the cut has to stay the last case in the table.
    EXPECT_EQ(s.played.back().result, errAEEventNotHandled) << "the host has no cut";
    EXPECT_EQ(s.liveHandles(), handles);
    // Called while the session that sSPBasic points to is still alive, as at the end of each case
    // in the next test.
    iterana::releaseBuilderSuites();
}

// The repeat's check before it plays, against the host's own events: every copy of a
// one-cell repeat of a 30 × 20 motif, pasted, moved, scaled and turned as the build plays it,
// gets from the host the bounds the check worked out; a copy the check finds beyond the
// host's limits is refused by the host's transform as well.
TEST(Builders, TheRepeatsCheckBeforeItPlaysGivesTheHostsOwnBounds) {
    testsupport::FreshHome home("iterana-precheck");
    const struct {
        float scale;
        double rotation;
    } cases[] = {{1.0f, 0}, {1.0f, 90}, {1.0f, 30}, {1.5f, 17.5}, {0.5f, -45}, {2.0f, 0.5}, {1.25f, 270},
                 {5000.0f, 0}};  // 150,000 × 100,000 pixels: past the host's 2²⁸ in all
    for (const auto& c : cases) {
        SCOPED_TRACE("scale " + std::to_string(c.scale) + ", " + std::to_string(c.rotation) + "°");
        iterana::RapportRecord r{};
        r.motifWidth = 30, r.motifHeight = 20, r.resolution = 72;
        iterana::writeDefaults(r);
        // Set after writeDefaults, so that the defaults do not overwrite the count and the cell
        // under test.
        r.repeatCountH = r.repeatCountV = 1;
        r.cell(0, 0).active = 1, r.cell(0, 0).scale = c.scale, r.cell(0, 0).rotation = c.rotation;
        // A one-cell repeat is planned with its ring of neighbours, 3 × 3 = 9 copies, and each of
        // them is played and compared below.
        const std::vector<iterana::PlannedCopy> planned = iterana::plannedCopies(r);
        ASSERT_EQ(planned.size(), 9u) << "positions −1, 0 and 1 both ways";

        // Every case gets its own session and document, so layers and clipboard do not carry over
        // from one scale and angle to the next.
        host::Session s;
        Document doc = Document::make(30, 20, host::ColorMode::RGB, 8);
        for (auto& ch : doc.layers[0].color) ch.fill(0.5);
        s.activeDocument = &doc;
        sSPBasic = s.basicSuite();
        // At 72 ppi a point is a pixel: the motif and its one-cell pattern are 30 × 20.
        ASSERT_EQ(iterana::RectangleSelection(0, 0, 20, 30), 0);
        // Copied once; every paste below takes the motif from this clipboard.
        ASSERT_EQ(iterana::PlayeventCopy(), 0);
        ASSERT_EQ(iterana::RectangleSelection(0, 0, 20, 30), 0);
        ASSERT_EQ(iterana::PlayeventPaste(), 0);
        ASSERT_EQ(iterana::PlayeventCanvasSize(30, 20), 0);
        for (const iterana::PlannedCopy& p : planned) {
            SCOPED_TRACE("copy at " + std::to_string(p.x) + ", " + std::to_string(p.y));
            // The move is relative, so each copy has to begin from the same place. The tile is
            // selected again before each paste for that reason.
            ASSERT_EQ(iterana::RectangleSelection(0, 0, 20, 30), 0);
            ASSERT_EQ(iterana::PlayeventPaste(), 0);
            ASSERT_EQ(iterana::PlayeventMove(static_cast<float>(p.x), static_cast<float>(p.y)), 0);
            SPErr e = 0;
            // Scale is passed in percent, so 1.5 becomes 150, and the offsets are reduced by half
            // the motif, 15 and 10. At scale 1 the event is not played at all.
            if (c.scale != 1.0f) e = iterana::PlayeventScale(p.x - 15, p.y - 10, 100.0f * c.scale, 100.0f * c.scale);
            // The turn is played even for an angle of 0, but not after a failed scale, so e keeps
            // the first error.
            if (!e) e = iterana::PlayeventTransform(static_cast<float>(c.rotation));
            // The agreement is tested in both directions: a copy that does not fit must be refused
            // by the host, and one that fits must succeed. A refused copy has no resulting bounds
            // to compare, so the loop goes on to the next.
            if (!fdn::fits(p.bounds)) {
                EXPECT_NE(e, 0) << "the check refuses what the host refuses";
                continue;
            }
            ASSERT_EQ(e, 0);
            // The pasted copy is the target layer, so its bounds are read through targetLayer and
            // not through a fixed index.
            const VRect b = doc.layers[static_cast<size_t>(doc.targetLayer)].bounds;
            // Both sides are in the order top, left, bottom, right. The extra parentheses keep the
            // macro from splitting the braced list at its commas.
            EXPECT_EQ((fdn::Bounds{b.top, b.left, b.bottom, b.right}), p.bounds)
                << "host " << b.left << "," << b.top << " " << b.right - b.left << "×" << b.bottom - b.top << ", check "
                << p.bounds.left << "," << p.bounds.top << " " << p.bounds.width() << "×" << p.bounds.height();
        }
        iterana::releaseBuilderSuites();
    }
}

}  // namespace
