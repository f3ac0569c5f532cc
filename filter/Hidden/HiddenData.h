// The hidden filter's work for the pattern-repeat plug-in: it reads the request of its
// event "com.velorix.hidden.iterana", writes the motif (the selection's bounds or the
// whole document) as 8-bit RGBA into the preview file "VPlugSuport/com_VlxItr.bld", and
// answers the motif's bounds, the resolution, whether there is a selection and the last
// 32 bytes of the grid it was sent.
#pragma once

#include <cstdint>

#include <pluginapi/PluginAPI.h>

namespace hidden {

constexpr const char* kEventID = "com.velorix.hidden.iterana";
constexpr const char* kProxyFileName = "com_VlxItr.bld";
constexpr size_t kGridBytes = 10136;
constexpr size_t kEchoOffset = 10104;  // the grid's last 32 bytes
constexpr size_t kEchoBytes = 32;

// The filter's copy of the repeat grid, kept while the module stays loaded; zero at load.
extern uint8_t CurRap[kGridBytes];

class HiddenData {
public:
    HiddenData();
    // Reads the request, writes the preview file, leaves the reply in the descriptor slot
    // and asks the host for no pixels. Throws this object on a descriptor-suite error.
    void Start();
    void SetInRect(const VRect& r);
    void SetOutRect(const VRect& r);
    void SetMaskRect(const VRect& r);
    void ReadScriptParameters();
    void MakeProxy();
    void saveProxy(size_t bytes);
    void WriteScriptParameters();
    void GetInfo(PIActionDescriptor& reply);

    uint32_t command;
    uint32_t result;
    int16_t error = 0;
    // Set when the document cannot give a preview (multichannel): the start call answers it.
    int16_t refusal = 0;
    BufferID proxyBufferID = nullptr;
    int32_t proxyWidth = 0, proxyHeight = 0, proxyPixelCount = 0;
    VRect proxyRect{0, 0, 0, 0};
    uint8_t* proxyPixels = nullptr;
    int16_t raPx = 0, raPy = 0, drSs = 0;
    float ddXx = 0, ddYy = 0;
    int32_t nxnx = 0, nyny = 0;
    int16_t rprm = 0;
    uint8_t symx = 0, symy = 0;

private:
    void check(SPErr e);
    void releaseProxy();
};

// Converts four 8-bit samples of the image mode to RGB through the host's colour
// services; RGB 8-bit stays as it is. A refused conversion leaves the bytes.
void ConvertModeToRGBColor(int16_t imageMode, uint8_t color[4]);

// The start call, with everything thrown turned into a result of -1.
void DoStart(int16_t* result);
// The entry: only the start call works; the about call takes the basic suite and nothing else.
void PluginMain(int16_t selector, void* block, intptr_t* data, int16_t* result);

}  // namespace hidden
