// The layout editor and the Variations sheets as a designer uses them: plughost loads the real
// Pinxora64 module on a PNG of four flat colours, the scripted user opens the editor, switches
// and moves items, loads and saves pages and closes it; the test reads the layout template with
// an outside CBOR reader (python3-cbor2) and the Variations TIFFs with ImageMagick.
#include <gtest/gtest.h>

#include "PinxoraData.h"
#include "TestUtil.h"
#include "host/Document.h"
#include "host/Formats.h"
#include "sheets/LayoutPage.h"
#include "sheets/LayoutSheet.h"

#include <toolkit/Application.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using testutil::quote;
using testutil::TempDir;
namespace fs = std::filesystem;

namespace {

const int kBlocks[4][3] = {{220, 30, 40}, {20, 160, 60}, {30, 40, 200}, {240, 220, 40}};

// 400 x 300 at 150 pixels per inch: four blocks side by side.
host::Document blocks() {
    host::Document d = host::Document::make(400, 300, host::ColorMode::RGB, 8);
    d.hRes = d.vRes = 150;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 400; ++x)
            for (int c = 0; c < 3; ++c) d.layers[0].color[c].set(x, y, kBlocks[x / 100][c] / 255.0);
    return d;
}

const char* kReduce = "type Pinxora/colorsWanted 4\nclick Pinxora/computeReduction\n";

class LayoutE2E : public ::testing::Test {
protected:
    void SetUp() override { host::saveDocument(blocks(), dir / "doc.png"); }

    testutil::CommandResult run(const std::string& name, const std::string& lines) {
        const std::string script = dir / (name + ".play");
        std::ofstream(script) << lines;
        const std::string suppressions = dir / "lsan.supp";
        std::ofstream(suppressions) << "leak:libfontconfig.so\n";
        // Started after this test's own application was made: it must still find its screen.
        return testutil::run("LSAN_OPTIONS=suppressions=" + quote(suppressions) + " " + quote(testutil::plughost()) +
                             " --home " + quote(home()) + " --offscreen --log --plugins " + quote(testutil::pluginDir()) +
                             " filter Pinxora64 " + quote(dir / "doc.png") + " --play " + quote(script));
    }
    void runOk(const std::string& name, const std::string& lines) {
        const auto r = run(name, lines);
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }
    std::string home() const { return dir / "home"; }
    fs::path templatePath() const { return fs::path(home()) / ".config/Velorix" / layout::kTemplateName; }
    fs::path workFolder() const { return fs::path(home()) / ".local/share/VPlugSuport"; }

    // A python3 line over the decoded template `t` (its root's value), printing its answer.
    std::string py(const std::string& expression, const fs::path& file = {}) {
        const std::string prog = dir / "read.py";
        std::ofstream(prog) << "import cbor2, sys\n"
                               "d = cbor2.load(open(sys.argv[1], 'rb'))\n"
                               "d = d.value if hasattr(d, 'value') else d\n"
                               "t = d['root']\n"
                               "items = t['children']\n"
                               "card = items[4]['children']\n"
                               "print(" + expression + ")\n";
        const auto r = testutil::run(python() + " " + quote(prog) + " " + quote((file.empty() ? templatePath() : file).string()));
        EXPECT_EQ(r.exitCode, 0) << r.output;
        std::string out = r.output;
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        return out;
    }
    // The system's Python, where the distribution's python3-cbor2 is installed.
    static std::string python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }
    static bool havePython() { return testutil::run(python() + " -c 'import cbor2'").exitCode == 0; }

    TempDir dir;
};

