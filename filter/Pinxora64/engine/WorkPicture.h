// The work picture: the document read at the working size, RGBA and, when kept, its Lab, in
// host buffers it owns. It knows how its colour is held and which state it is in, and refuses
// a use its state does not allow:
//   Empty -> Read            a reader adopts its pixels
//   Read -> HoldsResult      the result is drawn over an opaque read the document can give again
//   HoldsResult -> Read      the pixels read again from the document
//   any -> Empty             released (OK, Cancel, a new read), or given back once the
//                            write-back needs no coverage from it
// The data block's workImageRGBA and workImageLab show its buffers, as the block's layout
// keeps them; only this class sets them.
#pragma once

#include <cstddef>
#include <cstdint>

class PinxoraControler;

class WorkPicture {
public:
    enum class State { Empty, Read, HoldsResult };

    explicit WorkPicture(PinxoraControler& owner) : owner_(owner) {}
    WorkPicture(const WorkPicture&) = delete;
    WorkPicture& operator=(const WorkPicture&) = delete;

    // A reader's buffers become the picture (an earlier one is released first): straight
    // colour unless `premultiplied`. The reader fills them; `readAgain` says, once it has, that
    // the document gives the same pixels again without the colour services.
    void adopt(uint8_t* rgba, uint8_t* lab, bool premultiplied);
    void setReadAgain(bool readAgain) { readAgain_ = readAgain && rgba_; }
    // Both buffers back to the host.
    void release();
    // The Lab image back to the host: nothing reads it after the histogram and the reduction.
    void releaseLab();
    // The RGBA buffer back to the host when the write-back needs no coverage from it (every
    // pixel opaque, or the result drawn over an opaque read) and no picture shows it.
    bool releaseIfNoCoverage(bool opaque, bool shown);

    State state() const { return state_; }
    bool empty() const { return state_ == State::Empty; }
    bool premultiplied() const { return premultiplied_; }
    bool canReadAgain() const { return readAgain_; }
    bool holdsResult() const { return state_ == State::HoldsResult; }

    // The pixels as read; null while the result is drawn over them (read them again first).
    const uint8_t* asRead() const { return state_ == State::Read ? rgba_ : nullptr; }
    // The reader's own access while it fills the buffers it adopted.
    uint8_t* filling() const { return state_ == State::Read ? rgba_ : nullptr; }
    const uint8_t* lab() const { return lab_; }
    // The alpha the write-back writes beside the colours: the read's pixels, or null where
    // every pixel is opaque (the memory then holds the result, drawn over an opaque read).
    const uint8_t* coverage() const { return state_ == State::Read ? rgba_ : nullptr; }
    // Whether `p` is this picture's RGBA memory, whatever it holds.
    bool owns(const uint8_t* p) const { return p && p == rgba_; }

    // The memory to draw the result over: an opaque read the document can give again, in
    // state Read (then HoldsResult); null otherwise.
    uint8_t* holdResult();
    // The memory to read the document into again, while it holds the result; readAgainDone
    // then makes it the read again.
    uint8_t* toReadAgain() const { return state_ == State::HoldsResult ? rgba_ : nullptr; }
    void readAgainDone();

private:
    void show() const;

    PinxoraControler& owner_;
    uint8_t* rgba_ = nullptr;
    uint8_t* lab_ = nullptr;
    State state_ = State::Empty;
    bool premultiplied_ = true;
    bool readAgain_ = false;
};
