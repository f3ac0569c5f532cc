// The host's procedures and suites in process: advanceState, channel ports, properties,
// handles and buffers with failure injection, descriptors and their text form, the
// registry, action control and history, and the three drivers with small in-test plug-ins.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <filesystem>
#include <optional>
#include <vector>
#include <atomic>
#include <string>
#include <thread>

#include <pisupport/Support.h>
#include <tbb/global_control.h>

#include "TestUtil.h"
#include "host/Descriptor.h"
#include "host/FilterRun.h"
#include "host/Formats.h"
#include "host/Plugins.h"
#include "host/Session.h"

using namespace host;
using testutil::TempDir;

// The test's allocator: the allocation numbered tFailAllocationIn from now on this thread fails
// (0: the next one; -1: none), wherever it is made, inside the host's procedures too.
namespace {
thread_local int tFailAllocationIn = -1;
// The countdown spends itself: armed with 0 it answers true once and the decrement leaves -1, so
// later allocations succeed again. Armed with 2 it lets two allocations pass and fails the third.
// At -1 the first test stops the expression before the decrement, so an idle counter stays at -1.
bool failThisAllocation() { return tFailAllocationIn >= 0 && tFailAllocationIn-- == 0; }
using Arm = std::function<void()>;
}  // namespace
// The replacements pair malloc with free themselves.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    // The countdown is asked before malloc, so an injected failure takes no memory and leaves
    // nothing to free.
    if (failThisAllocation()) throw std::bad_alloc();
    // A request for 0 bytes becomes 1, because malloc(0) may return null, and here null would be
    // taken for exhausted memory.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// The array form forwards to the scalar one, so an array counts as one allocation in the countdown
// and not as two.
void* operator new[](std::size_t n) { return operator new(n); }
// This form takes its turn in the same countdown but answers null instead of throwing, as its
// callers expect. An allocation made through new(std::nothrow) can therefore be the one that
// fails.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return failThisAllocation() ? nullptr : std::malloc(n ? n : 1); }
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
// Memory from the forms of new above comes from malloc, so each form of delete goes to free. The
// sized forms ignore the size. Leaving one of them to the library could pair its deallocator with
// malloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

// Sample of a plane at doc pixel (x, y) as the host stores it, as a double.
double at(const Channel& c, int x, int y) { return c.get(x, y); }

// Samples follow x * 10 + y + c * 3 in steps of 1/255, so a swapped row, column or channel shows
// up as another value. The largest is 190 + 9 + 6 = 205, which fits an 8-bit sample without
// clipping. At (7, 3) in channel 1 the value is 70 + 3 + 3 = 76.
Document gradient(int depth, bool transparency = true) {
    Document d = Document::make(20, 10, ColorMode::RGB, depth, transparency);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x) d.layers[0].color[c].set(x, y, (x * 10 + y + c * 3) / 255.0);
    return d;
}

// Buffers handed to plug-ins interleave their planes, unlike the document's separate channels.
// With 4 planes at 16 bits, the sample at x 7, plane 1 starts (7 * 4 + 1) * 2 = 58 bytes into its
// row. Here x, y and p count from the corner of the requested rectangle, not of the document.
double readSample(const void* base, int32_t rowBytes, int depth, int planes, int x, int y, int p) {
    const uint8_t* row = static_cast<const uint8_t*>(base) + static_cast<size_t>(y) * rowBytes;
    return sampleToUnit(row + (static_cast<size_t>(x) * planes + p) * (depth / 8), depth);
}

// Sessions given the same TempDir share one host folder. The registry and type identifier tests
// depend on this to see what an earlier session left behind.
SessionOptions inFolder(const TempDir& dir) {
    SessionOptions o;
    o.hostFolder = dir / "plughost";
    return o;
}

}  // namespace

// The request covers the whole canvas while the selection covers columns 5..8 and rows 2..4.
// Delivery must ignore the selection, and writing back must obey it.
TEST(AdvanceState, DeliversTheRequestAtTheDocumentDepthAndWritesBackInsideTheSelection) {
    TempDir dir;
    for (int depth : {8, 16, 32}) {
        SCOPED_TRACE(depth);
        Session session(inFolder(dir));
        Document doc = gradient(depth);
        doc.selectRect(5, 2, 4, 3);
        // The copy is taken before the run exists, so it can serve as the reference for pixels
        // outside the selection.
        const Document before = doc;
        FilterRun run(session, doc, "t");
        FilterRecord* r = run.record();
        // Three colour planes and the transparency that gradient adds by default make four.
        EXPECT_EQ(r->planes, 4);
        EXPECT_EQ(r->depth, depth);
        EXPECT_TRUE(r->haveMask);
        // With this flag set the rectangles go through the VRect helpers. Tests that leave it
        // alone fill the 16-bit inRect and outRect fields directly.
        r->bigDocumentData->PluginUsing32BitCoordinates = 1;
        const VRect f = GetFilterRect(r);
        EXPECT_EQ(f.left, 5);
        EXPECT_EQ(f.bottom, 5);
        // Rectangles list top, left, bottom, right, and the last two are exclusive: this is 10
        // rows by 20 columns.
        const VRect whole{0, 0, 10, 20};
        SetInRect(r, whole);
        SetOutRect(r, whole);
        SetMaskRect(r, whole);
        r->inLoPlane = r->outLoPlane = 0;
        r->inHiPlane = r->outHiPlane = 3;
        ASSERT_EQ(r->advanceState(), noErr);
        // In a request for planes 0..3, index 1 is the second colour channel and index 3 is
        // transparency, which is fully opaque in this document.
        EXPECT_NEAR(readSample(r->inData, r->inRowBytes, depth, 4, 7, 3, 1), at(doc.layers[0].color[1], 7, 3), 1e-6);
        EXPECT_NEAR(readSample(r->inData, r->inRowBytes, depth, 4, 7, 3, 3), 1.0, 1e-6);
        // The mask has one byte per pixel at all three depths. Row 3, column 6 lies in the
        // selection and row 0, column 0 does not.
        EXPECT_EQ(static_cast<uint8_t*>(r->maskData)[3 * r->maskRowBytes + 6], 255);
        EXPECT_EQ(static_cast<uint8_t*>(r->maskData)[0], 0);
        // Write black everywhere; only the selection may change.
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x)
                for (int p = 0; p < 3; ++p)
                    unitToSample(static_cast<uint8_t*>(r->outData) + y * r->outRowBytes + (x * 4 + p) * (depth / 8), depth, 0.0);
        // The black pixels sit only in the output buffer until this call writes them to the
        // document, so the checks must come after it.
        run.flush();
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 20; ++x) {
                const bool inside = x >= 5 && x < 9 && y >= 2 && y < 5;
                // Equality is exact here: a pixel outside the selection must keep its stored value
                // and not come back from a conversion slightly changed.
                EXPECT_EQ(at(doc.layers[0].color[0], x, y), inside ? 0.0 : at(before.layers[0].color[0], x, y)) << x << "," << y;
            }
    }
}

// One record is reused for a row of requests, with a single field changed between most of them, so
// each answer can be traced to that change.
TEST(AdvanceState, ScalesByInputRateAndPadsOutsideTheCanvas) {
    TempDir dir;
    Session session(inFolder(dir));
    Document doc = gradient(8, false);
    FilterRun run(session, doc, "t");
    FilterRecord* r = run.record();
    // The rate is a 16.16 fixed-point number, so 2 << 16 means 2.0: every second column and row of
    // the source is delivered.
    r->inputRate = 2 << 16;
    r->inputPadding = 7;
    r->inRect = Rect{0, 8, 6, 12};  // scaled coordinates: source columns 16..23, rows 0..11
    r->inLoPlane = 0;
    r->inHiPlane = 0;
    ASSERT_EQ(r->advanceState(), noErr);
    const uint8_t* in = static_cast<const uint8_t*>(r->inData);
    // The scaled rectangle is 12 - 8 = 4 columns wide with one 8-bit plane, which gives 4 bytes
    // per row and the index row * 4 + column used below.
    EXPECT_EQ(r->inRowBytes, 4);
    EXPECT_EQ(in[0], doc.layers[0].color[0].row(0)[16]);
    // Buffer row 1, column 1 is scaled row 1, column 9. Doubled, that is source row 2, column 18.
    EXPECT_EQ(in[1 * 4 + 1], doc.layers[0].color[0].row(2)[18]);
    EXPECT_EQ(in[2], 7);            // column 20 lies outside the canvas
    EXPECT_EQ(in[5 * 4 + 0], 7);    // row 10 too
    // With edge replication the same outside sample, source column 20, takes the value of column
    // 19, the last one on the canvas.
    r->inputPadding = plugInWantsEdgeReplication;
    ASSERT_EQ(r->advanceState(), noErr);
    EXPECT_EQ(static_cast<const uint8_t*>(r->inData)[2], doc.layers[0].color[0].row(0)[19]);
    // The rectangle has not changed. It now fails because part of it lies outside the canvas and
    // this mode turns that into an error.
    r->inputPadding = plugInWantsErrorOnBoundsException;
    EXPECT_EQ(r->advanceState(), filterBadParameters);
    // Padding goes back to a plain value first, so the next failure can come only from the plane
    // range.
    r->inputPadding = 0;
    r->inHiPlane = 5;  // beyond the planes
    EXPECT_EQ(r->advanceState(), filterBadParameters);
    // The plane range is made valid again before the call, so the injected code -25 is the one
    // reason left for it to fail.
    session.faults.advanceStateError = -25;
    r->inHiPlane = 0;
    EXPECT_EQ(r->advanceState(), -25);
}

