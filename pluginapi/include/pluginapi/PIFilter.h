/* Filter plug-ins: selectors, image modes, the document description with layers and
 * channel ports, the channel-port procedures and suite, and the filter record. */
#ifndef PLUGINAPI_PIFILTER_H
#define PLUGINAPI_PIFILTER_H

#include "PITypes.h"
#include "PIGeneral.h"
#include "PIActions.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Selectors of a filter's PluginMain. */
enum {
    filterSelectorAbout = 0,       /* data is an AboutRecord* */
    filterSelectorParameters = 1,
    filterSelectorPrepare = 2,
    filterSelectorStart = 3,
    filterSelectorContinue = 4,
    filterSelectorFinish = 5
};

/* Image modes. */
enum {
    plugInModeBitmap = 0,
    plugInModeGrayScale = 1,
    plugInModeIndexedColor = 2,
    plugInModeRGBColor = 3,
    plugInModeCMYKColor = 4,
    plugInModeHSLColor = 5,
    plugInModeHSBColor = 6,
    plugInModeMultichannel = 7,
    plugInModeDuotone = 8,
    plugInModeLabColor = 9,
    plugInModeGray16 = 10,
    plugInModeRGB48 = 11,
    plugInModeLab48 = 12,
    plugInModeCMYK64 = 13,
    plugInModeDeepMultichannel = 14,
    plugInModeDuotone16 = 15,
    plugInModeRGB96 = 16,
    plugInModeGray32 = 17
};

/* Padding modes of inputPadding and maskPadding below 0 (0..255 is a padding value). */
enum {
    plugInWantsEdgeReplication = -1,
    plugInDoesNotWantPadding = -2,
    plugInWantsErrorOnBoundsException = -3
};

/* ---- Channel ports ---- */
typedef struct PIChannelPortDesc* PIChannelPort;

/* Memory that a port read fills: `data` plus bit strides. For 8-bit samples packed
 * one per pixel, depth 8, colBits 8, rowBits 8 × width. */
typedef struct PixelMemoryDesc {
    void* data;
    int32_t rowBits;
    int32_t colBits;
    int32_t bitOffset;
    int32_t depth;     /* 8, 16 (host range 0..32768) or 32 (float) */
} PixelMemoryDesc;

/* A scaled read takes sourceRect of the channel and fits it into destinationRect. */
typedef struct PSScaling {
    VRect sourceRect;
    VRect destinationRect;
} PSScaling;

/* Channel types. */
enum {
    ctUnspecified = 0, ctRed = 1, ctGreen = 2, ctBlue = 3, ctCyan = 4, ctMagenta = 5,
    ctYellow = 6, ctBlack = 7, ctL = 8, ctA = 9, ctB = 10, ctDuotone = 11, ctIndex = 12,
    ctBitmap = 13, ctColorSelected = 14, ctColorProtected = 15, ctTransparency = 16,
    ctLayerMask = 17, ctInvertedLayerMask = 18, ctSelectionMask = 19, ctSpotColor = 20
};

typedef struct ReadChannelDesc {
    int32_t minVersion;
    int32_t maxVersion;
    struct ReadChannelDesc* next;
    PIChannelPort port;
    VRect bounds;        /* document coordinates of the channel's data */
    int32_t depth;       /* 8, 16 or 32 */
    VPoint tileSize;
    VPoint tileOrigin;
    Boolean target;
    Boolean shown;
    int16_t channelType;
    void* contextInfo;
    const char* name;    /* UTF-8 */
} ReadChannelDesc;

/* Layer flags. */
enum { kPILayerVisible = 1 << 0, kPILayerPixelBased = 1 << 1, kPILayerTransparencyLocked = 1 << 2 };

typedef struct ReadLayerDesc {
    int32_t minVersion;
    int32_t maxVersion;
    struct ReadLayerDesc* next;
    ReadChannelDesc* compositeChannelsList;  /* the layer's colour channels, in mode order */
    ReadChannelDesc* transparency;           /* null for a layer without transparency */
    ReadChannelDesc* layerMask;
    const char* name;                        /* UTF-8 */
    PIType blendMode;                        /* blend key: 'Nrml', 'Mltp', ... */
    uint8_t opacity;                         /* 0..255 */
    uint8_t fillOpacity;                     /* 0..255 */
    uint16_t reserved;
    uint32_t layerFlags;                     /* kPILayerVisible | kPILayerPixelBased | ... */
    VRect bounds;                            /* may lie partly outside the canvas */
} ReadLayerDesc;

