/*
 * Wraps raw host calls and record fields for plug-in code. Colour requests are packed into a
 * ColorServicesInfo, sent through the host's callback and copied back on success, while the
 * rectangle accessors pick between the 16-bit and 32-bit fields of the same record. Overloads
 * without a record or callback argument work on gFilterRecord, so they depend on the module entry
 * having set it. AllocateGlobals keeps a block alive between calls through a handle in the
 * caller's data slot, and leaves it locked for HostUnlockHandle to release. Logger and Timer stand
 * apart from the host and use only the file system and the process clock.
 */
#include "pisupport/Support.h"

#include <foundation/Files.h>
#include <foundation/Printable.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

FilterRecord* gFilterRecord = nullptr;
SPBasicSuite* sSPBasic = nullptr;

OSErr HostCSConvertColor(ColorServicesProc colorServices, int16_t sourceSpace, int16_t resultSpace, int16_t color[4]) {
    if (!colorServices) return errPlugInHostInsufficient;
    if (!color) return errAEParamMissed;
    ColorServicesInfo info;
    // Clearing first means the fields not set below reach the host as zero, not as stack garbage.
    std::memset(&info, 0, sizeof info);
    info.infoSize = sizeof info;
    info.selector = plugIncolorServicesConvertColor;
    info.sourceSpace = sourceSpace;
    info.resultSpace = resultSpace;
    for (int i = 0; i < 4; ++i) info.colorComponents[i] = color[i];
    OSErr err = colorServices(&info);
    if (err == noErr)
        for (int i = 0; i < 4; ++i) color[i] = info.colorComponents[i];
    return err;
}

OSErr HostCSPickColor(ColorServicesProc colorServices, int16_t color[4], const char* prompt) {
    if (!colorServices) return errPlugInHostInsufficient;
    if (!color) return errAEParamMissed;
    // The host takes a Pascal string: a length byte, then the text, so "Ink" becomes 3, 'I', 'n',
    // 'k'. One byte holds the length, hence the cut at 255. The buffer lives on this stack frame
    // and is valid only during the callback.
    unsigned char pascal[256] = {0};
    if (prompt) {
        size_t n = std::strlen(prompt);
        if (n > 255) n = 255;
        pascal[0] = static_cast<unsigned char>(n);
        std::memcpy(pascal + 1, prompt, n);
    }
    ColorServicesInfo info;
    std::memset(&info, 0, sizeof info);
    info.infoSize = sizeof info;
    info.selector = plugIncolorServicesChooseColor;
    info.sourceSpace = plugIncolorServicesRGBSpace;
    info.resultSpace = plugIncolorServicesRGBSpace;
    for (int i = 0; i < 4; ++i) info.colorComponents[i] = color[i];
    info.selectorParameter.pickerPrompt = prompt ? pascal : nullptr;
    OSErr err = colorServices(&info);
    if (err == noErr)
        for (int i = 0; i < 4; ++i) color[i] = info.colorComponents[i];
    return err;
}

// Without a current record the callback is passed as null, so the caller gets
// errPlugInHostInsufficient and no null record is read.
OSErr HostCSConvertColor(int16_t sourceSpace, int16_t resultSpace, int16_t color[4]) {
    return HostCSConvertColor(gFilterRecord ? gFilterRecord->colorServices : nullptr, sourceSpace, resultSpace, color);
}

OSErr HostCSPickColor(int16_t color[4], const char* prompt) {
    return HostCSPickColor(gFilterRecord ? gFilterRecord->colorServices : nullptr, color, prompt);
}