TEST(AdvanceState, WritesIntoTheTargetLayerOnly) {
    TempDir dir;
    Session session(inFolder(dir));
    Document doc = gradient(8);
    Layer top = doc.layers[0];
    top.name = "top";
    // Bounds and channel sizes have to agree: rows 2..7 and columns 3..12 make 10 by 6, the size
    // given to the channels below.
    top.bounds = VRect{2, 3, 8, 13};  // a smaller layer; the filter covers the canvas
    for (auto& c : top.color) c = Channel(10, 6, 8, 0.5);
    top.transparency = Channel(10, 6, 8, 1.0);
    doc.layers.push_back(top);
    doc.targetLayer = 1;
    const Document before = doc;
    FilterRun run(session, doc, "t");
    FilterRecord* r = run.record();
    // The layer list as plug-ins see it, bottom first, names and channels intact.
    const ReadLayerDesc* l0 = r->documentInfo->layersDescriptor;
    // These two checks stop the test at once, since the lines after them follow both pointers.
    ASSERT_NE(l0, nullptr);
    ASSERT_NE(l0->next, nullptr);
    EXPECT_STREQ(l0->name, "Background");
    EXPECT_STREQ(l0->next->name, "top");
    EXPECT_STREQ(l0->next->compositeChannelsList->next->name, "Green");
    EXPECT_EQ(l0->next->bounds.left, 3);
    EXPECT_EQ(l0->next->layerFlags, unsigned(kPILayerVisible | kPILayerPixelBased));
    EXPECT_EQ(r->documentInfo->targetLayerIndex, 1);
    r->outRect = Rect{0, 0, 10, 20};
    r->outLoPlane = 0;
    r->outHiPlane = 3;
    ASSERT_EQ(r->advanceState(), noErr);
    // The document is 8 bits deep, so filling bytes sets each sample of the four planes to 200,
    // transparency included. The filled block is the full 20 by 10 canvas.
    std::memset(r->outData, 200, static_cast<size_t>(r->outRowBytes) * 10);
    run.flush();
    EXPECT_EQ(doc.layers[0].color[0].data, before.layers[0].color[0].data);
    EXPECT_EQ(doc.layers[1].width(), 20);  // grown to the written rectangle
    // Channel coordinates count from the layer's own corner. Pixel (0, 0) of the document lay
    // outside the old bounds, so a value here shows that the layer's corner moved to the canvas
    // corner and took the new pixel.
    EXPECT_EQ(doc.layers[1].color[2].get(0, 0), 200 / 255.0);
}

// The requests a plug-in makes one after another in one run (the buffers are reused), each
// delivered sample compared with the plane it comes from: rectangles inside the layer are
// copied row by row, the others padded or zero where there is no data.
TEST(AdvanceState, EveryDeliveredAndWrittenSampleMatchesItsPlane) {
    TempDir dir;
    for (int depth : {8, 16, 32}) {
        SCOPED_TRACE(depth);
        Session session(inFolder(dir));
        Document doc = Document::make(37, 23, ColorMode::RGB, depth, true);
        Layer& l = doc.layers[0];
        // The factors 7, 13 and 29 make neighbouring columns, rows and planes differ, so an offset
        // of one in any direction is noticed. For example (2, 1) in plane 1 holds 14 + 13 + 29 =
        // 56.
        for (int p = 0; p < 4; ++p) {
            Channel& c = p < 3 ? l.color[p] : *l.transparency;
            for (int y = 0; y < 23; ++y)
                for (int x = 0; x < 37; ++x) c.set(x, y, ((x * 7 + y * 13 + p * 29) % 256) / 255.0);
        }
        // A smaller layer without transparency on top: outside its bounds there is no data.
        Layer top;
        top.name = "top";
        // Rows 4..14 and columns 6..29 give 24 by 11, the size of the channels added next. Their
        // constant values are 0.25, 0.5 and 0.75.
        top.bounds = VRect{4, 6, 15, 30};
        for (int c = 0; c < 3; ++c) top.color.emplace_back(24, 11, depth, 0.25 + 0.25 * c);
        // Growing the vector may move its elements, so the reference l must not be used after this
        // point. The code below fetches its layers from doc again.
        doc.layers.push_back(top);
        FilterRun run(session, doc, "t");
        FilterRecord* r = run.record();
        r->bigDocumentData->PluginUsing32BitCoordinates = 1;
        struct Request {
            int target;
            VRect rect;
            int lo, hi;
        };
        // Between them the requests cover the full canvas, a rectangle reaching above and left of
        // it, one reaching past its right edge, transparency alone, a subset of planes, and the
        // small layer seen both from outside and from within. Those for target 1 stop at plane 2,
        // because that layer has no transparency.
        const Request requests[] = {
            {0, {0, 0, 23, 37}, 0, 3},   {0, {-2, -3, 5, 4}, 0, 3}, {0, {3, 5, 20, 30}, 1, 2},
            {0, {0, 0, 23, 37}, 3, 3},   {1, {0, 0, 23, 37}, 0, 2}, {1, {5, 8, 12, 20}, 0, 0},
            {0, {10, 30, 23, 40}, 2, 3},
        };
        for (const Request& q : requests) {
            SCOPED_TRACE(::testing::Message() << "target " << q.target << " rect " << q.rect.left << "," << q.rect.top
                                              << " planes " << q.lo << ".." << q.hi);
            // The target changes while the run is open, and the next advanceState must deliver
            // from the layer that is the target at that moment.
            doc.targetLayer = q.target;
            const Layer& t = doc.layers[q.target];
            SetInRect(r, q.rect);
            // An empty output rectangle makes this a read-only request, so no earlier output area
            // can alter the planes being compared.
            SetOutRect(r, VRect{0, 0, 0, 0});
            r->inLoPlane = static_cast<int16_t>(q.lo);
            r->inHiPlane = static_cast<int16_t>(q.hi);
            r->inputPadding = 9;
            ASSERT_EQ(r->advanceState(), noErr);
            const int np = q.hi - q.lo + 1;
            for (int y = q.rect.top; y < q.rect.bottom; ++y)
                for (int x = q.rect.left; x < q.rect.right; ++x)
                    for (int p = 0; p < np; ++p) {
                        const int plane = q.lo + p;
                        double want;
                        // The canvas test comes first, because a point off the canvas is padded
                        // even though it is also outside the layer. Padding is an 8-bit value at
                        // all depths, so 9 means 9/255 and is expected as such in 16- and 32-bit
                        // buffers too.
                        if (x < 0 || y < 0 || x >= 37 || y >= 23) want = sampleToUnit(std::vector<uint8_t>{9}.data(), 8);
                        else if (!t.contains(x, y)) want = 0;
                        else {
                            // The transparency is read only for plane 3, which is requested only
                            // from the bottom layer, where it exists.
                            const Channel& c = plane < 3 ? t.color[plane] : *t.transparency;
                            want = c.get(x - t.bounds.left, y - t.bounds.top);
                        }
                        const double got = readSample(r->inData, r->inRowBytes, depth, np, x - q.rect.left, y - q.rect.top, p);
                        // One 16-bit step is 1/32768. A value such as 9/255 falls between two
                        // steps at that depth, so a difference of up to one step is allowed.
                        ASSERT_NEAR(got, want, depth == 16 ? 1.0 / 32768 : 1e-6) << x << "," << y << " plane " << plane;
                    }
        }
        // Written back without a selection: every pixel of the target layer under the
        // rectangle takes its output, nothing else changes.
        doc.targetLayer = 1;
        const Document before = doc;
        SetInRect(r, VRect{0, 0, 0, 0});
        // This rectangle is 18 rows by 30 columns and reaches past the small layer on all four
        // sides. The two loops that fill the buffer use those sizes.
        const VRect out{2, 3, 20, 33};
        SetOutRect(r, out);
        r->outLoPlane = 0;
        r->outHiPlane = 2;
        ASSERT_EQ(r->advanceState(), noErr);
        for (int y = 0; y < 18; ++y)
            for (int x = 0; x < 30; ++x)
                for (int p = 0; p < 3; ++p)
                    unitToSample(static_cast<uint8_t*>(r->outData) + y * r->outRowBytes + (x * 3 + p) * (depth / 8), depth,
                                 ((x + 2 * y + 5 * p) % 200) / 255.0);
        run.flush();
        EXPECT_EQ(doc.layers[0].color[1].data, before.layers[0].color[1].data);
        const Layer& t = doc.layers[1];
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < 11; ++y)
                for (int x = 0; x < 24; ++x) {
                    // The indexes take the layer's corner as still at row 4, column 6 after the
                    // write. A layer that had grown to the rectangle would shift every comparison.
                    const int dx = x + 6, dy = y + 4;
                    const bool written = dx >= out.left && dx < out.right && dy >= out.top && dy < out.bottom;
                    // The expected value repeats the fill formula in buffer coordinates. Layer
                    // pixel (0, 0) is document (6, 4), hence buffer column 3, row 2, and plane 0
                    // must hold (3 + 2 * 2) / 255 = 7/255.
                    const double want = written ? ((dx - out.left + 2 * (dy - out.top) + 5 * p) % 200) / 255.0
                                                : before.layers[1].color[p].get(x, y);
                    ASSERT_NEAR(t.color[p].get(x, y), want, depth == 16 ? 1.0 / 32768 : 1e-6) << dx << "," << dy;
                }
    }
}

