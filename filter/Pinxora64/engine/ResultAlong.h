// The result composite made along a decomposition, band by band from each band's planes.
#pragma once

#include "PinxoraControler.h"

#include <toolkit/Graphics.h>

#include <cstdint>
#include <utility>
#include <vector>

struct PinxoraControler::ResultAlong {
    tk::ImageBuffer canvas;
    // Or the work image's memory, the result drawn over it.
    uint8_t* over = nullptr;
    // colorizeAlphaLayerPict's draws, in its order: each colour's index and its draw (colour,
    // blend; the plane is the band's).
    std::vector<std::pair<int, pxe::PlaneDraw>> draws;
};
