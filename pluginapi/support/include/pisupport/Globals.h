// Globals of a plug-in module that the helpers read: the record of the current call and
// the basic suite. The entry sets both at every call.
#pragma once
#include <pluginapi/PluginAPI.h>

extern FilterRecord* gFilterRecord;
extern SPBasicSuite* sSPBasic;