// Large requests and write-backs are copied band by band on the workers: with 1, 2 and 8
// workers the buffer handed over and the planes written back are the same bytes, and every
// sample is the plane's (odd sizes, one row, one column, 8 and 16 bits, with a selection).
// An out area handed back as it was given writes nothing.
TEST(AdvanceState, BandsOnTheWorkersGiveTheSameBytes) {
    TempDir dir;
    struct Case {
        const char* what;
        int32_t w, h;
        int depth;
        bool selection;
    };
    // One row and one column are the shapes hardest to divide into bands. Their lengths of 70001
    // and 90001 also exceed what a 16-bit coordinate can hold, which is why this test uses the
    // 32-bit rectangles.
    const Case cases[] = {
        {"odd size", 1001, 777, 8, false}, {"one row", 70001, 1, 8, false}, {"one column", 1, 90001, 8, false},
        {"16 bits", 613, 401, 16, false},  {"selection", 801, 333, 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Document base = Document::make(c.w, c.h, ColorMode::RGB, c.depth, true);
        for (int p = 0; p < 4; ++p) {
            Channel& ch = p < 3 ? base.layers[0].color[p] : *base.layers[0].transparency;
            for (int32_t y = 0; y < c.h; ++y)
                for (int32_t x = 0; x < c.w; ++x) ch.set(x, y, ((x * 7 + y * 13 + p * 29) % 256) / 255.0);
        }
        if (c.selection) {
            base.selection = Channel(c.w, c.h, 8);
            // The selection mixes unselected pixels with partial values, so blending is compared
            // as well as copying. Pixel (1, 2) gets 0 because 1 + 2 divides by 3, while (2, 3)
            // gets 2 * 3 = 6.
            for (int32_t y = 0; y < c.h; ++y)
                for (int32_t x = 0; x < c.w; ++x) base.selection->row(y)[x] = static_cast<uint8_t>((x + y) % 3 == 0 ? 0 : (x * y) % 256);
        }
        const VRect all{0, 0, c.h, c.w};
        const int bps = c.depth / 8;
        std::vector<uint8_t> firstIn;
        std::optional<Document> firstOut;
        // One worker must come first: that pass checks against the document and fills firstIn and
        // firstOut, which the passes with 2 and 8 workers are compared to.
        for (int workers : {1, 2, 8}) {
            SCOPED_TRACE(::testing::Message() << "workers " << workers);
            // The limit holds while this object lives. When several are alive TBB applies the
            // lowest, so it must end with each pass: a leftover limit of 1 would keep the later
            // passes on one worker too.
            const tbb::global_control pool(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(workers));
            Session session(inFolder(dir));
            // Each pass changes its document, so it starts from a new copy of base.
            Document doc = base;
            FilterRun run(session, doc, "t");
            FilterRecord* r = run.record();
            r->bigDocumentData->PluginUsing32BitCoordinates = 1;
            SetInRect(r, all);
            SetOutRect(r, all);
            r->inLoPlane = r->outLoPlane = 0;
            r->inHiPlane = r->outHiPlane = 3;
            ASSERT_EQ(r->advanceState(), noErr);
            const size_t bytes = static_cast<size_t>(r->inRowBytes) * c.h;
            const std::vector<uint8_t> in(static_cast<uint8_t*>(r->inData), static_cast<uint8_t*>(r->inData) + bytes);
            if (workers == 1) {
                // About 50 rows and 50 columns are sampled, which for 1001 by 777 means steps of
                // 20 columns and 15 rows. The lower limit of 1 matters for the single row and
                // column, where the division gives 0 and the loop would not advance.
                for (int32_t y = 0; y < c.h; y += std::max(1, c.h / 50))
                    for (int32_t x = 0; x < c.w; x += std::max(1, c.w / 50))
                        for (int p = 0; p < 4; ++p) {
                            const Channel& ch = p < 3 ? base.layers[0].color[p] : *base.layers[0].transparency;
                            // Raw bytes are compared, the interleaved buffer against the separate
                            // channel, so no rounding or tolerance can hide a difference.
                            ASSERT_EQ(std::memcmp(in.data() + static_cast<size_t>(y) * r->inRowBytes + (static_cast<size_t>(x) * 4 + p) * bps,
                                                  ch.row(y) + static_cast<size_t>(x) * bps, static_cast<size_t>(bps)), 0)
                                << x << "," << y << " plane " << p;
                        }
                firstIn = in;
            } else {
                // A plain true or false test keeps a mismatch from printing buffers of several
                // megabytes.
                EXPECT_TRUE(in == firstIn);
            }
            // The output area arrives already filled with the same pixels as the input. The two
            // share a rectangle and plane range, so the byte count taken from the input fits both.
            ASSERT_EQ(std::memcmp(r->outData, in.data(), bytes), 0);
            // Handed back as given: nothing written.
            run.flush();
            EXPECT_FALSE(run.wrote());
            // After the flush the area is requested again and its pointer read anew, since the
            // buffer from the first request has been dealt with.
            ASSERT_EQ(r->advanceState(), noErr);
            uint8_t* out = static_cast<uint8_t*>(r->outData);
            // The fill depends on row and byte position, so a band written to the wrong rows
            // changes the result. Byte 4 of row 2 gets 12 + 10 = 22.
            for (int32_t y = 0; y < c.h; ++y)
                for (size_t i = 0; i < static_cast<size_t>(r->outRowBytes); ++i)
                    out[static_cast<size_t>(y) * r->outRowBytes + i] = static_cast<uint8_t>(i * 3 + y * 5);
            run.flush();
            EXPECT_TRUE(run.wrote());
            if (workers == 1) {
                firstOut = doc;
            } else {
                for (int p = 0; p < 3; ++p) EXPECT_TRUE(doc.layers[0].color[p].data == firstOut->layers[0].color[p].data) << p;
                // Transparency was overwritten in the buffer as well, so it has to match the
                // single-worker result like the colours.
                EXPECT_TRUE(doc.layers[0].transparency->data == firstOut->layers[0].transparency->data);
            }
        }
        // Only the last sample of the last row changed: that alone is a write.
        const tbb::global_control pool(tbb::global_control::max_allowed_parallelism, 8);
        Session session(inFolder(dir));
        Document doc = base;
        FilterRun run(session, doc, "t");
        FilterRecord* r = run.record();
        r->bigDocumentData->PluginUsing32BitCoordinates = 1;
        SetOutRect(r, all);
        r->outLoPlane = 0;
        r->outHiPlane = 3;
        ASSERT_EQ(r->advanceState(), noErr);
        // One flipped bit in the final byte is the smallest possible change, and it lies where the
        // last band ends. In the selection case that pixel, (800, 332), is partly selected: 1132
        // does not divide by 3, and 800 * 332 % 256 is 128.
        static_cast<uint8_t*>(r->outData)[static_cast<size_t>(r->outRowBytes) * c.h - 1] ^= 1;
        run.flush();
        EXPECT_TRUE(run.wrote());
    }
}

// Pixels hold x * 40 + y * 10, from 0 up to 150, so the averages and picked pixels below can be
// worked out by hand.
TEST(ChannelPorts, ScaledReadsAverageWhenShrinkingAndPickWhenEnlarging) {
    TempDir dir;
    Session session(inFolder(dir));
    Document doc = Document::make(4, 4, ColorMode::Gray, 8);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) doc.layers[0].color[0].row(y)[x] = static_cast<uint8_t>(x * 40 + y * 10);
    FilterRun run(session, doc, "t");
    // AutoSuite finds its suites through this global, so it has to point at the current session's
    // basic suite before a suite is used. Tests that open their own session set it again.
    sSPBasic = run.record()->sSPBasic;
    AutoSuite<PSChannelPortsSuite1> ports(kPSChannelPortsSuite, kPSChannelPortsSuiteVersion3);
    PIChannelPort port = run.record()->documentInfo->layersDescriptor->compositeChannelsList->port;
    Boolean can = false;
    ASSERT_EQ(ports->CanRead(port, &can), kSPNoError);
    EXPECT_TRUE(can);
    uint8_t small[4] = {0};
    // Row and column strides are given in bits: two 8-bit columns make a row of 16 bits. The
    // 16-bit buffer further down uses 8 * 16 in the same way.
    PixelMemoryDesc mem{small, 2 * 8, 8, 0, 8};
    // The first rectangle is the source and the second the destination, so 4 by 4 pixels shrink to
    // 2 by 2 and each result covers a block of four.
    PSScaling sc{VRect{0, 0, 4, 4}, VRect{0, 0, 2, 2}};
    VRect w{0, 0, 2, 2};
    ASSERT_EQ(ports->ReadScaledPixels(port, &w, &sc, &mem), kSPNoError);
    EXPECT_EQ(small[0], (0 + 40 + 10 + 50) / 4);  // mean of the 2 × 2 block
    // The lower right block holds 100, 140, 110 and 150, whose mean is 125.
    EXPECT_EQ(small[3], (100 + 140 + 110 + 150) / 4);
    uint16_t big[64];
    PixelMemoryDesc mem16{big, 8 * 16, 16, 0, 16};
    PSScaling up{VRect{0, 0, 4, 4}, VRect{0, 0, 8, 8}};
    VRect w8{0, 0, 8, 8};
    ASSERT_EQ(ports->ReadScaledPixels(port, &w8, &up, &mem16), kSPNoError);
    // Destination (7, 7) falls on source (3, 3), which holds 120 + 30 = 150. On the 16-bit scale,
    // where 32768 is full, that is 19275 after rounding.
    EXPECT_EQ(big[8 * 7 + 7], static_cast<uint16_t>(std::lround(150 / 255.0 * 32768)));  // nearest pixel, in 16 bits
    // The address of an unrelated structure stands for a port the host did not issue. It must be
    // refused by comparison with known ports, not followed.
    EXPECT_EQ(ports->ReadScaledPixels(reinterpret_cast<PIChannelPort>(&mem), &w, &sc, &mem), paramErr);
    // The record's read procedure gives the same as the suite.
    uint8_t again[4] = {0};
    PixelMemoryDesc mem2{again, 2 * 8, 8, 0, 8};
    VRect wrote{};
    // Scaling and rectangle come in the opposite order to the suite's call, and the procedure also
    // reports the rectangle it filled.
    ASSERT_EQ(run.record()->channelPortProcs->readPixelsProc(port, &sc, &w, &mem2, &wrote), noErr);
    EXPECT_EQ(std::memcmp(again, small, 4), 0);
    EXPECT_EQ(wrote.right, 2);
}

// The property procedure must check both the signature and the key: one call below has a good
// signature with an unknown key, the next a known key with a foreign signature.
TEST(Properties, TargetLayerVersionAndUnknownKeys) {
    TempDir dir;
    SessionOptions o = inFolder(dir);
    o.hostVersion = 14;
    Session session(o);
    Document doc = gradient(8);
    doc.layers.push_back(doc.layers[0]);
    doc.targetLayer = 1;
    FilterRun run(session, doc, "t");
    intptr_t v = 0;
    GetPropertyProc get = run.record()->propertyProcs->getPropertyProc;
    ASSERT_EQ(get(kHostSignature, propTargetLayerIndex, 0, &v, nullptr), noErr);
    EXPECT_EQ(v, 1);
    ASSERT_EQ(get(kHostSignature, propVersion, 0, &v, nullptr), noErr);
    EXPECT_EQ(v / 65535, 14);
    EXPECT_EQ(get(kHostSignature, PIFourCC('z', 'z', 'z', 'z'), 0, &v, nullptr), errPlugInPropertyUndefined);
    EXPECT_EQ(get(PIFourCC('x', 'x', 'x', 'x'), propVersion, 0, &v, nullptr), errPlugInPropertyUndefined);
    EXPECT_TRUE(std::filesystem::is_directory(session.colorBookFolder(14)));
    EXPECT_NE(session.colorBookFolder(14).find("Presets/Color Books"), std::string::npos);
    // The session runs as version 14. Asking for version 12 gives an empty path and not a folder
    // of the wrong version.
    EXPECT_EQ(session.colorBookFolder(12), "");
}