TEST_F(LayoutE2E, TemplateWrittenAtCloseAndReadBack) {
    if (!havePython()) GTEST_SKIP() << "python3-cbor2 is not installed (scripts/setup installs it)";
    runOk("open", std::string(kReduce) + "click Pinxora/goLayout\nclick NewLayout/closeLayout\nclick Pinxora/cancelButton\n");
    ASSERT_TRUE(fs::exists(templatePath()));
    EXPECT_EQ(py("t['class'], len(items) >= 7"), "ContentView True");
    EXPECT_EQ(py("' '.join(i['class'] for i in items[:6])"), "proxyPreView logoView movingText movingText swatchView TextField");
    EXPECT_EQ(py("items[-1]['class'], len(items[-1]['text'].split()) == 8"), "TextField True");
    EXPECT_EQ(py("len(card)"), "16");  // four colours, four items a row
    EXPECT_EQ(py("'image' in items[0], 'image' in items[1]"), "False True");

    // Text 1 off and the logo moved; the next opening shows both, and closing keeps them.
    runOk("change", std::string(kReduce) +
                        "click Pinxora/goLayout\nclick NewLayout/text1check\n"
                        "mouse NewLayout/logo down 30 30\nmouse NewLayout/logo drag 10 20\nmouse NewLayout/logo up -20 10\n"
                        "click NewLayout/closeLayout\nclick Pinxora/cancelButton\n");
    const std::string logoFrame = py("items[1]['frame']");
    EXPECT_EQ(py("items[2].get('hidden', False)"), "True");
    runOk("again", std::string(kReduce) +
                       "click Pinxora/goLayout\n"
                       "click NewLayout/closeLayout\nclick Pinxora/cancelButton\n");
    EXPECT_EQ(py("items[1]['frame']"), logoFrame);
    EXPECT_EQ(py("items[2].get('hidden', False)"), "True");

    // With Option held at the opening: the built-in layout, written back at closing.
    runOk("option", std::string(kReduce) +
                        "hold option\nclick Pinxora/goLayout\nhold none\nclick NewLayout/closeLayout\n"
                        "click Pinxora/cancelButton\n");
    EXPECT_EQ(py("items[2].get('hidden', False)"), "False");
    EXPECT_NE(py("items[1]['frame']"), logoFrame);
}

TEST_F(LayoutE2E, LoadRefusesNonPagesAndSaveWritesClo) {
    std::ofstream(dir / "com_Velorix_VariLayout_64_3-50.clo", std::ios::binary) << std::string(17, '\x01');
    std::ofstream(dir / "garbage.clo") << "this is not a layout page";
    const std::string card = dir / "card.tiff";
    runOk("files", std::string(kReduce) +
                       "click Pinxora/goLayout\n"
                       "type NewLayout/text2 Kept\n"
                       "click NewLayout/loadLayout\nopen " + dir / "com_Velorix_VariLayout_64_3-50.clo" + "\nalert OK\n"
                       "expect NewLayout/text2 Kept\n"
                       "click NewLayout/loadLayout\nopen " + dir / "garbage.clo" + "\nalert OK\n"
                       "expect NewLayout/text2 Kept\n"
                       "click NewLayout/saveLayout\nsave " + card + "\n"
                       "click NewLayout/saveLayout\nsave cancel\n"
                       "click NewLayout/closeLayout\nclick Pinxora/cancelButton\n");
    EXPECT_TRUE(fs::exists(dir / "card.clo"));
    EXPECT_FALSE(fs::exists(card));
    // The saved page loads back.
    runOk("load", std::string(kReduce) + "click Pinxora/goLayout\nclick NewLayout/loadLayout\nopen " + dir / "card.clo" +
                      "\nexpect NewLayout/text2 Kept\nclick NewLayout/closeLayout\nclick Pinxora/cancelButton\n");
}

