/* Procedures the host passes in its records (handles, buffers, properties, progress,
 * colour services) and the general suites (buffer, handle, UI hooks, ZString, property,
 * file list). */
#ifndef PLUGINAPI_PIGENERAL_H
#define PLUGINAPI_PIGENERAL_H

#include "PITypes.h"
#include "SPBasic.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Handle procedures (record field handleProcs) ---- */
typedef Handle (*NewPIHandleProc)(int32_t size);               /* null when no memory */
typedef void (*DisposePIHandleProc)(Handle h);
typedef int32_t (*GetPIHandleSizeProc)(Handle h);
typedef OSErr (*SetPIHandleSizeProc)(Handle h, int32_t newSize);
typedef Ptr (*LockPIHandleProc)(Handle h, Boolean moveHigh);   /* null when it cannot be locked */
typedef void (*UnlockPIHandleProc)(Handle h);
typedef void (*RecoverSpaceProc)(int32_t size);

#define kCurrentHandleProcsVersion 1
typedef struct HandleProcs {
    int16_t handleProcsVersion;
    int16_t numHandleProcs;
    NewPIHandleProc newProc;
    DisposePIHandleProc disposeProc;
    GetPIHandleSizeProc getSizeProc;
    SetPIHandleSizeProc setSizeProc;
    LockPIHandleProc lockProc;
    UnlockPIHandleProc unlockProc;
    RecoverSpaceProc recoverSpaceProc;
} HandleProcs;

/* ---- Buffer procedures (record field bufferProcs) ---- */
typedef struct BufferRecord* BufferID;
typedef OSErr (*AllocateBufferProc)(int32_t size, BufferID* bufferID);
typedef Ptr (*LockBufferProc)(BufferID bufferID, Boolean moveHigh);
typedef void (*UnlockBufferProc)(BufferID bufferID);
typedef void (*FreeBufferProc)(BufferID bufferID);
typedef int32_t (*BufferSpaceProc)(void);

#define kCurrentBufferProcsVersion 1
typedef struct BufferProcs {
    int16_t bufferProcsVersion;
    int16_t numBufferProcs;
    AllocateBufferProc allocateProc;
    LockBufferProc lockProc;
    UnlockBufferProc unlockProc;
    FreeBufferProc freeProc;
    BufferSpaceProc spaceProc;
} BufferProcs;

/* ---- Property procedures (record field propertyProcs) ---- */
/* Keys of signature kHostSignature ('8BIM'). */
#define propTargetLayerIndex PIFourCC('t', 'g', 'l', 'y') /* simple: index of the target layer in the layer list */
#define propVersion PIFourCC('v', 'e', 'r', 's')          /* simple: host version, major × 65536 + minor */
#define propNumberOfLayers PIFourCC('n', 'l', 'y', 'r')   /* simple: layer count */
#define propTitle PIFourCC('t', 'i', 't', 'l')            /* complex: document name, UTF-8 bytes */

typedef OSErr (*GetPropertyProc)(PIType signature, PIType key, int32_t index,
                                 intptr_t* simpleProperty, Handle* complexProperty);
typedef OSErr (*SetPropertyProc)(PIType signature, PIType key, int32_t index,
                                 intptr_t simpleProperty, Handle complexProperty);
#define kCurrentPropertyProcsVersion 1
typedef struct PropertyProcs {
    int16_t propertyProcsVersion;
    int16_t numPropertyProcs;
    GetPropertyProc getPropertyProc;
    SetPropertyProc setPropertyProc;
} PropertyProcs;

/* ---- Progress and abort ---- */
typedef void (*ProgressProc)(int32_t done, int32_t total);
typedef Boolean (*TestAbortProc)(void);

/* ---- Colour services (record field colorServices) ---- */
/* Colour spaces, components in the host's 8-bit ranges: RGB, grey and CMYK 0..255
 * (CMYK 255 = no ink), HSB hue 0..359 and S, B 0..255, HSL likewise, Lab L 0..255 with a
 * and b offset by 128, XYZ 0..255 for 0..1 of the D50 white. */
enum {
    plugIncolorServicesRGBSpace = 0,
    plugIncolorServicesHSBSpace = 1,
    plugIncolorServicesCMYKSpace = 2,
    plugIncolorServicesLabSpace = 3,
    plugIncolorServicesGraySpace = 4,
    plugIncolorServicesHSLSpace = 5,
    plugIncolorServicesXYZSpace = 6,
    plugIncolorServicesChosenSpace = -1
};
/* Selectors. */
enum {
    plugIncolorServicesChooseColor = 0,  /* the host's colour picker */
    plugIncolorServicesConvertColor = 1,
    plugIncolorServicesSamplePoint = 2,
    plugIncolorServicesGetSpecialColor = 3
};
/* Special colours of the GetSpecialColor selector. */
enum { plugIncolorServicesForegroundColor = 0, plugIncolorServicesBackgroundColor = 1 };

