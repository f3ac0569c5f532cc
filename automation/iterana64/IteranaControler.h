// The repeat window's controller: the modal window "IteranaWindow" over the record. It makes
// the motif image from the preview file, writes the defaults, reads the settings file, keeps
// the fields and the record in step both ways (sizes in the chosen display units), runs the
// cell commands and the random fill, saves and loads repeat files, takes the undo steps
// through the shared history panel, and ends with OK (settings file written, stop code 1) or
// Cancel (stop code 0). The tiled preview (IteranaProxy) reaches it through gIteranaControler.
#pragma once

#include <cstdint>
#include <memory>
#include <functional>
#include <string>

#include <pluginapi/PluginAPI.h>
#include <toolkit/Controls.h>

#include "RapportRecord.h"

class ProtocolControler;

namespace tk {
class Window;
class View;
}  // namespace tk

namespace iterana {

class IteranaControler;
extern IteranaControler* gIteranaControler;

// Text fields whose end of editing reads the window back (displayIt) or sets the selected
// cell's scale and rotation (scalRotIt).
class IteranaTextField : public tk::TextField {
public:
    using tk::TextField::TextField;
    void textDidEndEditing() override;
};
class IteranaScalRotField : public tk::TextField {
public:
    using tk::TextField::TextField;
    void textDidEndEditing() override;
};

// The conversions of the unit popups, by item index (the record keeps pixels, `res` pixels
// per inch): shown = unitShown(v), read back = unitRead(v). Any other index is pixels.
double unitShown(double v, int index, double res);
double unitRead(double v, int index, double res);
// The fraction of the motif size of an offset preset, by item index.
double presetFraction(int index);

class IteranaControler {
public:
    IteranaControler();
    ~IteranaControler();
    IteranaControler(const IteranaControler&) = delete;
    IteranaControler& operator=(const IteranaControler&) = delete;

    static IteranaControler* iteranaControler() { return gIteranaControler; }

    // Steps of the initialiser; a non-zero result (a failed hidden call) ends the run.
    SPErr init();
    // The window (layout "IteranaWindow") and the undo panel over it; init makes both, tests
    // make them without a host.
    bool buildWindow();
    void createProtocol();
    static tk::Rect previewFrame();  // the preview's place in the window's flipped content
    static tk::Size windowSize();
    int showWindow();
    tk::Window* getIteranaWindow() const { return iteranaWindow; }
    void restoreUI();
    void loadProxyMakeImage();
    void okPressed();
    void cancelPressed();

    // Fields and units.
    double RefreshUnitDisplay(double value, int16_t axis) const;
    double ComputePoint(double value, int16_t axis) const;
    void VerifDropdDown(int16_t axis);
    double ResolveMenu(int index) const { return presetFraction(index); }
    void dropPopH();
    void dropPopV();
    void dropUnitH();
    void dropUnitV();
    void displayIt();
    void scalRotIt();

    // What the preview sends during its drags and after a selection click.
    void setRotScale();
    void setDecalH(double percent);
    void setDecalV(double percent);
    void setRotationValue(double degrees);
    void setScaleValue(double percent);
    // The undo step "!Iterana undo!" before the preview changes the record (safe without a
    // panel).
    void takeUndoStep();

    // Cell commands and random fill.
    void F(int preset);  // F1:..F8: as 1..8
    void killOne();
    void killAll();
    void symH();
    void symV();
    void patternMaker();
    void doRandom();
    void rapportMin();
    void pairImpair_();
    void deckungNehmen();
    void ScaleRandom();
    void RotateRandom();
    void symRandom();

    // Repeat files and undo.
    void saveRepeat();
    void loadRepeat();
    void doUndo();
    void doRedo();
    void showProtocolWindow();

    // The seed the random fill uses instead of the time (tests); 0: the time.
    static void setRandomSeedForTesting(unsigned seed);

    // Outlets.
    tk::Window* iteranaWindow = nullptr;
    tk::View* proxyView = nullptr;
    tk::TextField *repeatsH = nullptr, *repeatsV = nullptr;
    tk::TextField *documentH = nullptr, *documentV = nullptr;
    tk::TextField *selectH = nullptr, *selectV = nullptr;
    tk::TextField *docMinH = nullptr, *docMinV = nullptr;
    tk::TextField *dropdownH = nullptr, *dropdownV = nullptr;
    tk::TextField *curScale = nullptr, *curRot = nullptr;
    tk::TextField* gapField = nullptr;
    tk::TextField* deckung = nullptr;
    tk::TextField *scaleMin = nullptr, *scaleMax = nullptr;
    tk::TextField *rotMin = nullptr, *rotMax = nullptr;
    tk::PopUpButton *unitH = nullptr, *unitV = nullptr;
    tk::PopUpButton *popDownH = nullptr, *popDownV = nullptr;
    tk::Button* pairImpair = nullptr;
    tk::Button* coverageButton = nullptr;
    tk::Button* scalingButton = nullptr;
    tk::Button* rotationButton = nullptr;
    tk::Button* miroringButton = nullptr;
    tk::Button* keepSizeButton = nullptr;
    tk::Button* okButton = nullptr;
    tk::Button* cancelButton = nullptr;

    // Alerts go through here (tests record them): the message and the informative text.
    std::function<void(const std::string&, const std::string&)> runAlert;

private:
    void releaseProxyImage();
    void redraw();
    void undoStep(const char* name);
    void alert(const std::string& message, const std::string& informative);
    RapportCell* selectedCell();
    void show(tk::TextField* f, double value);
    int shownSlot(const tk::TextField* f) const;
    // A field still showing what the controller put there is not read back (its rounded
    // text would move the value a little at every edit).
    bool changed(const tk::TextField* f) const;
    void refreshSizes(int16_t axis);
    void readRepeatFile(const std::string& path);
    std::string shownText_[4];  // documentH, documentV, dropdownH, dropdownV as last shown
    std::shared_ptr<tk::Window> window_;
    std::unique_ptr<ProtocolControler> protocol_;
    Ptr proxyBuffer_ = nullptr;  // the preview file's bytes while the image is made (host buffer suite)
};

// For the automation entry: makes the controller (0, or the code that ends the run) and runs
// its window (the stop code).
SPErr initializeCocoaIterana();
int orderWindowFrontIterana();
// Ends the controller of the run (its window, image and buffer).
void releaseIteranaControler();

}  // namespace iterana
