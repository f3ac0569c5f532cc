// The result composite made along a decomposition, band by band from each band's planes.
#pragma once

#include "PinxoraControler.h"

#include <toolkit/Graphics.h>

#include <utility>
#include <vector>

struct PinxoraControler::ResultAlong {
    tk::ImageBuffer canvas;
    // colorizeAlphaLayerPict's draws, in its order: each colour's index and its draw (colour,
    // blend; the plane is the band's).
    std::vector<std::pair<int, pxe::PlaneDraw>> draws;
};