// Bit depth doesn't matter here: the deeper variants of a mode share its colour space. Callers
// must check for -1 before passing the result on as a space.
int16_t CSModeToSpace(int16_t imageMode) {
    switch (imageMode) {
    case plugInModeRGBColor: case plugInModeRGB48: case plugInModeRGB96: return plugIncolorServicesRGBSpace;
    case plugInModeGrayScale: case plugInModeGray16: case plugInModeGray32: return plugIncolorServicesGraySpace;
    case plugInModeCMYKColor: case plugInModeCMYK64: return plugIncolorServicesCMYKSpace;
    case plugInModeLabColor: case plugInModeLab48: return plugIncolorServicesLabSpace;
    case plugInModeHSLColor: return plugIncolorServicesHSLSpace;
    case plugInModeHSBColor: return plugIncolorServicesHSBSpace;
    default: return -1;
    }
}

namespace {
// Getters and setters all decide through this test, so a value set is read back from the same
// field as long as the flag stays unchanged. It accepts a null record, but the 16-bit branch of
// its callers then reads the record, so they need a real one.
bool big(const FilterRecord* r) { return r && r->bigDocumentData && r->bigDocumentData->PluginUsing32BitCoordinates; }
VRect fromRect(const Rect& r) { return VRect{r.top, r.left, r.bottom, r.right}; }
// Narrows to 16 bits, so coordinates must lie within -32768..32767; 40000 would come out as
// -25536.
Rect toRect(const VRect& r) {
    return Rect{static_cast<int16_t>(r.top), static_cast<int16_t>(r.left), static_cast<int16_t>(r.bottom),
                static_cast<int16_t>(r.right)};
}
}  // namespace

VRect GetFilterRect(const FilterRecord* r) { return big(r) ? r->bigDocumentData->filterRect32 : fromRect(r->filterRect); }
VRect GetInRect(const FilterRecord* r) { return big(r) ? r->bigDocumentData->inRect32 : fromRect(r->inRect); }
VRect GetOutRect(const FilterRecord* r) { return big(r) ? r->bigDocumentData->outRect32 : fromRect(r->outRect); }
VRect GetMaskRect(const FilterRecord* r) { return big(r) ? r->bigDocumentData->maskRect32 : fromRect(r->maskRect); }
void SetInRect(FilterRecord* r, const VRect& v) {
    if (big(r)) r->bigDocumentData->inRect32 = v; else r->inRect = toRect(v);
}
void SetOutRect(FilterRecord* r, const VRect& v) {
    if (big(r)) r->bigDocumentData->outRect32 = v; else r->outRect = toRect(v);
}
void SetMaskRect(FilterRecord* r, const VRect& v) {
    if (big(r)) r->bigDocumentData->maskRect32 = v; else r->maskRect = toRect(v);
}
VPoint GetFloatCoord(const FilterRecord* r) {
    return big(r) ? r->bigDocumentData->floatCoord32 : VPoint{r->floatCoord.v, r->floatCoord.h};
}
VPoint GetImageSize(const FilterRecord* r) {
    return big(r) ? r->bigDocumentData->imageSize32 : VPoint{r->imageSize.v, r->imageSize.h};
}
VRect GetFilterRect() { return GetFilterRect(gFilterRecord); }
VRect GetInRect() { return GetInRect(gFilterRecord); }
VRect GetOutRect() { return GetOutRect(gFilterRecord); }
VRect GetMaskRect() { return GetMaskRect(gFilterRecord); }
void SetInRect(const VRect& r) { SetInRect(gFilterRecord, r); }
void SetOutRect(const VRect& r) { SetOutRect(gFilterRecord, r); }
void SetMaskRect(const VRect& r) { SetMaskRect(gFilterRecord, r); }

