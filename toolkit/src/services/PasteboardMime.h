// Pasteboard content as Qt mime data, for the system clipboard and for real drags.
#pragma once

#include "toolkit/Pasteboard.h"

class QMimeData;

namespace tk::detail {

// The declared types travel too, so a type declared without content (a drag that only
// announces a colour) survives the trip through Qt.
QMimeData* pasteboardToMime(const Pasteboard& pasteboard);
// Mime data from us comes back exactly; other applications' colours and texts are taken
// as the colour and string types.
Pasteboard pasteboardFromMime(const QMimeData* mime);

}  // namespace tk::detail
