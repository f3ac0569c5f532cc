// The variants window "variantePro": the 16 colourways as thumbnails, the 4 x 4 chooser
// deciding which show, the current colourway's colours and texts, printing and the report.
// The window changes the record directly; it has no Cancel.
#pragma once

#include "PinxoraData.h"
#include "sheets/VarianteGeometry.h"

#include <toolkit/Controls.h>
#include <toolkit/Graphics.h>
#include <toolkit/Pasteboard.h>
#include <toolkit/View.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace tk { class Window; class ScrollView; class Timer; }

class VarianteProController;
class VariantePanelProView;
extern VarianteProController* gVarianteProController;
extern VariantePanelProView* gVariantePannelProView;

constexpr const char* kVariLayoutFileName = "com_Velorix_VariLayout_64_3-50.clo";
constexpr std::size_t kVariLayoutFileSize = 17;

// The four text fields: every change of the text writes all four back.
class editField : public tk::TextField {
public:
    using tk::TextField::TextField;
    void textDidChange() override;
};

class VarianteProController {
public:
    VarianteProController();
    ~VarianteProController();
    VarianteProController(const VarianteProController&) = delete;
    VarianteProController& operator=(const VarianteProController&) = delete;

    static VarianteProController* varianteProControler() { return gVarianteProController; }
    tk::Window* getVariantProWindow() const { return variantProWindow; }

    // Builds the window (its panel renders the 16 thumbnails), reads the chooser file
    // unless Command is held, fills the texts. False when the window could not be built.
    bool init();
    bool autoLoadVari();
    // False with the reason in `why` when the chooser file was not written.
    bool autoSaveVari(std::string* why = nullptr);
    // The chooser file's path (its folder made); empty without an Applications folder.
    static std::string variLayoutPath();

    void selectedOnly();
    void viewReport();
    void setText();
    void getText();
    void allProvider();
    void allQuality();
    void model();
    void variant();
    void provider();
    void quality();
    void printVars();
    void ok();

    int16_t getNtoDraw() const;
    int16_t getNtoPrint() const;
    bool drawAll() const;
    uint8_t isSelected(int16_t column, int16_t row) const;
    void toggleSelected(int16_t column, int16_t row);
    void redraw();
    int showVarianteProWindow();

    // Chooser cells [column][row]: colourway 4 x row + column.
    uint8_t selField[4][4] = {};

    VariantePanelProView* panelvarview = nullptr;
    tk::View* varColors = nullptr;     // variColorView
    tk::View* variChooser = nullptr;   // VarianteChooser
    tk::Button* selectAllCheck = nullptr;
    tk::Window* variantProWindow = nullptr;
    editField* modelField = nullptr;     // outlet "model"
    editField* varianteField = nullptr;  // outlet "variante"
    editField* providerField = nullptr;  // outlet "provider"
    editField* qualityField = nullptr;   // outlet "quality"

private:
    std::shared_ptr<tk::Window> window_;
    bool settingText_ = false;
};

// The enlarged thumbnail of the current colourway over the panel; a click hides it.
class zoomView : public tk::View {
public:
    using tk::View::View;
    bool isFlipped() const override { return true; }
    void viewDidEndLiveResize() override { setNeedsDisplay(); }
    void draw(tk::Context& ctx, const tk::Rect& dirty) override;
    void mouseDown(const tk::Event& e) override;
    // Where the picture of `pictureSize` is drawn: the full height of the bounds inset by 5,
    // its proportions kept (the view clips what lies beyond its width).
    tk::Rect pictureRect(tk::Size pictureSize) const;
};

// The thumbnails in a grid fitted to the panel at every redraw (flipped).
class VariantePanelProView : public tk::View, public tk::DropTarget, public tk::DraggingSource {
public:
    explicit VariantePanelProView(const tk::Rect& frame);
    ~VariantePanelProView() override;
    static VariantePanelProView* myVarianteProPanelView() { return gVariantePannelProView; }