TEST_F(LayoutE2E, VariationsSheetsAtOk) {
    auto ok = [&](const std::string& name, const std::string& before) {
        const auto r = run(name, std::string(kReduce) + before + "choose Pinxora/okPop Variations\nclick Pinxora/okButton\n");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("result: 0"), std::string::npos) << r.output;
    };
    // Nothing marked for output: nothing to make, said, and the host hears it.
    const std::string variations = std::string(kReduce) + "choose Pinxora/okPop Variations\nclick Pinxora/okButton\nalert OK\n";
    auto refused = [&](const std::string& name, const std::string& logged) {
        const auto r = run(name, variations);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find(logged), std::string::npos) << r.output;
        EXPECT_NE(r.output.find("result: -20"), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(workFolder() / "Variations 1.tiff"));
    };
    refused("unmarked", "no colourway is marked for output");

    // Colourways 1 and 3 marked for output (through the preferences the window reads).
    const fs::path prefs = fs::path(home()) / ".config/Velorix/com_Velorix_Pinxora_64_3-50.prf";
    std::ifstream in(prefs, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(bytes.size(), sizeof(PinxoraStateRecord));
    auto* s = reinterpret_cast<PinxoraStateRecord*>(bytes.data());
    for (auto& v : s->variantes) v.outputFlag = 0;
    s->variantes[0].outputFlag = 1;
    s->variantes[2].outputFlag = 1;
    std::ofstream(prefs, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));

    // Without a template no sheet can be made: the designer is sent to the Layout window.
    refused("none", "there is no layout template yet");

    runOk("layout", std::string(kReduce) + "click Pinxora/goLayout\nclick NewLayout/closeLayout\nclick Pinxora/cancelButton\n");
    ok("sheets", "");
    EXPECT_TRUE(fs::exists(workFolder() / "Variations 1.tiff"));
    EXPECT_TRUE(fs::exists(workFolder() / "Variations 3.tiff"));
    EXPECT_FALSE(fs::exists(workFolder() / "Variations 2.tiff"));
    const fs::path third = fs::path(home()) / "Variations 3 kept.tiff";
    fs::copy_file(workFolder() / "Variations 3.tiff", third);

    // Sheets that cannot be written are named in an alert, and with none written the host
    // hears an error (a folder stands where each file goes: the tests run as root).
    for (const char* sheet : {"Variations 1.tiff", "Variations 3.tiff"}) {
        fs::remove(workFolder() / sheet);
        fs::create_directory(workFolder() / sheet);
    }
    const auto blocked = run("blocked", std::string(kReduce) +
                                            "choose Pinxora/okPop Variations\nclick Pinxora/okButton\nalert OK\n");
    EXPECT_EQ(blocked.exitCode, 0) << blocked.output;
    EXPECT_NE(blocked.output.find("result: -20"), std::string::npos) << blocked.output;

    // A template that yields no sheet (not a layout page): named in an alert, and with no
    // sheet written the host hears an error.
    for (const char* sheet : {"Variations 1.tiff", "Variations 3.tiff"}) fs::remove(workFolder() / sheet);
    const fs::path kept = fs::path(home()) / "template kept.clo";
    fs::copy_file(templatePath(), kept);
    std::ofstream(templatePath(), std::ios::binary | std::ios::trunc) << "not a layout page";
    const auto unusable = run("unusable", std::string(kReduce) +
                                              "choose Pinxora/okPop Variations\nclick Pinxora/okButton\nalert OK\n");
    EXPECT_EQ(unusable.exitCode, 0) << unusable.output;
    EXPECT_NE(unusable.output.find("result: -20"), std::string::npos) << unusable.output;
    EXPECT_FALSE(fs::exists(workFolder() / "Variations 1.tiff"));
    fs::copy_file(kept, templatePath(), fs::copy_options::overwrite_existing);

    // The rule's size: the page enlarged so that the picture item holds the 400 x 300 picture.
    tk::loadApplication();
    const auto page = layout::readPage(templatePath().string());
    ASSERT_EQ(page.result, layout::PageRead::Ok) << page.why;
    const tk::Rect p = page.page->children[layout::kPicture].frame;
    const float scale = std::max(400.0f / float(p.width()), 300.0f / float(p.height()));
    const auto size = layout::sheetSize(page.page->frame.size, scale);
    ASSERT_TRUE(size);
    const auto id = testutil::run("identify -units PixelsPerInch -format '%w %h %x' " + quote(third.string()));
    ASSERT_EQ(id.exitCode, 0) << id.output;
    int w = 0, h = 0;
    double res = 0;
    ASSERT_EQ(std::sscanf(id.output.c_str(), "%d %d %lf", &w, &h, &res), 3) << id.output;
    EXPECT_EQ(w, int(size->width));
    EXPECT_EQ(h, int(size->height));
    EXPECT_NEAR(res, 150, 1.0);
}

