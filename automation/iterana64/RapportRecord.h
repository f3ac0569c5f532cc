// The one block of state of the pattern-repeat plug-in, byte for byte: its settings slice
// is the settings file and every repeat file, its grid slice is what the hidden filter is
// sent. Pixel values while the window runs; the engine turns the sizes into points in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <common/FieldTypes.h>
#include <common/SupportFiles.h>

namespace tk {
class Image;
}

namespace iterana {

using common::le;

constexpr int kMaxRepeats = 20;

struct RapportCell {
    uint8_t active;           // non-zero: the cell shows the motif
    uint8_t free1[7];
    le<double> rotation;      // degrees, clockwise on screen
    uint8_t mirrorA;          // the engine plays a vertical flip
    uint8_t mirrorB;          // the engine plays a horizontal flip
    uint8_t free2[2];
    le<float> scale;          // 1.0 = 100 %
};
static_assert(sizeof(RapportCell) == 24);
static_assert(offsetof(RapportCell, rotation) == 8 && offsetof(RapportCell, mirrorA) == 16 &&
              offsetof(RapportCell, mirrorB) == 17 && offsetof(RapportCell, scale) == 20);

struct HandleRect {
    le<double> x, y, width, height;  // preview coordinates, origin bottom left
};
static_assert(sizeof(HandleRect) == 32);

struct RapportRecord {
    uint8_t reserved0[776];
    le<int16_t> rotateRandom;
    le<int16_t> mirrorRandom;
    le<int16_t> coverageRandom;
    le<int16_t> scaleRandom;
    le<int16_t> oddEvenShift;
    le<int16_t> gap;
    uint8_t free788[4];
    le<int16_t> repeatCountH;        // columns
    le<int16_t> repeatCountV;        // rows
    uint8_t free796[4];
    RapportCell cells[kMaxRepeats][kMaxRepeats];  // [column h][row v]
    uint8_t free10400[256];
    HandleRect cornerHandles[4];
    HandleRect centreHandle;
    le<double> motifWidth;           // pixels
    le<double> motifHeight;
    le<int16_t> selectedH;
    le<int16_t> selectedV;
    uint8_t free10836[4];
    le<double> patternWidth;         // pixels; <= 0: motif × count
    le<double> patternHeight;
    le<double> resolution;           // pixels per inch
    le<int32_t> motifTop;
    le<int32_t> motifLeft;
    le<int32_t> motifBottom;         // exclusive
    le<int32_t> motifRight;          // exclusive
    uint8_t hasSelection;
    uint8_t free10881[3];
    le<float> offsetH;               // horizontal shift per row, pixels
    le<float> offsetV;               // vertical shift per column, pixels
    uint8_t free10892[4];
    uint8_t echoBlock[32];           // opaque; comes back from the hidden filter unchanged
    uint8_t unitIndexH;
    uint8_t unitIndexV;
    le<int16_t> undoLevels;
    uint8_t free10932[4];
    common::PtrSlot<tk::Image> proxyImage;  // never stored
    uint8_t reserved10944[256];

    RapportCell& cell(int h, int v) { return cells[h][v]; }
};

static_assert(sizeof(RapportRecord) == 11200);
static_assert(offsetof(RapportRecord, rotateRandom) == 776 && offsetof(RapportRecord, mirrorRandom) == 778 &&
              offsetof(RapportRecord, coverageRandom) == 780 && offsetof(RapportRecord, scaleRandom) == 782 &&
              offsetof(RapportRecord, oddEvenShift) == 784 && offsetof(RapportRecord, gap) == 786);
static_assert(offsetof(RapportRecord, repeatCountH) == 792 && offsetof(RapportRecord, repeatCountV) == 794);
static_assert(offsetof(RapportRecord, cells) == 800 && offsetof(RapportRecord, free10400) == 10400);
static_assert(offsetof(RapportRecord, cornerHandles) == 10656 && offsetof(RapportRecord, centreHandle) == 10784);
static_assert(offsetof(RapportRecord, motifWidth) == 10816 && offsetof(RapportRecord, motifHeight) == 10824);
static_assert(offsetof(RapportRecord, selectedH) == 10832 && offsetof(RapportRecord, selectedV) == 10834);
static_assert(offsetof(RapportRecord, patternWidth) == 10840 && offsetof(RapportRecord, patternHeight) == 10848 &&
              offsetof(RapportRecord, resolution) == 10856);
static_assert(offsetof(RapportRecord, motifTop) == 10864 && offsetof(RapportRecord, motifLeft) == 10868 &&
              offsetof(RapportRecord, motifBottom) == 10872 && offsetof(RapportRecord, motifRight) == 10876);
static_assert(offsetof(RapportRecord, hasSelection) == 10880 && offsetof(RapportRecord, offsetH) == 10884 &&
              offsetof(RapportRecord, offsetV) == 10888);
static_assert(offsetof(RapportRecord, echoBlock) == 10896 && offsetof(RapportRecord, unitIndexH) == 10928 &&
              offsetof(RapportRecord, unitIndexV) == 10929 && offsetof(RapportRecord, undoLevels) == 10930);
static_assert(offsetof(RapportRecord, proxyImage) == 10936 && offsetof(RapportRecord, reserved10944) == 10944);

// The two slices.
constexpr size_t kImageOffset = 776, kImageBytes = 10160;   // settings and repeat files
constexpr size_t kGridOffset = 792, kGridBytes = 10136;     // 'Grid' of the hidden call
inline uint8_t* imageSlice(RapportRecord& r) { return reinterpret_cast<uint8_t*>(&r) + kImageOffset; }
inline uint8_t* gridSlice(RapportRecord& r) { return reinterpret_cast<uint8_t*>(&r) + kGridOffset; }

constexpr const char* kPrefsFileName = "com_Velorix_Iterana_64_1-00.prf";

// The defaults of a fresh window (the motif size is already in the record).
void writeDefaults(RapportRecord& r);

// Bounds the values of a file before anything indexes or divides by them: counts 1..20,
// gap at least 1, the selected cell inside the grid, a motif of at least a pixel, a finite
// positive resolution, finite rotations, scales above 0, finite offsets, pattern sizes of 0
// or less (motif × count) or of a canvas of at least one pixel. Returns false when a value
// had to be changed.
bool validate(RapportRecord& r);

// A stored slice read into the record: a file shorter than the slice is ignored whole, a
// longer one is read for its first bytes; the values are then bounded (validate). False
// when nothing was read; `why` then names a file that is there but could not be read, which
// writeImage leaves as it is for the rest of the run (common::readSettingsFile).
bool readImage(RapportRecord& r, const common::URL& url, std::string* why = nullptr);
bool writeImage(RapportRecord& r, const common::URL& url);
common::URL prefsFile();

// The pattern size the engine and the preview use: a size <= 0 means motif × count.
double effectivePatternWidth(const RapportRecord& r);
double effectivePatternHeight(const RapportRecord& r);

}  // namespace iterana