TEST(Memory, HandlesBuffersAndInjectedFailures) {
    TempDir dir;
    Session session(inFolder(dir));
    HandleProcs* hp = session.handleProcs();
    Handle h = hp->newProc(16);
    ASSERT_NE(h, nullptr);
    char* p = hp->lockProc(h, true);
    ASSERT_NE(p, nullptr);
    // The last of the 16 bytes is read to show that new handle memory is cleared to its end.
    EXPECT_EQ(p[15], 0);
    // The block may move when it grows, so p is not used after this call.
    EXPECT_EQ(hp->setSizeProc(h, 1000), noErr);
    EXPECT_EQ(hp->getSizeProc(h), 1000);
    hp->disposeProc(h);
    hp->disposeProc(h);  // a stale handle is ignored
    EXPECT_EQ(hp->lockProc(h, true), nullptr);
    // The count starts at 0 from here: the first new handle succeeds, the second fails and the
    // third succeeds again, so the fault strikes once.
    session.faults.handleFailAt = 1;
    Handle ok = hp->newProc(1);
    EXPECT_NE(ok, nullptr);
    EXPECT_EQ(hp->newProc(1), nullptr);
    EXPECT_NE(hp->newProc(1), nullptr);

    sSPBasic = session.basicSuite();
    AutoSuite<PSBufferSuite1> buffers(kPSBufferSuite, kPSBufferSuiteVersion1);
    uint32_t size = 100;
    Ptr b = buffers->New(&size, 10);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(buffers->GetSize(b), 100u);
    // Dispose takes the address of the pointer and sets it to null, so the caller keeps no stale
    // pointer.
    buffers->Dispose(&b);
    EXPECT_EQ(b, nullptr);
    // This fault stays on and must reach both ways to a buffer, the suite's New and the record's
    // allocateProc.
    session.faults.allBuffersFail = true;
    EXPECT_EQ(buffers->New(&size, 10), nullptr);
    BufferID id = nullptr;
    EXPECT_EQ(session.bufferProcs()->allocateProc(10, &id), memFullErr);

    // The fault is set before the suite is first asked for. Constructing the AutoSuite does not
    // throw; the error appears at get(), which is why only that call stands inside the try block.
    session.faults.missingSuites.insert(kPSActionControlSuite);
    AutoSuite<PSActionControlProcs> control(kPSActionControlSuite, kPSActionControlSuiteVersion);
    try {
        control.get();
        FAIL() << "a missing suite must throw";
    } catch (uint32_t code) {
        EXPECT_EQ(code, static_cast<uint32_t>(kSPSuiteNotFoundError));
    }
    // The suite name exists but version 99 does not, so a name match alone must not be enough to
    // hand out a table.
    AutoSuite<PSActionControlProcs> wrongVersion(kPSActionReferenceSuite, 99);
    EXPECT_THROW(wrongVersion.get(), uint32_t);
}

// Large sample memory given back is handed out again: whole, split from a larger run, or
// gathered from several smaller runs with fresh memory for the rest. Every buffer must still
// be its own memory and hold what was written to it; memory said to be fresh must be zero.
TEST(SampleMemory, ReusedRunsStayDistinct) {
    constexpr size_t MB = size_t(1) << 20;
    // The step of 4093 bytes is a little less than a 4096-byte page, so whole pages get at least
    // one mark. The last byte holds the bare seed, so when adding sizes make sure n - 1 is not a
    // multiple of 4093, or the loop in stamped would expect another value there.
    auto stamp = [](uint8_t* p, size_t n, uint8_t seed) {
        for (size_t i = 0; i < n; i += 4093) p[i] = static_cast<uint8_t>(seed + i / 4093);
        p[n - 1] = seed;
    };
    auto stamped = [](const uint8_t* p, size_t n, uint8_t seed) {
        for (size_t i = 0; i < n; i += 4093)
            if (p[i] != static_cast<uint8_t>(seed + i / 4093)) return false;
        return p[n - 1] == seed;
    };
    bool zeroed = false;
    // This buffer stays allocated through the whole test. If a reused run overlapped it, its marks
    // would be gone at the end.
    auto* kept = static_cast<uint8_t*>(allocateSamples(5 * MB, &zeroed));
    stamp(kept, 5 * MB, 1);
    // Sizes that are not whole 2 MB pages, so the runs given back have slack at their ends.
    const size_t sizes[] = {6 * MB + 5, 9 * MB + 123, 4 * MB};
    std::vector<uint8_t*> given;
    for (size_t n : sizes) {
        auto* p = static_cast<uint8_t*>(allocateSamples(n, &zeroed));
        // Filling whole buffers with a nonzero byte makes reused memory recognisable: if it were
        // reported as zeroed, the page check further down would find 0xAB.
        std::memset(p, 0xAB, n);
        given.push_back(p);
    }
    // The size passed on release must be the one asked for at allocation, since the caller is the
    // one who keeps it.
    for (size_t k = 0; k < given.size(); ++k) releaseSamples(given[k], sizes[k]);
    // About 19 MB were given back. The first two requests fit inside single released runs, while
    // 25 MB + 7 is more than all of them together and so needs fresh memory as well.
    const size_t wants[] = {3 * MB, 5 * MB, 25 * MB + 7, 4 * MB + 1};
    std::vector<uint8_t*> got;
    for (size_t k = 0; k < std::size(wants); ++k) {
        auto* p = static_cast<uint8_t*>(allocateSamples(wants[k], &zeroed));
        ASSERT_NE(p, nullptr);
        if (zeroed) {
            bool allZero = true;
            // One byte per page is enough, because the released buffers were filled throughout.
            for (size_t i = 0; i < wants[k]; i += 4096) allZero = allZero && p[i] == 0;
            EXPECT_TRUE(allZero) << "buffer " << k << " said to be zero";
        }
        stamp(p, wants[k], static_cast<uint8_t>(10 + k));
        got.push_back(p);
    }
    // Marks are checked after the last buffer is stamped. Checking each right after its own stamp
    // would miss a later buffer that overlaps it. The seeds 10 to 13 tell the buffers apart.
    for (size_t k = 0; k < got.size(); ++k) EXPECT_TRUE(stamped(got[k], wants[k], static_cast<uint8_t>(10 + k))) << k;
    EXPECT_TRUE(stamped(kept, 5 * MB, 1));
    for (size_t k = 0; k < got.size(); ++k) releaseSamples(got[k], wants[k]);
    releaseSamples(kept, 5 * MB);
}

// The descriptor holds the values most likely to break a line-based text form: a nested object, a
// reference with several entries, raw bytes, and strings with quotes, backslashes, line breaks and
// a control character.
TEST(Descriptors, TextFormRoundTripsAndReportsFaultsByLine) {
    Descriptor inner;
    Value top;
    top.type = typeUnitFloat;
    top.unit = unitDistance;
    top.f = 12.5;
    inner.put(PIFourCC('T', 'o', 'p', ' '), top);
    Descriptor d;
    Value v;
    v.type = typeObject;
    v.objectClass = PIFourCC('R', 'c', 't', 'n');
    v.object = std::make_shared<Descriptor>(inner);
    d.put(PIFourCC('T', ' ', ' ', ' '), v);
    Value ref;
    ref.type = typeObjectSpecifier;
    // The name in the last entry contains quotes and a line break, which must be escaped or the
    // entry would end early or spill into a new line.
    ref.ref = {RefEntry{formEnumerated, classLayer, typeOrdinal, enumTarget, ""}, RefEntry{formProperty, classChannel, 0, keySelection, ""},
               RefEntry{formName, classLayer, 0, 0, "a \"b\"\n"}};
    d.put(keyNull, ref);
    Value data;
    data.type = typeRawData;
    data.data = {0, 1, 254, 255};
    d.put(PIFourCC('G', 'r', 'i', 'd'), data);
    Value text;
    text.type = typeChar;
    const std::string t = "line\\ \"quoted\"\n\x01";
    text.data.assign(t.begin(), t.end());
    d.put(PIFourCC('N', 'm', ' ', ' '), text);
    Value e;
    e.type = typeEnumerated;
    e.enumType = PIFourCC('m', 'o', 'o', 'D');
    e.enumValue = 0x00000001;  // not printable: written as a number
    d.put(PIFourCC('d', 'i', 's', 'P'), e);
    const std::string s = toText(d);
    // Comparing the parsed result with d tests the writer and the parser together. The text is
    // printed on failure, to show which of them went wrong.
    EXPECT_EQ(parseDescriptor(s), d) << s;

    // The faults are matched as parts of the message. Two of them include the line number: the
    // one-letter code stands in the second line, so its message must contain ":2:".
    const struct {
        const char* text;
        const char* fault;
    } bad[] = {
        {"'Amnt' long 1.5\n", ":1: integer out of range"},
        {"'Amnt' UntF '#Prc' 50\n'x' long 1\n", ":2: a code is four"},
        {"'T   ' Objc 'Rctn' {\n'Top ' long 1\n", "missing closing brace"},
        {"'Grid' tdta 0\n", "odd number"},
        {"'Amnt' what 1\n", "unknown value type"},
    };
    for (const auto& b : bad) {
        try {
            parseDescriptor(b.text, "f.desc");
            // Reached only when the parser accepts bad text. It records a failure without leaving
            // the loop, so the other texts are still tried.
            ADD_FAILURE() << b.text;
        } catch (const Error& err) {
            EXPECT_NE(std::string(err.what()).find(b.fault), std::string::npos) << err.what();
        }
    }
    // Each round opens an object inside the one before and none is closed, so the text is 40
    // levels deep. The test asks for an Error of any wording.
    std::string deep;
    for (int i = 0; i < 40; ++i) deep += "'Obj ' Objc 'Objc' {\n";
    EXPECT_THROW(parseDescriptor(deep), Error);
}

