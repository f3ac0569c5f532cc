// 'setd' on the selection: a rectangle ('Rctn', in points) or all ('Ordn' 'Al  ').
#include <cstring>

#include "Events.h"

namespace host::events {

namespace {
constexpr uint32_t kTo = PIFourCC('T', ' ', ' ', ' ');

// Both forms come down to one rectangle within the canvas, and every refusal comes before the
// selection is touched.
bool setSelection(Session& s, Document& doc, const Descriptor* in) {
    checkSelection(in);
    const Value* t = in ? in->find(kTo) : nullptr;
    if (!t) refuse(errAEParamMissed);
    VRect r;
    if (t->type == typeEnumerated) {
        if (t->enumType != typeOrdinal || t->enumValue != PIFourCC('A', 'l', ' ', ' ')) refuse();
        r = doc.canvas();
    } else if (t->type == typeObject && t->objectClass == PIFourCC('R', 'c', 't', 'n') && t->object) {
        const Descriptor* o = t->object.get();
        const double res = doc.hRes;
        r.top = distancePixels(need(o, PIFourCC('T', 'o', 'p', ' '), typeUnitFloat), res);
        r.left = distancePixels(need(o, PIFourCC('L', 'e', 'f', 't'), typeUnitFloat), res);
        r.bottom = distancePixels(need(o, PIFourCC('B', 't', 'o', 'm'), typeUnitFloat), res);
        r.right = distancePixels(need(o, PIFourCC('R', 'g', 'h', 't'), typeUnitFloat), res);
        // On a canvas 100 wide, left −10 and right 50 become 0 and 50. Inverted sides or a
        // rectangle wholly outside leave nothing and are refused.
        r = intersect(r, doc.canvas());
        if (empty(r)) refuse();
    } else {
        refuse();
    }
    // The same rectangle again changes nothing, so no history state is recorded.
    if (doc.selection && doc.selectionRect && *doc.selectionRect == r) return false;
    // Taken before the old selection is dropped: a failed allocation then leaves the selection
    // intact, and the outgoing mask refills the spare slot just emptied.
    Channel mask = takeMask(s, doc);
    for (int32_t y = r.top; y < r.bottom; ++y) std::memset(mask.row(y) + r.left, 255, static_cast<size_t>(r.right - r.left));
    dropSelection(s, doc);
    doc.selection = std::move(mask);
    doc.selectionRect = r;
    return true;
}
}  // namespace

void registerSelectionEvents(Session& s) { s.registerEvent("setd", handler("Rectangular Marquee", setSelection)); }

}  // namespace host::events
