// A picture made smaller as its rows come, so that a thumbnail never needs the picture whole.
#include "engine/kernels/EngineKernels.h"

#include <algorithm>
#include <cmath>

namespace pxe {

AreaReducer::AreaReducer(int w, int h, int dw, int dh, uint8_t* out, size_t stride)
    : w_(std::max(w, 0)), h_(std::max(h, 0)), dw_(std::clamp(dw, 0, w_)), dh_(std::clamp(dh, 0, h_)), out_(out),
      stride_(stride) {
    if (!ok()) return;
    // Source column x covers [x, x + 1) of the picture, [x·dw/w, (x+1)·dw/w) of the copy: at most
    // two of the copy's columns, since the copy is no wider.
    cols_.resize(static_cast<size_t>(w_));
    for (int x = 0; x < w_; ++x) cols_[x] = split(x, w_, dw_);
    row_.assign(4 * static_cast<size_t>(dw_), 0.0f);
    acc_[0].assign(row_.size(), 0.0f);
    acc_[1].assign(row_.size(), 0.0f);
}

AreaReducer::Split AreaReducer::split(int i, int n, int dn) {
    const double a = double(i) * dn / n, b = double(i + 1) * dn / n;
    Split s;
    s.first = std::min(static_cast<int>(a), dn - 1);
    const double edge = s.first + 1.0;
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
    std::fill(acc.begin(), acc.end(), 0.0f);
}

void AreaReducer::addRows(int y0, int y1, const uint8_t* rows) {
    if (!ok()) return;
    for (int y = std::max(y0, 0); y < std::min(y1, h_); ++y) {
        const uint8_t* src = rows + 4 * static_cast<size_t>(w_) * (y - y0);
        std::fill(row_.begin(), row_.end(), 0.0f);
        for (int x = 0; x < w_; ++x) {
            const Split& c = cols_[x];
            float* d = &row_[4 * static_cast<size_t>(c.first)];
            for (int k = 0; k < 4; ++k) d[k] += c.w0 * src[4 * x + k];
            if (c.w1 > 0.0f)
                for (int k = 0; k < 4; ++k) d[4 + k] += c.w1 * src[4 * x + k];
        }
        const Split r = split(y, h_, dh_);
        // acc_[0] is row `current_`, acc_[1] the row after it.
        while (r.first > current_) {
            emit(current_, acc_[0]);
            std::swap(acc_[0], acc_[1]);
            ++current_;
        }
        for (size_t k = 0; k < row_.size(); ++k) acc_[0][k] += r.w0 * row_[k];
        if (r.w1 > 0.0f)
            for (size_t k = 0; k < row_.size(); ++k) acc_[1][k] += r.w1 * row_[k];
        if (y == h_ - 1) {
            emit(current_, acc_[0]);
            if (current_ + 1 < dh_) emit(current_ + 1, acc_[1]);
            current_ = dh_;
        }
    }
}

}  // namespace pxe
