// The picker window's controller: the two colours with their fields, the nearest swatch of
// list 1, the two swatch lists with their commands, search and printing, the undo panel,
// and OK and Cancel. One controller, with a fresh window, is made at every pick and kept in
// gTabloraControler until the next pick replaces it.
//
// The colour views (wheel, brightness bar, tone wheel, gradient) and the harmony controls
// are made and driven through the members declared under "Colour views", all defined in
// TabloraColorViews.cpp, so that they can be built on their own.
#pragma once

#include "TabloraGlobals.h"

#include <toolkit/Color.h>
#include <toolkit/Controls.h>
#include <toolkit/Geometry.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tk {
class Menu;
class ScrollView;
class Timer;
class View;
class Window;
}  // namespace tk
class CSwatchList;
class ProtocolControler;
class TabloraControler;
class chromaticCircleView;
class luminosityView;
class toneView;
class degradeView;

extern TabloraControler* gTabloraControler;

inline constexpr const char* kTabloraBundleId = "com.velorix.tablora";
inline constexpr const char* kTabloraWindowName = "tabloraWindow";

// The first colour's well (and the second's): after taking a dropped colour it tells the
// controller, which rebuilds both colours from the wells.
class myWell : public tk::ColorWell {
public:
    using tk::ColorWell::ColorWell;
    void concludeDragOperation(const tk::DraggingInfo& info) override;
};

class TabloraControler {
public:
    // An alert as the controller asks for it: message, informative text, buttons.
    struct AlertRequest {
        std::string message;
        std::string informative;
        std::vector<std::string> buttons;
    };

    TabloraControler();
    ~TabloraControler();
    TabloraControler(const TabloraControler&) = delete;
    TabloraControler& operator=(const TabloraControler&) = delete;

    static TabloraControler* tabloraControler() { return gTabloraControler; }

    // ---- lifecycle
    void init();
    void zeroInit();
    int showWindow();
    tk::Window* getTabloraWindow() const { return tabloraWindow; }

    // ---- preferences
    void savePrefs();
    void loadPrefs();
    // The list counts of the views into the block (before a save or an undo snapshot).
    void countsIntoBlock();

    // ---- colours
    const tk::Color& getFirstColor() const { return firstColor; }
    const tk::Color& getSecondColor() const { return secondColor; }
    void setFirstColor(CSwatchList* view, int16_t row);
    void changeSecondColor(const tk::Color& colour);
    void updateSecondColor();
    void setFirstAndSecondFromDrop(tk::View* source, tk::View* target);
    bool isFirstColorId(const tk::Color& colour, int16_t ignored, std::string* name) const;
    void rgb1Changed();
    void rgb2Changed();
    void cmyk1Changed();
    void cmyk2Changed();
    float getLuminosity() const { return luminosity; }
    void setLuminosity(float value);
    int16_t getHarmonyMode() const { return harmonyMode; }
    float getAlpha() const { return alpha1; }
    void setoppositeColor(const tk::Color& colour, int16_t index);
    bool absoluteTone() const;
    float getToneShadeValue() const;
    void getNearFco();
    void setOkButton();
    void okPressed();
    void cancelPressed();

    // ---- colour views (TabloraColorViews.cpp)
    std::unique_ptr<tk::View> makeChromaView(const tk::Rect& frame);
    std::unique_ptr<tk::View> makeLumiView(const tk::Rect& frame);
    std::unique_ptr<tk::View> makeToneView(const tk::Rect& frame);
    std::unique_ptr<tk::View> makeDegradeView(const tk::Rect& frame);
    // Wires the harmony buttons, the tone switches and the slider once the window is built.
    void wireColorControls();
    void redrawCircle();
    void setHarmonyColors();
    // The wheel's and the brightness bar's cursors follow the second colour; the wheel is
    // rendered again at the current brightness.
    void wheelFollowsSecondColor();
    void lumiFollowsSecondColor();
    void redrawToneViews();
    void setChartsPrinting(bool on);
    void switchTone();
    void printToneOrDegrade();
    // The harmony mode buttons: complement and harmonics toggle their mode, the three- and
    // four-colour sets set theirs.
    void complementOn();
    void harmoniquesOn();
    void triComplementOn();
    void quadriOn();
    // The tone slider and the absolute/relative switch redraw the tone wheel.
    void changeTone();
    void switchAbs();
    // The colour views by their classes; null when the window could not be built.
    chromaticCircleView* wheel() const;
    luminosityView* bar() const;
    toneView* tones() const;
    degradeView* gradient() const;

