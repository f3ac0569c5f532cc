// A picture made smaller as its rows come, so that a thumbnail never needs the picture whole.
#include "engine/kernels/EngineKernels.h"
#include "engine/kernels/Bands.h"

#include <algorithm>
#include <cmath>

namespace pxe {

// The copy is never larger than the picture, which split relies on. Only the pointer out is kept,
// so that buffer must stay alive until the last row has been added.
AreaReducer::AreaReducer(int w, int h, int dw, int dh, uint8_t* out, size_t stride)
    : w_(std::max(w, 0)), h_(std::max(h, 0)), dw_(std::clamp(dw, 0, w_)), dh_(std::clamp(dh, 0, h_)), out_(out),
      stride_(stride) {
    if (!ok()) return;
    // Copy column i covers [i·w/dw, (i+1)·w/dw) of the picture: whole columns inside, weighed
    // alike, and a share of the one at each end.
    cols_.resize(static_cast<size_t>(dw_));
    // The weights of one copy column add up to 1. With w = 5 and dw = 2 each whole column weighs
    // 0.4; copy column 0 covers [0, 2.5) and takes 0.4, 0.4 and 0.2 from columns 0, 1 and 2.
    const float each = static_cast<float>(double(dw_) / w_);
    for (int i = 0; i < dw_; ++i) {
        const double a = double(i) * w_ / dw_, b = double(i + 1) * w_ / dw_;
        Span& c = cols_[i];
        c.first = std::min(static_cast<int>(a), w_ - 1);
        c.last = std::clamp(static_cast<int>(std::ceil(b)) - 1, c.first, w_ - 1);
        if (c.last == c.first) {
            c.firstShare = static_cast<float>((std::min(b, c.first + 1.0) - a) * dw_ / w_);
        } else {
            c.firstShare = static_cast<float>((c.first + 1.0 - a) * dw_ / w_);
            c.lastShare = static_cast<float>((b - c.last) * dw_ / w_);
        }
        c.each = each;
    }
    acc_[0].assign(4 * static_cast<size_t>(dw_), 0.0f);
    acc_[1].assign(acc_[0].size(), 0.0f);
}

// Source row i covers [i·dn/n, (i+1)·dn/n) of the copy, at most one row high as dn <= n, so it
// touches two copy rows at most. With n = 5 and dn = 2, row 2 covers [0.8, 1.2) and gives 0.2 to
// each of rows 0 and 1.
AreaReducer::Split AreaReducer::split(int i, int n, int dn) {
    const double a = double(i) * dn / n, b = double(i + 1) * dn / n;
    Split s;
    s.first = std::min(static_cast<int>(a), dn - 1);
    const double edge = s.first + 1.0;
    // The second test keeps a rounding excess at the bottom from spilling into a row past the
    // copy's end.
    if (b > edge && s.first + 1 < dn) {
        s.w0 = static_cast<float>(edge - a);
        s.w1 = static_cast<float>(b - edge);
    } else {
        s.w0 = static_cast<float>(b - a);
        s.w1 = 0.0f;
    }
    return s;
}

void AreaReducer::emit(int j, std::vector<float>& acc) {
    uint8_t* o = out_ + static_cast<size_t>(j) * stride_;
    for (size_t k = 0; k < acc.size(); ++k) o[k] = static_cast<uint8_t>(std::clamp(std::lround(acc[k]), 0L, 255L));
    // Cleared here because addRows swaps this buffer in as the next row's sum.
    std::fill(acc.begin(), acc.end(), 0.0f);
}

// Rows must arrive from top to bottom, each once, since current_ and the two sums carry over
// between calls. The pointer rows stands for row y0 even when y0 is clipped.
void AreaReducer::addRows(int y0, int y1, const uint8_t* rows) {
    if (!ok()) return;
    const int first = std::max(y0, 0), last = std::min(y1, h_);
    if (last <= first) return;
    // Each row made narrower on its own, on the workers; then the rows summed down in order.
    const size_t across = 4 * static_cast<size_t>(dw_);
    narrow_.resize(static_cast<size_t>(last - first) * across);
    forBands(first, last, std::max(1, 65536 / w_), [&](long b0, long b1) {
        for (long y = b0; y < b1; ++y) {
            const uint8_t* src = rows + 4 * static_cast<size_t>(w_) * static_cast<size_t>(y - y0);
            float* row = &narrow_[static_cast<size_t>(y - first) * across];
            for (int i = 0; i < dw_; ++i) {
                const Span& c = cols_[i];
                // Whole columns are summed as integers and weighed once, which avoids a float
                // rounding at every pixel.
                uint32_t inside[4] = {0, 0, 0, 0};
                for (int x = c.first + 1; x < c.last; ++x)
                    for (int k = 0; k < 4; ++k) inside[k] += src[4 * x + k];
                const uint8_t* f = src + 4 * c.first;
                const uint8_t* l = src + 4 * c.last;
                for (int k = 0; k < 4; ++k)
                    row[4 * i + k] = c.each * static_cast<float>(inside[k]) + c.firstShare * f[k] +
                                     (c.last > c.first ? c.lastShare * l[k] : 0.0f);
            }
        }
    });
    for (int y = first; y < last; ++y) {
        const float* row = &narrow_[static_cast<size_t>(y - first) * across];
        const Split r = split(y, h_, dh_);
        // acc_[0] is row `current_`, acc_[1] the row after it.
        while (r.first > current_) {
            emit(current_, acc_[0]);
            // The part already gathered for the next copy row becomes the current sum, and the
            // cleared buffer takes its place.
            std::swap(acc_[0], acc_[1]);
            ++current_;
        }
        for (size_t k = 0; k < across; ++k) acc_[0][k] += r.w0 * row[k];
        if (r.w1 > 0.0f)
            for (size_t k = 0; k < across; ++k) acc_[1][k] += r.w1 * row[k];
        // No later row will push the sums out, so the last source row writes them itself.
        if (y == h_ - 1) {
            emit(current_, acc_[0]);
            if (current_ + 1 < dh_) emit(current_ + 1, acc_[1]);
            current_ = dh_;
        }
    }
}

}  // namespace pxe
