// The colour-reduction filter's window controller. This declaration holds the engine's
// operations (work planes, preferences and state files, acquisition, histogram, reduction,
// decomposition, rendering); the main window adds its outlets, actions and views here. The
// engine's private steps and state are its PinxoraEngine (engine/PinxoraEngine.h).
#pragma once

#include "PinxoraShared.h"
#include "engine/WorkPicture.h"
#include "engine/kernels/ColorConvert.h"

#include <common/SupportFiles.h>
#include <pluginapi/PluginAPI.h>
#include <pisupport/Globals.h>
#include <toolkit/Geometry.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tk { class Image; class ColorSpace; }
// The main window's outlets.
namespace tk { class Window; class View; class ScrollView; class Button; class PopUpButton; class TextField;
               class SearchField; class Stepper; class SegmentedControl; class ColorWell; class Slider;
               class Popover; class Control; struct Rect; }
class PinxoraView;
class ProtocolControler;
class NewLayoutController;
namespace layout { enum class SheetFailure : int; class SheetBitmap; }
class PinxoraEngine;

class PinxoraControler {
public:
    PinxoraControler();
    virtual ~PinxoraControler();
    PinxoraControler(const PinxoraControler&) = delete;
    PinxoraControler& operator=(const PinxoraControler&) = delete;

    // ---- Work planes and channel colours ----
    // False when the plane's file could not be written: its older file is removed, and the
    // designer told once a run.
    bool saveAlphaChannel(int16_t color, const uint8_t* plane, double size);
    bool planeFailureTold = false;
    void saveBigAlphaChannel(int16_t color, const uint8_t* rgba, double size);
    // The colour's plane in a fresh host buffer (*buffer: null or an earlier host buffer,
    // which is released). YES exactly when the file has the working size.
    bool loadOneChannel(int16_t color, uint8_t** buffer);
    // The colour's plane as kept in memory, read-only, without a copy: valid until the next
    // plane write or dropPlaneCache. Null when the plane would not load at the working size.
    const uint8_t* viewPlane(int16_t color);
    bool loadChannelColors();
    // The found colours of `channels` channels from the bytes of a channel-colour file; reads
    // whole 304-byte records only, at most 255 of them and at most 40 channels.
    void applyChannelColors(const uint8_t* bytes, size_t size, int channels);
    // Forgets the planes kept in memory (they are re-read from their files on next use).
    static void dropPlaneCache();

    // ---- Preferences and state files ----
    // Writes the record to the preferences file; false when it could not be written (`why`
    // then says why). savePrefsTelling also tells the designer.
    bool savePrefs(std::string* why = nullptr);
    void savePrefsTelling();
    // Copies the preferences file over the record (at most the record's size) and brings its
    // counts and indexes into range. False when there is no file.
    bool loadPrefs();
    // The bytes of a preferences file over the record (at most its size), then validated.
    void applyPrefs(const uint8_t* bytes, size_t size);
    void concatData(std::vector<uint8_t>& data);
    // Refuses (false, nothing copied) a state shorter than its record and planes.
    bool dispachData(const std::vector<uint8_t>& data);
    // The state file at `path` with its extension replaced by ".rdX"; the path written, or
    // empty when the write failed (`why` names the file and the reason).
    std::string saveStateToPath(const std::string& path, std::string* why = nullptr);
    // False when `path` is no state file for this image; `why` is set when it is no file at all.
    bool loadStateFromPath(const std::string& path, std::string* why = nullptr);
    // Counts, indexes and enumerations of the record brought into range.
    static void validateRecord(PinxoraStateRecord& s);

    // ---- Acquisition ----
    // Chooses the source kind and reads it; a failure is shown once and kept in
    // acquisitionError (a memory shortage too, never an exception).
    void MakeProxy();
    void chooseSourceAndRead();
    OSErr acquisitionError = 0;
    int16_t getOneLayerImage();
    void getChannelImage();
    void getIndexedChannelImage();
    void getBigIndexedImage();
    void ConvertModeToRGBColor(int16_t imageMode, uint8_t pixel[4]);
    void ConvertModeToLabColor(int16_t imageMode, uint8_t pixel[4]);
    // Adapts the window's controls to the source kind; the engine part sets the rendering mode.
    virtual void setInterface();
    // Releases the work images (OK, Cancel, a failed acquisition).
    void releaseWorkImages();
    // Releases the RGBA work image when every pixel of it is opaque (the write-back, once its
    // picture is made, then needs no coverage from it).
    void releaseWorkImageIfOpaque();
    // The RGBA work image as the document gave it: read again when the result was drawn over
    // it. False (told, and kept in acquisitionError) when the host refuses the read.
    bool workImageAsRead();
    // The work image's alpha for the write-back; null where every pixel is opaque.
    const uint8_t* workCoverage() const;
    // The work picture (its pixels, how its colour is held, its state).
    const WorkPicture& workPicture() const { return work_; }
    WorkPicture& workPicture() { return work_; }

