// The colour column of the main window: beside each found colour, on the palette's row, a
// chip of the colour the current colourway gives it and a field with that colour's name.
// Typing a swatch name takes the swatch's colour, a dropped colour becomes the row's colour
// and a double click on a chip asks the host's colour picker. All state is in the record.
#pragma once

#include "PinxoraData.h"

#include <toolkit/Controls.h>
#include <toolkit/Pasteboard.h>
#include <toolkit/View.h>

#include <cstdint>
#include <string>
#include <string_view>

class varianteView;
// The column of the open window, for the palette and the name fields.
extern varianteView* gVarianteView;

// One colour's name field. Editing reaches the column: every change checks the text against
// the swatch names, the end of editing takes the swatch's colour.
class colorNameTextField : public tk::TextField {
public:
    colorNameTextField(const tk::Rect& frame, int16_t index);
    void textDidChange() override;
    void textDidEndEditing() override;
    void textDidBeginEditing() override;
    // The focus makes this field's colour the active one.
    bool becomeFirstResponder() override;
    int16_t index() const { return index_; }

private:
    int16_t index_;
};

class varianteView : public tk::View, public tk::DropTarget {
public:
    static constexpr int kFieldCount = kMaxColors;

    explicit varianteView(const tk::Rect& frame);
    ~varianteView() override;

    // The field of row `index`; null outside 0..39.
    colorNameTextField* getColorNameField(int16_t index) const;
    // End of editing of the active field: the first swatch of that name gives its colour.
    void endFromText();
    // While typing: the active row from the focus, black text when a swatch has the name.
    void setFromText();
    // Lays the column out in `frame`, fills the fields and registers the colour drops. The
    // fields are made once; a later call lays them out again.
    void initWithFrame(const tk::Rect& frame);
    bool isFlipped() const override { return true; }
    // A 16-bit colour as drawing components 0..1 (alpha 1).
    static void objRGBToCGColor(const RGBColor& c, float out[4]);
    // The fields from the current colourway: names, black text, visibility, frames and the
    // key-view loop.
    void setColorNames();
    // Keyboard focus to the active colour's field.
    void setActiveText();

    void draw(tk::Context& ctx, const tk::Rect& dirty) override;
    tk::DragOperation draggingEntered(const tk::DraggingInfo& info) override;
    bool performDragOperation(const tk::DraggingInfo& info) override;
    void mouseDown(const tk::Event& e) override;

    // Moves three signed components along the line towards (4096, 4096, 4096) until the
    // smallest reaches 0 (no operation of the filter uses it).
    static void getZeroKColor(int16_t c[3]);

    // The rectangle of row i's chip and field, in the column's coordinates.
    tk::Rect chipRect(int i) const;
    tk::Rect fieldRect(int i) const;

private:
    void makeFields();
    void layOutFields();
    // Whether the text names a loaded swatch; -1 with no swatches loaded.
    static int matchState(std::string_view text);

    colorNameTextField* colorNameField[kFieldCount] = {};
};

// Names and slots of the colourways, shared by the column and the colourway commands.
namespace colourway {

// The current colourway, held to the table.
int current();
// Whether i is a colour row: 0 <= i < colorCount (and < 40).
bool isColorRow(int i);
// A name or note slot: at most 254 characters, the length byte and a zero after them, so
// the zero never runs into the next slot. `text` is the slot's own encoding (MacRoman).
void storeName(unsigned char* slot, std::string_view text);
inline void storeName(PStr255& slot, std::string_view text) { storeName(slot.bytes, text); }
// The characters of a slot, read up to its length byte and never past a zero or 254.
std::string slotText(const unsigned char* slot);
inline std::string slotText(const PStr255& slot) { return slotText(slot.bytes); }
// Field text (UTF-8) to a slot's MacRoman and back.
std::string fromField(const std::string& utf8);
std::string toField(std::string_view macRoman);
// "Free Color:" (localised) followed by the 8-bit components in `format` ("%d/%d/%d" with
// its leading blanks).
std::string freeColorName(const char* format, int r, int g, int b);
// A 16-bit value of a swatch (a 32-bit word from a file) held to 0..65535.
uint16_t swatchValue(int32_t v);

}  // namespace colourway