// A wide design: the picture item is fitted inside the page at the design's ratio, the logo
// stands clear of it, and the Variations sheet holds the whole design, its right end too.
TEST_F(LayoutE2E, AWideDesignStaysInsideThePageAndClearOfTheLogo) {
    const int widths[] = {450, 900};  // 3 : 2 and 3 : 1 over a height of 300
    for (const int width : widths) {
        host::Document d = host::Document::make(width, 300, host::ColorMode::RGB, 8);
        d.hRes = d.vRes = 150;
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c) d.layers[0].color[c].set(x, y, kBlocks[x * 4 / width][c] / 255.0);
        host::saveDocument(d, dir / "doc.png");
        fs::remove(templatePath());
        runOk("wide", std::string(kReduce) + "click Pinxora/goLayout\nclick NewLayout/closeLayout\nclick Pinxora/cancelButton\n");
        // Colourway 1 marked (the reduction's own colours).
        const fs::path prefs = fs::path(home()) / ".config/Velorix/com_Velorix_Pinxora_64_3-50.prf";
        std::ifstream in(prefs, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
        ASSERT_EQ(bytes.size(), sizeof(PinxoraStateRecord));
        reinterpret_cast<PinxoraStateRecord*>(bytes.data())->variantes[0].outputFlag = 1;
        std::ofstream(prefs, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
        fs::remove(workFolder() / "Variations 1.tiff");
        runOk("sheet", std::string(kReduce) + "choose Pinxora/okPop Variations\nclick Pinxora/okButton\n");
        const std::string w = std::to_string(width);
        fs::copy_file(templatePath(), dir / (w + ".clo"));
        fs::copy_file(workFolder() / "Variations 1.tiff", dir / (w + ".tiff"));
    }
    tk::loadApplication();
    for (const int width : widths) {
        SCOPED_TRACE(width);
        const std::string w = std::to_string(width);
        const auto page = layout::readPage(dir / (w + ".clo"));
        ASSERT_EQ(page.result, layout::PageRead::Ok) << page.why;
        const tk::Rect p = page.page->children[layout::kPicture].frame, logo = page.page->children[layout::kLogo].frame;
        const tk::Size sheet = page.page->frame.size;
        EXPECT_GE(p.x(), 0);
        EXPECT_LE(p.x() + p.width(), sheet.width - p.x() + 1e-6);  // the left margin on the right too
        EXPECT_LE(p.y() + p.height(), sheet.height);
        EXPECT_NEAR(p.width() / p.height(), width / 300.0, 0.01);
        const bool apart = logo.x() >= p.x() + p.width() || logo.x() + logo.width() <= p.x() ||
                           logo.y() >= p.y() + p.height() || logo.y() + logo.height() <= p.y();
        EXPECT_TRUE(apart) << "logo " << logo.x() << " " << logo.y() << " " << logo.width() << " " << logo.height();

        // The sheet shows the design's yellow right end: its last column, halfway up (the
        // page is y-up, the file's rows top down).
        const host::Document out = host::loadDocument(dir / (w + ".tiff"));
        const float s = std::max(float(width) / float(p.width()), 300.0f / float(p.height()));
        const int x = int(std::floor(p.x() * s)) + width - 1;
        const int y = out.height - 1 - int(std::floor(p.y() * s)) - 150;
        ASSERT_LT(x, out.width);
        const auto& c = out.layers[0].color;
        EXPECT_NEAR(c[0].get(x, y) * 255, kBlocks[3][0], 40);
        EXPECT_NEAR(c[1].get(x, y) * 255, kBlocks[3][1], 40);
        EXPECT_NEAR(c[2].get(x, y) * 255, kBlocks[3][2], 40);
    }
}

}  // namespace
