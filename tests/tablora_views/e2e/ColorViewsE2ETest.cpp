// The picker's colour views as a designer uses them: plughost runs the real module, the
// scripted user drags on the wheel, clicks the brightness bar and the harmony buttons,
// switches to the tone wheel, moves its slider, drops colours on the gradient, drags
// colours out of both onto the second colour and into list 2, and prints both charts.
// What is checked is what the designer sees and gets: the fields and wells, snapshots of
// the views against the formulas, the colour OK hands the host, the saved list, the PDFs.
#include "ColorMath.h"
#include "PdfCheck.h"
#include "Reference.h"
#include "TestUtil.h"

#include <toolkit/Graphics.h>
#include <toolkit/Printing.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

using namespace tablora;
using testutil::quote;
namespace fs = std::filesystem;

namespace {

// The window's layout: the wheel, the bar and the tone wheel or gradient are 280 high.
constexpr int kSide = 280;
constexpr double kBarHeight = 280;
// The host hands in RGB 16-bit (65535, 32768, 0): the second colour (255, 128, 0) / 255.
const char* kHostColour = "rgb:65535,32768,0";
const tk::Color kSecond = tk::Color::rgb(1, 128 / 255.0, 0);

bool built() {
    return fs::exists(testutil::plughost()) && fs::exists(testutil::pluginDir() + "/Tablora64.so");
}

std::string num(double v) {
    char s[32];
    std::snprintf(s, sizeof s, "%.3f", v);
    return s;
}
std::string rgbText(const ref::Px& p) {
    return std::to_string(p.r) + " " + std::to_string(p.g) + " " + std::to_string(p.b);
}

// One pick: the script, then what the run left behind.
struct PickRun {
    fs::path dir;
    int exitCode = -1;
    std::string output;

