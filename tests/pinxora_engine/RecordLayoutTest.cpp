// The data block's bytes are the preferences and state file format: known values must land at
// the documented offsets, little-endian, and a record must read back byte for byte.
#include "PinxoraData.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

// Builds the value from the highest address down, so p[0] ends up as the low byte whatever the
// host's byte order. The bytes FE FF with n = 2 give 0xFFFE. The result is not sign-extended, and
// n may be at most 8.
uint64_t readLE(const unsigned char* p, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
// Copies the bit pattern instead of converting the number, so 1.5f becomes 0x3FC00000 and can be
// compared with raw bytes.
uint32_t floatBits(float f) { uint32_t u; std::memcpy(&u, &f, 4); return u; }
uint64_t doubleBits(double f) { uint64_t u; std::memcpy(&u, &f, 8); return u; }

TEST(EngineRecord, KnownValuesLandAtDocumentedOffsets) {
    auto block = std::make_unique<PinxoraData>();
    // With everything else zero, a value stored at a wrong place leaves zeros at the offset where
    // it is expected.
    std::memset(block.get(), 0, sizeof *block);
    PinxoraStateRecord& s = block->state;
    // Four different bytes, so a swapped byte order cannot pass: they must lie in memory as 04 03
    // 02 01.
    block->workWidth = 0x01020304;
    block->workHeight = 3508;
    s.recordMarker = 4001.0f;
    s.currentVariant = 15;
    s.colorCount = 40;
    // A negative count is read back unsigned: -2 in two bytes is 0xFFFE.
    s.colorTableCount = -2;
    // Row 3, column 5 of a table with 40 six-byte colours per row: (3 * 40 + 5) * 6 = 750 past the
    // table's start at 10, hence 760.
    s.variantColors.at(3, 5).red = 0xAB00;
    s.renderedColors.at(15, 39).blue = 0x1234;
    s.foundColors[39].visible = 1;
    s.foundColors[39].mixFactor = 1.5f;
    s.activeColor = 7;
    s.usedColorTable[0].ratio = 1.0f;
    // High indices check the element size as well as the start: 4096 entries of 72 bytes from
    // 304212 end at 599124, where labHistogram begins.
    s.farthestTable[4095].count = 3.0;
    s.labHistogram[2191].count = 12306064.0;
    s.labHistogram[0].labCopy[2] = 0.25f;
    s.renderingMode = 2;
    s.swatchTable[4999].green = 0x00FF00;
    s.selectedSwatch = 4999;
    s.swatchCount = 5000;
    s.pickedColor.green = 200;
    s.swatchListName.setRaw("Book");
    s.colorsEditedFlag = 1;
    s.outcomeWord = 1;
    s.undoLevels = 20;
    s.selectionColor = 39;
    s.referenceLab[0] = 255;
    s.referenceLab[2] = 128;
    s.mixFlag = 1;
    s.displayMode = 3;
    s.sourceKind = 4;
    s.outputIndex = -1;
    s.variantes[15].colorNames[39].setRaw("last");
    s.layoutItemFrames[8].height = 2.5;
    // The table below checks this byte under the name layoutEditMode.
    s.layoutSwitches[0] = 1;
    s.layoutFieldOrder[4] = 0xBEEF;
    s.variantOpenFlags[15] = 1;
    block->colorNote(39)[255] = 0x5A;  // beyond the record: the block's first trailing byte

    const auto* b = reinterpret_cast<const unsigned char*>(block.get());
    // Offsets paired with r count from the start of the record, those paired with b from the start
    // of the whole block.
    const auto* r = b + kHeaderSize;
    struct Field { const char* name; const unsigned char* base; size_t offset; int size; uint64_t value; };
    // Strings are compared as their length byte plus four characters, five bytes in one integer.
    // In the colorNames row, 11265 is the size of one variant: 1025 bytes before the names, then
    // 40 names of 256 bytes.
    const std::vector<Field> fields = {
        {"workWidth", b, 144, 4, 0x01020304},
        {"workHeight", b, 148, 4, 3508},
        {"recordMarker", r, 0, 4, floatBits(4001.0f)},
        {"currentVariant", r, 4, 2, 15},
        {"colorCount", r, 6, 2, 40},
        {"colorTableCount", r, 8, 2, 0xFFFE},
        {"variantColors[3][5].red", r, 760, 2, 0xAB00},
        {"renderedColors[15][39].blue", r, 3850 + (15 * 40 + 39) * 6 + 4, 2, 0x1234},
        {"foundColors[39].visible", r, 9288, 1, 1},
        {"foundColors[39].mixFactor", r, 9252 + 32, 4, floatBits(1.5f)},
        {"activeColor", r, 9292, 2, 7},
        {"usedColorTable[0].ratio", r, 9300 + 68, 4, floatBits(1.0f)},
        {"farthestTable[4095].count", r, 304212 + 4095 * 72 + 56, 8, doubleBits(3.0)},
        {"labHistogram[2191].count", r, 599124 + 2191 * 72 + 56, 8, doubleBits(12306064.0)},
        {"labHistogram[0].labCopy[2]", r, 599124 + 48, 4, floatBits(0.25f)},
        {"renderingMode", r, 894036, 2, 2},
        {"swatchTable[4999].green", r, 894040 + 4999 * 284 + 264, 4, 0x00FF00},
        {"selectedSwatch", r, 2314040, 2, 4999},
        {"swatchCount", r, 2314044, 2, 5000},
        {"pickedColor.green", r, 2314048, 2, 200},
        {"swatchListName", r, 2314052, 5, readLE(reinterpret_cast<const unsigned char*>("\x04" "Book"), 5)},
        {"colorsEditedFlag", r, 2314319, 1, 1},
        {"outcomeWord", r, 2314320, 2, 1},
        {"undoLevels", r, 2314322, 2, 20},
        {"selectionColor", r, 2314328, 2, 39},
        {"referenceLab[0]", r, 2314330, 2, 255},
        {"referenceLab[2]", r, 2314334, 2, 128},
        {"mixFlag", r, 2314336, 1, 1},
        {"displayMode", r, 2314340, 2, 3},
        {"sourceKind", r, 2314344, 2, 4},
        {"outputIndex", r, 2314346, 2, 0xFFFF},
        {"variantes[15].colorNames[39]", r, 2314348 + 15 * 11265 + 1025 + 39 * 256, 5,
         readLE(reinterpret_cast<const unsigned char*>("\x04" "last"), 5)},
        {"layoutItemFrames[8].height", r, 2494588 + 8 * 32 + 24, 8, doubleBits(2.5)},
        {"layoutEditMode", r, 2495141, 1, 1},
        {"layoutFieldOrder[4]", r, 2495150 + 8, 2, 0xBEEF},
        {"variantOpenFlags[15]", r, 2495448, 1, 1},
        {"40th note's last byte", b, kDataBlockSize - 4, 1, 0x5A},
    };
    for (const auto& f : fields) EXPECT_EQ(readLE(f.base + f.offset, f.size), f.value) << f.name;

    // A saved record read back into a fresh block gives the same bytes.
    std::vector<unsigned char> saved(r, r + kStateRecordSize);
    auto copy = std::make_unique<PinxoraData>();
    // A filler other than zero exposes any record byte the copy fails to write, and shows whether
    // the copy runs on into the trailer.
    std::memset(copy.get(), 0xEE, sizeof *copy);
    std::memcpy(&copy->state, saved.data(), saved.size());
    // Compares raw memory, so bytes that no field above sets must match too.
    EXPECT_EQ(0, std::memcmp(&copy->state, &block->state, kStateRecordSize));
    EXPECT_EQ(copy->trailer[0], 0xEE);  // not part of the saved range
    EXPECT_EQ(copy->state.variantes[15].colorNames[39].raw(), "last");
}

TEST(EngineRecord, PascalSlotNeverReadsPastItsSlot) {
    PStr255 slot;
    std::memset(slot.bytes, 'x', sizeof slot.bytes);
    // The largest length a single byte can state; here it exactly fills the slot, so nothing may
    // be cut.
    slot.bytes[0] = 255;
    EXPECT_EQ(slot.raw().size(), 255u);
    common::PascalSlot<8> small;
    std::memset(small.bytes, 'y', sizeof small.bytes);
    // Eight bytes hold the length and seven characters, so raw() must cut 200 down to 7.
    small.bytes[0] = 200;  // a length the slot cannot hold
    EXPECT_EQ(small.raw(), std::string(7, 'y'));
    small.setRaw("a much longer text");
    // setRaw() cuts at seven characters as well, which leaves the trailing space.
    EXPECT_EQ(small.raw(), "a much ");
}

}  // namespace
