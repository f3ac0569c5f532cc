// The preferences file: the globals block's image from byte 1,042, then two zero bytes.
#pragma once

#include "TabloraGlobals.h"

#include <cstdint>
#include <span>
#include <vector>

// The file's bytes for a block.
std::vector<uint8_t> tabloraPrefsImage(const TabloraGlobals& g);
// Copies a file's bytes over the block from byte 1,042 (at most the image's size; a shorter
// file leaves the rest as it was) and validates what came in. The pointers and reserved
// bytes in front are never touched.
void loadTabloraPrefsImage(TabloraGlobals& g, std::span<const uint8_t> file);
