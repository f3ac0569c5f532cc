// Layers composed at 16 bits a component, for colours that 8-bit premultiplied samples cannot
// keep: a pixel of alpha 1/255 holds one level of each colour at 8 bits, 257 levels here.
#pragma once

#include <toolkit/Graphics.h>

#include <cstddef>
#include <cstdint>

namespace tk {

// Draws `layer` (straight RGBA of 8 bits, alpha last, rows `layerRowBytes` apart) in `mode`
// over `surface` (premultiplied RGBA of 16 bits, 0..65535, rows `surfaceRowPixels` pixels
// apart), both `width` x `rows`, by the compositing model the bitmap contexts draw by:
//   co = cs (1 - ab) + cb (1 - as) + as ab B(Cb, Cs),  ao = as + ab (1 - as)
// for the blend modes, and the Porter-Duff equations for the others.
void composeDeep(BlendMode mode, const uint8_t* layer, size_t layerRowBytes, uint16_t* surface,
                 size_t surfaceRowPixels, int width, int rows);

}  // namespace tk