typedef struct ReadImageDocumentDesc {
    int32_t minVersion;
    int32_t maxVersion;
    int32_t imageMode;
    int32_t depth;
    VRect bounds;                             /* the canvas: (0, 0, height, width) */
    Fixed hResolution;                        /* pixels per inch, 16.16 */
    Fixed vResolution;
    ReadChannelDesc* targetCompositeChannels; /* channels of the target layer */
    ReadChannelDesc* targetTransparency;
    ReadChannelDesc* targetLayerMask;
    ReadChannelDesc* mergedCompositeChannels; /* the visible layers composited */
    ReadChannelDesc* mergedTransparency;
    ReadChannelDesc* alphaChannels;           /* multichannel documents: their channels */
    ReadChannelDesc* selection;               /* null when the document has no selection */
    ReadLayerDesc* layersDescriptor;          /* bottom layer first */
    int32_t layerCount;
    int32_t alphaChannelCount;
    int32_t targetLayerIndex;                 /* index in layersDescriptor */
    const char* iCCprofileName;
} ReadImageDocumentDesc;

/* Record procedures of channel ports. */
typedef OSErr (*ReadPixelsProc)(PIChannelPort port, const PSScaling* scaling, const VRect* writeRect,
                                const PixelMemoryDesc* destination, VRect* wroteRect);
typedef OSErr (*WriteBasePixelsProc)(PIChannelPort port, const VRect* writeRect, const PixelMemoryDesc* source);
typedef OSErr (*ReadPortForWritePortProc)(PIChannelPort* readPort, PIChannelPort writePort);

#define kCurrentChannelPortProcsVersion 1
typedef struct ChannelPortProcs {
    int16_t channelPortProcsVersion;
    int16_t numChannelPortProcs;
    ReadPixelsProc readPixelsProc;
    WriteBasePixelsProc writeBasePixelsProc;
    ReadPortForWritePortProc readPortForWritePortProc;
} ChannelPortProcs;

#define kPSChannelPortsSuite "host.channelports"
#define kPSChannelPortsSuiteVersion3 3
typedef struct PSChannelPortsSuite1 {
    SPErr (*CountLevels)(PIChannelPort port, int32_t* count);
    SPErr (*GetDepth)(PIChannelPort port, int32_t* depth);
    SPErr (*GetDataBounds)(PIChannelPort port, VRect* bounds);
    SPErr (*CanRead)(PIChannelPort port, Boolean* canRead);
    SPErr (*CanWrite)(PIChannelPort port, Boolean* canWrite);
    /* Reads readRect of the port at full resolution into destination. */
    SPErr (*ReadPixelsFromLevel)(PIChannelPort port, int32_t level, VRect* readRect, const PixelMemoryDesc* destination);
    SPErr (*WritePixelsToBaseLevel)(PIChannelPort port, VRect* writeRect, const PixelMemoryDesc* source);
    /* Reads scaling->sourceRect fitted into scaling->destinationRect; readRect is the part
     * of the destination to write (destination memory starts at its top-left corner). */
    SPErr (*ReadScaledPixels)(PIChannelPort port, VRect* readRect, const PSScaling* scaling, const PixelMemoryDesc* destination);
} PSChannelPortsSuite1;

/* ---- 32-bit coordinates ---- */
typedef struct BigDocumentStruct {
    int32_t PluginUsing32BitCoordinates;  /* a plug-in sets 1 to use the fields below */
    VPoint imageSize32;
    VRect filterRect32;
    VRect inRect32;
    VRect outRect32;
    VRect maskRect32;
    VPoint floatCoord32;
    VPoint wholeSize32;
} BigDocumentStruct;

typedef OSErr (*AdvanceStateProc)(void);

/* The filter record. Rectangles and points exist in 16-bit form and, through
 * bigDocumentData, in 32-bit form; the host reads the form the plug-in chose. */
