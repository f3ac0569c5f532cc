// The host's colour conversions, in the host's 8-bit ranges: 0 RGB, 1 HSB (hue 0..359),
// 2 CMYK (255 = no ink), 3 Lab (L 0..255, a and b offset by 128), 4 grey, 5 HSL, 6 XYZ
// (0..255 for 0..1 of the D50 white).
//
// RGB and Lab go through lcms2 (sRGB, Lab D50, relative colorimetric): RGB to Lab in the
// profile's closed form, computed for each colour and left to the transform where a rounding
// step is too near; Lab to RGB from a table built lazily in units of 16 neighbouring colours,
// so after the first touch of a unit one conversion is a table look-up. The rest are closed
// forms through RGB. RGB white gives Lab (255, 128, 128) exactly. Deterministic: the same
// input always gives the same output.
#pragma once

#include <cstdint>

#include <pluginapi/PIGeneral.h>

namespace host::color {

// Converts c in place (components clamped to their ranges first). paramErr for a space
// code outside 0..6; c is left unchanged then.
OSErr convert(int16_t sourceSpace, int16_t resultSpace, int16_t c[4]);

void rgbToLab(uint8_t r, uint8_t g, uint8_t b, uint8_t lab[3]);
void labToRgb(uint8_t l, uint8_t a, uint8_t b, uint8_t rgb[3]);

// rgbToLab computed by the colour transform alone, bypassing its closed form:
// the reference the table is checked against.
void rgbToLabByTransform(uint8_t r, uint8_t g, uint8_t b, uint8_t lab[3]);
// labToRgb computed by the colour transform alone, bypassing the table.
void labToRgbByTransform(uint8_t l, uint8_t a, uint8_t b, uint8_t rgb[3]);

}  // namespace host::color