Ptr AllocateGlobals(int16_t* resultAddr, void* paramBlock, HandleProcs* procs, size_t size, intptr_t* data,
                    void (*initGlobals)(Ptr)) {
    // The minimum of 16 leaves room for the two 8-byte words, and the upper bound keeps the size
    // within the int32_t that newProc takes.
    if (!procs || !data || size < 16 || size > 0x7fffffff) return nullptr;
    Handle h = reinterpret_cast<Handle>(*data);
    if (!h) {
        h = procs->newProc(static_cast<int32_t>(size));
        if (!h) return nullptr;
        Ptr p = procs->lockProc(h, true);
        if (!p) {
            // The slot doesn't hold the handle yet, so it must be disposed of here or nobody could
            // free it.
            procs->disposeProc(h);
            return nullptr;
        }
        std::memset(p, 0, size);
        // Stores the pointer itself, not the value it points to. Both words are in place before
        // initGlobals runs, so it may read them.
        std::memcpy(p, &resultAddr, sizeof(void*));
        std::memcpy(p + 8, &paramBlock, sizeof(void*));
        if (resultAddr) *resultAddr = noErr;
        if (initGlobals) initGlobals(p);
        *data = reinterpret_cast<intptr_t>(h);
        return p;
    }
    // A block from an earlier call keeps its contents: only the two addresses are renewed, since
    // they may differ at each call. Neither size nor initGlobals is used on this path.
    Ptr p = procs->lockProc(h, true);
    if (!p) return nullptr;
    std::memcpy(p, &resultAddr, sizeof(void*));
    std::memcpy(p + 8, &paramBlock, sizeof(void*));
    return p;
}

void HostUnlockHandle(HandleProcs* procs, Handle h) {
    if (procs && h) procs->unlockProc(h);
}

namespace {
std::filesystem::path desktopFolder() {
    if (const char* d = std::getenv("XDG_DESKTOP_DIR"); d && *d) return d;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : ".") / "Desktop";
}
}  // namespace

// A failure to create the folder is ignored here and shows up when the open fails. A negative fd_
// then turns every Write into a no-op.
Logger::Logger(const char* name) {
    std::error_code ec;
    auto dir = desktopFolder();
    std::filesystem::create_directories(dir, ec);
    path_ = (dir / (std::string(name ? name : "plugin") + ".log")).string();
    // Never waited on: a pipe at the log's name is refused like any other file it cannot take.
    fd_ = fdn::openRegularFile(path_, O_WRONLY | O_CREAT | O_APPEND, nullptr, 0644);
}
Logger::~Logger() {
    if (fd_ < 0) return;
    // Adding an empty text with endLine set flushes the pending line, which has to happen before
    // the descriptor is closed.
    if (!line_.empty()) add("", true);
    ::close(fd_);
}
// Pieces collect in line_ until one ends the line: Write("n=") followed by an int64_t 5 with
// endLine gives "n=5" in one write. The newline is appended after printable() so that it stays a
// real line break.
void Logger::add(const std::string& text, bool endLine) {
    if (fd_ < 0) return;
    line_ += text;
    if (!endLine) return;
    // Names in a line (a file's, a layer's) are shown, never obeyed: a line break in one
    // cannot forge a line of its own.
    line_ = fdn::printable(line_) + '\n';
    // One write for the line; a short write (a full disk) loses its tail, never splits a
    // later line into it.
    ssize_t n;
    // A write interrupted before any byte went out returns -1 with EINTR, so repeating it cannot
    // duplicate text. Other errors drop the line, as line_ is cleared either way.
    do n = ::write(fd_, line_.data(), line_.size());
    while (n < 0 && errno == EINTR);
    line_.clear();
}
void Logger::Write(const char* text, bool endLine) { add(text ? text : "", endLine); }
void Logger::Write(int64_t value, bool endLine) { add(std::to_string(value), endLine); }
// Six decimals, so 0.5 is logged as 0.500000; snprintf cuts text beyond 63 characters to fit buf.
void Logger::Write(double value, bool endLine) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", value);
    add(buf, endLine);
}

// std::clock counts processor time used by the process, so time spent sleeping or waiting for the
// user hardly adds to it.
Timer::Timer() : start_(static_cast<double>(std::clock()) / CLOCKS_PER_SEC) {}
double Timer::GetElapsed() const { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC - start_; }
