/* Colour-picker plug-ins: selectors and the picker record. */
#ifndef PLUGINAPI_PIPICKER_H
#define PLUGINAPI_PIPICKER_H

#include "PITypes.h"
#include "PIGeneral.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { pickerSelectorAbout = 0, pickerSelectorPick = 1 };

typedef struct PickParms {
    int16_t sourceSpace;         /* colour space of colorComponents on entry */
    int16_t resultSpace;         /* space the plug-in returns; plugIncolorServicesChosenSpace = its choice */
    uint16_t colorComponents[4]; /* in 16-bit ranges: RGB, CMYK and grey 0..65535 (CMYK 65535 = no ink),
                                    HSB hue 0..359 with S, B 0..65535, Lab L 0..65535 with a, b 0..65535 (32768 = 0) */
    const unsigned char* pickerPrompt; /* Pascal string or null */
} PickParms;

typedef struct PickerRecord {
    int32_t serialNumber;
    TestAbortProc abortProc;
    ProgressProc progressProc;
    int32_t maxSpace;
    PIType hostSig;
    void* hostProc;
    void* platformData;
    HandleProcs* handleProcs;
    ColorServicesProc colorServices;
    PropertyProcs* propertyProcs;
    SPBasicSuite* sSPBasic;
    void* plugInRef;
    PickParms pickParms;
    Str255* errorString;
    uint8_t reserved[240];
} PickerRecord;

typedef PickerRecord* PickerRecordPtr;

#ifdef __cplusplus
}
#endif
#endif
