// The main window over a small document of the test host, in a home of the test's own, with
// helpers to load swatch files through the window's open sheets and to read the swatch table.
#pragma once

#include "PinxoraControler.h"
#include "window/SwatchList.h"

#include <common/ProtocolControler.h>
#include <host/FilterRun.h>
#include <host/Session.h>
#include <toolkit/Application.h>
#include <toolkit/Controls.h>
#include <toolkit/Events.h>
#include <toolkit/Foundation.h>
#include <toolkit/ScriptedUser.h>
#include <toolkit/Window.h>

#include <gtest/gtest.h>
#include <testsupport/MainWindowTest.h>

#include <SwatchBytes.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace swfix {

namespace fs = std::filesystem;

struct Controler : PinxoraControler {
    using PinxoraControler::protocol_;
};

// The real swatch files other programs wrote, kept with their licences.
inline fs::path acoData(const std::string& name) {
    const char* src = std::getenv("SUITE_SOURCE_DIR");
    return fs::path(src ? src : SUITE_TEST_SOURCE_DIR) / "tests/data/aco" / name;
}

// One swatch of the table as the list shows it.
struct Row {
    std::string name;  // as stored (Mac Roman)
    uint16_t red = 0, green = 0, blue = 0;
    friend bool operator==(const Row&, const Row&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << '"' << r.name << "\" " << r.red << ',' << r.green << ',' << r.blue;
}

class Swatches : public testsupport::MainWindowTest<Controler> {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        tk::clearSoundLog();
    }
    // The window is put on screen as the modal run would, so its scroll views lay out.
    void opened() override {
        px->init();
        if (px->pinxoraWindow) px->pinxoraWindow->makeKeyAndOrderFront();
        tk::runUntil([] { return false; }, 20);
    }

    // A 4 x 4 design of two flat colours.
    static host::Document design() {
        host::Document d = host::Document::make(4, 4, host::ColorMode::RGB, 8);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                d.layers[0].color[0].set(x, y, x < 2 ? 0.8 : 0.1);
                d.layers[0].color[1].set(x, y, 0.2);
                d.layers[0].color[2].set(x, y, x < 2 ? 0.1 : 0.7);
            }
        return d;
    }
    void openDesign() { open(design()); }

    const PinxoraStateRecord& state() const { return gMyData->state; }
    SwatchList* list() const { return dynamic_cast<SwatchList*>(px->swatchList); }

    Row row(int i) const {
        const SwatchRecord& r = state().swatchTable[i];
        return {std::string(r.name.raw()), uint16_t(int32_t(r.red) & 0xFFFF), uint16_t(int32_t(r.green) & 0xFFFF),
                uint16_t(int32_t(r.blue) & 0xFFFF)};
    }
    std::vector<Row> rows() const {
        std::vector<Row> out;
        for (int i = 0; i < state().swatchCount; ++i) out.push_back(row(i));
        return out;
    }
    // Fills the table directly (names as Mac Roman), as a list loaded earlier left it.
    void fill(const std::vector<Row>& table) {
        for (size_t i = 0; i < table.size(); ++i) {
            SwatchRecord& r = gMyData->state.swatchTable[i];
            r.name.setRaw(table[i].name);
            r.red = table[i].red;
            r.green = table[i].green;
            r.blue = table[i].blue;
        }
        gMyData->state.swatchCount = int16_t(table.size());
        if (list()) list()->setScrollSize();
    }

    // Presses "Load Swatch File…" (or the colour book's button) and answers its sheet as a
    // designer would; waits until the sheet's completion has run.
    void chooseInSheet(const std::string& answer, bool book = false) {
        ASSERT_TRUE(tk::script::queue(answer + "\n"));
        if (book) px->loadASE();
        else px->LoadSwatch();
        ASSERT_TRUE(tk::runUntil([] { return tk::script::pendingLines() == 0; }, 5000));
        tk::runUntil([] { return false; }, 20);
        tk::script::reset();
    }
    void loadThroughSheet(const fs::path& file, bool book = false) { chooseInSheet("open " + file.string(), book); }

    fs::path writeTestFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        const fs::path p = home / name;
        swatchtest::writeFile(p, bytes);
        return p;
    }
    // The host's colour-book folder of a host version, as plughost lays it out.
    fs::path bookFolder(const std::string& versionFolder) const {
        return home / ".local/share/plughost" / versionFolder / "Presets/Color Books";
    }
};

}  // namespace swfix
