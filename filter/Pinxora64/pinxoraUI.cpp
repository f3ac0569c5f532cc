// The entry's user interface: the about box and the glue that opens the main window.
#include "pinxora.h"

#include "PinxoraControler.h"

#include <pisupport/AutoSuite.h>
#include <toolkit/Alerts.h>
#include <toolkit/Application.h>

namespace {

AutoSuite<PSUIHooksSuite1> sPSUIHooks(kPSUIHooksSuite, kPSUIHooksSuiteVersion1);

void browse(const char* url) {
    AutoSuite<PSFileListSuite1> files(kPSFileListSuite, kPSFileListSuiteVersion1);
    files->BrowseUrl(url);
}

}  // namespace

void DoAbout() {
    tk::loadApplication();
    tk::Alert alert;
    alert.setMessageText("About Pinxora");
    alert.setInformativeText("Pinxora in adobe Photoshop.");
    alert.setAlertStyle(tk::AlertStyle::Warning);
    alert.addButton("OK");
    alert.addButton(kPinxoraMakerWebAddress);
    alert.addButton(kPinxoraPartnerWebAddress);
    const int code = alert.runModal();
    if (code == tk::AlertSecondButtonReturn) browse(kPinxoraMakerWebAddress);
    else if (code == tk::AlertThirdButtonReturn) browse(kPinxoraPartnerWebAddress);
}

int initializeCocoaPinxora() {
    // Each windowed start makes a new controller; the previous run's one is released here,
    // when nothing refers to it any more.
    delete gPinxoraControler;
    gPinxoraControler = nullptr;
    auto* controller = new PinxoraControler();
    gPinxoraControler = controller;
    controller->init();
    return 0;
}

int orderWindowFrontPinxora() {
    PinxoraControler* c = PinxoraControler::pinxoraControler();
    if (!c) return tk::ModalResponseCancel;
    c->offerOnlyWorkingOutputs();
    return c->showWindow();
}

int DoUI() {
    int code = tk::ModalResponseCancel;
    if (initializeCocoaPinxora() == 0) code = orderWindowFrontPinxora();
    sPSUIHooks.Unload();
    return code;
}
