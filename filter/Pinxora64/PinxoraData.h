// The colour-reduction filter's data block and its saved state record.
//
// Both are flat records of alignment-1 little-endian fields: the struct is the byte layout of
// the preferences file and of the head of a state file, and an undo step copies the block whole.
// Offsets are checked below; any change to a field must keep them.
#pragma once

#include <common/FieldTypes.h>

#include <cstddef>
#include <cstdint>

namespace tk { class Image; }




using common::le;
using common::PtrSlot;
// Str255 of the host interface is a plain array; the record's slots check their length byte.
using PStr255 = common::Str255;

constexpr int kMaxColors = 40;        // found-colour table, coverage planes
constexpr int kVariantCount = 16;     // colourways
constexpr int kBinCount = 4096;       // Lab histogram bins
constexpr int kMaxSwatches = 5000;
constexpr int kMaxWorkSide = 3508;    // working size, pixels a side

// Colour table entry: 16-bit components whose high byte is the 8-bit value.
struct RGBColor {
    le<std::uint16_t> red, green, blue;
};

// 16 colourways x 40 colours, colourway-major.
struct VariantColorTable {
    RGBColor entries[kVariantCount * kMaxColors];
    RGBColor& at(int variant, int color) { return entries[variant * kMaxColors + color]; }
    const RGBColor& at(int variant, int color) const { return entries[variant * kMaxColors + color]; }
};

struct FoundColorEntry {
    le<std::uint16_t> red, green, blue;  // 8-bit values
    unsigned char reserved0[6];
    le<float> meanColor[3];
    le<float> opacity;
    le<float> weight;
    le<float> mixFactor;
    std::uint8_t visible;
    unsigned char reserved1[3];
};

struct LabMapEntry {
    le<float> rgb[3];
    unsigned char reserved0[4];
    le<float> extreme[3];
    le<float> lab[3];
    le<float> labCopy[3];
    unsigned char reserved1[4];
    le<double> count;
    le<float> maxDistance;
    le<float> ratio;
};

struct SwatchRecord {
    PStr255 name;
    le<std::int32_t> red, blue, green;  // in this order
    unsigned char reserved[16];
};

struct VarianteRecord {
    std::uint8_t outputFlag;
    PStr255 name, model, provider, quality;
    PStr255 colorNames[kMaxColors];
};

struct CGRectField {
    le<double> x, y, width, height;
};

struct PinxoraStateRecord {
    le<float> recordMarker;
    le<std::int16_t> currentVariant;
    le<std::int16_t> colorCount;
    le<std::int16_t> colorTableCount;
    VariantColorTable variantColors;
    VariantColorTable renderedColors;
    unsigned char reserved7690[2];
    FoundColorEntry foundColors[kMaxColors];
    le<std::int16_t> activeColor;
    unsigned char reserved9294[6];
    LabMapEntry usedColorTable[kBinCount];
    LabMapEntry farthestTable[kBinCount];
    LabMapEntry labHistogram[kBinCount];
    le<std::int16_t> renderingMode;
    unsigned char reserved894038[2];
    SwatchRecord swatchTable[kMaxSwatches];
    le<std::int16_t> selectedSwatch;
    unsigned char reserved2314042[2];
    le<std::int16_t> swatchCount;
    RGBColor pickedColor;
    PStr255 swatchListName;
    unsigned char reserved2314308[11];
    std::uint8_t colorsEditedFlag;
    le<std::int16_t> outcomeWord;
    le<std::int16_t> undoLevels;
    unsigned char reserved2314324[2];
    std::uint8_t currentTool;
    std::uint8_t selectionShown;
    le<std::int16_t> selectionColor;
    le<std::int16_t> referenceLab[3];
    std::uint8_t mixFlag;
    unsigned char reserved2314337[3];
    le<std::int16_t> displayMode;
    unsigned char reserved2314342[2];
    le<std::int16_t> sourceKind;
    le<std::int16_t> outputIndex;
    VarianteRecord variantes[kVariantCount];
    // Layout-sheet defaults.
    CGRectField layoutItemFrames[9];
    unsigned char layoutTextA[256];
    le<std::uint16_t> layoutItemOrder[4];
    unsigned char reserved2495140[1];
    std::uint8_t layoutSwitches[8];  // [0] is layoutEditMode
    unsigned char reserved2495149[1];
    le<std::uint16_t> layoutFieldOrder[5];
    unsigned char layoutTextB[256];
    unsigned char reserved2495416[17];
    std::uint8_t variantOpenFlags[kVariantCount];
    // 40 notes of 256 bytes; the record ends one byte short of the last note, whose final byte
    // is the first trailing byte of the data block (see PinxoraData::colorNote).
    unsigned char colorNotes[kMaxColors * 256 - 1];
};

