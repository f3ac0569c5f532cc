// Helpers of the plug-ins over the host interface: colour services, 32-bit rectangles,
// fixed point, the globals block of pickers, the desktop log file and a CPU timer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include "AutoSuite.h"
#include "Globals.h"

// ---- Colour services ----
// Converts color in place from sourceSpace to resultSpace (host 8-bit ranges); the values
// are copied back only on success. -30900 without services, -1715 without a colour.
OSErr HostCSConvertColor(ColorServicesProc colorServices, int16_t sourceSpace, int16_t resultSpace, int16_t color[4]);
// Asks the host's colour picker for an RGB colour (color in and out, 0..255); prompt may be
// null. userCanceledErr when the user cancels.
OSErr HostCSPickColor(ColorServicesProc colorServices, int16_t color[4], const char* prompt);
// Same over gFilterRecord's colour services.
OSErr HostCSConvertColor(int16_t sourceSpace, int16_t resultSpace, int16_t color[4]);
OSErr HostCSPickColor(int16_t color[4], const char* prompt);
// Colour space of an image mode, -1 for a mode outside 0..17 or without one.
int16_t CSModeToSpace(int16_t imageMode);

// ---- Fixed point ----
inline double Fix2X(Fixed f) { return static_cast<double>(f) / 65536.0; }
inline Fixed X2Fix(double x) { return static_cast<Fixed>(x * 65536.0 + (x < 0 ? -0.5 : 0.5)); }

// ---- Rectangles: the 32-bit form when the plug-in uses 32-bit coordinates ----
VRect GetFilterRect(const FilterRecord* record);
VRect GetInRect(const FilterRecord* record);
VRect GetOutRect(const FilterRecord* record);
VRect GetMaskRect(const FilterRecord* record);
void SetInRect(FilterRecord* record, const VRect& r);
void SetOutRect(FilterRecord* record, const VRect& r);
void SetMaskRect(FilterRecord* record, const VRect& r);
VPoint GetFloatCoord(const FilterRecord* record);
VPoint GetImageSize(const FilterRecord* record);
// Over gFilterRecord.
VRect GetFilterRect();
VRect GetInRect();
VRect GetOutRect();
VRect GetMaskRect();
void SetInRect(const VRect& r);
void SetOutRect(const VRect& r);
void SetMaskRect(const VRect& r);

// ---- Handles ----
// The globals block of a picker or filter kept in the data slot: with an empty slot a
// new locked handle of `size` bytes (cleared), whose first two 8-byte words get
// resultAddr and paramBlock, *resultAddr := 0, initGlobals runs and the handle goes into
// the slot. With a handle in the slot it is locked and the two words are refreshed.
// Null when the handle cannot be made or locked.
Ptr AllocateGlobals(int16_t* resultAddr, void* paramBlock, HandleProcs* procs, size_t size, intptr_t* data,
                    void (*initGlobals)(Ptr globals));
void HostUnlockHandle(HandleProcs* procs, Handle h);

// ---- Desktop log file: NAME.log on the desktop, appended ----
// A line is gathered until it ends and then written with one write() on a file opened for
// appending, so runs side by side never interleave inside a line. A line left unended is
// written when the logger goes.
class Logger {
public:
    explicit Logger(const char* name);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;
    void Write(const char* text, bool endLine = false);
    void Write(int64_t value, bool endLine = false);
    void Write(double value, bool endLine = false);
    const std::string& path() const { return path_; }

private:
    void add(const std::string& text, bool endLine);

    std::string path_;
    std::string line_;
    int fd_ = -1;
};

// ---- CPU time in seconds since construction ----
class Timer {
public:
    Timer();
    double GetElapsed() const;

private:
    double start_;
};