    // ---- Histogram and reduction ----
    // The engine's own steps and state (the histogram's operations among them).
    PinxoraEngine& engine() { return *engine_; }
    // The engine's part of the reduction button: N colours (1..40), or the edited colours
    // when colorsEditedFlag is set; decomposes and leaves the result displayed (colourway 0).
    // False when the planes could not be made or kept (told): the record is as it was.
    void tellColorCount(const std::string& typed, int taken);
    bool reduceColors(int n);
    void setReferenceWhite();
    // Colourway `currentVariant` takes the found colours (8-bit x 256) as chosen and rendered
    // colours; the main window replaces it with its Lab mix.
    virtual void copyOriginalColors();

    // ---- Decomposition ----
    // False when the planes could not be made or their files not written whole (the designer
    // is told): no plane of this run is taken, and the files hold the last whole reduction's.
    bool decomposeImage();
    // The same, with the planes made a band at a time and written to their files only (read
    // from them when first asked for), and the result composite (rendering mode 2) made as
    // colorizeAlphaLayerPict makes it, from each band's planes while they are in the cache:
    // the whole planes are never held. Made pictures are those of decomposeImage then
    // colorizeAlphaLayerPict, byte for byte.
    bool decomposeImageWithResult();

    // ---- Rendering ----
    void makeImage();
    void makeAlphaLayerPict();
    void colorizeAlphaLayerPict();
    void colorizeFlat();
    void colorizeDither();
    tk::Image* colorizeSmallAlphaLayerPict();  // new picture, the caller deletes it
    // The same for each of `colourways`, made smaller to at most width x height as it is
    // rendered, a band of rows at a time, so no working-size picture is held and each plane is
    // read once for them all (the working size when it is no larger); null where one cannot be.
    std::vector<std::unique_ptr<tk::Image>> colorizeSmallAlphaLayerPictsAt(const std::vector<int>& colourways,
                                                                           int width, int height);
    tk::Image* colorizeSmallFlat();
    tk::Image* colorizeSmallDither();
    void masquedAlphaLayerPict();
    void inverseMasquedAlphaLayerPict();
    // Replaces currentPicture (the old one is released).
    static void setCurrentPicture(tk::Image* picture);
    // Whether a picture alive may show `pixels` without a copy of its own (makeImage).
    static bool workImageLent(const uint8_t* pixels);
    // Whether exactly one picture shows `pixels` lent and no copy of it is alive: its holder is
    // then their only reader.
    static bool workImageLentOnce(const uint8_t* pixels);
    // Before `pixels` go: every picture still showing them gets a copy of its own.
    static void takeBackLentPixels(const uint8_t* pixels);

    // The document's colour space (its profile unless CMYK), device RGB otherwise.
    tk::ColorSpace documentColorSpace() const;

    // ---- The work folder held by this run's window ----
    // True when this process holds the filter's work folder (or there is none to hold); false
    // when another run holds it, whose process number (0 when unknown) goes to holder.
    static bool holdWorkFolder(long* holder);
    static void releaseWorkFolder();

    // ---- Host access ----
    uint8_t* newBuffer(size_t size);
    void disposeBuffer(uint8_t** buffer);
    int16_t convertColor(int16_t source, int16_t result, int16_t c[4]);
    // convertColor for what the pictures are made of: the first failure's code is kept for the
    // window's run (colorServiceError) and told once by colorServicesFailed.
    int16_t convertForPicture(int16_t source, int16_t result, int16_t c[4]);
    // Whether a conversion of the pictures failed in this window's run (told the first time;
    // rowsKept: the rows of a banded write-back the host already took).
    bool colorServicesFailed(int64_t rowsKept = 0);
    OSErr colorServiceError = 0;
    bool colorServiceFailureTold = false;
    // An alert through runAlert (the window's toolkit alert, or a test's), else the platform's.
    int showAlert(const AlertRequest& request);

