/*
 * Builds a small modal dialog and copies its controls to and from the print settings of the global
 * controller. The constructor lays out the window and then presets the controls from the
 * controller. From there each click writes its setting straight through, so closing the dialog has
 * nothing left to save. showVarianteWindow runs the modal loop, which ok ends. The controller and
 * the controls are tested for null before use, so without them a click has no effect.
 */
#include "PrintOptionController.h"
#include "TabloraControler.h"

#include <toolkit/Application.h>
#include <toolkit/Controls.h>
#include <toolkit/Foundation.h>
#include <toolkit/Window.h>

// The codes 0, 1 and 2 are the ones putName, putRGB and putCMYK pass; another code changes
// nothing.
void TabloraControler::setPrintAttributes(int16_t which, bool on) {
    switch (which) {
    case 0: printName = on; break;
    case 1: printRGB = on; break;
    case 2: printCMYK = on; break;
    default: break;
    }
}

PrintOptionController::PrintOptionController() {
    tk::loadApplication();
    tk::loadLayout("SwatchPrintOptions", [this] {
        auto w = std::make_shared<tk::Window>("SwatchPrintOptions", tk::Rect{200, 300, 260, 178},
                                              tk::TitledWindow);
        w->setTitle("Print options");
        tk::View* content = w->contentView();
        content->setFlipped(true);
        content->addSubview(tk::TextField::label(tk::Rect{16, 12, 100, 18}, "Cell size"));
        // The titles double as keys: chooseSize compares the selected cell's title with the same
        // three words, so both lists must change together.
        buttonMatrix = content->add<tk::Matrix>(tk::Rect{16, 34, 100, 84}, 3, 1,
                                                std::vector<std::string>{"Small", "Middle", "Large"});
        buttonMatrix->setOutlet("buttonMatrix");
        buttonMatrix->setAction("chooseSize:", [this](tk::Control&) { chooseSize(); });
        content->addSubview(tk::TextField::label(tk::Rect{136, 12, 110, 18}, "Print"));
        NameCheck = content->add<tk::Button>(tk::Rect{136, 34, 110, 22}, "Name", tk::ButtonType::CheckBox);
        NameCheck->setOutlet("NameCheck");
        NameCheck->setAction("putName:", [this](tk::Control&) { putName(); });
        RGBCheck = content->add<tk::Button>(tk::Rect{136, 62, 110, 22}, "RGB", tk::ButtonType::CheckBox);
        RGBCheck->setOutlet("RGBCheck");
        RGBCheck->setAction("putRGB:", [this](tk::Control&) { putRGB(); });
        CMYKCheck = content->add<tk::Button>(tk::Rect{136, 90, 110, 22}, "CMYK", tk::ButtonType::CheckBox);
        CMYKCheck->setOutlet("CMYKCheck");
        CMYKCheck->setAction("putCMYK:", [this](tk::Control&) { putCMYK(); });
        auto* okButton = content->add<tk::Button>(tk::Rect{160, 138, 86, 28}, "OK");
        okButton->setAction("ok:", [this](tk::Control&) { ok(); });
        okButton->setDefaultButton(true);
        // Closing the window takes the same way out as the OK button. It ends the modal run, and
        // the false return leaves the hiding to showVarianteWindow.
        w->shouldClose = [this] {
            ok();
            return false;
        };
        // window_ shares ownership and keeps the window alive after the builder returns.
        // printOptionWindow and the control pointers are plain pointers into it and are valid only
        // as long as it lives.
        window_ = w;
        printOptionWindow = w.get();
        return true;
    }, "failed to load SwatchPrintOptions xib");

    // The size is used directly as the row of the matrix, which works because its rows stand in
    // the order 0 Small, 1 Middle, 2 Large.
    if (TabloraControler* c = gTabloraControler) {
        if (buttonMatrix) buttonMatrix->selectCell(c->getMyPrintSize(), 0);
        if (NameCheck) NameCheck->setState(c->isNameToPrint());
        if (RGBCheck) RGBCheck->setState(c->isRGBToPrint());
        if (CMYKCheck) CMYKCheck->setState(c->isCMYKToPrint());
    }
    tk::logMessage("Done with init variantecontroler");
}

PrintOptionController::~PrintOptionController() {
    if (window_) window_->orderOut();
}

void PrintOptionController::putName() {
    if (gTabloraControler && NameCheck) gTabloraControler->setPrintAttributes(0, NameCheck->state() == 1);
}
void PrintOptionController::putRGB() {
    if (gTabloraControler && RGBCheck) gTabloraControler->setPrintAttributes(1, RGBCheck->state() == 1);
}
void PrintOptionController::putCMYK() {
    if (gTabloraControler && CMYKCheck) gTabloraControler->setPrintAttributes(2, CMYKCheck->state() == 1);
}

// Turns the title of the selected row into the size number, so "Middle" stores 1. A title that
// matches none of the three leaves the size as it was.
void PrintOptionController::chooseSize() {
    if (!gTabloraControler || !buttonMatrix) return;
    const std::string title = buttonMatrix->cellTitle(buttonMatrix->selectedRow(), 0);
    const char* titles[] = {"Small", "Middle", "Large"};
    for (int16_t i = 0; i < 3; ++i)
        if (title == titles[i]) gTabloraControler->setSwatchPrintsize(i);
}

void PrintOptionController::ok() { tk::stopModalWithCode(1); }

// Returns 0 when the window was not built, else the code that ended the modal run, which is 1 when
// ok ended it.
int16_t PrintOptionController::showVarianteWindow() {
    if (!printOptionWindow) return 0;
    printOptionWindow->makeKeyAndOrderFront();
    const int code = tk::runModalForWindow(*printOptionWindow);
    printOptionWindow->orderOut();
    return static_cast<int16_t>(code);
}