// A rectangle of the host in 32-bit coordinates.
struct VRectField {
    le<std::int32_t> top, left, bottom, right;
};

struct PinxoraData {
    // Header: memory only, not saved, copied by an undo step.
    std::uint8_t dialogFlag;
    unsigned char reserved1[3];
    VRectField sourceRect;
    le<float> zoomFactor;
    PtrSlot<std::uint8_t> workImageRGBA;
    PtrSlot<std::uint8_t> workImageLab;
    // Set while the planes in the work folder are this window's own for this document (its
    // reduction, a loaded state, their merges and splits, or the layers and channels read):
    // only then does OK write them. In the header, so an undo step brings back its value.
    std::uint8_t planesOfThisWindow;
    unsigned char reserved41[103];
    le<std::int32_t> workWidth;
    le<std::int32_t> workHeight;
    le<std::int32_t> workPixelCount;
    unsigned char reserved156[4];
    PtrSlot<tk::Image> currentPicture;
    PtrSlot<std::uint8_t> selectionMap;
    unsigned char reserved176[1228 - 176];

    PinxoraStateRecord state;
    unsigned char trailer[4];

    // Note i (0..39): a length byte, the characters and a 0 byte. The 40th runs into the trailer.
    unsigned char* colorNote(int i) {
        return reinterpret_cast<unsigned char*>(this) + offsetof(PinxoraData, state) +
               offsetof(PinxoraStateRecord, colorNotes) + static_cast<std::size_t>(i) * 256;
    }
};

constexpr std::size_t kStateRecordSize = 2505688;
constexpr std::size_t kDataBlockSize = 2506920;
constexpr std::size_t kHeaderSize = 1228;

#define PX_OFF(T, f, v) static_assert(offsetof(T, f) == (v), #T "." #f)
static_assert(sizeof(RGBColor) == 6);
static_assert(sizeof(VariantColorTable) == 3840);
static_assert(sizeof(FoundColorEntry) == 40);
PX_OFF(FoundColorEntry, green, 2); PX_OFF(FoundColorEntry, blue, 4);
PX_OFF(FoundColorEntry, meanColor, 12); PX_OFF(FoundColorEntry, opacity, 24);
PX_OFF(FoundColorEntry, weight, 28); PX_OFF(FoundColorEntry, mixFactor, 32);
PX_OFF(FoundColorEntry, visible, 36);
static_assert(sizeof(LabMapEntry) == 72);
PX_OFF(LabMapEntry, extreme, 16); PX_OFF(LabMapEntry, lab, 28); PX_OFF(LabMapEntry, labCopy, 40);
PX_OFF(LabMapEntry, count, 56); PX_OFF(LabMapEntry, maxDistance, 64); PX_OFF(LabMapEntry, ratio, 68);
static_assert(sizeof(SwatchRecord) == 284);
PX_OFF(SwatchRecord, red, 256); PX_OFF(SwatchRecord, blue, 260); PX_OFF(SwatchRecord, green, 264);
PX_OFF(SwatchRecord, reserved, 268);
static_assert(sizeof(VarianteRecord) == 11265);
PX_OFF(VarianteRecord, name, 1); PX_OFF(VarianteRecord, model, 257);
PX_OFF(VarianteRecord, provider, 513); PX_OFF(VarianteRecord, quality, 769);
PX_OFF(VarianteRecord, colorNames, 1025);