    // How alerts are shown; set by the window (the toolkit's alerts) and by tests.
    std::function<int(const AlertRequest&)> runAlert;
    // Replaces the host's colour services when set (tests on constructed data).
    pxe::ColorConvert colorConverter;
    // Whether the decomposition's SIMD paths may be used (tests compare both).
    bool useFastPaths = true;
    // Whether the one-layer read keeps its whole Lab image in workImageLab (tests of the read
    // look at it); otherwise it is made a band at a time and only the histogram has it.
    bool keepLabImage = false;

    // ---- Main window: initialiser, outlets, state and commands, undo ----
    // The initialiser's steps after construction: defaults, the window "Pinxora", the
    // preferences file (unless Option is held), the source image, the first picture, the
    // selection buffers, the undo-history panel and the controls. The glue calls it once.
    void init();
    // Builds the window layout "Pinxora" (once); true when the window exists.
    bool loadWindow();
    // Makes the main window key and front, runs it modally until OK or Cancel stops the run,
    // orders it out and gives the modal code.
    int showWindow();
    tk::Window* getPinxoraWindow() const { return pinxoraWindow; }
    PinxoraView* getPinxoraView() const { return pinxoraView; }

    // Record defaults of a new window run; fields not named keep the block's content.
    void zeroInit();
    // The controls from the record; the output pop-up by source kind.
    void initInterface();
    void initPopOut();
    // Hides and disables the controls that do not apply to the source kind.
    void setInterfaceControls();
    // The colour-count field changed / shows colorTableCount.
    void doKey();
    void setColorField();
    void setNcolorsdesired(int16_t n) { ncolorsdesired = n; }
    void setColorNames();

    // Window state and commands.
    void displayModeChanged(tk::SegmentedControl* sender);
    void enableDisableOutput(bool on);
    // OK can be pressed only while the planes are this window's own (planesOfThisWindow).
    void enableOkForPlanes();
    void redraw();
    void reductionModeChanged();
    void chooseVariant();
    void setVariPop(const std::string& name);
    void chooseTool();
    void ShowLayoutPanel();
    void ShowVariantPanel();
    void makeActiveWindow();
    void restoreUI();
    void restoreUndoUI();
    void setChooserColor();
    void flecheOfColor();

    // The reduction button: N colours from the field, with its undo step and refresh.
    void getNLabColors();
    // The colour-count field's action: the next reduction computes new colours.
    void inputNColors();
    // Shows displayMode in the display-mode control and renders its picture.
    void setDisplayControl();

    // Undo and redo of the main window; the buttons follow the undo manager's counters.
    void doUndo();
    void doRedo();
    void enableUndo();
    void disableUndo();
    void enableRedo();
    void disableRedo();
    void showHistory();

    // State files through the save and open sheets.
    void saveState();
    void loadState();

    // Undo mask files: the planes of undo step `step` (before its change) under
    // "Pinxora_Undo/" of the work folder, and the planes after the change, kept for redo.
    void saveUndoLayers(int16_t step);
    void saveUndoAlphaChannel(int16_t color, const uint8_t* plane, double size, int16_t step);
    // Empties "Pinxora_Undo/" (a new window run starts without history).
    static void clearUndoFolder();

