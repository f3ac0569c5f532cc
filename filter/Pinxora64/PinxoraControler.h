// The colour-reduction filter's window controller. This declaration holds the engine's
// operations (work planes, preferences and state files, acquisition, histogram, reduction,
// decomposition, rendering); the main window adds its outlets, actions and views here.
#pragma once

#include "PinxoraData.h"
#include "engine/EngineKernels.h"

#include <common/SupportFiles.h>
#include <pluginapi/PluginAPI.h>
#include <pisupport/Globals.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tk { class Image; class ColorSpace; }

// The filter's globals (the helper layer defines gFilterRecord and sSPBasic).
extern PinxoraData* gMyData;
class PinxoraControler;
extern PinxoraControler* gPinxoraControler;

constexpr const char* kPinxoraBundleId = "com.velorix.pinxora";
constexpr const char* kPinxoraPrefsFileName = "com_Velorix_Pinxora_64_3-50.prf";
constexpr const char* kChannelColorsFileName = "com_velorix_ChannelColors.col";

// An alert as the engine asks it; the answer is the modal code of the button pressed
// (1 the first, 0 the second, -1 the third), as the platform's alerts answer.
struct AlertRequest {
    std::string message;
    std::string informative;
    std::vector<std::string> buttons;
};

class PinxoraControler {
public:
    PinxoraControler();
    virtual ~PinxoraControler();
    PinxoraControler(const PinxoraControler&) = delete;
    PinxoraControler& operator=(const PinxoraControler&) = delete;

    // ---- Work planes and channel colours ----
    void saveAlphaChannel(int16_t color, const uint8_t* plane, double size);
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
    // Writes the record to the preferences file; false when it could not be written.
    bool savePrefs();
    // Copies the preferences file over the record (at most the record's size) and brings its
    // counts and indexes into range. False when there is no file.
    bool loadPrefs();
    // The bytes of a preferences file over the record (at most its size), then validated.
    void applyPrefs(const uint8_t* bytes, size_t size);
    void concatData(std::vector<uint8_t>& data);
    // Refuses (false, nothing copied) a state shorter than its record and planes.
    bool dispachData(const std::vector<uint8_t>& data);
    // The state file at `path` with its extension replaced by ".rdX"; the path written, or
    // empty when the write failed.
    std::string saveStateToPath(const std::string& path);
    bool loadStateFromPath(const std::string& path);
    // Counts, indexes and enumerations of the record brought into range.
    static void validateRecord(PinxoraStateRecord& s);

    // ---- Acquisition ----
    void MakeProxy();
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

    // ---- Histogram and reduction ----
    void initColorMaps();
    void FillcolorMap(const uint8_t lab[3]);
    void finishLab();
    void sortLabMap();
    void switchEntries(int16_t a, int16_t b);
    void flattenXYZ();
    int16_t getLabFarColor(int16_t k);
    void copyToTemp(int16_t k, int16_t bin);
    // The engine's part of the reduction button: N colours (1..40), or the edited colours
    // when colorsEditedFlag is set; decomposes and leaves the result displayed (colourway 0).
    void reduceColors(int n);
    void setReferenceWhite();
    // Colourway `currentVariant` takes the found colours (8-bit x 256) as chosen and rendered
    // colours; the main window replaces it with its Lab mix.
    virtual void copyOriginalColors();

    // ---- Decomposition ----
    void decomposeImage();

    // ---- Rendering ----
    void makeImage();
    void makeAlphaLayerPict();
    void colorizeAlphaLayerPict();
    void colorizeFlat();
    void colorizeDither();
    tk::Image* colorizeSmallAlphaLayerPict();  // new picture, the caller deletes it
    tk::Image* colorizeSmallFlat();
    tk::Image* colorizeSmallDither();
    void masquedAlphaLayerPict();
    void inverseMasquedAlphaLayerPict();
    // Replaces currentPicture (the old one is released).
    static void setCurrentPicture(tk::Image* picture);

    // The document's colour space (its profile unless CMYK), device RGB otherwise.
    tk::ColorSpace documentColorSpace() const;

    // ---- Host access ----
    uint8_t* newBuffer(size_t size);
    void disposeBuffer(uint8_t** buffer);
    int16_t convertColor(int16_t source, int16_t result, int16_t c[4]);

    // How alerts are shown; set by the window (the toolkit's alerts) and by tests.
    std::function<int(const AlertRequest&)> runAlert;
    // Replaces the host's colour services when set (tests on constructed data).
    pxe::ColorConvert colorConverter;
    // Whether the decomposition's SIMD paths may be used (tests compare both).
    bool useFastPaths = true;

    // ---- Main window: initialiser, outlets, state and commands, undo ----

    // ---- Preview view and selection tools ----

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
    OSErr fillOutBuffer(const VRect& rect, const uint8_t* picture);
    void filter8(const VRect& rect, const uint8_t* picture);
    void filter16(const VRect& rect, const uint8_t* picture);
    void filter32(const VRect& rect, const uint8_t* picture);
    // TIFF exports into the work folder.
    void doChanelFromLayerFilter();
    void doChannelAsRGB();
    void doOneLayerVariations();
    // Colour c's plane as a grey picture of the working size; null when it cannot be loaded.
    tk::Image makeChanelColor(int16_t color);
    // The error the last write-back met (the host refused its request); the entry hands it
    // to the host instead of success.
    OSErr outputError = 0;

protected:
    struct ChannelRead;
    bool computeChannelRects(const ReadChannelDesc* first, VRect& src, VRect& dst);
    void readChannel(const ReadChannelDesc* channel, const VRect& src, const VRect& dst, uint8_t* out);
    void drawPlanes(uint8_t* canvas, bool renderedTable, bool allowMultiply);
    int showAlert(const AlertRequest& request);

    pxe::HistogramAccumulator histogram_;
    // The one-layer read keeps straight colour; the layer composite keeps the bitmap's
    // premultiplied colour. The unreduced picture is made accordingly.
    bool workPremultiplied_ = true;
};
