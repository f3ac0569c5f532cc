// Image views.
#include <algorithm>

#include "toolkit/Controls.h"
#include "ui/ControlsInternal.h"

namespace tk {

// --- ImageView

struct ImageView::State {
  Image image;
  ImageScaling scaling = ImageScaling::ProportionallyDown;
};
namespace {
// Takes a const view yet returns mutable state, so the getters, the setters and draw() all reach
// the same State through it.
ImageView::State& is(const ImageView* v) { return v->state(); }
}  // namespace

ImageView::ImageView(const Rect& frame) : Control(frame), state_(std::make_unique<State>()) {}
ImageView::~ImageView() = default;
void ImageView::setImage(const Image& img) {
  is(this).image = img;
  setNeedsDisplay();
}
const Image& ImageView::image() const { return is(this).image; }
void ImageView::setImageScaling(ImageScaling s) {
  is(this).scaling = s;
  setNeedsDisplay();
}
void ImageView::draw(Context& ctx, const Rect&) {
  const State& s = is(this);
  // Leaving here for a null image also keeps its width and height out of the divisions below.
  if (s.image.isNull()) return;
  Rect b = bounds();
  double iw = s.image.width(), ih = s.image.height();
  double w = iw, h = ih;
  if (s.scaling == ImageScaling::AxesIndependently) {
    w = b.width();
    h = b.height();
  } else if (s.scaling != ImageScaling::None) {
    // k is the largest factor at which both sides still fit. A 200 by 100 image in a 100 by 100
    // view gives min(0.5, 1) = 0.5 and is drawn 100 by 50.
    double k = std::min(b.width() / iw, b.height() / ih);
    // Capping k at 1 means this mode shrinks but does not enlarge: a 50 by 50 image in a 100 by
    // 100 view would get k = 2 and stays 50 by 50.
    if (s.scaling == ImageScaling::ProportionallyDown) k = std::min(k, 1.0);
    w = iw * k;
    h = ih * k;
  }
  // Centred on the view. Unscaled, a 200 wide image in a 100 wide view starts at 50 - 100 = -50.
  ctx.drawImageUpright({b.midX() - w / 2, b.midY() - h / 2, w, h}, s.image);
}

// Images on the pasteboard and dropped on editable image views.
void Pasteboard::writeImage(const Image& image) {
  if (image.isNull()) return;
  setData(kImagePasteboardType, image.encodePNG());
}

Image Pasteboard::readImage() const {
  const auto bytes = dataForType(kImagePasteboardType);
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
  // Asked again at the drop, because editing can be switched off after draggingEntered has
  // answered.
  if (!isEditable()) return false;
  const Image image = info.draggingPasteboard().readImage();
  if (image.isNull()) return false;
  setImage(image);
  sendAction();
  return true;
}

}  // namespace tk