    // Outlets of the window "Pinxora" (owned by the window; null until it is built).
    tk::Window* pinxoraWindow = nullptr;
    tk::ScrollView* previewScroll = nullptr;  // its document view is pinxoraView
    PinxoraView* pinxoraView = nullptr;
    tk::View* foundcolors = nullptr;          // the found-colours palette
    tk::View* variView = nullptr;             // the current colourway's colour column
    tk::ScrollView* colorRowsScroll = nullptr;  // holds the palette and the column side by side
    tk::View* swatchList = nullptr;           // the swatch list
    tk::ScrollView* swatchScrollView = nullptr;
    tk::TextField* colorsWanted = nullptr;
    tk::TextField* colorsFound = nullptr;  // what the last reduction found, against what was asked
    tk::Stepper* colorCountStepper = nullptr;
    tk::Button* computeReduction = nullptr;
    tk::Button* noMix = nullptr;
    tk::ColorWell* colorChooser = nullptr;
    tk::PopUpButton* renderingPop = nullptr;
    tk::SegmentedControl* segmentedControl = nullptr;
    tk::SegmentedControl* toolSegmentControl = nullptr;
    tk::PopUpButton* variantePop = nullptr;
    tk::PopUpButton* okPop = nullptr;         // the output OK produces
    tk::Button* okButton = nullptr;           // action "okMenu:"
    tk::Button* cancelButton = nullptr;       // action "cancelPressed:"
    tk::Button* goVariantes = nullptr;
    tk::Button* goLayout = nullptr;
    tk::Button* undoButton = nullptr;
    tk::Button* redoButton = nullptr;
    tk::TextField* multiField = nullptr;
    tk::Button* contiguousCheck = nullptr;
    tk::Button* killSelection = nullptr;
    tk::TextField* minRangeSelect = nullptr;
    tk::TextField* maxRangeSelect = nullptr;
    tk::Slider* minSelector = nullptr;
    tk::Slider* maxSelector = nullptr;
    std::vector<tk::TextField*> rangeLabels;  // shown and hidden with the range controls
    tk::SearchField* findColor = nullptr;
    tk::Stepper* seachStep = nullptr;
    tk::TextField* foundInfo = nullptr;
    tk::TextField* swatchName = nullptr;
    tk::TextField* popInfoField = nullptr;  // the note text inside myPopover
    // The colour-note popover (window "PinxoraNote"), made with the window.
    tk::Popover* myPopover() const { return popover_.get(); }
    void setMyPopover(std::shared_ptr<tk::Popover> popover) { popover_ = std::move(popover); }

    // The colour count of the arrows; flecheOfColor shows it in the colour-count field.
    int16_t ncolorsdesired = 0;
    // Host buffer of workWidth x workHeight bytes: the saved copy of the selection map.
    uint8_t* selectionTempBuffer = nullptr;
    // The map made by makeSelectionBuffers while its 255s are still to be written.
    mutable uint8_t* unfilledSelectionMap_ = nullptr;

    // ---- Preview view and selection tools ----
    // The selection map of the working size (every byte 255, nothing selected) and its saved
    // copy; false when the host has no memory for the map. releaseSelectionBuffers, when the
    // window closes (OK or Cancel), frees the map, its copy and any plane buffer.
    bool makeSelectionBuffers();
    void releaseSelectionBuffers();
    // The selection map to read or write (null without one). Its 255s are written on the first
    // call: a map nobody selects in is never touched, so its memory is not made resident.
    uint8_t* liveSelectionMap() const;
    // Binds the clear button, the range sliders and the range fields to their actions
    // (razSelection:, setSlideRangeSelection:, setNumRangeSelection:); the preview does it
    // when it is set up for the window, and doing it again changes nothing.
    void bindSelectionControls();

    // Selection tools on the coverage plane of selectionColor. Points are picture
    // coordinates (x from the left, y from the top row); a pixel is addressed by truncation.
    void razSelection(tk::Control* sender);
    void setRangeSelect();
    void selectNonContiguousPix(uint8_t mark = 0);
    void setSlideRangeSelection(tk::Control* sender);
    void setNumRangeSelection(tk::Control* sender);
    void cleanSelection();
    void tempSaveSelection();
    void tempLoadSelection();
    bool isInSelection(tk::Point p) const;
    void fixPoints(tk::Point* a, tk::Point* b) const;
    void minusSquareSelection(tk::Point a, tk::Point b);
    void addSquareSelection(tk::Point a, tk::Point b);
    void getSquareSelection(tk::Point a, tk::Point b);
    void minusSelection(tk::Point p);
    void addSelection(tk::Point p);
    void getSelection(tk::Point p);
    bool newPoint(int32_t x, int32_t y, uint8_t mark) const;
    bool pixelIsInTolerance(int32_t x, int32_t y) const;
    void writeToSelectionMap(tk::Point p, uint8_t value);
    uint32_t searchXMoins(tk::Point p, uint8_t mark);
    uint32_t searchXPlus(tk::Point p, uint8_t mark);
    void setSelection(tk::Point p, uint8_t mark);
    void setTheSelection(tk::Point p, uint8_t mark);
    int16_t toleranceLow() const { return limInf; }
    int16_t toleranceHigh() const { return limSup; }

