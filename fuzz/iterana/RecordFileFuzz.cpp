// The repeat's settings or repeat file from outside bytes, read as the window reads it
// (the file's first 10,160 bytes over a record with the defaults, then bounded), and the
// tiled preview drawn from it with its hit tests and handles: every value that reaches an
// index, a division or an integer stays inside the grid and the bitmap. The input is tried
// as the file, and again placed over the cells of a whole file, so that short inputs reach
// the turns and scales the preview draws (scales up to 10,000 included).
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <foundation/Files.h>
#include <pisupport/Globals.h>
#include <testsupport/StandInBuffers.h>
#include <toolkit/Application.h>
#include <toolkit/Graphics.h>

#include "Iterana.h"
#include "IteranaProxy.h"
#include "IteranaProxyGeometry.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using iterana::RapportRecord;

void check(const RapportRecord& r) {
    auto bad = [] { __builtin_trap(); };
    if (r.repeatCountH < 1 || r.repeatCountH > 20 || r.repeatCountV < 1 || r.repeatCountV > 20 || r.gap < 1) bad();
    if (r.selectedH < 0 || r.selectedH >= r.repeatCountH || r.selectedV < 0 || r.selectedV >= r.repeatCountV) bad();
    for (double size : {double(r.patternWidth), double(r.patternHeight)})
        if (!std::isfinite(size) || (size > 0 && size < 1)) bad();
    if (!(r.motifWidth >= 1) || !(r.motifHeight >= 1) || !(r.resolution > 0)) bad();
}

const std::string& scratch() {
    static const std::string path = [] {
        char name[] = "/tmp/fuzz_iterana_record.XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd >= 0) ::close(fd);
        return std::string(name);
    }();
    return path;
}

void readAndDraw(const uint8_t* data, size_t size) {
    fdn::replaceFile(scratch(), data, size, nullptr, {false, false, nullptr});
    static RapportRecord r;
    std::memset(&r, 0, sizeof r);
    r.motifWidth = 40;
    r.motifHeight = 30;
    r.resolution = 72;
    iterana::writeDefaults(r);
    if (!iterana::readImage(r, scratch())) return;
    check(r);
    // The document's values, as the second hidden call gives them back.
    r.motifWidth = 40;
    r.motifHeight = 30;
    r.resolution = 72;

    // Opaque above, partly transparent below: a cell scaled far beyond the view hides the
    // cells before it only where its visible part is opaque.
    static std::vector<uint8_t> pixels = [] {
        std::vector<uint8_t> p(40 * 30 * 4, 200);
        for (size_t i = 3; i < p.size() / 2; i += 4) p[i] = 255;
        return p;
    }();
    static tk::Image motif = tk::Image::fromRGBA(pixels.data(), 40, 30, 40 * 4, tk::AlphaInfo::Last);
    r.proxyImage = &motif;
    iterana::gData = &r;
    {
        iterana::IteranaProxy view({0, 0, 160, 120});
        tk::BitmapContext ctx(160, 120, tk::ColorSpace::deviceRGB());
        view.draw(ctx, view.bounds());
        view.GetSelectedCell({80, 60});
        view.SetCommandFields();
        (void)view.isInScaleRot({80, 60});
        check(r);
    }
    r.proxyImage = nullptr;
    iterana::gData = nullptr;
    if (testsupport::gLiveBuffers != 0) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        tk::loadApplication();
        sSPBasic = &testsupport::gBasic;
        return true;
    }();
    (void)ready;
    readAndDraw(data, size);

    // Over the cells of a whole file (file byte 24 is cell 0, 0), counts 20 × 20.
    static std::vector<uint8_t> whole(iterana::kImageBytes);
    std::memset(whole.data(), 0, whole.size());
    const int16_t twenty = 20;
    std::memcpy(whole.data() + 16, &twenty, 2);
    std::memcpy(whole.data() + 18, &twenty, 2);
    if (size) std::memcpy(whole.data() + 24, data, std::min(size, whole.size() - 24));
    readAndDraw(whole.data(), whole.size());
    return 0;
}
