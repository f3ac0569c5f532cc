// The result composite made along a decomposition, band by band from each band's planes.
#pragma once

#include "engine/PinxoraEngine.h"

#include <toolkit/Graphics.h>

#include <cstdint>
#include <utility>
#include <vector>

struct PinxoraEngine::ResultAlong {
    tk::ImageBuffer canvas;
    // Or the work image's memory, the result drawn over it.
    uint8_t* over = nullptr;
    // colorizeAlphaLayerPict's draws, in its order: each colour's index and its draw (colour,
    // blend; the plane is the band's).
    std::vector<std::pair<int, pxe::PlaneDraw>> draws;
};