static_assert(sizeof(PinxoraStateRecord) == kStateRecordSize);
static_assert(alignof(PinxoraStateRecord) == 1);
PX_OFF(PinxoraStateRecord, recordMarker, 0);
PX_OFF(PinxoraStateRecord, currentVariant, 4);
PX_OFF(PinxoraStateRecord, colorCount, 6);
PX_OFF(PinxoraStateRecord, colorTableCount, 8);
PX_OFF(PinxoraStateRecord, variantColors, 10);
PX_OFF(PinxoraStateRecord, renderedColors, 3850);
PX_OFF(PinxoraStateRecord, foundColors, 7692);
PX_OFF(PinxoraStateRecord, activeColor, 9292);
PX_OFF(PinxoraStateRecord, usedColorTable, 9300);
PX_OFF(PinxoraStateRecord, farthestTable, 304212);
PX_OFF(PinxoraStateRecord, labHistogram, 599124);
PX_OFF(PinxoraStateRecord, renderingMode, 894036);
PX_OFF(PinxoraStateRecord, swatchTable, 894040);
PX_OFF(PinxoraStateRecord, selectedSwatch, 2314040);
PX_OFF(PinxoraStateRecord, swatchCount, 2314044);
PX_OFF(PinxoraStateRecord, pickedColor, 2314046);
PX_OFF(PinxoraStateRecord, swatchListName, 2314052);
PX_OFF(PinxoraStateRecord, colorsEditedFlag, 2314319);
PX_OFF(PinxoraStateRecord, outcomeWord, 2314320);
PX_OFF(PinxoraStateRecord, undoLevels, 2314322);
PX_OFF(PinxoraStateRecord, currentTool, 2314326);
PX_OFF(PinxoraStateRecord, selectionShown, 2314327);
PX_OFF(PinxoraStateRecord, selectionColor, 2314328);
PX_OFF(PinxoraStateRecord, referenceLab, 2314330);
PX_OFF(PinxoraStateRecord, mixFlag, 2314336);
PX_OFF(PinxoraStateRecord, displayMode, 2314340);
PX_OFF(PinxoraStateRecord, sourceKind, 2314344);
PX_OFF(PinxoraStateRecord, outputIndex, 2314346);
PX_OFF(PinxoraStateRecord, variantes, 2314348);
PX_OFF(PinxoraStateRecord, layoutItemFrames, 2494588);
PX_OFF(PinxoraStateRecord, layoutTextA, 2494876);
PX_OFF(PinxoraStateRecord, layoutItemOrder, 2495132);
PX_OFF(PinxoraStateRecord, layoutSwitches, 2495141);
PX_OFF(PinxoraStateRecord, layoutFieldOrder, 2495150);
PX_OFF(PinxoraStateRecord, layoutTextB, 2495160);
PX_OFF(PinxoraStateRecord, variantOpenFlags, 2495433);
PX_OFF(PinxoraStateRecord, colorNotes, 2495449);

static_assert(sizeof(PinxoraData) == kDataBlockSize);
static_assert(alignof(PinxoraData) == 1);
PX_OFF(PinxoraData, sourceRect, 4);
PX_OFF(PinxoraData, zoomFactor, 20);
PX_OFF(PinxoraData, workImageRGBA, 24);
PX_OFF(PinxoraData, workImageLab, 32);
PX_OFF(PinxoraData, workWidth, 144);
PX_OFF(PinxoraData, workHeight, 148);
PX_OFF(PinxoraData, workPixelCount, 152);
PX_OFF(PinxoraData, currentPicture, 160);
PX_OFF(PinxoraData, selectionMap, 168);
PX_OFF(PinxoraData, state, kHeaderSize);
// Fields that the colourway sheets address by block offset.
static_assert(offsetof(PinxoraData, state) + offsetof(PinxoraStateRecord, pickedColor) == 2315274);
static_assert(offsetof(PinxoraData, state) + offsetof(PinxoraStateRecord, variantes) == 2315576);
static_assert(offsetof(PinxoraData, state) + offsetof(PinxoraStateRecord, layoutSwitches) == 2496369);
static_assert(offsetof(PinxoraData, state) + offsetof(PinxoraStateRecord, variantOpenFlags) == 2496661);
#undef PX_OFF

// The 6-byte parameters block the scripting and registry values carry.
struct PinxoraParameters {
    le<std::int16_t> percent;
    le<std::int16_t> disposition;
    std::uint8_t ignoreSelection;
    unsigned char reserved;
};
static_assert(sizeof(PinxoraParameters) == 6);


