// The colourway commands: the Lab mix, the found colours and the nearest swatches into the
// colourway, the dice, clearing, the colourway's name and the colour notes, each through
// its control in the window, with the undo step it records.
#include "ColourwayFixture.h"

#include <algorithm>
#include <tuple>

namespace {

using namespace cfix;

// One row of the mix test: the record's source kind, the mix factor of colour 0, and the 8-bit
// components expected back for the input 100, 128, 128.
struct MixCase {
    int16_t kind;
    float factor;
    std::array<int, 3> expected;
};

TEST_F(Colourway, TheLabMixMovesTheColourAwayFromWhiteByTheMixFactor) {
    openReduced();
    // With conversions that keep the values, the mix is the documented arithmetic itself.
    px->colorConverter = [](int16_t, int16_t, int16_t[4]) -> int16_t { return 0; };
    // The second and third reference components equal the input's, so their difference is zero and
    // no factor moves them. Only the first component shows what the mix did.
    s().referenceLab[0] = 255;
    s().referenceLab[1] = 128;
    s().referenceLab[2] = 128;
    // Kinds 2 and 4 apply the factor. Kind 3 with factor 3 would give 255 - 155 x 3 = -210 if it
    // were applied, so an unchanged 100 proves that it is ignored.
    const MixCase cases[] = {
        {2, 1.5f, {22, 128, 128}},   // 255 + (100 - 255) x 1.5 = 22.5, truncated
        {4, 1.0f, {100, 128, 128}},
        {2, 1e30f, {0, 128, 128}},   // held to the host's Lab range
        {1, 1.5f, {100, 128, 128}},  // layers and channels mix with factor 1
        {3, 3.0f, {100, 128, 128}},
    };
    for (const MixCase& c : cases) {
        // The mix takes both values from the live record: the source kind decides whether a factor
        // counts, and the factor is that of the colour whose index is passed.
        s().sourceKind = c.kind;
        s().foundColors[0].mixFactor = c.factor;
        const RGBColor m = px->mixedColor(0, 100, 128, 128);
        // Components go in with 8 bits and come back with 16, the value in the high byte and the
        // low byte zero: 22 returns as 5632.
        EXPECT_EQ(int(m.red), c.expected[0] << 8) << c.kind << " " << c.factor;
        EXPECT_EQ(int(m.green), c.expected[1] << 8);
        EXPECT_EQ(int(m.blue), c.expected[2] << 8);
    }
    // Without the host's conversion the colour renders as chosen.
    px->colorConverter = [](int16_t, int16_t, int16_t[4]) -> int16_t { return -30900; };
    // A nonzero result from the converter skips the mix, but the widening to 16 bits stays: 8
    // comes back as 2048.
    EXPECT_EQ(int(px->mixedColor(0, 7, 8, 9).green), 8 << 8);
}

// The command writes to the current colourway, here 5, so the checks read that row and not the
// default 0. Each 8-bit component is widened by 256: 12 becomes 3072.
TEST_F(Colourway, FoundColoursComeIntoTheColourwayNamedByTheirValues) {
    openReduced();
    s().foundColors[0].red = 12;
    s().foundColors[0].green = 200;
    s().foundColors[0].blue = 3;
    s().currentVariant = 5;
    px->copyOriginalColors();
    EXPECT_EQ(int(chosen(0, 5).red), 3072);
    EXPECT_EQ(int(chosen(0, 5).green), 51200);
    EXPECT_EQ(int(chosen(0, 5).blue), 768);
    EXPECT_TRUE(sameColor(rendered(0, 5), px->mixedColor(0, 12, 200, 3)));
    EXPECT_EQ(name(0, 5), "Free Color: 12/200/3");
    // The name has 20 characters. Byte 0 holds the length and bytes 1 to 20 the text, so the
    // closing zero is at 21.
    EXPECT_EQ(int(s().variantes[5].colorNames[0].bytes[21]), 0);
}

TEST_F(Colourway, EachColourTakesItsNearestSwatchTheFirstOfEquals) {
    openReduced();
    const std::array<int, 3> found[4] = {{220, 30, 40}, {20, 160, 60}, {30, 40, 200}, {240, 220, 40}};
    // The found colours are written by hand so that the distances below are exact and do not
    // depend on what the reduction arrived at.
    for (int i = 0; i < 4; ++i) {
        s().foundColors[i].red = uint16_t(found[i][0]);
        s().foundColors[i].green = uint16_t(found[i][1]);
        s().foundColors[i].blue = uint16_t(found[i][2]);
    }
    addSwatch("Black", 0, 0, 0);
    addSwatch("Poppy", 220 << 8, 30 << 8, 40 << 8);
    addSwatch("Poppy again", 220 << 8, 30 << 8, 40 << 8);  // as near: the first wins
    addSwatch("Navy light", 30 << 8, 40 << 8, 210 << 8);   // 10 away
    addSwatch("Navy dark", 30 << 8, 40 << 8, 190 << 8);    // 10 away too, later
    addSwatch("Leaf", 20 << 8, 160 << 8, (61 << 8) | 0xFF);  // the low byte does not count
    addSwatch("White", 0xFFFF, 0xFFFF, 0xFFFF);  // 218 from the yellow, Poppy 191
    // Indices into the swatch table in the order added, from 0. The blue is 10 away from both
    // navies and takes the earlier one, 3; the green is 1 away from Leaf, 5.
    const int expected[4] = {1, 5, 3, 1};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(px->getNearSwatchList(int16_t(i)), expected[i]) << i;

    // Taken after the found colours and swatches were written directly, so undo must come back to
    // this state and not to the one the reduction left.
    const auto before = stateBytes();
    px->getPinxoraWindow()->find<tk::Button>("nearestSwatchButton")->performClick();
    for (int i = 0; i < 4; ++i) {
        // The chosen colour keeps the swatch's full 16 bits, such as 0x3DFF for Leaf's blue, while
        // the rendered one is mixed from the high bytes alone.
        const SwatchRecord& sw = s().swatchTable[expected[i]];
        EXPECT_EQ(int(chosen(i).red), int(sw.red)) << i;
        EXPECT_EQ(int(chosen(i).green), int(sw.green)) << i;
        EXPECT_EQ(int(chosen(i).blue), int(sw.blue)) << i;
        EXPECT_TRUE(sameColor(rendered(i), px->mixedColor(i, uint8_t(sw.red >> 8), uint8_t(sw.green >> 8),
                                                          uint8_t(sw.blue >> 8))));
        EXPECT_EQ(name(i), colourway::slotText(sw.name));
        EXPECT_EQ(field(i).stringValue(), colourway::slotText(sw.name));
    }
    EXPECT_EQ(undoName(), "!CopyColorToVar!");
    px->undoButton->performClick();
    EXPECT_EQ(stateBytes(), before);

    // With Option the found colours come back instead, under the same step name.
    tk::holdModifiers(tk::OptionKey);
    px->getPinxoraWindow()->find<tk::Button>("nearestSwatchButton")->performClick();
    // The key is held in the toolkit, not passed with the click, so it has to be released before
    // any later click.
    tk::holdModifiers(0);
    EXPECT_EQ(undoName(), "!CopyColorToVar!");
    EXPECT_EQ(int(chosen(2).blue), 200 << 8);
    EXPECT_EQ(name(2), "Free Color: 30/40/200");
}

TEST_F(Colourway, WithoutSwatchesTheSwatchCommandsDoNothing) {
    openReduced();
    const auto before = stateBytes();
    px->getPinxoraWindow()->find<tk::Button>("nearestSwatchButton")->performClick();
    // The dice draw from the swatches only with Option; a plain click shuffles the existing
    // colours and needs no table.
    tk::holdModifiers(tk::OptionKey);
    px->getPinxoraWindow()->find<tk::Button>("diceButton")->performClick();
    tk::holdModifiers(0);
    EXPECT_EQ(stateBytes(), before);
    // The name still on top is that of the reduction, which shows that neither command recorded a
    // step.
    EXPECT_EQ(undoName(), "!Get nColors pressed!");
}

using Triple = std::tuple<int, int, int, int, int, int, std::string>;

// Chosen colour, rendered colour and name of the first n colours of colourway 0.
std::vector<Triple> triples(int n, const PinxoraStateRecord& s) {
    // Tuples compare element by element, so these lists can be sorted and compared whatever the
    // row order. The name is element 6.
    std::vector<Triple> out;
    for (int i = 0; i < n; ++i) {
        const RGBColor& c = s.variantColors.at(0, i);
        const RGBColor& r = s.renderedColors.at(0, i);
        out.emplace_back(c.red, c.green, c.blue, r.red, r.green, r.blue, colourway::slotText(s.variantes[0].colorNames[i]));
    }
    return out;
}

TEST_F(Colourway, ShuffleMovesColourRenderedColourAndNameTogether) {
    openReduced({{220, 30, 40}, {20, 160, 60}, {30, 40, 200}, {240, 220, 40}, {90, 90, 90}, {150, 60, 160}});
    // Rendered colours and names of their own, so a pair torn apart would show.
    for (int i = 0; i < 6; ++i) {
        rendered(i).red = uint16_t(1000 + i);
        colourway::storeName(s().variantes[0].colorNames[i], "colour " + std::to_string(i));
    }
    const auto before = triples(6, s());
    const auto bytesBefore = stateBytes();
    // The seed makes the shuffle repeatable. One of the 720 orders of six colours is the original,
    // so a change to the way the dice draw may need another seed here.
    px->diceSeed = 11;
    px->getPinxoraWindow()->find<tk::Button>("diceButton")->performClick();
    auto after = triples(6, s());
    EXPECT_NE(after, before);
    // Copies are sorted, because the check of field 0 below still needs the shuffled row order.
    // Equal sorted lists mean that no colour was lost, doubled or split from its name.
    auto a = after, b = before;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
    EXPECT_EQ(field(0).stringValue(), std::get<6>(after[0]));
    EXPECT_EQ(undoName(), "!Random from Swatch!");
    px->undoButton->performClick();
    EXPECT_EQ(stateBytes(), bytesBefore);
}

// A single colour has only one order, so the result must not depend on the seed.
TEST_F(Colourway, ShuffleOfOneColourLeavesItInPlace) {
    openReduced({{20, 160, 60}});
    const auto before = triples(1, s());
    px->diceSeed = 3;
    px->getPinxoraWindow()->find<tk::Button>("diceButton")->performClick();
    EXPECT_EQ(triples(1, s()), before);
}

TEST_F(Colourway, OptionDiceTakesRandomSwatchesUnmixed) {
    openReduced();
    addSwatch("Rust", 0xB400, 0x4800, 0x1E00);
    addSwatch("Moss", 0x5000, 0x7000, 0x3000);
    const auto bytesBefore = stateBytes();
    px->diceSeed = 5;
    tk::holdModifiers(tk::OptionKey);
    px->getPinxoraWindow()->find<tk::Button>("diceButton")->performClick();
    tk::holdModifiers(0);
    for (int i = 0; i < 4; ++i) {
        // The name tells which swatch was drawn, and the colour must then be that swatch's. This
        // holds for any seed; with four colours and two swatches, some swatch has to repeat.
        const bool rust = name(i) == "Rust";
        EXPECT_TRUE(rust || name(i) == "Moss") << name(i);
        EXPECT_EQ(int(chosen(i).red), rust ? 0xB400 : 0x5000);
        // Unlike the nearest-swatch command, this one does not pass the colour through mixedColor.
        EXPECT_TRUE(sameColor(rendered(i), chosen(i)));
    }
    EXPECT_EQ(undoName(), "!Random from Swatch!");
    px->undoButton->performClick();
    EXPECT_EQ(stateBytes(), bytesBefore);
}

TEST_F(Colourway, ClearingEmptiesEveryColourwayOfADesignReadAsOnePicture) {
    openReduced();
    s().sourceKind = 1;  // layers: nothing to clear
    const auto kept = stateBytes();
    px->getPinxoraWindow()->find<tk::Button>("clearColoursButton")->performClick();
    EXPECT_EQ(stateBytes(), kept);

    s().sourceKind = 2;
    px->getPinxoraWindow()->find<tk::Button>("clearColoursButton")->performClick();
    // Walks every slot of every colourway, not just the four colours in use, since clearing must
    // leave no old colour or name behind the count.
    for (int v = 0; v < kVariantCount; ++v)
        for (int i = 0; i < kMaxColors; ++i) {
            // A component holds at most 65535, so the sum 196605 is reached only when all three
            // are full, which is white.
            EXPECT_EQ(int(chosen(i, v).red) + chosen(i, v).green + chosen(i, v).blue, 3 * 65535);
            EXPECT_EQ(name(i, v), "");
        }
    EXPECT_EQ(int(s().colorCount), 0);
    EXPECT_EQ(int(s().colorsEditedFlag), 1);
    EXPECT_EQ(int(s().displayMode), 0);
    EXPECT_EQ(px->colorsWanted->intValue(), 0);
    EXPECT_FALSE(px->okPop->isEnabled());
    EXPECT_TRUE(field(0).isHidden());
    EXPECT_EQ(undoName(), "!Get nColors pressed!");  // no step of its own
}

TEST_F(Colourway, TheColourwayNameFieldNamesTheCurrentColourway) {
    openReduced();
    auto* f = px->getPinxoraWindow()->find<tk::TextField>("varianteNameField");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->stringValue(), "Tintura 01");
    // The record is changed without refreshing the field, so the typed name must go to the
    // colourway that is current when editing ends.
    s().currentVariant = 2;
    // A marker in the neighbouring member, which an overlong name must not overwrite. Of the 300
    // characters 254 are kept, with the length in byte 0 and the zero in byte 255.
    s().variantes[2].model.bytes[0] = 0x33;
    f->typeText(std::string(300, 'n'));
    EXPECT_EQ(int(s().variantes[2].name.bytes[0]), 254);
    EXPECT_EQ(int(s().variantes[2].name.bytes[255]), 0);
    EXPECT_EQ(int(s().variantes[2].model.bytes[0]), 0x33);
    EXPECT_EQ(colourway::slotText(s().variantes[0].name), "Tintura 01");
    px->variantePop->selectItem(0);
    // Switching refills the field from the chosen colourway, so the long name typed for colourway
    // 2 must not remain in it.
    px->chooseVariant();
    EXPECT_EQ(f->stringValue(), "Tintura 01");
}

