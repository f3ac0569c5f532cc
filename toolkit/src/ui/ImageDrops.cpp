// Images on the pasteboard and dropped on editable image views.
#include "toolkit/Controls.h"
#include "toolkit/Pasteboard.h"
#include "ui/ControlsInternal.h"

namespace tk {

void Pasteboard::writeImage(const Image& image) {
  // A null image returns before setData, so whatever the pasteboard already holds under this type
  // is left as it was.
  if (image.isNull()) return;
  setData(kImagePasteboardType, image.encodePNG());
}

Image Pasteboard::readImage() const {
  const auto bytes = dataForType(kImagePasteboardType);
  // Absent data and zero-length data both give a default Image, so the decoder is not handed an
  // empty buffer.
  if (!bytes || bytes->empty()) return Image();
  return Image::fromEncoded(bytes->data(), bytes->size());
}

void ImageView::setEditable(bool on) {
  data().imageEditable = on;
  if (on) registerForDraggedTypes({kImagePasteboardType});
  else unregisterDraggedTypes();
}
bool ImageView::isEditable() const { return data().imageEditable; }

DragOperation ImageView::draggingEntered(const DraggingInfo& info) {
  if (!isEditable() || !isEnabled() || !info.draggingPasteboard().hasType(kImagePasteboardType))
    return DragOperationNone;
  return DragOperationCopy;
}

bool ImageView::performDragOperation(const DraggingInfo& info) {
  if (!isEditable()) return false;
  const Image image = info.draggingPasteboard().readImage();
  if (image.isNull()) return false;
  // The picture is stored before the action goes out, so a handler that reads image() gets the
  // dropped one.
  setImage(image);
  sendAction();
  return true;
}

}  // namespace tk