    // Renders the 16 thumbnails (the current colourway is restored) and registers drops.
    void initWithFrame();
    bool isFlipped() const override { return true; }
    int16_t getVarianteHit(tk::Point p) const;
    void mouseDown(const tk::Event& e) override;
    void mouseDragged(const tk::Event& e) override;
    tk::DragOperation draggingEntered(const tk::DraggingInfo& info) override;
    bool prepareForDragOperation(const tk::DraggingInfo& info) override;
    bool performDragOperation(const tk::DraggingInfo& info) override;
    void viewDidEndLiveResize() override { setNeedsDisplay(); }

    // Printing; false with the reason ("cancelled" when the designer cancelled) on failure.
    bool print(std::string* error = nullptr);
    void setRectSize();
    void setPrintSize(float pw, float ph);
    void makeSwatches(tk::Context& ctx, const tk::Rect& thumb, int16_t v, float fw, float fh);
    void printRect(tk::Context& ctx, const tk::Rect& dirty);

    void draw(tk::Context& ctx, const tk::Rect& dirty) override;
    void dismissCGIPicts();
    // The current colourway's thumbnail (owned by the panel); null when it has none.
    const tk::Image* returnActiveImage() const;
    // The current colourway made at most width x height, for the zoom view (owned by the
    // panel, kept while the colourway and the size stay); null when it cannot be rendered.
    const tk::Image* zoomPicture(int width, int height) const;
    // Colourway v's thumbnail at the working size, rendered when asked and kept until
    // another colourway's is asked (one is held at a time); null when it cannot be rendered.
    const tk::Image* thumbnail(int v) const;
    // Colourway v's thumbnail is rendered anew when next drawn or asked for.
    void renderThumbnail(int v);

    // The colourway shown i-th (from 0), -1 beyond the last.
    int shownAt(int i) const;
    // The thumbnails' pixel size: the working size (every colourway's); 0 x 0 without one.
    tk::Size thumbSize() const;

    int16_t nx = 0, ny = 0;
    float scale = 0;
    int16_t npx = 0, npy = 0;
    float scalep = 0;
    float intervaleHorizontal = 0, intervaleVertical = 0;
    zoomView* myZoomView = nullptr;

private:
    // Colourway v rendered at the working size, or made smaller to at most width x height as
    // it is rendered (the current colourway restored).
    std::unique_ptr<tk::Image> render(int v, int width = 0, int height = 0) const;
    // The thumbnails at the size they were last drawn, each made from its full render, which
    // is not kept: a redraw blits, and 16 working-size pictures are never held at once.
    std::array<tk::Image, kVariantCount> drawnCopies_;
    const tk::Image& drawnCopy(int v, int width, int height);
    // The copies of the first n colourways shown that are missing or of another size, made
    // together at width x height (one read of the planes for them all).
    void makeCopies(int n, int width, int height);
    bool madeAt(const tk::Image& copy, int width, int height) const;
    // A new cell size: the old copies drawn scaled until the size settles (kResizeSettles
    // seconds without another change), then made anew.
    static constexpr double kResizeSettles = 0.25;
    bool stretched_ = false, remakeCopies_ = false;
    std::shared_ptr<tk::Timer> resized_;
    // The one full thumbnail held (printing): colourway fullOf_'s.
    mutable std::unique_ptr<tk::Image> full_;
    mutable int fullOf_ = -1;
    // The zoom view's picture, made at the size it was last shown: colourway zoomOf_'s.
    mutable std::unique_ptr<tk::Image> zoom_;
    mutable int zoomOf_ = -1;
};

// The 4 x 4 chooser (y-up): a click toggles a colourway's cell.
class VarianteChooser : public tk::View {
public:
    using tk::View::View;
    void draw(tk::Context& ctx, const tk::Rect& dirty) override;
    void mouseDown(const tk::Event& e) override;
    // Column and row (row 0 at the top) of a point; false outside the 16 cells.
    bool cellAt(tk::Point p, int* column, int* row) const;
};

// The current colourway's chips and colour names (flipped).
class variColorView : public tk::View {
public:
    using tk::View::View;
    bool isFlipped() const override { return true; }
    static void objRGBToCGColor(const RGBColor& c, float out[13]);
    void draw(tk::Context& ctx, const tk::Rect& dirty) override;
    // The height its rows need.
    static double contentHeight();
};

// The checked mark of a colourway marked for output (17 x 16), registered as the bundle's
// "checked" GIF.
void registerVarianteImages();
