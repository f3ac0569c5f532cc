// The repeat window's controller: the modal window "IteranaWindow" over the record. This is
// its frame: the motif image from the preview file, the defaults, the settings file, the
// second hidden call, OK (settings file written, stop code 1) and Cancel (stop code 0), and
// a plain view where the tiled preview goes.
#pragma once

#include <memory>

#include <pluginapi/PluginAPI.h>

namespace tk {
class Window;
class View;
class Button;
}  // namespace tk

namespace iterana {

class IteranaControler;
extern IteranaControler* gIteranaControler;

class IteranaControler {
public:
    IteranaControler();
    ~IteranaControler();
    IteranaControler(const IteranaControler&) = delete;
    IteranaControler& operator=(const IteranaControler&) = delete;

    static IteranaControler* iteranaControler() { return gIteranaControler; }

    // Steps of the initialiser; a non-zero result (a failed hidden call) ends the run.
    SPErr init();
    int showWindow();
    tk::Window* getIteranaWindow() const { return iteranaWindow; }
    void restoreUI();
    void loadProxyMakeImage();
    void okPressed();
    void cancelPressed();

    // Outlets.
    tk::Window* iteranaWindow = nullptr;
    tk::View* proxyView = nullptr;
    tk::Button* okButton = nullptr;
    tk::Button* cancelButton = nullptr;

private:
    void releaseProxyImage();
    std::shared_ptr<tk::Window> window_;
    Ptr proxyBuffer_ = nullptr;  // the preview file's bytes, from the host's buffer suite
};

// For the automation entry: makes the controller (0, or the code that ends the run) and runs
// its window (the stop code).
SPErr initializeCocoaIterana();
int orderWindowFrontIterana();
// Ends the controller of the run (its window, image and buffer).
void releaseIteranaControler();

}  // namespace iterana
