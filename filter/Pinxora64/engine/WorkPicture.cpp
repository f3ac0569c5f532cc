// The work picture's transitions (engine/WorkPicture.h).
#include "engine/WorkPicture.h"

#include "PinxoraControler.h"
#include "engine/KeptPlanes.h"

// Moves the work picture's two buffers through its states and mirrors their pointers into the data
// block, if there is one. Methods that dispose of a buffer null the pointer before calling show,
// so the block does not keep a stale address. Changes of buffer or state are announced through
// pxe::workImagesChanged.
void WorkPicture::show() const {
    if (!gMyData) return;
    gMyData->workImageRGBA = rgba_;
    gMyData->workImageLab = lab_;
}

void WorkPicture::adopt(uint8_t* rgba, uint8_t* lab, bool premultiplied) {
    // Adopting the same pair again must not dispose of it first.
    if (rgba_ != rgba || lab_ != lab) release();
    rgba_ = rgba;
    lab_ = lab;
    premultiplied_ = premultiplied;
    readAgain_ = false;
    state_ = rgba ? State::Read : State::Empty;
    pxe::workImagesChanged();
    show();
}

void WorkPicture::release() {
    pxe::workImagesChanged();
    readAgain_ = false;
    state_ = State::Empty;
    owner_.disposeBuffer(&rgba_);
    owner_.disposeBuffer(&lab_);
    rgba_ = lab_ = nullptr;
    show();
}

void WorkPicture::releaseLab() {
    if (!lab_) return;
    pxe::workImagesChanged();
    owner_.disposeBuffer(&lab_);
    lab_ = nullptr;
    show();
}

// A Lab buffer still held is left alone, even though the state becomes Empty.
bool WorkPicture::releaseIfNoCoverage(bool opaque, bool shown) {
    if (!rgba_ || shown || (state_ != State::HoldsResult && !opaque)) return false;
    pxe::workImagesChanged();
    owner_.disposeBuffer(&rgba_);
    rgba_ = nullptr;
    readAgain_ = false;
    state_ = State::Empty;
    show();
    return true;
}

uint8_t* WorkPicture::holdResult() {
    if (state_ != State::Read || !readAgain_ || !rgba_) return nullptr;
    // A copy of the unreduced picture kept elsewhere keeps its own pixels.
    PinxoraControler::takeBackLentPixels(rgba_);
    pxe::workImagesChanged();
    state_ = State::HoldsResult;
    return rgba_;
}

void WorkPicture::readAgainDone() {
    if (state_ != State::HoldsResult) return;
    // readAgain_ stays set, so holdResult can lend this memory again.
    state_ = State::Read;
    pxe::workImagesChanged();
}