TEST(Descriptors, ScriptingProceduresOfTheFilterRecord) {
    TempDir dir;
    Session session(inFolder(dir));
    Document doc = gradient(8);
    FilterRun run(session, doc, "t");
    // The keys are read back below in the order of this text: amount, enumeration, then boolean.
    Descriptor played = parseDescriptor("'Amnt' UntF '#Prc' 42\n'disP' enum 'mooD' 'moD2'\n'ignS' bool true\n");
    run.setDescriptor(&played, plugInDialogDontDisplay);
    PIDescriptorParameters* dp = run.record()->descriptorParameters;
    EXPECT_EQ(dp->playInfo, plugInDialogDontDisplay);
    // The list ends with 0. It does not name 'ignS', yet the third getKeyProc call still has to
    // find that key, so the list does not filter what is read.
    DescriptorKeyID keys[] = {PIFourCC('A', 'm', 'n', 't'), PIFourCC('d', 'i', 's', 'P'), 0};
    PIReadDescriptor tok = dp->readDescriptorProcs->openReadDescriptorProc(dp->descriptor, keys);
    ASSERT_NE(tok, nullptr);
    DescriptorKeyID key;
    DescriptorTypeID type;
    int32_t flags;
    ASSERT_TRUE(dp->readDescriptorProcs->getKeyProc(tok, &key, &type, &flags));
    double amount = 0;
    DescriptorUnitID unit = 0;
    // The typed getters take no key. They read the one that the last getKeyProc call moved to, so
    // that call has to come first.
    EXPECT_EQ(dp->readDescriptorProcs->getUnitFloatProc(tok, &unit, &amount), noErr);
    EXPECT_EQ(amount, 42);
    EXPECT_EQ(unit, unitPercent);
    ASSERT_TRUE(dp->readDescriptorProcs->getKeyProc(tok, &key, &type, &flags));
    DescriptorEnumID en = 0;
    EXPECT_EQ(dp->readDescriptorProcs->getEnumeratedProc(tok, &en), noErr);
    EXPECT_EQ(en, PIFourCC('m', 'o', 'D', '2'));
    Boolean bv = 0;
    EXPECT_EQ(dp->readDescriptorProcs->getBooleanProc(tok, &bv), errAEParamMissed);  // wrong type for the current key
    // The refused boolean read before this must not disturb the position: the next call still
    // moves on to the third key.
    ASSERT_TRUE(dp->readDescriptorProcs->getKeyProc(tok, &key, &type, &flags));
    EXPECT_FALSE(dp->readDescriptorProcs->getKeyProc(tok, &key, &type, &flags));
    EXPECT_EQ(dp->readDescriptorProcs->closeReadDescriptorProc(tok), noErr);
    EXPECT_EQ(dp->readDescriptorProcs->closeReadDescriptorProc(tok), errAEParamMissed);  // stale token

    PIWriteDescriptor w = dp->writeDescriptorProcs->openWriteDescriptorProc();
    const double fifty = 50;
    dp->writeDescriptorProcs->putUnitFloatProc(w, PIFourCC('A', 'm', 'n', 't'), unitPercent, &fifty);
    dp->writeDescriptorProcs->putEnumeratedProc(w, PIFourCC('d', 'i', 's', 'P'), PIFourCC('m', 'o', 'o', 'D'), PIFourCC('m', 'o', 'D', '1'));
    // The handle of the played descriptor is disposed of first, because closing the writer stores
    // a new handle in the same field and the old one would be lost.
    session.disposeHandle(dp->descriptor);
    ASSERT_EQ(dp->writeDescriptorProcs->closeWriteDescriptorProc(w, &dp->descriptor), noErr);
    // The recorded descriptor is what the plug-in left in the record. Its text shows 50, not the
    // played 42, with the keys in the order they were written.
    const auto rec = run.recordedDescriptor();
    ASSERT_TRUE(rec);
    EXPECT_EQ(toText(*rec), "'Amnt' UntF '#Prc' 50\n'disP' enum 'mooD' 'moD1'\n");
}

TEST(Registry, PersistentEntriesSurviveTheSessionAndDamageIsKept) {
    TempDir dir;
    Descriptor d = parseDescriptor("'Amnt' UntF '#Prc' 50\n");
    {
        Session session(inFolder(dir));
        sSPBasic = session.basicSuite();
        AutoSuite<PSDescriptorRegistryProcs> reg(kPSDescriptorRegistrySuite, kPSDescriptorRegistrySuiteVersion1);
        PIActionDescriptor a = session.newDescriptor(d);
        EXPECT_EQ(reg->Register("com.velorix.pinxora", a, true), kSPNoError);
        EXPECT_EQ(reg->Register("session.only", a, false), kSPNoError);
        // The descriptor is freed right after registering, so the registry has to hold the content
        // itself and not this handle.
        session.freeDescriptor(a);
        PIActionDescriptor got = nullptr;
        // An unknown key is not an error: the call succeeds and the result stays null, so a caller
        // must test the pointer and not the code.
        EXPECT_EQ(reg->Get("nothing.here", &got), kSPNoError);
        EXPECT_EQ(got, nullptr);
    }
    {
        // The first session has ended with its block. This one opens the same folder, so whatever
        // it finds must come from the file.
        Session session(inFolder(dir));
        ASSERT_TRUE(session.registeredDescriptor("com.velorix.pinxora"));
        EXPECT_EQ(*session.registeredDescriptor("com.velorix.pinxora"), d);
        EXPECT_FALSE(session.registeredDescriptor("session.only"));
    }
    // A bad line, binary junk, a NUL inside a section or text before the first section: each
    // is damage, kept beside the registry and told, never read past or dropped.
    const std::string good = "[k]\n'Amnt' UntF '#Prc' 50\n";
    const struct {
        std::string text, says;
    } damaged[] = {
        {"[k]\nx\n", "registry.txt"},
        {std::string("\x89PNG\r\n\x1a\n", 8) + good, "registry.txt:2: binary data (byte 26)"},
        {std::string("[k]\n'Amnt' UntF '#Prc' 5\0" "0\n", 25), "registry.txt:2: binary data (byte 0)"},
        {"stray words\n" + good, "registry.txt:1: text outside any [key] section"},
    };
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.says);
        // The copy kept for the previous case is removed, so the file read at the end can only
        // come from this one.
        std::filesystem::remove(dir / "plughost/registry.txt.damaged");
        writeFileBytes(dir / "plughost/registry.txt", std::vector<uint8_t>(c.text.begin(), c.text.end()));
        std::string message;
        SessionOptions o = inFolder(dir);
        // The function refers to message by reference and keeps the latest text. Both are declared
        // before the session, so they are still alive when it reports the damage.
        o.message = [&](const std::string& m) { message = m; };
        Session session(o);
        // Two of the texts also contain a well-formed section [k]. It is not used: damage anywhere
        // sets the whole file aside.
        EXPECT_FALSE(session.registeredDescriptor("k"));
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        EXPECT_NE(message.find("kept as"), std::string::npos) << message;
        // The kept file must equal the damaged one byte for byte, so nothing in it is lost to
        // parsing.
        EXPECT_EQ(readFileBytes(dir / "plughost/registry.txt.damaged"), std::vector<uint8_t>(c.text.begin(), c.text.end()));
    }
}

TEST(ActionControl, PlayByIdentifierHistoryAndStableIds) {
    TempDir dir;
    Session session(inFolder(dir));
    Document doc = gradient(8);
    session.activeDocument = &doc;
    sSPBasic = session.basicSuite();
    AutoSuite<PSActionControlProcs> control(kPSActionControlSuite, kPSActionControlSuiteVersion);
    AutoSuite<PSActionDescriptorProcs> desc(kPSActionDescriptorSuite, kPSActionDescriptorSuiteVersion);
    AutoSuite<PSActionReferenceProcs> refs(kPSActionReferenceSuite, kPSActionReferenceSuiteVersion);
    AutoSuite<ASZStringSuite1> zs(kASZStringSuite, kASZStringSuiteVersion1);

    DescriptorTypeID id1 = 0, id2 = 0, copy = 0;
    control->StringIDToTypeID("com.velorix.hidden.iterana", &id1);
    control->StringIDToTypeID("com.velorix.hidden.iterana", &id2);
    // The four-letter name "copy" must map to the character code made of the same letters, so
    // event codes and string names meet in one identifier.
    control->StringIDToTypeID("copy", &copy);
    EXPECT_EQ(id1, id2);
    EXPECT_EQ(copy, PIFourCC('c', 'o', 'p', 'y'));
    {
        Session other(inFolder(dir));  // a later session gives the same id
        DescriptorTypeID again = other.typeID("com.velorix.hidden.iterana");
        EXPECT_EQ(again, id1);
    }
    char back[64];
    ASSERT_EQ(control->TypeIDToStringID(id1, back, sizeof back), kSPNoError);
    EXPECT_STREQ(back, "com.velorix.hidden.iterana");

    // The handler answers with the number of items it was given, or -1 without a descriptor, so
    // the test can see what reached it. Through documentChanged it also makes a history state.
    session.registerEvent("copy", [](Session& s, const Descriptor* in, Descriptor& reply, PIDialogPlayOptions) -> SPErr {
        Value v;
        v.type = typeInteger;
        v.i = in ? static_cast<int32_t>(in->items.size()) : -1;
        reply.put(PIFourCC('K', 'e', 'y', 's'), v);
        s.documentChanged("Copy");
        return kSPNoError;
    });
    PIActionDescriptor in = nullptr, result = nullptr;
    desc->Make(&in);
    desc->PutInteger(in, PIFourCC('D', 'l', 'I', 'd'), 1000);
    ASSERT_EQ(control->Play(&result, copy, in, plugInDialogSilent), kSPNoError);
    int32_t keys = 0;
    EXPECT_EQ(desc->GetInteger(result, PIFourCC('K', 'e', 'y', 's'), &keys), kSPNoError);
    // One integer was put into the descriptor, so the handler counts one item.
    EXPECT_EQ(keys, 1);
    desc->Free(result);
    EXPECT_EQ(doc.history.size(), 1u);
    DescriptorTypeID unknown = 0;
    control->StringIDToTypeID("no.such.event", &unknown);
    // An event nobody registered and an event that fails have different codes. The first is tested
    // with an unknown name, the second by making the registered one fail.
    EXPECT_EQ(control->Play(&result, unknown, in, plugInDialogSilent), errAEEventNotHandled);
    session.faults.failingEvents.insert("copy");
    EXPECT_EQ(control->Play(&result, copy, in, plugInDialogSilent), errAEEventFailed);
    // The fault has to go before the history part, where the same event is played again and must
    // succeed.
    session.faults.failingEvents.clear();

    // Everything played inside SuspendHistory becomes one state under its name; a callback
    // that answers an error (here a cancel after three copies that changed the document)
    // leaves the document as it was, with no state.
    PIActionReference ref = nullptr;
    refs->Make(&ref);
    refs->PutEnumerated(ref, classDocument, typeOrdinal, enumTarget);
    ASZString name = nullptr;
    // A Pascal string starts with its length: 7 for the letters of "Iterana".
    const unsigned char pascal[] = "\x07Iterana";
    zs->MakeFromPascalString(pascal, pascal[0], &name);
    // SuspendHistory takes a plain function and one pointer, so the function cannot capture
    // anything. What it needs travels in this structure, and answer lets the test choose how it
    // ends.
    struct Ctx {
        PSActionControlProcs const* c;
        DescriptorTypeID copy;
        SPErr answer;
    } ctx{control.get(), copy, 0};
    auto body = [](void* p) -> SPErr {
        auto* c = static_cast<Ctx*>(p);
        for (int i = 0; i < 3; ++i) {
            PIActionDescriptor r = nullptr;
            c->c->Play(&r, c->copy, nullptr, plugInDialogSilent);
            if (r) Session::current()->freeDescriptor(r);
            // The added "+" is a change to the document that can be read off its name, which is
            // how the rollback is checked later.
            Session::current()->activeDocument->name += "+";
        }
        return c->answer;
    };
    const std::string name0 = doc.name;
    EXPECT_EQ(control->SuspendHistory(ref, body, &ctx, name), kSPNoError);
    // The document had one state before. Three plays inside the callback add a single state, so
    // there are 2 and not 4.
    ASSERT_EQ(doc.history.size(), 2u);
    EXPECT_EQ(doc.history.back().name, "Iterana");
    EXPECT_EQ(doc.name, name0 + "+++");
    // The second call appends three more signs before it answers -128. The name must still end in
    // three, so the changes were undone and not merely left out of the history.
    ctx.answer = -128;
    EXPECT_EQ(control->SuspendHistory(ref, body, &ctx, name), -128);
    EXPECT_EQ(doc.history.size(), 2u);
    EXPECT_EQ(doc.name, name0 + "+++");
    zs->Release(name);
    refs->Free(ref);
    desc->Free(in);
    EXPECT_EQ(desc->Free(in), kSPBadParameterError);  // freed twice: refused, not a crash
}