    explicit PickRun(const std::string& script) {
        static int runs = 0;
        dir = fs::temp_directory_path() / ("tablora-views-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(++runs));
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::ofstream(dir / "pick.play") << script;
        std::ofstream(dir / "lsan.supp") << "leak:libfontconfig.so\n";
        const auto r = testutil::run("LSAN_OPTIONS=suppressions=" + quote((dir / "lsan.supp").string()) + " " +
                                     quote(testutil::plughost()) + " --home " + quote((dir / "home").string()) +
                                     " --offscreen --plugins " + quote(testutil::pluginDir()) + " pick Tablora64 --color " +
                                     kHostColour + " --play " + quote((dir / "pick.play").string()));
        exitCode = r.exitCode;
        output = r.output;
    }
    ~PickRun() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    PickRun(const PickRun&) = delete;
    PickRun& operator=(const PickRun&) = delete;

    std::string file(const std::string& name) const { return (dir / name).string(); }
    tk::Image shot(const std::string& name) const { return tk::Image::fromFile(file(name + ".png")); }
    // The 16-bit components OK handed to the host.
    std::vector<int> returned() const {
        std::smatch m;
        if (!std::regex_search(output, m, std::regex("color: rgb:(\\d+),(\\d+),(\\d+)"))) return {};
        return {std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3])};
    }
    std::vector<uint8_t> prefs() const {
        std::ifstream in(dir / "home/.config/Velorix/com_Velorix_Tablora_64_3-50.prf", std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

#define EXPECT_RAN(run) ASSERT_EQ((run).exitCode, 0) << (run).output

// Option-click OK makes OK return the second colour; then OK.
const std::string kReturnSecond =
    "hold option\nclick tabloraWindow/okButton\nhold none\nclick tabloraWindow/okButton\n";
const std::string kCancel = "click tabloraWindow/cancelButton\n";

std::string mouse(const std::string& outlet, const char* phase, double x, double y) {
    return "mouse tabloraWindow/" + outlet + " " + phase + " " + num(x) + " " + num(y) + "\n";
}

// ---- colour wheel

TEST(TabloraViewsE2E, AWheelDragSetsTheSecondColourAndEveryWell) {
    if (!built()) GTEST_SKIP() << "plughost or Tablora64 not built";
    const ref::Pt S{190, 150};
    const ref::Px picked = ref::wheelAt(kSide, kSide, S.x, S.y, 1);  // brightness 1 from the host's colour
    std::string script = mouse("chromaView", "down", 200, 180) + mouse("chromaView", "drag", 195, 160) +
                         mouse("chromaView", "drag", S.x, S.y) + mouse("chromaView", "up", S.x, S.y);
    script += "expect tabloraWindow/secondR " + std::to_string(picked.r) + "\n";
    script += "expect tabloraWindow/secondG " + std::to_string(picked.g) + "\n";
    script += "expect tabloraWindow/secondB " + std::to_string(picked.b) + "\n";
    script += "expect tabloraWindow/origSecondColor \"" + rgbText(picked) + "\"\n";
    const auto points = ref::harmony(S, kSide, kSide, 55);
    const std::vector<std::pair<const char*, int>> wells = {
        {"complementColor", 0}, {"quadri2Color", 0}, {"triHarmoni1Color", 1}, {"triHarmoni2Color", 2},
        {"equi1Color", 3},      {"equi2Color", 4},   {"quadri1Color", 5},     {"quadri3Color", 6}};
    for (auto [outlet, i] : wells) {
        const ref::Px p = ref::wheelAt(kSide, kSide, points[size_t(i)].x, points[size_t(i)].y, 1);
        script += "expect tabloraWindow/" + std::string(outlet) + " \"" + rgbText(p) + "\"\n";
    }
    PickRun run(script + kReturnSecond);
    EXPECT_RAN(run);
    const std::vector<int> c = run.returned();
    ASSERT_EQ(c.size(), 3u) << run.output;
    EXPECT_NEAR(c[0], picked.r * 257, 1);
    EXPECT_NEAR(c[1], picked.g * 257, 1);
    EXPECT_NEAR(c[2], picked.b * 257, 1);
}

// The harmony wells of a fully saturated second colour, whose harmony points all lie on the
// wheel's rim: each well shows the hue under its point at the rim's saturation, not the
// background's grey. `script` makes the second colour `hue`, at brightness 1.
void saturatedWells(const std::string& script, double hue) {
    const std::vector<std::pair<const char*, int>> wells = {
        {"complementColor", 0}, {"quadri2Color", 0}, {"triHarmoni1Color", 1}, {"triHarmoni2Color", 2},
        {"equi1Color", 3},      {"equi2Color", 4},   {"quadri1Color", 5},     {"quadri3Color", 6}};
    std::string shots;
    for (auto [outlet, i] : wells) shots += "snapshot tabloraWindow/" + std::string(outlet) + " " + outlet + ".png\n";
    PickRun run(script + shots + kCancel);
    EXPECT_RAN(run);
    const double R = kSide / 2.0, a = 2 * std::numbers::pi * hue;
    const auto points = ref::harmony({R + R * std::cos(a), R - R * std::sin(a)}, kSide, kSide, 55);
    for (auto [outlet, i] : wells) {
        const tk::Image im = run.shot(outlet);
        ASSERT_FALSE(im.isNull()) << outlet;
        const tk::Color c = im.pixel(im.width() / 2, im.height() / 2);
        // The hue of the wheel's pixels around the point (image rows grow downward).
        const ref::Pt p = points[size_t(i)];
        const double dx = p.x - R, dy = (kSide - p.y) - R;
        double want = std::acos(dx / std::hypot(dx, dy)) / (2 * std::numbers::pi);
        if (dy < 0) want = 1 - want;
        double off = std::fabs(c.hue() - want);
        off = std::min(off, 1 - off);
        EXPECT_LT(off, 0.006) << outlet << ": hue " << c.hue() << ", the point's " << want;
        EXPECT_GT(c.saturation(), 0.97) << outlet << " " << c255(c.red) << "," << c255(c.green) << "," << c255(c.blue);
        EXPECT_EQ(c255(c.brightness()), 255) << outlet;
    }
}

TEST(TabloraViewsE2E, TheHarmonyWellsOfATypedSaturatedColourAreSaturated) {
    if (!built()) GTEST_SKIP() << "plughost or Tablora64 not built";
    saturatedWells("type tabloraWindow/secondR 255\ntype tabloraWindow/secondG 128\ntype tabloraWindow/secondB 0\n",
                   kSecond.hue());
}

TEST(TabloraViewsE2E, TheHarmonyWellsOfAListsColourAreSaturated) {
    if (!built()) GTEST_SKIP() << "plughost or Tablora64 not built";
    // One swatch, RGB 16-bit (65535, 0, 32896): a crimson on the rim.
    const fs::path dir = fs::temp_directory_path() / ("tablora-views-aco-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string aco("\x00\x01\x00\x01\x00\x00\xFF\xFF\x00\x00\x80\x80\x00\x00", 14);
    std::ofstream((dir / "crimson.aco").string(), std::ios::binary) << aco;
    saturatedWells("click tabloraWindow/loadSwatch1\nopen " + (dir / "crimson.aco").string() + "\n" +
                       mouse("swatch1", "down", 40, 10) + mouse("swatch1", "drag", 44, 14) + mouse("swatch1", "up", 44, 14) +
                       "drop tabloraWindow/origSecondColor 30 30 dragged\n",
                   tk::Color::rgb(1, 0, 32896 / 65535.0).hue());
    fs::remove_all(dir);
}

TEST(TabloraViewsE2E, ABarClickSetsTheBrightnessAndRendersTheWheelAtIt) {
    if (!built()) GTEST_SKIP() << "plughost or Tablora64 not built";
    const double py = 70;  // a quarter of the bar
    const float L = float(py / kBarHeight);
    double want[3];
    ref::hsb(kSecond.hue(), kSecond.saturation(), L, want);
    std::string script = mouse("lumiView", "down", 13, py) + mouse("lumiView", "up", 13, py);
    // The fields show the nearest 8-bit value of the 16-bit value the picker would return.
    const auto shown = [](double v) {
        const long v16 = long(std::clamp(v, 0.0, 1.0) * 65535.0 + 1e-7);
        return (v16 * 255 + 32767) / 65535;
    };
    script += "expect tabloraWindow/secondR " + std::to_string(shown(want[0])) + "\n";
    script += "expect tabloraWindow/secondG " + std::to_string(shown(want[1])) + "\n";
    script += "expect tabloraWindow/secondB " + std::to_string(shown(want[2])) + "\n";
    script += "snapshot tabloraWindow/chromaView " + std::string("wheel.png") + "\n";
    script += "snapshot tabloraWindow/lumiView " + std::string("bar.png") + "\n";
    PickRun run(script + kCancel);
    EXPECT_RAN(run);
    const tk::Image wheel = run.shot("wheel"), bar = run.shot("bar");
    ASSERT_EQ(wheel.width(), kSide);
    // Away from the selected point's marker (the host's colour lies on the rim at about -30 degrees).
    const double h = kSecond.hue() * 2 * std::numbers::pi;
    const double sx = kSide / 2.0 + kSide / 2.0 * std::cos(h), sy = kSide / 2.0 + kSide / 2.0 * std::sin(h);
    int compared = 0;
    for (int y = 5; y < kSide; y += 15)
        for (int x = 5; x < kSide; x += 15) {
            if (std::hypot(x - sx, y - sy) < 10) continue;
            const ref::Px p = ref::wheel(kSide, x, y, L);
            if (p.a != 255) continue;
            const tk::Color got = wheel.pixel(x, y);
            ASSERT_NEAR(c255(got.red), p.r, 1) << x << "," << y;
            ASSERT_NEAR(c255(got.green), p.g, 1) << x << "," << y;
            ASSERT_NEAR(c255(got.blue), p.b, 1) << x << "," << y;
            ++compared;
        }
    EXPECT_GT(compared, 250);
    // The bar's marker is the band just below L.
    int marked = -1;
    for (int k = 0; k < 100; ++k) {
        const tk::Color c = bar.pixel(13, int(kBarHeight - (k + 0.5) * kBarHeight / 100));
        if (c255(c.blue) > 150) marked = k;  // white among the bands of an orange
    }
    EXPECT_EQ(marked, 24);
}

TEST(TabloraViewsE2E, EachHarmonyModeShowsItsMarkers) {
    if (!built()) GTEST_SKIP() << "plughost or Tablora64 not built";
    const ref::Pt S{200, 170};
    // A dark wheel, so the white markers stand out.
    std::string script = mouse("lumiView", "down", 13, 56) + mouse("lumiView", "up", 13, 56) +
                         mouse("chromaView", "down", S.x, S.y) + mouse("chromaView", "up", S.x, S.y) +
                         "snapshot tabloraWindow/chromaView mode0.png\n";
    const char* buttons[] = {"complementOn", "harmoniquesOn", "triComplementOn", "quadriOn"};
    for (int m = 1; m <= 4; ++m)
        script += "click tabloraWindow/" + std::string(buttons[m - 1]) + "\nsnapshot tabloraWindow/chromaView mode" +
                  std::to_string(m) + ".png\n";
    // Complement switches off again; the three- and four-colour sets stay on.
    script += "click tabloraWindow/complementOn\nclick tabloraWindow/complementOn\nsnapshot tabloraWindow/chromaView off.png\n";
    PickRun run(script + kCancel);
    EXPECT_RAN(run);
    const auto p = ref::harmony(S, kSide, kSide, 55);
    auto mid = [](ref::Pt a, ref::Pt b) { return ref::Pt{(a.x + b.x) / 2, (a.y + b.y) / 2}; };
    const std::vector<std::vector<ref::Pt>> lines = {
        {},
        {mid(S, mid(S, p[0]))},
        {mid(S, p[3]), mid(p[3], p[4]), mid(p[4], S)},
        {mid(S, p[1]), mid(p[1], p[2]), mid(p[2], S)},
        {mid(S, p[5]), mid(p[5], p[0]), mid(p[0], p[6]), mid(p[6], S)},
    };
    auto brightest = [](const tk::Image& im, ref::Pt q) {
        int best = 0;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                const tk::Color c = im.pixel(int(q.x) + dx, int(kSide - q.y) + dy);
                best = std::max({best, c255(c.red), c255(c.green), c255(c.blue)});
            }
        return best;
    };
    for (int mode = 0; mode <= 4; ++mode) {
        const tk::Image im = run.shot("mode" + std::to_string(mode));
        ASSERT_EQ(im.width(), kSide) << mode;
        for (int m = 1; m <= 4; ++m)
            for (ref::Pt q : lines[size_t(m)]) {
                if (m == mode) EXPECT_GT(brightest(im, q), 150) << "mode " << mode << " draws its lines";
                if (mode == 0) EXPECT_LT(brightest(im, q), 70) << "mode 0 draws no line of mode " << m;
            }
    }
    const tk::Image off = run.shot("off");
    for (ref::Pt q : lines[1]) EXPECT_LT(brightest(off, q), 70);
}

// ---- tone wheel and gradient

TEST(TabloraViewsE2E, TheSwitchSwapsToneWheelAndGradientAndTheSlidersChangeTheWheel) {
    if (!built()) GTEST_SKIP() << "plughost or Tablora64 not built";
    const std::string script =
        "snapshot tabloraWindow gradient.png\n"
        "click tabloraWindow/toneOrDegrade\nsnapshot tabloraWindow tone.png\n"
        "set tabloraWindow/toneSlider 30\nsnapshot tabloraWindow/myToneView relative30.png\n"
        "click tabloraWindow/absOrRel\nsnapshot tabloraWindow/myToneView absolute30.png\n"
        "click tabloraWindow/toneOrDegrade\nsnapshot tabloraWindow back.png\n";
    PickRun run(script + kCancel);
    EXPECT_RAN(run);
    // The shared place, top left corner: the gradient's UR cell or the tone wheel's grey ground.
    auto corner = [&](const char* name) { return run.shot(name).pixel(752 + 2, 124 + 2); };
    EXPECT_NEAR(c255(corner("gradient").green), 230, 1);
    EXPECT_NEAR(c255(corner("gradient").red), 26, 1);
    EXPECT_NEAR(c255(corner("tone").red), 230, 1);
    EXPECT_NEAR(c255(corner("tone").green), 230, 1);
    EXPECT_NEAR(c255(corner("back").green), 230, 1);
    EXPECT_NEAR(c255(corner("back").red), 26, 1);
    for (bool absolute : {false, true}) {
        const tk::Image im = run.shot(absolute ? "absolute30" : "relative30");
        ASSERT_EQ(im.width(), kSide);
        const ToneBaseSet base = toneBaseSet(0.3f, kSecond, absolute);
        const double R = kSide / 2.0;
        for (int k = 1; k <= 7; ++k)
            for (int i = 0; i < 32; ++i) {
                const double r = R * (k + 0.5) / 8, a = 11.25 * (i + 0.5) * std::numbers::pi / 180;
                const RGBf want = toneCell(i, k, base, kSecond);
                const tk::Color got = im.pixel(int(R + r * std::cos(a)), int(kSide - (R + r * std::sin(a))));
                EXPECT_NEAR(c255(got.red), c255(want.r), 1) << absolute << " sector " << i << " ring " << k;
                EXPECT_NEAR(c255(got.green), c255(want.g), 1) << absolute << " sector " << i << " ring " << k;
                EXPECT_NEAR(c255(got.blue), c255(want.b), 1) << absolute << " sector " << i << " ring " << k;
            }
    }
}

TEST(TabloraViewsE2E, ADropOnEachQuadrantReplacesItsCorner) {
    if (!built()) GTEST_SKIP() << "plughost or Tablora64 not built";
    const std::string script =
        "drop tabloraWindow/myDegrade 40 40 rgb 255 0 0\n"     // lower left: LR
        "drop tabloraWindow/myDegrade 40 240 rgb 0 0 255\n"    // upper left: UR
        "drop tabloraWindow/myDegrade 140 20 rgb 255 255 0\n"  // the centre line: right, lower: LL
        "drop tabloraWindow/myDegrade 250 140 rgb 0 0 0\n"     // upper right: UL
        "snapshot tabloraWindow/myDegrade dropped.png\n";
    PickRun run(script + kCancel);
    EXPECT_RAN(run);
    GradientCorners k;
    k.LR = tk::Color::rgb(1, 0, 0);
    k.UR = tk::Color::rgb(0, 0, 1);
    k.LL = tk::Color::rgb(1, 1, 0);
    k.UL = tk::Color::rgb(0, 0, 0);
    const tk::Image im = run.shot("dropped");
    ASSERT_EQ(im.width(), kSide);
    const double s = kSide / 16.0;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            const RGBf want = gradientCell(r, c, k);
            const tk::Color got = im.pixel(int((c + 0.5) * s), int(kSide - (r + 0.5) * s));
            EXPECT_NEAR(c255(got.red), c255(want.r), 1) << r << "," << c;
            EXPECT_NEAR(c255(got.green), c255(want.g), 1) << r << "," << c;
            EXPECT_NEAR(c255(got.blue), c255(want.b), 1) << r << "," << c;
        }
}

// A colour picked on `outlet` at (x, y), dragged onto the second colour's well and into
// list 2: both get the snapshot's pixel there, the list names it "New Color".
void dragOut(const std::string& outlet, bool switchToTone, double x, double y) {
    std::string script = switchToTone ? "click tabloraWindow/toneOrDegrade\n" : "";
    script += "snapshot tabloraWindow/" + outlet + " before.png\n";
    script += mouse(outlet, "down", x, y) + mouse(outlet, "drag", x + 3, y + 3) + mouse(outlet, "up", x + 3, y + 3);
    script += "drop tabloraWindow/origSecondColor 30 30 dragged\n";
    script += "drop tabloraWindow/swatch2 20 10 dragged\n";
    PickRun run(script + kReturnSecond);
    EXPECT_RAN(run);
    const tk::Color px = run.shot("before").pixel(int(x), int(kSide - y));
    const int want[3] = {c255(px.red), c255(px.green), c255(px.blue)};
    const std::vector<int> c = run.returned();
    ASSERT_EQ(c.size(), 3u) << run.output;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(c[size_t(i)], want[i] * 257, 1) << outlet << " component " << i;

    const std::vector<uint8_t> prefs = run.prefs();
    ASSERT_EQ(prefs.size(), 3040536u);
    int16_t count2 = 0;
    std::memcpy(&count2, prefs.data() + 3040008, 2);
    ASSERT_EQ(count2, 1);
    const uint8_t* entry = prefs.data() + 1520006;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry + 1), entry[0]), "New Color");
    int64_t red = 0, blue = 0, green = 0;
    std::memcpy(&red, entry + 256, 8);
    std::memcpy(&blue, entry + 264, 8);
    std::memcpy(&green, entry + 272, 8);
    EXPECT_NEAR(double(red), want[0] * 257, 1) << outlet;
    EXPECT_NEAR(double(green), want[1] * 257, 1) << outlet;
    EXPECT_NEAR(double(blue), want[2] * 257, 1) << outlet;
}

