// The print options dialog "SwatchPrintOptions": the cell size, and which lines print
// beside each chip. It reads and sets the controller's print settings.
#pragma once

#include <cstdint>
#include <memory>

namespace tk {
class Button;
class Matrix;
class Window;
}  // namespace tk

class PrintOptionController {
public:
    PrintOptionController();
    ~PrintOptionController();
    PrintOptionController(const PrintOptionController&) = delete;
    PrintOptionController& operator=(const PrintOptionController&) = delete;

    void putName();
    void putRGB();
    void putCMYK();
    void chooseSize();
    void ok();
    int16_t showVarianteWindow();

    tk::Window* printOptionWindow = nullptr;
    tk::Matrix* buttonMatrix = nullptr;
    tk::Button* RGBCheck = nullptr;
    tk::Button* CMYKCheck = nullptr;
    tk::Button* NameCheck = nullptr;

private:
    std::shared_ptr<tk::Window> window_;
};
