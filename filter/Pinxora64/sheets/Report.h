// The report window "RaportWindow" and the report image: a TIFF summing up the project (a
// header line, a column of colours for every colourway marked for output, their thumbnails).
#pragma once

#include "PinxoraData.h"

#include <toolkit/Graphics.h>
#include <toolkit/View.h>

#include <memory>
#include <string>

namespace tk { class Window; class TextField; }

class projectControler;
extern projectControler* gProjectController;

// The report of the colourways marked for output, or why there is none.
struct ReportImage {
    tk::Image image;
    std::string refusal;  // the alert's text (a localisation key) when image is null
};
// Draws the report; the current colourway is the same afterwards.
ReportImage makeReportImage();
// A chosen report name with its extension replaced by ".tiff".
std::string reportFileName(const std::string& chosen);

class projectControler {
public:
    projectControler();
    ~projectControler();
    projectControler(const projectControler&) = delete;
    projectControler& operator=(const projectControler&) = delete;

    static projectControler* myProjectControler() { return gProjectController; }
    bool init();
    void doOk();
    // Asks for the file in a save sheet and writes the image there as TIFF.
    void saveTiffData(const tk::Image& report);
    // Writes the report to `path` (its name made by reportFileName) with the design as the
    // file's icon; false (logged, alerted) when it could not be written.
    bool writeReport(const tk::Image& report, const std::string& chosenPath);
    void saveRapport();
    int showRapportWindow();

    tk::Window* rapportWindow = nullptr;
    tk::TextField* modelText = nullptr;
    tk::TextField* qualityText = nullptr;
    tk::TextField* fournisseurText = nullptr;
    tk::TextField* userText = nullptr;
    tk::TextField* datetimeText = nullptr;
    tk::View* colorList = nullptr;  // ColorScrollView

private:
    std::shared_ptr<tk::Window> window_;
};

// The report window's background: white with a grey frame.
class raportView : public tk::View {
public:
    using tk::View::View;
    void draw(tk::Context& ctx, const tk::Rect& dirty) override;
};

// The colourways marked for output side by side: name, then chips with colour names; it
// sizes itself to its columns (the document of a scroll view).
class ColorScrollView : public tk::View {
public:
    using tk::View::View;
    bool isFlipped() const override { return true; }
    static void objRGBToCGColor(const RGBColor& c, float out[13]);
    void draw(tk::Context& ctx, const tk::Rect& dirty) override;
    // The size its columns take; the chip of colour j of shown column k.
    static tk::Size contentSize();
    static tk::Rect chipRect(int k, int j) { return {5 + 200.0 * k, 27 + 22.0 * j, 32, 16}; }
};
