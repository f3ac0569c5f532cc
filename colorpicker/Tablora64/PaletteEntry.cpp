// The entry's work: the globals block kept in the host's data slot, and the window run.
#include "Palette.h"
#include "TabloraControler.h"

#include <pisupport/AutoSuite.h>
#include <pisupport/Support.h>
#include <toolkit/Application.h>
#include <toolkit/Foundation.h>

#include <cstring>
#include <exception>

// Set from the host's block during a pick and cleared at the start of the next. The block is
// unlocked once the pick ends, so the pointer must not be relied on between picks.
TabloraGlobals* gData = nullptr;

namespace {
AutoSuite<PSUIHooksSuite1> sPSUIHooks(kPSUIHooksSuite, kPSUIHooksSuiteVersion1);
}

void InitGlobals(Ptr globals) { gData = reinterpret_cast<TabloraGlobals*>(globals); }

void SetDefaultValues() {}

int initializeCocoaTablora(char*) {
    // The previous pick's controller goes now that nothing refers to it.
    delete gTabloraControler;
    // Cleared at once, so that code testing the pointer before a new controller is set finds null
    // and not the deleted object.
    gTabloraControler = nullptr;
    auto* controller = new TabloraControler();
    controller->init();
    return 0;
}

int orderWindowFrontTablora() {
    TabloraControler* c = TabloraControler::tabloraControler();
    return c ? c->showWindow() : 0;
}

// Runs one window from build to close and hands back what showWindow returned, or 0 when there is
// no controller. TabloraMain ignores this value, so the pick's outcome does not travel through it.
int16_t DoUI() {
    SetDefaultValues();
    int kept = 0;
    if (initializeCocoaTablora(reinterpret_cast<char*>(gData)) == 0) kept = orderWindowFrontTablora();
    sPSUIHooks.Unload();
    return static_cast<int16_t>(kept);
}

int16_t DoPick() { return DoUI(); }

// Works in place and leaves the components alone for a mode other than 1, 2 or 3. Modes 1 and 2
// read them as unsigned, so a stored -1 counts as 65535 and becomes 359 or 255. Mode 3 keeps the
// sign: 10000 becomes 255 in the first component, while -12800, 0 and 12700 become 0, 128 and 255
// in the next two.
void ModeToRGB(int16_t mode, int16_t c[4]) {
    auto u = [&](int i) { return static_cast<uint32_t>(static_cast<uint16_t>(c[i])); };
    switch (mode) {
    case 1:
        c[0] = static_cast<int16_t>(u(0) * 359 / 65535);
        c[1] = static_cast<int16_t>(u(1) * 255 / 65535);
        c[2] = static_cast<int16_t>(u(2) * 255 / 65535);
        break;
    case 2:
        for (int i = 0; i < 4; ++i) c[i] = static_cast<int16_t>(u(i) * 255 / 65535);
        break;
    case 3:
        c[0] = static_cast<int16_t>(c[0] * 255 / 10000);
        c[1] = static_cast<int16_t>((c[1] + 12800) / 100);
        c[2] = static_cast<int16_t>((c[2] + 12800) / 100);
        break;
    default: break;
    }
}

void TabloraMain(int16_t selector, void* record, intptr_t* data, int16_t* result) {
    PickerRecord* locked = nullptr;  // whose block to unlock should the pick throw
    try {
        if (selector == pickerSelectorAbout) {
            sSPBasic = record ? static_cast<AboutRecord*>(record)->sSPBasic : nullptr;
            return;
        }
        auto* pick = static_cast<PickerRecord*>(record);
        if (!pick || !data || !result) {
            if (result) *result = kTabloraNoMemory;
            return;
        }
        sSPBasic = pick->sSPBasic;
        gData = nullptr;
        Ptr block = AllocateGlobals(result, pick, pick->handleProcs, kTabloraGlobalsSize, data, InitGlobals);
        if (!block) {
            *result = kTabloraNoMemory;
            return;
        }
        gData = reinterpret_cast<TabloraGlobals*>(block);
        // Set only once the block exists, so an exception from the allocation does not lead to an
        // unlock below.
        locked = pick;
        // A kept block is not cleared by the allocation: this pick starts without error.
        *result = noErr;
        DoPick();
        // Cleared before the normal unlock, so the one after the handlers does not unlock the same
        // block a second time.
        locked = nullptr;
        if (*data) HostUnlockHandle(pick->handleProcs, reinterpret_cast<Handle>(*data));
    } catch (const std::exception& e) {
        tk::logMessage(std::string("Tablora: ") + e.what());
        if (result) *result = -1;
    } catch (...) {
        if (result) *result = -1;
    }
    if (locked && data && *data) HostUnlockHandle(locked->handleProcs, reinterpret_cast<Handle>(*data));
}