    // ---- list commands (TabloraCommands.cpp); list is 1 or 2
    void loadSwatch(int list);
    void appendSwatch(int list);
    void killSwatch(int list);
    void sortAlpha(int list);
    void sortHue(int list);
    void saveSwatch(int list);
    void deleteSwatch(int list);
    void editSwatch();
    void writeToSwatch();
    void searchTextDidChange(int list);
    void startNewSearchQuery(int list);
    void activateKnobs(double hits, CSwatchList* view);
    void activateKnob(int list, long hits);
    void jumpHit(int list);
    void setupPrintPage();
    void printSwatch(int list);
    void showProtocol();
    void doUndo();
    void doRedo();

    // Writes list `list` as a version-2 swatch file at path (".aco" replaces any extension);
    // false, with an alert, when it cannot be written.
    bool saveSwatchFile(int list, const std::string& chosenPath);

    // ---- loading (TabloraLoad.cpp)
    // The open sheets' work: a swatch file into a list from row start, a colour book into
    // list 1. False when nothing changed (the designer has been told why).
    bool loadSwatchFile(const std::string& path, FCOStruct* rows, CSwatchList* view, int16_t start);
    bool loadColorBookFile(const std::string& path);
    // A swatch file's bytes into rows from start; the number of rows now in the list, or -1
    // when the file gave nothing (rows and view untouched). Swatch exchange files and
    // palettes load the same way, told by their first bytes or the file's name.
    int DispachSwatch(const std::vector<uint8_t>& data, FCOStruct* rows, CSwatchList* view, int16_t start,
                      const std::string& fileName = {});
    void LoadSwatch(FCOStruct* rows, CSwatchList* view, int16_t start);
    void loadASE();

    // ---- printing settings (PrintOptionController.cpp)
    void setSwatchPrintsize(int16_t size) { printSize = size; }
    void setPrintAttributes(int16_t which, bool on);
    int16_t getMyPrintSize() const { return printSize; }
    bool isNameToPrint() const { return printName != 0; }
    bool isRGBToPrint() const { return printRGB != 0; }
    bool isCMYKToPrint() const { return printCMYK != 0; }

    // ---- undo panel (TabloraUndo.cpp)
    void createProtocol();
    bool setUndoablePosition(const std::string& key);
    void restoreUndoUI();
    void makeActiveWindow();
    void enableUndo();
    void disableUndo();
    void enableRedo();
    void disableRedo();
    ProtocolControler* protocol() const { return protocol_.get(); }

    // ---- host services
    // Converts four values in the host's 8-bit ranges in place; the host's code (0 on
    // success). Tests may set colorConverter instead of a host.
    int16_t convertColor(int16_t source, int16_t result, int16_t c[4]);
    std::function<int16_t(int16_t, int16_t, int16_t*)> colorConverter;
    int64_t hostVersionProperty() const;
    int showAlert(const AlertRequest& request);
    std::function<int(const AlertRequest&)> runAlert;
    std::string localized(const std::string& key) const;

    // The views of a list, by number.
    CSwatchList* listView(int list) const { return list == 1 ? swatch1 : swatch2; }
    FCOStruct* listRows(int list) const;