TEST(TabloraViewsE2E, AColourDraggedOutOfTheToneWheelArrivesAsItsPixel) {
    if (!built()) GTEST_SKIP() << "plughost or Tablora64 not built";
    dragOut("myToneView", true, 200, 150);
}

TEST(TabloraViewsE2E, AColourDraggedOutOfTheGradientArrivesAsItsPixel) {
    if (!built()) GTEST_SKIP() << "plughost or Tablora64 not built";
    dragOut("myDegrade", false, 60, 230);
}

// ---- charts

TEST(TabloraViewsE2E, BothChartsPrintWithEveryLabelInItsCell) {
    if (!built()) GTEST_SKIP() << "plughost or Tablora64 not built";
    PickRun run("click tabloraWindow/printToneOrDegrade\nsave gradient.pdf\n"
                "click tabloraWindow/toneOrDegrade\nclick tabloraWindow/printToneOrDegrade\nsave tone.pdf\n" +
                kCancel);
    EXPECT_RAN(run);
    const tk::PrintInfo a4;  // the default settings: nobody changed the page layout
    const std::string gradient = run.file("gradient.pdf"), tone = run.file("tone.pdf");
    EXPECT_EQ(pdfcheck::pageCount(gradient), 1);
    EXPECT_EQ(pdfcheck::pageCount(tone), 2);
    const GradientCorners start;
    pdfcheck::checkChart(gradient, run.dir, 16, 16, 16, a4, [&](int r, int c) { return toColor(gradientCell(r, c, start)); });
    const tk::Image page = pdfcheck::renderPage(gradient, 1, run.dir);
    const tk::Color tl = page.pixel(int(a4.leftMargin() + 5), int(a4.topMargin() + 5));
    EXPECT_NEAR(c255(tl.red), 229, 1);
    EXPECT_NEAR(c255(tl.green), 25, 1);
    EXPECT_NEAR(c255(tl.blue), 255, 1);
    // The relative set (the switch is off) at full tone; column 0 the second colour.
    const ToneBaseSet base = toneBaseSet(1, kSecond, false);
    pdfcheck::checkChart(tone, run.dir, 8, 32, 16, a4, [&](int i, int j) {
        return j == 0 ? kSecond : toColor(toneCell(i, j, base, kSecond));
    });
}

}  // namespace
