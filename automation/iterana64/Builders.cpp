/*
 * Turns the repeat engine's requests into host events. A builder fills a local Made with an event
 * descriptor and, where needed, a reference and a nested object, then hands it to play, which
 * sends it under a four-character event code. The first suite call that fails ends the builder
 * with its code, and Made's destructor frees what exists by then. The suites are shared by the
 * builders and stay loaded between calls until releaseBuilderSuites.
 */
#include <pisupport/AutoSuite.h>

#include "Iterana.h"

namespace iterana {

namespace {
AutoSuite<PSActionDescriptorProcs> sDesc(kPSActionDescriptorSuite, kPSActionDescriptorSuiteVersion);
AutoSuite<PSActionReferenceProcs> sRef(kPSActionReferenceSuite, kPSActionReferenceSuiteVersion);
AutoSuite<PSActionControlProcs> sControl(kPSActionControlSuite, kPSActionControlSuiteVersion);

// Packs four characters into one code; shorter names are padded with spaces, as in 'T   '.
constexpr DescriptorKeyID K(char a, char b, char c, char d) { return PIFourCC(a, b, c, d); }
constexpr DescriptorKeyID kTo = K('T', ' ', ' ', ' ');
constexpr DescriptorKeyID kHorizontal = K('H', 'r', 'z', 'n'), kVertical = K('V', 'r', 't', 'c');
constexpr PIDialogPlayOptions kNoDialog = static_cast<PIDialogPlayOptions>(2);

// What a builder made, freed when it ends, whatever way it ends.
struct Made {
    // One slot per kind, so a builder may fill each once: a second Make into the same slot would
    // lose the first handle and leak it.
    PIActionDescriptor event = nullptr, object = nullptr, result = nullptr;
    PIActionReference reference = nullptr;
    ~Made() {
        if (result) sDesc->Free(result);
        if (object) sDesc->Free(object);
        if (event) sDesc->Free(event);
        if (reference) sRef->Free(reference);
    }
};

// Returns from the function it stands in, so it fits only where an SPErr can be returned. The
// do/while makes it a single statement, which the unbraced if in plain relies on.
#define TRY(call)                      \
    do {                               \
        if (SPErr e_ = (call)) return e_; \
    } while (0)

// Reads exactly four characters of the name, hence the trailing space in "cut ". The reply lands
// in m.result, so Made frees it along with the rest.
SPErr play(Made& m, const char* event) {
    DescriptorTypeID id = K(event[0], event[1], event[2], event[3]);
    return sControl->Play(&m.result, id, m.event, kNoDialog);
}

// 'null' = the target layer.
SPErr putTargetLayer(Made& m) {
    TRY(sRef->Make(&m.reference));
    TRY(sRef->PutEnumerated(m.reference, classLayer, typeOrdinal, enumTarget));
    return sDesc->PutReference(m.event, keyNull, m.reference);
}
// 'null' = the selection.
SPErr putSelection(Made& m) {
    TRY(sRef->Make(&m.reference));
    TRY(sRef->PutProperty(m.reference, K('C', 'h', 'n', 'l'), K('f', 's', 'e', 'l')));
    return sDesc->PutReference(m.event, keyNull, m.reference);
}
// The key varies by event: move and scale store the offset under kTo, the rotation under 'Ofst'.
SPErr putOffset(Made& m, DescriptorKeyID key, double h, double v) {
    TRY(sDesc->Make(&m.object));
    TRY(sDesc->PutUnitFloat(m.object, kHorizontal, unitDistance, h));
    TRY(sDesc->PutUnitFloat(m.object, kVertical, unitDistance, v));
    return sDesc->PutObject(m.event, key, K('O', 'f', 's', 't'), m.object);
}
SPErr putFreeTransformCentre(Made& m) {
    return sDesc->PutEnumerated(m.event, K('F', 'T', 'c', 's'), K('Q', 'C', 'S', 't'), K('Q', 'c', 's', 'a'));
}
SPErr flip(DescriptorEnumID axis) {
    Made m;
    TRY(sDesc->Make(&m.event));
    TRY(putTargetLayer(m));
    TRY(sDesc->PutEnumerated(m.event, K('A', 'x', 'i', 's'), K('O', 'r', 'n', 't'), axis));
    return play(m, "Flip");
}
SPErr plain(const char* event, bool withDescriptor) {
    Made m;
    // Without a descriptor m.event stays null and Play receives null; with one it receives an
    // empty descriptor.
    if (withDescriptor) TRY(sDesc->Make(&m.event));
    return play(m, event);
}
}  // namespace

// The edges are distances in the order top, left, bottom, right, so DoRep passes 0, 0, H, W with
// the height before the width.
SPErr RectangleSelection(double top, double left, double bottom, double right) {
    Made m;
    TRY(sDesc->Make(&m.event));
    TRY(sRef->Make(&m.reference));
    TRY(sDesc->Make(&m.object));
    TRY(sRef->PutProperty(m.reference, K('C', 'h', 'n', 'l'), K('f', 's', 'e', 'l')));
    TRY(sDesc->PutReference(m.event, keyNull, m.reference));
    TRY(sDesc->PutUnitFloat(m.object, K('T', 'o', 'p', ' '), unitDistance, top));
    TRY(sDesc->PutUnitFloat(m.object, K('L', 'e', 'f', 't'), unitDistance, left));
    TRY(sDesc->PutUnitFloat(m.object, K('B', 't', 'o', 'm'), unitDistance, bottom));
    TRY(sDesc->PutUnitFloat(m.object, K('R', 'g', 'h', 't'), unitDistance, right));
    TRY(sDesc->PutObject(m.event, kTo, K('R', 'c', 't', 'n'), m.object));
    return play(m, "setd");
}

SPErr PlayeventCopy() { return plain("copy", false); }
SPErr PlayeventCut() { return plain("cut ", false); }

SPErr PlayeventPaste() {
    Made m;
    TRY(sDesc->Make(&m.event));
    TRY(sDesc->PutEnumerated(m.event, K('A', 'n', 't', 'A'), K('A', 'n', 'n', 't'), K('A', 'n', 'S', 'm')));
    return play(m, "past");
}

SPErr PlayeventCanvasSize(float width, float height) {
    Made m;
    TRY(sDesc->Make(&m.event));
    TRY(sDesc->PutUnitFloat(m.event, K('W', 'd', 't', 'h'), unitDistance, width));
    TRY(sDesc->PutUnitFloat(m.event, K('H', 'g', 'h', 't'), unitDistance, height));
    // Left and top anchor the existing picture in the top-left corner, so a larger canvas grows to
    // the right and downwards. DoRep's positions count from that corner.
    TRY(sDesc->PutEnumerated(m.event, kHorizontal, K('H', 'r', 'z', 'L'), K('L', 'e', 'f', 't')));
    TRY(sDesc->PutEnumerated(m.event, kVertical, K('V', 'r', 't', 'L'), K('T', 'o', 'p', ' ')));
    return play(m, "CnvS");
}

SPErr PlayeventMove(float horizontal, float vertical) {
    Made m;
    TRY(sDesc->Make(&m.event));
    TRY(putTargetLayer(m));
    TRY(putOffset(m, kTo, horizontal, vertical));
    return play(m, "move");
}

// The sizes are percentages, not factors: for a cell scale of 0.5 DoRep passes 50. The offsets are
// distances, and DoRep takes off half the motif: x = 100 with W = 40 arrives as 80.
SPErr PlayeventScale(double horizontal, double vertical, float widthPercent, float heightPercent) {
    Made m;
    TRY(sDesc->Make(&m.event));
    TRY(putTargetLayer(m));
    TRY(putFreeTransformCentre(m));
    TRY(putOffset(m, kTo, horizontal, vertical));
    TRY(sDesc->PutUnitFloat(m.event, K('W', 'd', 't', 'h'), unitPercent, widthPercent));
    TRY(sDesc->PutUnitFloat(m.event, K('H', 'g', 'h', 't'), unitPercent, heightPercent));
    return play(m, "Trnf");
}

// The axis codes are the same constants that serve as offset keys in putOffset.
SPErr PlayeventFlipV() { return flip(kVertical); }
SPErr PlayeventFlipH() { return flip(kHorizontal); }

SPErr PlayeventTransform(float angle) {
    Made m;
    TRY(sDesc->Make(&m.event));
    TRY(putTargetLayer(m));
    TRY(putFreeTransformCentre(m));
    // A zero offset adds no shift, leaving the angle as the change this event asks for.
    TRY(putOffset(m, K('O', 'f', 's', 't'), 0.0, 0.0));
    TRY(sDesc->PutUnitFloat(m.event, K('A', 'n', 'g', 'l'), unitAngle, angle));
    return play(m, "Trnf");
}

SPErr PlayeventMergeLayers() { return plain("Mrg2", true); }

// Same "setd" event on the selection as RectangleSelection, but with an enumerated value in place
// of a rectangle.
SPErr PlayeventSelectAll() {
    Made m;
    TRY(sDesc->Make(&m.event));
    TRY(putSelection(m));
    TRY(sDesc->PutEnumerated(m.event, kTo, typeOrdinal, K('A', 'l', ' ', ' ')));
    return play(m, "setd");
}

// The descriptor carries no rectangle, so the selection must be set beforehand; DoRep plays
// PlayeventSelectAll just before.
SPErr PlayeventCrop() { return plain("Crop", true); }

// Called from the entry's releaseSuites once the run has ended, after the last builder has played.
void releaseBuilderSuites() {
    sDesc.Unload();
    sRef.Unload();
    sControl.Unload();
}

}  // namespace iterana
