// A swatch list of the picker: the document view of a scroll view, one row every 22 points
// (a 32 x 16 chip and the name), over one list of the globals block. The view keeps only the
// count and the selection; the rows live in the block, so undo steps and the preferences
// file carry them.
#pragma once

#include "TabloraGlobals.h"

#include <common/FoundEntry.h>
#include <toolkit/Color.h>
#include <toolkit/Geometry.h>
#include <toolkit/Pasteboard.h>
#include <toolkit/View.h>

#include <cstdint>
#include <string>
#include <vector>

// One row of a sort: its key values and a copy of the row.
struct swatchEntry {
    float color = 0;
    std::string nom;
    int64_t position = 0;
    FCOStruct swatch{};
};

class CSwatchList : public tk::View, public tk::DropTarget {
public:
    static constexpr double kRowPitch = 22;
    static constexpr double kChipWidth = 32;
    static constexpr double kChipHeight = 16;

    explicit CSwatchList(const tk::Rect& frame);
    ~CSwatchList() override;

    bool isFlipped() const override { return true; }
    void initFromControler();
    void setScrollSize();
    static void objRGBToCGColor(const RGBColor& colour, double out[4]);

    void draw(tk::Context& ctx, const tk::Rect& dirty) override;
    // The pages of a print (called by draw when printing): only the cells under `dirty`.
    void PrintRect(tk::Context& ctx, const tk::Rect& dirty);
    void mouseDown(const tk::Event& e) override;
    void mouseDragged(const tk::Event& e) override;
    void rightMouseDown(const tk::Event& e) override;
    std::string displayedText() const override;

    tk::DragOperation draggingEntered(const tk::DraggingInfo& info) override;
    bool performDragOperation(const tk::DraggingInfo& info) override;

    void deleteEntry();
    // Inserts at row (a row at or past the count appends); false when the list is full.
    bool addFcoColor(const tk::Color& colour, int16_t row);
    void setColor(const tk::Color& colour, const std::string& name);
    void sortSwatchList(const std::string& key);
    void saveSwatches(std::vector<uint8_t>& data) const;
    void queryForColorsByName(const std::string& query);
    void jumpToColor(long hit);
    int16_t getNearColor(const tk::Color& colour, float* distance) const;

    void setSelectedColor(int16_t row) { selectcolor = row; }
    void setNumberOfColors(int16_t n);
    void setSwatchList(FCOStruct* rows) { mySwatch = rows; }
    int16_t getSelected() const { return selectcolor; }
    // The selected row when it names a row of the list, else -1.
    int validSelection() const { return selectcolor >= 0 && selectcolor < nfcocolors ? selectcolor : -1; }
    int16_t getNumberOfColors() const { return nfcocolors; }
    FCOStruct* rows() const { return mySwatch; }
    const std::vector<common::FoundEntry64>& hits() const { return lostAndFound; }

    // A row's colour (the low 16 bits of its fields) and its name as text.
    RGBColor rowColor(int row) const;
    tk::Color rowTkColor(int row) const;
    std::string rowName(int row) const;
    // The row under a point of the view, or -1 for a point above the first row or past the
    // last.
    int rowAt(tk::Point p) const;
    // The top of the rows that a part of the view shows, and the row past its bottom.
    std::pair<int, int> rowsUnder(const tk::Rect& dirty) const;

private:
    RGBColor BufferColor{};
    int16_t nfcocolors = 0;
    int16_t selectcolor = 0;
    FCOStruct* mySwatch = nullptr;
    std::vector<common::FoundEntry64> lostAndFound;
    uint64_t LastShown = 0;
    uint8_t sens = 0;
    bool dragStarted_ = false;
};

// A row name as stored: Mac Roman, '?' for what it lacks, at most 255 characters.
void setSwatchName(common::Str255& slot, const std::string& utf8);
std::string swatchNameText(const common::Str255& slot);