namespace {
// An in-test filter that logs its selectors and counts runs in its data slot.
std::vector<int> gSelectors;
void loggingFilter(int16_t selector, void* block, intptr_t* data, int16_t* result) {
    gSelectors.push_back(selector);
    // The about call returns before the block is treated as a FilterRecord, since it is not given
    // one to work with.
    if (selector == filterSelectorAbout) return;
    auto* r = static_cast<FilterRecord*>(block);
    // The handle is made once. The host keeps it between runs, so a repeat without the parameters
    // call finds it already set.
    if (selector == filterSelectorParameters && !r->parameters) r->parameters = r->handleProcs->newProc(4);
    if (selector == filterSelectorStart) {
        // Counting at start makes the data slot hold the number of runs begun, which shows whether
        // the host keeps the slot between runs.
        ++*data;
        if (!r->parameters) *result = filterBadParameters;
        // The area is only named here. The host provides its buffer before the continue call,
        // without advanceState being called by the filter.
        r->outRect = r->filterRect;
        r->outLoPlane = 0;
        r->outHiPlane = 0;
    }
    if (selector == filterSelectorContinue) {
        std::memset(r->outData, 0, static_cast<size_t>(r->outRowBytes) * (r->outRect.bottom - r->outRect.top));
        // An empty rectangle tells the host that no more work is wanted, so one continue call is
        // followed by finish.
        r->outRect = Rect{0, 0, 0, 0};
    }
}
}  // namespace

namespace {
// Writes zeros over the filter rectangle in two bands. Its data slot says what else it does:
// 1 selects a rectangle by the host's event first (which changes the document too), 2 plays
// that event between the bands, 3 writes the top band only.
void bandsFilter(int16_t selector, void* block, intptr_t* data, int16_t* result) {
    auto* r = static_cast<FilterRecord*>(block);
    if (selector == filterSelectorParameters && !r->parameters) r->parameters = r->handleProcs->newProc(4);
    if (selector != filterSelectorStart) return;
    Session& s = *Session::current();
    const auto select = [&] {
        Descriptor in = parseDescriptor("'null' obj  { prop 'Chnl' 'fsel' }\n'T   ' Objc 'Rctn' {\n'Top ' UntF '#Rlt' 1\n"
                                        "'Left' UntF '#Rlt' 1\n'Btom' UntF '#Rlt' 3\n'Rght' UntF '#Rlt' 3\n}\n"),
                   reply;
        // The event goes through the session like one played by a plug-in. It selects rows 1..2
        // and columns 1..2, and its code becomes the filter's result when it fails.
        return static_cast<int16_t>(s.play(s.typeID("setd"), &in, reply, plugInDialogSilent));
    };
    if (*data == 1 && (*result = select()) != 0) return;
    const Rect f = r->filterRect;
    // For the 10 rows of the gradient the middle is 5, which gives bands of rows 0..4 and 5..9.
    const int16_t mid = static_cast<int16_t>((f.top + f.bottom) / 2);
    int n = 0;
    for (const Rect band : {Rect{f.top, f.left, mid, f.right}, Rect{mid, f.left, f.bottom, f.right}}) {
        // The test is true only on the second round, so the event or the early end falls exactly
        // between the bands.
        if (n++ == 1) {
            if (*data == 3) break;
            if (*data == 2 && (*result = select()) != 0) return;
        }
        r->outRect = band;
        r->outLoPlane = r->outHiPlane = 0;
        if ((*result = r->advanceState()) != noErr) return;
        // The buffer is filled after its advanceState, so the last band is still waiting when the
        // filter returns. The host has to write it then; with mode 3 the whole change depends on
        // that.
        std::memset(r->outData, 0, static_cast<size_t>(r->outRowBytes) * (band.bottom - band.top));
    }
    r->outRect = Rect{0, 0, 0, 0};
}

// The gradient's layer cut to rows 2..6 and columns 3..14: the bands reach past it, so the
// layer grows as they are written.
Document smallLayer() {
    Document d = gradient(8);
    Layer& l = d.layers[0];
    const VRect b{2, 3, 7, 15};
    for (Channel& c : l.color) {
        Channel cut(b.right - b.left, b.bottom - b.top, 8);
        for (int32_t y = 0; y < cut.height; ++y)
            for (int32_t x = 0; x < cut.width; ++x) cut.set(x, y, c.get(x + b.left, y + b.top));
        // The full channel is replaced only after its samples have been copied, because the loop
        // above reads from it.
        c = cut;
    }
    l.transparency = Channel(b.right - b.left, b.bottom - b.top, 8, 1.0);
    l.bounds = b;
    // The check comes last, when colours, transparency and bounds agree in size again.
    d.validate();
    return d;
}
}  // namespace

