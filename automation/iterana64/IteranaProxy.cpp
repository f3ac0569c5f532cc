#include "IteranaProxy.h"

#include <toolkit/Graphics.h>

namespace iterana {

IteranaProxy::IteranaProxy(const tk::Rect& frame) : tk::View(frame) {}

IteranaProxy::~IteranaProxy() = default;

void IteranaProxy::draw(tk::Context& ctx, const tk::Rect& dirty) { tk::View::draw(ctx, dirty); }

}  // namespace iterana
