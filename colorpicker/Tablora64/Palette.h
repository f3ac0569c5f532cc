// The picker's shell around its window: the entry's work, the globals block and the two
// functions that open the window.
#pragma once

#include "TabloraGlobals.h"

#include <cstdint>

// The entry's work (PluginMain only adds the export): selector 0 takes the basic suite; a
// pick makes sure the block exists (else -108), runs the window and unlocks the block. No
// exception leaves it: one caught is the result -1.
void TabloraMain(int16_t selector, void* record, intptr_t* data, int16_t* result);

void InitGlobals(Ptr globals);
int16_t DoPick();
int16_t DoUI();
void SetDefaultValues();
int initializeCocoaTablora(char* block);
int orderWindowFrontTablora();
// Rescales four components from the picker record's 16-bit ranges to the host's 8-bit ones.
void ModeToRGB(int16_t mode, int16_t components[4]);

inline constexpr OSErr kTabloraNoMemory = -108;