/* 56 bytes on a 64-bit host; infoSize must hold sizeof(ColorServicesInfo). */
typedef struct ColorServicesInfo {
    int32_t infoSize;
    int16_t selector;
    int16_t sourceSpace;
    int16_t resultSpace;
    Boolean resultGamutInfoValid;
    Boolean resultInGamut;
    void* reservedSourceSpaceInfo;  /* must be null */
    void* reservedResultSpaceInfo;  /* must be null */
    int16_t colorComponents[4];
    void* reserved;                 /* must be null */
    union {
        const unsigned char* pickerPrompt; /* Pascal string or null, for ChooseColor */
        Point* globalSamplePoint;
        int32_t specialColorID;
    } selectorParameter;
} ColorServicesInfo;

typedef OSErr (*ColorServicesProc)(ColorServicesInfo* info);

/* ---- Suites (acquired through SPBasicSuite::AcquireSuite) ---- */

#define kPSBufferSuite "host.buffer"
#define kPSBufferSuiteVersion1 1
typedef struct PSBufferSuite1 {
    /* Gives at least minimumSize bytes and at most *requestedSize, storing the size given
     * in *requestedSize; null when not even the minimum can be had. */
    Ptr (*New)(uint32_t* requestedSize, uint32_t minimumSize);
    /* Frees *buffer and sets it to null; null is ignored. */
    void (*Dispose)(Ptr* buffer);
    uint32_t (*GetSize)(Ptr buffer);
    uint32_t (*GetSpace)(void);
} PSBufferSuite1;

#define kPSHandleSuite "host.handle"
#define kPSHandleSuiteVersion2 2
typedef struct PSHandleSuite2 {
    Handle (*New)(int32_t size);
    void (*Dispose)(Handle h);
    void (*SetLock)(Handle h, Boolean lock, Ptr* address, Boolean* oldLock);
    int32_t (*GetSize)(Handle h);
    OSErr (*SetSize)(Handle h, int32_t newSize);
    void (*RecoverSpace)(int32_t size);
} PSHandleSuite2;

#define kPSUIHooksSuite "host.uihooks"
#define kPSUIHooksSuiteVersion1 1
typedef struct PSUIHooksSuite1 {
    /* Opaque handle of the host's main window (null when it has none). */
    void* (*MainAppWindow)(void);
    /* Ticks of 1/60 s since the host started. */
    uint32_t (*TickCount)(void);
    /* The name the host shows for the running plug-in, a C string owned by the host. */
    const char* (*GetPluginName)(void);
    /* Lets the host process pending events while a plug-in works. */
    SPErr (*ProcessEvent)(void);
} PSUIHooksSuite1;

typedef struct ASZByteRun* ASZString;
#define kASZStringSuite "host.zstring"
#define kASZStringSuiteVersion1 1
typedef struct ASZStringSuite1 {
    /* Makes a host string from a Pascal string (length byte first, MacRoman characters)
     * and its character count; at most min(size, length byte) characters are read. */
    SPErr (*MakeFromPascalString)(const unsigned char* pascalString, size_t size, ASZString* newZString);
    SPErr (*MakeFromCString)(const char* text, size_t size, ASZString* newZString);
    SPErr (*AddRef)(ASZString zstr);
    SPErr (*Release)(ASZString zstr);
    /* Length in bytes of the UTF-8 form, without the terminator. */
    size_t (*LengthAsCString)(ASZString zstr);
    /* Copies the UTF-8 form with a terminator into buffer (at most bufferSize bytes). */
    SPErr (*AsCString)(ASZString zstr, char* buffer, size_t bufferSize);
} ASZStringSuite1;

#define kPSPropertySuite "host.property"
#define kPSPropertySuiteVersion1 1
typedef struct PSPropertySuite1 {
    GetPropertyProc getPropertyProc;
    SetPropertyProc setPropertyProc;
} PSPropertySuite1;

#define kPSFileListSuite "host.filelist"
#define kPSFileListSuiteVersion1 1
typedef struct PSFileListSuite1 {
    /* Opens a web address in the desktop's browser. */
    SPErr (*BrowseUrl)(const char* url);
} PSFileListSuite1;

#ifdef __cplusplus
}
#endif
#endif