    // ---- outlets and state, as the window layout connects them
    tk::Color firstColor;
    tk::Color secondColor;
    tk::Window* tabloraWindow = nullptr;
    float luminosity = 0;
    int16_t harmonyMode = 0;
    tk::View* chromaView = nullptr;
    tk::View* myToneView = nullptr;
    tk::View* myDegrade = nullptr;
    tk::View* lumiView = nullptr;
    float alpha1 = 0;
    float alpha2 = 0;
    tk::Button* okButton = nullptr;
    tk::Button* cancelButton = nullptr;
    tk::Button* toneOrDegrade = nullptr;
    tk::Button* absOrRel = nullptr;
    tk::ColorWell* origComplement = nullptr;
    tk::ColorWell* origHarmony = nullptr;
    tk::ColorWell* origTrichrome = nullptr;
    tk::ColorWell* origQuadrichrome = nullptr;
    myWell* origSecondColor = nullptr;
    myWell* origFirstColor = nullptr;
    tk::ColorWell* complementColor = nullptr;
    tk::ColorWell* triHarmoni1Color = nullptr;
    tk::ColorWell* triHarmoni2Color = nullptr;
    tk::ColorWell* quadri1Color = nullptr;
    tk::ColorWell* equi1Color = nullptr;
    tk::ColorWell* equi2Color = nullptr;
    tk::ColorWell* quadri2Color = nullptr;
    tk::ColorWell* quadri3Color = nullptr;
    tk::Button* complementButton = nullptr;
    tk::Button* harmoniquesButton = nullptr;
    tk::Button* triComplementButton = nullptr;
    tk::Button* quadriButton = nullptr;
    tk::LevelIndicator* baterieSwatch = nullptr;
    tk::TextField *secondR = nullptr, *secondG = nullptr, *secondB = nullptr;
    tk::TextField *secondC = nullptr, *secondM = nullptr, *secondY = nullptr, *secondK = nullptr;
    tk::TextField *firstR = nullptr, *firstG = nullptr, *firstB = nullptr;
    tk::TextField *firstC = nullptr, *firstM = nullptr, *firstY = nullptr, *firstK = nullptr;
    tk::TextField* colorName = nullptr;
    tk::ColorWell* nearColor = nullptr;
    tk::TextField *nearR = nullptr, *nearG = nullptr, *nearB = nullptr;
    tk::TextField *nearC = nullptr, *nearM = nullptr, *nearY = nullptr, *nearK = nullptr;
    tk::TextField* nearName = nullptr;
    CSwatchList* swatch2 = nullptr;
    CSwatchList* swatch1 = nullptr;
    tk::ScrollView* swatch1Scroller = nullptr;
    tk::ScrollView* swatch2scroller = nullptr;
    tk::SearchField* findColor1 = nullptr;
    tk::SearchField* findColor2 = nullptr;
    tk::TextField* found1 = nullptr;
    tk::TextField* found2 = nullptr;
    tk::Stepper* seachStep1 = nullptr;
    tk::Stepper* seachStep2 = nullptr;
    // The lists' context menus: list 1 takes its row as the first colour, writes the first
    // colour into it or deletes it; list 2 deletes.
    std::shared_ptr<tk::Menu> swatchContextMenu;
    std::shared_ptr<tk::Menu> swatchContextMenu2;
    // One pending search per field, so typing in one never postpones the other's.
    std::array<std::shared_ptr<tk::Timer>, 2> queryStartTimer;
    int16_t printSize = 0;
    uint8_t printName = 0;
    uint8_t printRGB = 0;
    uint8_t printCMYK = 0;
    tk::TextField* swatch1Name = nullptr;
    tk::TextField* swatch2Name = nullptr;
    tk::Button* undoButton = nullptr;
    tk::Button* redoButton = nullptr;
    tk::Slider* toneSlider = nullptr;
    tk::TextField* toneLabel = nullptr;  // the slider's caption, shown with it

private:
    bool loadWindow();
    void setHarmonyMode(int16_t mode);
    // The RGB and CMYK fields of a colour: component x 255 truncated; inks through the host.
    void showInFields(const tk::Color& colour, tk::TextField* r, tk::TextField* g, tk::TextField* b,
                      tk::TextField* c, tk::TextField* m, tk::TextField* y, tk::TextField* k);
    void showCMYK(const tk::Color& colour, tk::TextField* c, tk::TextField* m, tk::TextField* y, tk::TextField* k);
    // Typed CMYK as RGB through the host; the typed inks are held to 0..100.
    tk::Color colourFromCMYKFields(tk::TextField* c, tk::TextField* m, tk::TextField* y, tk::TextField* k,
                                   bool integer, tk::TextField* r, tk::TextField* g, tk::TextField* b);
    void secondColorTyped();
    void showListName(int list);
    void listDidLoad(CSwatchList* view, const std::string& fileName);

    std::shared_ptr<tk::Window> window_;
    std::unique_ptr<ProtocolControler> protocol_;
    // Set while the modal run is on, so OK and Cancel end only the run they belong to.
    bool running_ = false;
    bool prefsFailureTold_ = false;
};