TEST_F(Colourway, ANoteIsKeptForTheColourItWasOpenedFor) {
    openReduced();
    s().activeColor = 3;
    colourway::storeName(gMyData->colorNote(3), "old note");
    px->showPopover();
    ASSERT_TRUE(px->myPopover()->isShown());
    EXPECT_EQ(px->popInfoField->stringValue(), "old note");
    px->popInfoField->typeText("print on linen");
    // The popover has to remember the colour it was opened for: closing stores the text, and by
    // then the active colour is a different one.
    s().activeColor = 1;  // another colour clicked while the popover is open
    px->myPopover()->window().find<tk::Button>("closePopOver")->performClick();
    EXPECT_FALSE(px->myPopover()->isShown());
    EXPECT_EQ(colourway::slotText(gMyData->colorNote(3)), "print on linen");
    // The new note has 14 characters in bytes 1 to 14, so its zero is at 15.
    EXPECT_EQ(int(gMyData->colorNote(3)[15]), 0);
    EXPECT_EQ(colourway::slotText(gMyData->colorNote(1)), "");

    // The last note runs into the block's trailer; a long text keeps to its slot.
    s().activeColor = 39;
    px->showPopover();
    px->popInfoField->typeText(std::string(400, 'x'));
    px->closePopOver(nullptr);
    // The 400 characters are cut to 254, which leaves room in the slot for the length byte and the
    // closing zero.
    EXPECT_EQ(int(gMyData->colorNote(39)[0]), 254);
    EXPECT_EQ(int(gMyData->colorNote(39)[255]), 0);
}

}  // namespace
