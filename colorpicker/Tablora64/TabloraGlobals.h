// The picker's globals block: two swatch lists of 5,000 entries, their counts and names,
// the colour OK returns and the undo levels, in one flat host handle that the host keeps
// from pick to pick. The preferences file is the block's image from byte 1,042 on.
#pragma once

#include <common/FieldTypes.h>
#include <pluginapi/PluginAPI.h>

#include <cstddef>
#include <cstdint>

using common::le;

// A 16-bit colour of a row as drawn.
struct RGBColor {
    uint16_t red = 0, green = 0, blue = 0;
};

// One swatch-list entry. The colour fields stand in the order red, blue, green.
struct FCOStruct {
    common::Str255 Namen;
    le<int64_t> SRed;
    le<int64_t> SBlue;
    le<int64_t> SGreen;
    le<uint16_t> PRed;
    le<uint16_t> PBlue;
    le<uint16_t> PGreen;
    le<int16_t> Ordre;
    le<int64_t> MaxRGB;
    le<int64_t> MinRGB;
};

inline constexpr int kTabloraListCapacity = 5000;

struct TabloraGlobals {
    common::PtrSlot<int16_t> result;
    common::PtrSlot<PickerRecord> record;
    uint8_t reserved[1026];
    uint8_t unused1[6];
    FCOStruct list1[kTabloraListCapacity];
    FCOStruct list2[kTabloraListCapacity];
    le<int16_t> count1;
    le<int16_t> count2;
    common::Str255 name1;
    common::Str255 name2;
    uint8_t unused2[6];
    le<int16_t> whichColor;  // 0: OK returns the first colour, 1: the second
    le<int16_t> undoLevels;
    uint8_t tail[2];
};

inline constexpr size_t kTabloraGlobalsSize = 3041576;
inline constexpr size_t kTabloraPrefsOffset = 1042;
// The image of the block from kTabloraPrefsOffset, then two trailing bytes never read back.
inline constexpr size_t kTabloraPrefsImageSize = kTabloraGlobalsSize - kTabloraPrefsOffset;
inline constexpr size_t kTabloraPrefsFileSize = kTabloraPrefsImageSize + 2;
inline constexpr const char* kTabloraPrefsFile = "com_Velorix_Tablora_64_3-50.prf";

static_assert(sizeof(FCOStruct) == 304 && alignof(FCOStruct) == 1);
static_assert(offsetof(FCOStruct, Namen) == 0);
static_assert(offsetof(FCOStruct, SRed) == 256);
static_assert(offsetof(FCOStruct, SBlue) == 264);
static_assert(offsetof(FCOStruct, SGreen) == 272);
static_assert(offsetof(FCOStruct, PRed) == 280);
static_assert(offsetof(FCOStruct, PBlue) == 282);
static_assert(offsetof(FCOStruct, PGreen) == 284);
static_assert(offsetof(FCOStruct, Ordre) == 286);
static_assert(offsetof(FCOStruct, MaxRGB) == 288);
static_assert(offsetof(FCOStruct, MinRGB) == 296);

static_assert(sizeof(TabloraGlobals) == kTabloraGlobalsSize && alignof(TabloraGlobals) == 1);
static_assert(offsetof(TabloraGlobals, result) == 0);
static_assert(offsetof(TabloraGlobals, record) == 8);
static_assert(offsetof(TabloraGlobals, reserved) == 16);
static_assert(offsetof(TabloraGlobals, unused1) == 1042);
static_assert(offsetof(TabloraGlobals, list1) == 1048);
static_assert(offsetof(TabloraGlobals, list2) == 1521048);
static_assert(offsetof(TabloraGlobals, count1) == 3041048);
static_assert(offsetof(TabloraGlobals, count2) == 3041050);
static_assert(offsetof(TabloraGlobals, name1) == 3041052);
static_assert(offsetof(TabloraGlobals, name2) == 3041308);
static_assert(offsetof(TabloraGlobals, unused2) == 3041564);
static_assert(offsetof(TabloraGlobals, whichColor) == 3041570);
static_assert(offsetof(TabloraGlobals, undoLevels) == 3041572);
static_assert(offsetof(TabloraGlobals, tail) == 3041574);
static_assert(kTabloraPrefsFileSize == 3040536);

extern TabloraGlobals* gData;

// The block's words and names after a copy from outside (a preferences file, an undo
// step): counts held to 0..5000, a which-colour word other than 0 or 1 read as 0.
void validateTabloraGlobals(TabloraGlobals& g);