    // ---- Window glue of the entry, OK, Cancel, write-back and exports ----
    static PinxoraControler* pinxoraControler() { return gPinxoraControler; }
    // Outputs that would produce nothing for this source kind are disabled in okPop (the
    // items keep their indexes); the first working one is selected.
    void offerOnlyWorkingOutputs();
    static bool outputProducesSomething(int16_t sourceKind, int index);
    // Actions of the OK and Cancel buttons.
    void okMenu();
    void cancelPressed();
    // The run without the window (no selector reaches it).
    void doLayersPinxora();
    // Writes currentPicture into the document over the filter rectangle; the host's error.
    OSErr doOneLayerFilter();
    // colorizeAlphaLayerPict for the write-back: the picture opaque, in the result's colours.
    void colorizeForWriteBack();
    OSErr fillOutBuffer(const VRect& rect, const uint8_t* picture);
    // The rows of `band` (within the written part of rect) into the host's out area, at the
    // document's depth; a conversion to its mode that fails leaves the band as the host handed
    // it in and gives the host's code.
    OSErr filter8(const VRect& rect, const VRect& band, const uint8_t* picture);
    OSErr filter16(const VRect& rect, const VRect& band, const uint8_t* picture);
    OSErr filter32(const VRect& rect, const VRect& band, const uint8_t* picture);
    // TIFF exports into the work folder. A file that cannot be written is named, with why, in
    // an alert; the result is an error when none of the files asked for was written.
    OSErr doChanelFromLayerFilter();
    OSErr doChannelAsRGB();
    OSErr reportExports(int written, const std::vector<std::string>& failures);
    OSErr doOneLayerVariations();
    // Colour c's plane as a grey picture of the working size; null when it cannot be loaded.
    tk::Image makeChanelColor(int16_t color);
    // The error the last write-back met (the host refused its request); the entry hands it
    // to the host instead of success.
    OSErr outputError = 0;
    // Rows of the last write-back the host took before it refused a band (0: none).
    int64_t rowsWrittenBack = 0;

    // ---- Layout editor and layout sheets ----
    // The layout sheet of the current colourway from the layout template, at the picture's
    // full resolution; null (with the reason) when there is no sheet.
    tk::Image makeLayoutVar(layout::SheetFailure* why = nullptr);
    // The same sheet in the host's memory it was drawn in, for writing without a copy.
    layout::SheetBitmap makeLayoutSheet(layout::SheetFailure* why = nullptr);
    // The editor opened last (gNewLayoutController), kept until the next one or the window's end.
    std::shared_ptr<NewLayoutController> layoutEditor;

    // ---- Found-colours palette ----

    // ---- Colour column and colourway commands ----
    // The colour column's refreshes, for the palette and the window.
    void setActiveText();
    // The note popover of the active colour.
    void showPopover();
    // The popover's closing button: the note field's text becomes the active colour's note.
    void closePopOver(tk::Control* sender);
    // The rendered colour of colourway colour `row` for the 8-bit colour (r, g, b): the Lab
    // mix away from referenceLab by the row's mix factor (1 for layers and channels).
    RGBColor mixedColor(int row, uint8_t r, uint8_t g, uint8_t b);
    // Nearest swatches (with Option: the found colours) into the current colourway.
    void getColorsFromOriginalOrSwatch();
    // The swatch nearest found colour i (the first of equals); 0 with no swatches.
    int16_t getNearSwatchList(int16_t i);
    // The dice: shuffles the colourway's colours (with Option: random swatches).
    void rollTheDice();
    void shufffleColors();
    void randomFromSwatch();
    // Clears the colours and names of every colourway (designs read as one picture).
    void cleanFoundList();
    // The colourway-name field's action.
    void varianteName(tk::TextField* sender);
    // Seeds the dice instead of the clock when not negative (tests).
    int64_t diceSeed = -1;
    tk::TextField* varianteNameField = nullptr;

    // ---- Swatch import, swatch list and name search ----
    // A colour as the swatch readers hold it: a colour-space code and four values.
    struct Swatchcolor {
        int16_t Ctype = 0;
        int16_t value[4] = {0, 0, 0, 0};
    };
    // Converts in place from the colour's own space to `target` through the host's colour
    // services; the code stays, and the values stay when the host reports an error.
    void convertColor(Swatchcolor* colour, int16_t target);
    // The swatch bar's commands: a swatch file (recording the undo step "!LoadSwatch!" first)
    // and a whole colour book, each chosen in an open sheet on the main window.
    void LoadSwatch();
    void loadASE();
    // What the sheets do with the chosen file. False when the list was left as it was (the
    // file could not be read, or held nothing that could be read; the designer was told).
    bool loadSwatchFile(const std::string& path);
    bool loadColorBookFile(const std::string& path);
    // A swatch file or colour book held in memory into the swatch table and its count. The
    // file's name tells a swatch exchange file or palette by its extension when its first
    // bytes do not (common::swatchListFileKind).
    bool DispachSwatch(const std::vector<uint8_t>& data, const std::string& fileName = {});
    bool dispachColorBook(const std::vector<uint8_t>& data);
    // One colour of a colour book by its 6-byte code: red, green, blue 0..255 into
    // colour[0..2]; nothing is written when the book or the code cannot be found.
    void getValueFromAse(const std::string& bookFile, const char* code, int16_t colour[4]);
    // The host's version property ('vers'), 0 when the host does not answer it.
    static int64_t hostVersionProperty();

