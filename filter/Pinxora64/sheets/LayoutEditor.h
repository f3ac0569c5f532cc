// The layout editor: the modal window "NewLayout" in which the designer arranges the colour
// card on its page, switches items on and off, aligns and sizes selected texts, picks the
// unit of the sizes shown, and saves and loads layout pages. Closing it writes the layout
// template that the Variations export draws.
#pragma once

#include "sheets/LayoutItems.h"

#include <toolkit/Archive.h>
#include <toolkit/Graphics.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tk {
class Window;
class Button;
class PopUpButton;
class TextField;
class FontPanel;
class Control;
}  // namespace tk

class NewLayoutController {
public:
    // The initialiser: builds "NewLayout", applies the template (unless Option is held),
    // shows the design and fills the card.
    NewLayoutController();
    ~NewLayoutController();
    NewLayoutController(const NewLayoutController&) = delete;
    NewLayoutController& operator=(const NewLayoutController&) = delete;
    static NewLayoutController* shared() { return gNewLayoutController; }

    // On/off switches: the sender's value 0 hides the item.
    void logoOnOff(tk::Control& sender);
    void text1OnOff(tk::Control& sender);
    void text2OnOff(tk::Control& sender);
    void swatchListOnOff(tk::Control& sender);
    void stampOnOff(tk::Control& sender);
    void swatchOnOff(tk::Control& sender);
    void nameOnOff(tk::Control& sender);
    void rgbOnOff(tk::Control& sender);
    void cmykOnOff(tk::Control& sender);
    // The check boxes follow the items' hidden flags.
    void setControls();

    // Selection of text items, in click order.
    void enableTools(int8_t on);
    void setSelectedField(uint8_t extend, tk::View* item);
    uint8_t isFieldSelected(const tk::View* item) const;
    const std::vector<tk::View*>& selection() const { return selectedFields; }

    // Tools, from the first selected item to the others. The page's y grows upwards, so
    // allignTop lines up lower edges and allignBottom upper edges.
    void allignLeft();
    void allignTop();
    void allignBottom();
    void allignRight();
    void centerH();
    void centerV();
    void distributeH();
    void distributeV();

    // User name, five blanks, "%d %m %Y %H:%M:%S".
    void setStamp();
    float getUnit() const;
    // Card and page sizes in the chosen unit.
    void updateCoordinates();
    void setUnits();

    // Save and load sheets.
    void saveLayout();
    void loadLayout();
    // What the save and load sheets do with the chosen path; false (with an alert) on failure.
    bool savePageTo(const std::string& chosenPath);
    bool loadPageFrom(const std::string& path);
    // The stored state of one item onto the editor's: frame, hidden flag and, for controls,
    // font.
    void setValuesOfViews(tk::View* target, const tk::ArchivedView& source);
    // A checked page onto the editor; `chosen` for a page the designer picked (the logo
    // refits, the card rebuilds).
    void applyPage(const tk::ArchivedView& page, bool chosen);
    void autoLoadLayout();
    bool autoSaveLayout();
    void closeLayout();
    int showNewLayoutWindow();
    void showFontPanel();
    void changeFont();

    // Outlets ("NewLayout/...").
    tk::Window* newLayoutWindow = nullptr;
    ContentView* contentView = nullptr;
    logoView* logo = nullptr;
    proxyPreView* proxy = nullptr;
    swatchView* swatch = nullptr;
    movingText* text1 = nullptr;
    movingText* text2 = nullptr;
    tk::TextField* timeStamp = nullptr;
    movingText* CMYK = nullptr;
    movingText* RGB = nullptr;
    movingText* name = nullptr;
    movingWell* colorSwatch = nullptr;
    tk::Button *alignLeftButon = nullptr, *alignBottomButon = nullptr, *alignTopButon = nullptr,
               *alignRightButon = nullptr, *centerHButon = nullptr, *centerVButon = nullptr,
               *distributeHButon = nullptr, *distributeVButon = nullptr;
    tk::Button *logocheck = nullptr, *namecheck = nullptr, *RGBcheck = nullptr, *CMYKcheck = nullptr,
               *colorcheck = nullptr, *swatchescheck = nullptr, *timecheck = nullptr, *text1check = nullptr,
               *text2check = nullptr;
    tk::TextField* hw = nullptr;
    tk::PopUpButton* popUnit = nullptr;
    tk::TextField *swatchWidth = nullptr, *swatchHeight = nullptr, *pageWidth = nullptr, *pageHeight = nullptr;
    tk::TextField *unit1 = nullptr, *unit2 = nullptr, *unit3 = nullptr;
    float unitScaleFactor = 1;
    tk::Image logoImage, proxyImage;
    std::vector<tk::View*> selectedFields;
    tk::FontPanel* myPanel = nullptr;

private:
    bool buildWindow();
    void alert(const std::string& message, const std::string& informative);
    std::unique_ptr<tk::Window> window_;
};

namespace layout {
// The logo drawn for the project, as the bundle resource "Vora Logo 2011" of type "bmp".
void registerLogoResource();
// The BMP bytes of an image (24 bits, bottom-up rows), as the resource is stored.
std::vector<uint8_t> encodeBMP(const tk::Image& image);
}  // namespace layout
