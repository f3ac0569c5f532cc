// The repeat window's tiled preview: the motif drawn as the engine will build it, with the
// selected cell's handles; clicks, handle drags and cell drags edit the record.
#pragma once

#include <toolkit/View.h>

namespace iterana {

class IteranaProxy : public tk::View {
public:
    explicit IteranaProxy(const tk::Rect& frame);
    ~IteranaProxy() override;

    bool isFlipped() const override { return true; }
    void draw(tk::Context& ctx, const tk::Rect& dirty) override;
};

}  // namespace iterana
