// The pattern-repeat plug-in: the automation entry, the hidden call, the event builders and
// the repeat engine. Everything one run plays happens inside one suspended history state
// "Iterana" of the target document.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <foundation/Geometry.h>

#include <pluginapi/PluginAPI.h>

#include "RapportRecord.h"

namespace iterana {

// The record of the current run (null outside a run).
extern RapportRecord* gData;
// The first failure of the run that ends it with its code (a failed hidden play), 0 else.
extern SPErr gRunError;

constexpr const char* kHiddenEventID = "com.velorix.hidden.iterana";

SPErr AutoPluginMain(const char* caller, const char* selector, void* message);
SPErr DoTheShit(void* context);
int16_t DoUi();
// Plays the hidden filter's event with the record's request and copies the reply into the
// record. Non-zero when the play or a descriptor call failed (the record is then as it was).
SPErr callHidden();
// Runs on one home share the preview file. callHidden takes its lock before it plays (when
// not held yet); the run gives it back once it has read the file, or has nothing to read.
// A run that holds it past a bounded wait is named to the designer: -47 (file busy), and
// callHidden then plays nothing.
SPErr holdPreviewFile();
void releasePreviewFile();

// The copies DoRep plays, in their order, as its check before the build sees them: where
// each is moved to (in points) and the bounds the host gives it once moved, scaled and
// turned, in the document's pixels. `pixelRecord` as the window leaves it.
struct PlannedCopy {
    int column, row;
    double x, y;
    fdn::Bounds bounds;
};
std::vector<PlannedCopy> plannedCopies(const RapportRecord& pixelRecord);

// The event builders: each plays one host event on the active document with dialog option
// 2 and frees everything it made; 0, the first failing suite result, or the play's result.
SPErr RectangleSelection(double top, double left, double bottom, double right);
SPErr PlayeventCopy();
SPErr PlayeventCut();
SPErr PlayeventPaste();
SPErr PlayeventCanvasSize(float width, float height);
SPErr PlayeventMove(float horizontal, float vertical);
SPErr PlayeventScale(double horizontal, double vertical, float widthPercent, float heightPercent);
SPErr PlayeventFlipV();
SPErr PlayeventFlipH();
SPErr PlayeventTransform(float angle);
SPErr PlayeventMergeLayers();
SPErr PlayeventSelectAll();
SPErr PlayeventCrop();

// Gives the builders' suites back at the end of a run.
void releaseBuilderSuites();

// Builds the repeat from gData (pixels, turned into points in place); the first failing
// event's code, else the crop's. `failedStep` (when given) gets the name of the step that
// failed, for the designer. Copies scaled beyond what the host can hold, or together far
// beyond the canvas, are refused before anything is played (told here, no step named).
SPErr DoRep(std::string* failedStep = nullptr);

// What the host hears of a code: its own error codes as they are; a suite's four-character
// code (a missing or refusing host suite) as -1, out of memory as -108.
SPErr hostResult(SPErr e);

}  // namespace iterana
