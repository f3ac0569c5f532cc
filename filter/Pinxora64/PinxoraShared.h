// What the colour-reduction filter's views, sheets and entry share without the controller:
// the filter's globals, its bundle and file names, the colour rows' layout and the alert
// request. PinxoraControler.h includes it; a file that needs nothing else includes it alone.
#pragma once

#include "PinxoraData.h"

#include <cstdint>
#include <string>
#include <vector>

// The filter's globals (the helper layer defines gFilterRecord and sSPBasic).
extern PinxoraData* gMyData;
class PinxoraControler;
extern PinxoraControler* gPinxoraControler;

constexpr const char* kPinxoraBundleId = "com.velorix.pinxora";
constexpr const char* kPinxoraPrefsFileName = "com_Velorix_Pinxora_64_3-50.prf";
constexpr const char* kChannelColorsFileName = "com_velorix_ChannelColors.col";

// The found-colours palette and the colour column share one row layout: rows 22 points
// apart, the first 5 points below the top.
constexpr double kColorRowsTop = 5;
constexpr double kColorRowPitch = 22;
// The row of a point's y in either view (truncated towards zero; may lie beyond the colours,
// but never beyond kMaxColors, and -1 above the rows or for no number at all).
inline int colorRowAt(double y) {
    const double row = (y - kColorRowsTop) / kColorRowPitch;
    if (!(row > -1)) return -1;
    return row >= kMaxColors ? kMaxColors : static_cast<int>(row);
}

// A stored 16-bit colour component as drawn: its high byte, which reads both the 8 bits x 256
// and the x 257 writers right (0xFF00 and 0xFFFF are both 255).
inline float drawnComponent(uint16_t v) { return static_cast<float>(v >> 8) / 255.0f; }

// An alert as the engine asks it; the answer is the modal code of the button pressed
// (1 the first, 0 the second, -1 the third), as the platform's alerts answer.
struct AlertRequest {
    std::string message;
    std::string informative;
    std::vector<std::string> buttons;
};