// The run's history state holds the document as it was before the run: before its first band
// was written, before an event it played changed the document, for the rows it never wrote and
// for a layer its bands made larger. (The target layer's rows are copied band by band.)
TEST(FilterDriver, UndoOfARunGivesTheDocumentAsItWasBeforeItsBandsAndEvents) {
    const struct {
        const char* what;
        intptr_t mode;
        bool small;
    } cases[] = {{"bands only", 0, false}, {"an event first", 1, false}, {"an event between the bands", 2, false},
                 {"the top band only", 3, false}, {"a layer the bands make larger", 0, true},
                 {"a larger layer and an event between", 2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Session session(inFolder(dir));
        Document doc = c.small ? smallLayer() : gradient(8);
        const Document original = doc;
        // The mode is placed in the plug-in's data slot before the run, because bandsFilter reads
        // it from there.
        session.plugins["bands"].data = c.mode;
        const FilterOutcome out = runFilter(session, doc, "bands", bandsFilter, FilterRunOptions{});
        ASSERT_EQ(out.result, 0);
        ASSERT_TRUE(out.changed);
        // The filter must have changed something, or the comparisons after the undo would prove
        // nothing.
        EXPECT_FALSE(doc.layers[0].color[0].data == original.layers[0].color[0].data);
        // In modes 1 and 2 the event makes a state of its own beside the run's, which gives two.
        // The other modes leave one.
        ASSERT_EQ(doc.history.size(), c.mode == 1 || c.mode == 2 ? 2u : 1u);
        // A single undo has to go back to before the run even where the history holds two states.
        // The check for no selection at the end shows that the event's rectangle is gone too.
        ASSERT_TRUE(Session::undo(doc));
        const Layer &now = doc.layers[0], &was = original.layers[0];
        EXPECT_EQ(now.bounds.top, was.bounds.top);
        EXPECT_EQ(now.bounds.left, was.bounds.left);
        EXPECT_EQ(now.bounds.bottom, was.bounds.bottom);
        EXPECT_EQ(now.bounds.right, was.bounds.right);
        for (size_t k = 0; k < was.color.size(); ++k) EXPECT_TRUE(now.color[k].data == was.color[k].data) << "channel " << k;
        ASSERT_TRUE(now.transparency.has_value());
        EXPECT_TRUE(now.transparency->data == was.transparency->data);
        EXPECT_FALSE(doc.selection.has_value());
    }
}

// In the selector lists 1 is parameters, 2 prepare, 3 start, 4 continue and 5 finish. A run
// without the dialog leaves out 1.
TEST(FilterDriver, SelectorOrderDataSlotAndRepeatWithoutDialog) {
    TempDir dir;
    Session session(inFolder(dir));
    Document doc = gradient(8);
    gSelectors.clear();
    FilterOutcome out = runFilter(session, doc, "log", loggingFilter, FilterRunOptions{});
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(gSelectors, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(doc.layers[0].color[0].get(3, 3), 0.0);
    // The filter wrote plane 0 alone, so channel 1 keeps the gradient's value: 30 + 3 + 3 = 36.
    EXPECT_EQ(doc.layers[0].color[1].get(3, 3), (30 + 3 + 3) / 255.0);
    gSelectors.clear();
    FilterRunOptions again;
    again.showDialog = false;
    out = runFilter(session, doc, "log", loggingFilter, again);
    EXPECT_EQ(gSelectors, (std::vector<int>{2, 3, 4, 5}));
    EXPECT_EQ(session.plugins["log"].data, 2);           // the data slot is kept
    EXPECT_NE(session.plugins["log"].parameters, nullptr);
    EXPECT_EQ(doc.history.size(), 1u);  // the second run hands its area back as it was: no change, no state
    // A fresh plug-in without the parameters call fails at start and gets no finish.
    gSelectors.clear();
    // This name has no record yet, so its parameters are null. loggingFilter then refuses at
    // start, and neither continue nor finish may follow.
    out = runFilter(session, doc, "other", loggingFilter, again);
    EXPECT_EQ(out.result, filterBadParameters);
    EXPECT_EQ(gSelectors, (std::vector<int>{2, 3}));
    EXPECT_EQ(runAbout(session, "log", loggingFilter), 0);
}

namespace {
void testPicker(int16_t selector, void* block, intptr_t* data, int16_t* result) {
    if (selector != pickerSelectorPick) return;
    auto* r = static_cast<PickerRecord*>(block);
    ++*data;
    // Components span 0..65535 and the colour services here work in 0..255. Dividing by 257
    // converts exactly, as 255 * 257 = 65535; 25700 becomes 100.
    int16_t c[4] = {static_cast<int16_t>(r->pickParms.colorComponents[0] / 257), 0, 0, 0};
    // Through the host's colour services, as the picker does for a space that is not RGB.
    if (HostCSConvertColor(r->colorServices, plugIncolorServicesGraySpace, plugIncolorServicesRGBSpace, c) != noErr) *result = -1;
    r->pickParms.resultSpace = plugIncolorServicesRGBSpace;
    for (int i = 0; i < 3; ++i) r->pickParms.colorComponents[i] = static_cast<uint16_t>(c[i] * 257);
}
SPErr testAutomation(const char* caller, const char* selector, void* message) {
    auto* m = static_cast<PSActionsPlugInMessage*>(message);
    // The suite pointer arrives with each message, so it is set before the first use, which is the
    // comparison on the next line.
    sSPBasic = m->d.basic;
    if (!sSPBasic->IsEqual(caller, kPSPhotoshopCaller) || !sSPBasic->IsEqual(selector, kPSDoIt)) return 0;
    // The globals pointer serves as a plain counter and is never followed. The host must hand the
    // stored value back on the next call for it to count on.
    m->d.globals = reinterpret_cast<void*>(static_cast<intptr_t>(reinterpret_cast<intptr_t>(m->d.globals) + 1));
    return userCanceledErr;
}
}  // namespace

TEST(Drivers, PickerAndAutomation) {
    TempDir dir;
    Session session(inFolder(dir));
    const uint16_t grey[4] = {100 * 257, 0, 0, 0};
    PickOutcome p = runPicker(session, "pick", testPicker, plugIncolorServicesGraySpace, grey);
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.space, plugIncolorServicesRGBSpace);
    // A grey of 100 has equal red, green and blue, so the picker's way through the host's
    // conversion returns the value it started with.
    EXPECT_EQ(p.components[0], 100 * 257);
    EXPECT_EQ(p.components[2], 100 * 257);
    runPicker(session, "pick", testPicker, 4, grey);
    EXPECT_EQ(session.plugins["pick"].data, 2);
    // Without colour services the conversion inside testPicker fails, and the picker reports that
    // as -1.
    session.faults.noColorServices = true;
    EXPECT_EQ(runPicker(session, "pick", testPicker, 4, grey).result, -1);

    EXPECT_EQ(runAutomation(session, "auto", testAutomation), userCanceledErr);
    EXPECT_EQ(runAutomation(session, "auto", testAutomation, true), 0);
    // The second call answered 0 and left the counter at 1, so it did not reach the counting part
    // of testAutomation.
    EXPECT_EQ(reinterpret_cast<intptr_t>(session.plugins["auto"].globals), 1);
}

namespace {
template <class T>
const T* hostSuite(Session& s, const char* name, int32_t version) {
    // A refused suite becomes null here instead of an exception. The cast is unchecked, so T has
    // to be the table type that belongs to the given name and version.
    const void* p = nullptr;
    return s.basicSuite()->AcquireSuite(name, version, &p) == kSPNoError ? static_cast<const T*>(p) : nullptr;
}
// The suites a plug-in acquires from the basic suite.
struct HostSuites {
    explicit HostSuites(Session& s)
        : handles(hostSuite<PSHandleSuite2>(s, kPSHandleSuite, kPSHandleSuiteVersion2)),
          buffers(hostSuite<PSBufferSuite1>(s, kPSBufferSuite, kPSBufferSuiteVersion1)),
          ad(hostSuite<PSActionDescriptorProcs>(s, kPSActionDescriptorSuite, kPSActionDescriptorSuiteVersion)),
          ar(hostSuite<PSActionReferenceProcs>(s, kPSActionReferenceSuite, kPSActionReferenceSuiteVersion)),
          ac(hostSuite<PSActionControlProcs>(s, kPSActionControlSuite, kPSActionControlSuiteVersion)),
          reg(hostSuite<PSDescriptorRegistryProcs>(s, kPSDescriptorRegistrySuite, kPSDescriptorRegistrySuiteVersion1)),
          zs(hostSuite<ASZStringSuite1>(s, kASZStringSuite, kASZStringSuiteVersion1)),
          ui(hostSuite<PSUIHooksSuite1>(s, kPSUIHooksSuite, kPSUIHooksSuiteVersion1)),
          files(hostSuite<PSFileListSuite1>(s, kPSFileListSuite, kPSFileListSuiteVersion1)),
          ports(hostSuite<PSChannelPortsSuite1>(s, kPSChannelPortsSuite, kPSChannelPortsSuiteVersion3)) {}
    // Tests must check this before using a member, because a suite that could not be acquired
    // leaves a null pointer.
    bool all() const { return handles && buffers && ad && ar && ac && reg && zs && ui && files && ports; }
    const PSHandleSuite2* handles;
    const PSBufferSuite1* buffers;
    const PSActionDescriptorProcs* ad;
    const PSActionReferenceProcs* ar;
    const PSActionControlProcs* ac;
    const PSDescriptorRegistryProcs* reg;
    const ASZStringSuite1* zs;
    const PSUIHooksSuite1* ui;
    const PSFileListSuite1* files;
    const PSChannelPortsSuite1* ports;
};
}  // namespace

// Nothing thrown inside the host crosses a procedure a plug-in calls: an allocation that fails
// inside one (injected at its edge, or thrown by the host's own hooks) answers the host's memory
// code (null, or no progress, where the procedure answers none), and the next call works.
TEST(Boundary, AnAllocationThatFailsInsideAProcedureAnswersTheMemoryCodeAndTheNextCallWorks) {
    TempDir dir;
    SessionOptions o = inFolder(dir);
    int progressSeen = 0, messagesSeen = 0;
    bool hooksThrow = false;
    // While hooksThrow is set the function throws before it counts, so progressSeen shows only the
    // lines that went through. The flag is captured by reference and can be switched while the
    // session runs.
    o.progress = [&](const std::string&, int64_t, int64_t) {
        if (hooksThrow) throw std::bad_alloc();
        ++progressSeen;
    };
    o.message = [&](const std::string&) {
        if (hooksThrow) throw std::bad_alloc();
        ++messagesSeen;
    };
    Session s(o);
    Document doc = gradient(8);
    s.activeDocument = &doc;
    s.registerEvent("hostTestNothing", [](Session&, const Descriptor*, Descriptor&, PIDialogPlayOptions) -> SPErr { return 0; });
    FilterRun run(s, doc, "t");
    FilterRecord* rec = run.record();
    const HostSuites suites(s);
    ASSERT_TRUE(suites.all());
    const auto* handles = suites.handles;
    const auto* buffers = suites.buffers;
    const auto* ad = suites.ad;
    const auto* ar = suites.ar;
    const auto* ac = suites.ac;
    const auto* reg = suites.reg;
    const auto* zs = suites.zs;
    const auto* ui = suites.ui;
    const auto* files = suites.files;
    const auto* ports = suites.ports;
    Handle h = s.newHandle(4);
    PIActionDescriptor d = nullptr;
    ASSERT_EQ(ad->Make(&d), kSPNoError);
    PIChannelPort port = rec->documentInfo->targetCompositeChannels->port;
    // A small valid request is left in the record for the advanceState case, which has to succeed
    // when nothing is injected.
    rec->inRect = Rect{0, 0, 2, 2};
    rec->inLoPlane = 0, rec->inHiPlane = 2;
    const DescriptorEventID nothing = s.typeID("hostTestNothing");
    auto countOf = [](bool made) -> int64_t { return made ? 1 : 0; };

    const struct {
        const char* proc;
        // Each call does its preparation first, then runs arm, then the procedure under test.
        // Arming any earlier would let the preparation take the failure instead.
        std::function<int64_t(const Arm&)> call;
        // This must differ from the answer of a working call, or a failure could not be told from
        // success. The loop checks that before injecting anything.
        int64_t failed;  // the answer of the failing call
        bool allocates = true;  // its own work allocates (through new), so a failure can be made inside it
    } cases[] = {
        {"hNew", [&](const Arm& arm) { arm(); Handle n = rec->handleProcs->newProc(8); s.disposeHandle(n); return countOf(n); }, 0},
        {"hSetSize", [&](const Arm& arm) { arm(); return int64_t(handles->SetSize(h, 16)); }, memFullErr, false},
        {"hGetSize", [&](const Arm& arm) { arm(); return int64_t(rec->handleProcs->getSizeProc(h) > 0); }, 0, false},
        {"bAllocate", [&](const Arm& arm) {
             BufferID b = nullptr;
             arm();
             const OSErr e = rec->bufferProcs->allocateProc(64, &b);
             if (b) rec->bufferProcs->freeProc(b);
             return int64_t(e);
         }, memFullErr},
        {"sbNew", [&](const Arm& arm) {
             uint32_t n = 64;
             arm();
             Ptr p = buffers->New(&n, 64);
             const bool made = p != nullptr;
             buffers->Dispose(&p);
             return countOf(made);
         }, 0},
        {"getProperty", [&](const Arm& arm) {
             Handle t = nullptr;
             arm();
             const OSErr e = rec->propertyProcs->getPropertyProc(kHostSignature, propTitle, 0, nullptr, &t);
             s.disposeHandle(t);
             return int64_t(e);
         }, memFullErr},
        {"colorServices", [&](const Arm& arm) {
             ColorServicesInfo info{};
             info.infoSize = sizeof info;
             info.selector = plugIncolorServicesConvertColor;
             info.sourceSpace = plugIncolorServicesRGBSpace;
             info.resultSpace = plugIncolorServicesHSBSpace;
             arm();
             return int64_t(rec->colorServices(&info));
         }, memFullErr, false},
        {"wClose", [&](const Arm& arm) {
             // The writer is opened before arming, so the failure falls in closing. A failed close
             // leaves it open, and the second close, with no place for a result, gets rid of it.
             PIWriteDescriptor w = rec->descriptorParameters->writeDescriptorProcs->openWriteDescriptorProc();
             PIDescriptorHandle out = nullptr;
             arm();
             const OSErr e = rec->descriptorParameters->writeDescriptorProcs->closeWriteDescriptorProc(w, &out);
             if (e) rec->descriptorParameters->writeDescriptorProcs->closeWriteDescriptorProc(w, nullptr);  // still open
             s.disposeHandle(out);
             return int64_t(e);
         }, memFullErr},
        {"adPutString", [&](const Arm& arm) { arm(); return int64_t(ad->PutString(d, PIFourCC('N', 'm', ' ', ' '), "a name")); }, kSPOutOfMemoryError},
        {"arMake", [&](const Arm& arm) {
             PIActionReference r = nullptr;
             arm();
             const SPErr e = ar->Make(&r);
             ar->Free(r);
             return int64_t(e);
         }, kSPOutOfMemoryError},
        {"acPlay", [&](const Arm& arm) {
             PIActionDescriptor reply = nullptr;
             arm();
             const SPErr e = ac->Play(&reply, nothing, d, plugInDialogSilent);
             ad->Free(reply);
             return int64_t(e);
         }, kSPOutOfMemoryError},
        {"acSuspendHistory", [&](const Arm& arm) {
             arm();
             return int64_t(ac->SuspendHistory(nullptr, [](void*) -> SPErr { return 0; }, nullptr, nullptr));
         }, kSPOutOfMemoryError},
        {"drRegister", [&](const Arm& arm) { arm(); return int64_t(reg->Register("host test", d, false)); }, kSPOutOfMemoryError},
        {"zMakeC", [&](const Arm& arm) {
             ASZString z = nullptr;
             arm();
             const SPErr e = zs->MakeFromCString("text", 0, &z);
             zs->Release(z);
             return int64_t(e);
         }, kSPOutOfMemoryError},
        {"uiPluginName", [&](const Arm& arm) { arm(); return countOf(ui->GetPluginName() != nullptr); }, 0, false},
        {"flBrowse", [&](const Arm& arm) { arm(); return int64_t(files->BrowseUrl("https://example.org/")); }, kSPOutOfMemoryError},
        {"spAcquire", [&](const Arm& arm) { arm(); return countOf(hostSuite<PSHandleSuite2>(s, kPSHandleSuite, kPSHandleSuiteVersion2) != nullptr); }, 0, false},
        {"cpReadScaled", [&](const Arm& arm) {
             uint8_t px[4] = {};
             PixelMemoryDesc mem{px, 2 * 8, 8, 0, 8};
             VRect w{0, 0, 2, 2};
             arm();
             return int64_t(ports->ReadScaledPixels(port, &w, nullptr, &mem));
         }, memFullErr, false},
        {"advanceStateProc", [&](const Arm& arm) { arm(); return int64_t(rec->advanceState()); }, memFullErr, false},
        {"progressProc", [&](const Arm& arm) { const int seen = progressSeen; arm(); rec->progressProc(1, 2); return int64_t(progressSeen - seen); }, 0, false},
        {"reportProgress", [&](const Arm& arm) { const int seen = progressSeen; arm(); rec->progressProc(1, 2); return int64_t(progressSeen - seen); }, 0, false},
    };
    const Arm none = [] {};
    // The first allocation inside the procedure itself fails: armed just before the call, it is
    // taken by the procedure's own work, past its edge.
    const Arm inside = [] { tFailAllocationIn = 0; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proc);
        // The undisturbed call gives the reference that later calls must return to, for example 1
        // for a handle that was made.
        const int64_t works = c.call(none);
        ASSERT_NE(works, c.failed) << "the call works without the fault";
        // The name picks the procedure and 0 its next call. The fault is used up by that call, so
        // the one after it must work again without any clearing.
        s.faults.failingProcs[c.proc] = 0;
        EXPECT_EQ(c.call(none), c.failed) << "injected at the edge";
        EXPECT_EQ(c.call(none), works) << "the next call works";
        if (!c.allocates) continue;
        const int64_t failed = c.call(inside);
        // A consumed countdown stands at -1, so a negative value proves that the procedure really
        // allocated.
        const bool taken = tFailAllocationIn < 0;
        // An unspent countdown would otherwise strike the next allocation on this thread, perhaps
        // one made by the test framework itself.
        tFailAllocationIn = -1;
        EXPECT_TRUE(taken) << "the procedure allocated";
        EXPECT_EQ(failed, c.failed) << "an allocation inside the procedure failed";
        EXPECT_EQ(c.call(none), works) << "the next call works";
    }
    // The host's own hooks throwing (plughost's progress line or message printer out of memory).
    hooksThrow = true;
    EXPECT_EQ(files->BrowseUrl("https://example.org/"), kSPOutOfMemoryError);
    // There is no result to compare: the test is that the exception does not leave the procedure
    // and end the program.
    rec->progressProc(1, 2);
    EXPECT_EQ(rec->advanceState(), noErr) << "a progress line that cannot be made does not stop the pixels";
    PIActionDescriptor reply = nullptr;
    // The event does not depend on the hooks, so playing it still succeeds while they throw.
    EXPECT_EQ(ac->Play(&reply, nothing, d, plugInDialogSilent), kSPNoError);
    ad->Free(reply);
    // The hooks are calmed before the clean-up, so nothing released from here on can run into
    // them.
    hooksThrow = false;
    ad->Free(d);
    s.disposeHandle(h);
}

