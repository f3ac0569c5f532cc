// The filter's entry and host bridge: the globals the entry sets at every call, the
// selector functions, the two host handles, the scripting and registry values and the
// window glue.
#pragma once

#include "PinxoraData.h"

#include <pluginapi/PluginAPI.h>

#include <cstdint>

// Settings of the about box: the maker's site and the host maker's partner page.
constexpr const char* kPinxoraMakerWebAddress = "https://www.velorix.com/";
constexpr const char* kPinxoraPartnerWebAddress = "https://partners.adobe.com/";

// Key of the values kept in the host's descriptor registry.
constexpr const char* kPinxoraRegistryKey = "com.velorix.pinxora";
// Name of the desktop log ("Pinxora.log").
constexpr const char* kPinxoraLogName = "Pinxora";

constexpr DescriptorKeyID kKeyAmount = 'Amnt';
constexpr DescriptorKeyID kKeyDisposition = 'disP';
constexpr DescriptorKeyID kKeyIgnoreSelection = 'ignS';
constexpr DescriptorEnumTypeID kTypeDisposition = 'mooD';
constexpr DescriptorEnumID kDisposition0 = 'moD0';
constexpr DescriptorEnumID kDisposition1 = 'moD1';
constexpr DescriptorEnumID kDisposition2 = 'moD2';
constexpr DescriptorEnumID kDisposition3 = 'moD3';

constexpr int16_t kParametersHandleSize = sizeof(PinxoraParameters);

// Set by the entry at every call (gFilterRecord and sSPBasic live in the helper layer).
extern intptr_t* gDataHandle;
extern int16_t* gResult;
// Set by LockHandles.
extern PinxoraParameters* gParams;

void DoAbout();
void DoParameters();
void DoPrepare();
void DoStart();
void DoContinue();
void DoFinish();

void CreateParametersHandle();
void CreateDataHandle();
void LockHandles();
void UnlockHandles();
void InitParameters();
void InitData();

// A played value as the int16 the parameters hold: clamped to the int16 range first, so
// an out-of-range or non-finite value cannot wrap (NaN keeps `current`).
int16_t percentFromScript(double value, int16_t current);

OSErr ReadScriptParameters(uint8_t* showWindow);
OSErr WriteScriptParameters();
int16_t ScriptToDialog(DescriptorEnumID value);
DescriptorEnumID DialogToScript(int16_t disposition);

OSErr ReadRegistryParameters();
OSErr WriteRegistryParameters();

// The window: a new controller, its modal run; the modal code.
int DoUI();
int initializeCocoaPinxora();
int orderWindowFrontPinxora();