    // The name search: every keystroke in findColor (re)starts a one-shot timer, whose
    // firing searches the list; the stepper seachStep steps through the hits.
    struct SwatchSearch;
    SwatchSearch& swatchSearch();
    void searchTextDidChange();
    void startNewSearchQuery();
    void queryForColorsByName(const std::string& text);
    void activateKnobs();
    void jumpToColor();
    void jumperHop();
    bool searchColorInput() { return true; }

protected:
    // ---- Found-colours palette ----
    // Makes the palette view (sets foundcolors) for the window's layout.
    std::unique_ptr<tk::View> makeFoundColorsView(const tk::Rect& frame);

    // ---- Colour column and colourway commands ----
    // Makes the colour column (sets variView) for the window's layout.
    std::unique_ptr<tk::View> makeVarianteView(const tk::Rect& frame);
    // Puts the colourway commands into their bar below the rows (38 points high).
    void addColourwayCommands(tk::View* bar);
    // The colour whose note the popover shows (-1 when it is closed): the note goes back to
    // it even when a click elsewhere moved the active colour meanwhile.
    int16_t noteColor_ = -1;
    // Stores the popover's text as the note of noteColor_.
    void keepNote();

    // ---- Swatch import, swatch list and name search ----
    // Makes the swatch list (sets swatchList), the document view of swatchScrollView.
    std::unique_ptr<tk::View> makeSwatchListView(const tk::Rect& frame);
    // Puts the swatch commands (loading files and books) into their bar (26 points high).
    void addSwatchCommands(tk::View* bar);
    // After a load: the list sized to the new count, scrolled to the top, row 0 selected.
    void swatchListDidLoad(const std::string& fileName);
    std::shared_ptr<SwatchSearch> swatchSearch_;

    // ---- Preview view and selection tools ----
    // The plane of the selection operation under way; released when the operation returns.
    uint8_t* proxyMapBuffer = nullptr;
    int16_t limInf = 0, limSup = 0;     // tolerance window of the last click, 0..255 scale
    bool loadSelectionPlane(int16_t color);
    void releaseSelectionPlane();
    void redisplayPreview();

    // ---- Main window: initialiser, outlets, state and commands, undo ----
    std::shared_ptr<tk::Window> mainWindow_;  // shared_ptr: deleted where tk::Window is complete
    std::shared_ptr<tk::Popover> popover_;
    // Makes the preview's document view (pinxoraView when the preview exists).
    std::unique_ptr<tk::View> makePreviewView(const tk::Rect& frame);
    void sendOk(tk::Control& sender);
    void sendCancel(tk::Control& sender);
    // The preview takes the state loaded so far (its scroll values and frame).
    void previewDidLoad();
    void makeProtocolPanel();
    // Undo and redo of the planes around a restore of the block.
    void planesBeforeRestore();
    void planesAfterRestore();
    int undoStackBefore_ = 0, redoStackBefore_ = 0;
    int16_t stepBefore_ = 0;
    struct LivePointers {
        uint8_t* rgba = nullptr;
        uint8_t* lab = nullptr;
        uint8_t* selection = nullptr;
    } savedPointers_;
    // Declared after the window: destroyed before it.
    std::shared_ptr<ProtocolControler> protocol_;

    std::unique_ptr<PinxoraEngine> engine_;
    // The result rendered for the write-back: every pixel opaque in its own colour, the work
    // alpha written beside it (see writeSamples).
    bool opaqueResult_ = false;
    // The work picture. The one-layer read of an 8-bit RGB document of three planes can be
    // read again without the colour services (its pixels are the document's samples, opaque):
    // the result of a decomposition is then drawn over it (48 MB not held twice at 3508 x
    // 3508), and workImageAsRead brings the read back.
    WorkPicture work_{*this};
};