typedef struct FilterRecord {
    int32_t serialNumber;
    TestAbortProc abortProc;
    ProgressProc progressProc;
    Handle parameters;          /* the plug-in's parameters handle, kept by the host */

    Point imageSize;
    int16_t planes;             /* planes of the filtered image (colour + transparency) */
    Rect filterRect;            /* the area to filter: the selection's bounds or the layer */

    uint16_t background[4];
    uint16_t foreground[4];

    int32_t maxSpace;           /* memory the plug-in may use */
    int32_t bufferSpace;        /* memory the plug-in keeps itself during continue */

    Rect inRect;                /* request: the area of inData */
    int16_t inLoPlane;
    int16_t inHiPlane;
    Rect outRect;               /* request: the area of outData */
    int16_t outLoPlane;
    int16_t outHiPlane;

    void* inData;               /* delivered by advanceState */
    int32_t inRowBytes;
    void* outData;
    int32_t outRowBytes;

    Boolean isFloating;
    Boolean haveMask;           /* the filtered area has a selection mask */
    Boolean autoMask;           /* the host keeps pixels outside the mask as they were */
    Rect maskRect;
    void* maskData;             /* 8-bit mask, 255 selected */
    int32_t maskRowBytes;

    uint8_t backColor[4];
    uint8_t foreColor[4];

    PIType hostSig;             /* '8BIM' */
    void* hostProc;
    int16_t imageMode;
    Fixed imageHRes;            /* pixels per inch, 16.16 */
    Fixed imageVRes;
    Point floatCoord;           /* offset of a floating selection */
    Point wholeSize;            /* size of the whole document */
    void* monitor;              /* reserved, null */

    void* platformData;
    BufferProcs* bufferProcs;
    void* resourceProcs;        /* not provided: null */
    void* processEvent;         /* reserved, null */
    void* displayPixels;        /* not provided: null */
    HandleProcs* handleProcs;

    Boolean supportsDummyChannels;
    Boolean supportsAlternateLayouts;
    int16_t wantLayout;
    int16_t filterCase;
    int16_t dummyPlaneValue;
    void* premiereHook;         /* reserved, null */
    AdvanceStateProc advanceState;

    Boolean supportsAbsolute;
    Boolean wantsAbsolute;
    void* getPropertyObsolete;  /* reserved, null */
    Boolean cannotUndo;
    Boolean supportsPadding;
    int16_t inputPadding;       /* value for pixels outside the layer, or a padding mode (< 0) */
    int16_t outputPadding;
    int16_t maskPadding;
    char samplingSupport;
    char reservedByte;
    Fixed inputRate;            /* 16.16: 2.0 halves the delivered size */
    Fixed maskRate;

    ColorServicesProc colorServices;

    int16_t inLayerPlanes;
    int16_t inTransparencyMask;
    int16_t inLayerMasks;
    int16_t inInvertedLayerMasks;
    int16_t inNonLayerPlanes;
    int16_t outLayerPlanes;
    int16_t outTransparencyMask;
    int16_t outLayerMasks;
    int16_t outInvertedLayerMasks;
    int16_t outNonLayerPlanes;
    int16_t absLayerPlanes;
    int16_t absTransparencyMask;
    int16_t absLayerMasks;
    int16_t absInvertedLayerMasks;
    int16_t absNonLayerPlanes;
    int16_t inPreDummyPlanes;
    int16_t inPostDummyPlanes;
    int16_t outPreDummyPlanes;
    int16_t outPostDummyPlanes;

    int32_t inColumnBytes;
    int32_t inPlaneBytes;
    int32_t outColumnBytes;
    int32_t outPlaneBytes;

    void* imageServicesProcs;   /* not provided: null */
    PropertyProcs* propertyProcs;
    int16_t inTileHeight;
    int16_t inTileWidth;
    Point inTileOrigin;
    int16_t absTileHeight;
    int16_t absTileWidth;
    Point absTileOrigin;
    int16_t outTileHeight;
    int16_t outTileWidth;
    Point outTileOrigin;
    int16_t maskTileHeight;
    int16_t maskTileWidth;
    Point maskTileOrigin;

    PIDescriptorParameters* descriptorParameters;
    Str255* errorString;
    ChannelPortProcs* channelPortProcs;
    ReadImageDocumentDesc* documentInfo;

    SPBasicSuite* sSPBasic;
    void* plugInRef;
    int32_t depth;              /* 8, 16 (0..32768) or 32 (float) */

    Handle iCCprofileData;      /* the document's ICC profile (host handle) or null */
    int32_t iCCprofileSize;
    int32_t canUseICCProfiles;

    int32_t hasImageScrap;
    BigDocumentStruct* bigDocumentData;

    void* input3DScene;         /* not provided: null */
    void* output3DScene;
    Boolean createNewScene;
    uint8_t reserved[191];
} FilterRecord;

typedef FilterRecord* FilterRecordPtr;

/* The about selector's record: the basic suite is its second field. */
typedef struct AboutRecord {
    void* platformData;
    SPBasicSuite* sSPBasic;
    void* plugInRef;
    char reserved[244];
} AboutRecord;

/* Entry of filter and colour-picker modules. `data` is the plug-in's data slot, which the
 * host keeps between calls. */
typedef void (*PluginMainProc)(int16_t selector, void* pluginParamBlock, intptr_t* data, int16_t* result);

#ifdef __cplusplus
}
#endif
#endif