// A plug-in's workers call the handle, buffer, string and reference procedures while its
// host thread does the same (ThreadSanitizer sees every set they share); a procedure bound to
// the host's thread, called from a worker, is refused with its bad-parameter code and works
// on the host's thread.
TEST(Threads, WorkersMayCallTheLockedSuitesAndAreRefusedTheRest) {
    TempDir dir;
    Session s(inFolder(dir));
    Document doc = gradient(8);
    s.activeDocument = &doc;
    FilterRun run(s, doc, "t");
    FilterRecord* rec = run.record();
    const HostSuites suites(s);
    ASSERT_TRUE(suites.all());
    // The run itself may hold handles, so the count is taken now and compared after the threads
    // end, instead of expecting zero.
    const size_t handlesBefore = s.liveHandles();
    // Threads add their faults to this counter, and the test judges it once, after they have been
    // joined.
    std::atomic<int> wrong{0};
    auto work = [&](int who) {
        for (int k = 0; k < 200; ++k) {
            Handle h = rec->handleProcs->newProc(16);
            // The sizes 64 to 68 differ by thread, so a handle mixed up with another thread's
            // would usually show the wrong size.
            if (!h || suites.handles->SetSize(h, 64 + who) != noErr || rec->handleProcs->getSizeProc(h) != 64 + who) ++wrong;
            Ptr p = rec->handleProcs->lockProc(h, false);
            if (p) std::memset(p, who, 64);
            rec->handleProcs->unlockProc(h);
            rec->handleProcs->disposeProc(h);
            uint32_t n = 32;
            Ptr b = suites.buffers->New(&n, 32);
            if (!b || suites.buffers->GetSize(b) != 32) ++wrong;
            suites.buffers->Dispose(&b);
            ASZString z = nullptr;
            const std::string text = "worker " + std::to_string(who);
            char back[32] = {};
            // The added reference is given back at once, so one remains and the string can still
            // be read. The Release after the check drops that last one.
            if (suites.zs->MakeFromCString(text.c_str(), 0, &z) != kSPNoError || suites.zs->AddRef(z) != kSPNoError || suites.zs->Release(z) != kSPNoError ||
                suites.zs->AsCString(z, back, sizeof back) != kSPNoError || text != back)
                ++wrong;
            suites.zs->Release(z);
            PIActionReference r = nullptr;
            if (suites.ar->Make(&r) != kSPNoError || suites.ar->PutProperty(r, PIFourCC('C', 'h', 'n', 'l'), PIFourCC('f', 's', 'e', 'l')) != kSPNoError)
                ++wrong;
            suites.ar->Free(r);
        }
    };
    std::vector<std::thread> workers;
    for (int w = 1; w <= 4; ++w) workers.emplace_back(work, w);
    // The host's thread does the same work as number 0 while the four workers run, so the locks
    // are tested between it and them as well.
    work(0);
    PIActionDescriptor fromWorker = nullptr;
    SPErr refused = 0;
    // The thread is joined on the spot, so refused and fromWorker can be read afterwards without a
    // race.
    std::thread([&] { refused = suites.ad->Make(&fromWorker); }).join();
    // Joining comes before any check: the counters are final only then, and a std::thread
    // destroyed while still joinable ends the program.
    for (auto& t : workers) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(s.liveHandles(), handlesBefore);
    EXPECT_EQ(refused, kSPBadParameterError);
    EXPECT_EQ(fromWorker, nullptr);
    // The same call on the host's thread must succeed, which shows that the refusal was due to the
    // thread and not to the arguments.
    PIActionDescriptor here = nullptr;
    EXPECT_EQ(suites.ad->Make(&here), kSPNoError);
    suites.ad->Free(here);
}
