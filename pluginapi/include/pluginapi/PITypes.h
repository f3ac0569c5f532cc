/* Basic types of the host's plug-in interface: integers, four-character codes,
 * rectangles, fixed-point numbers, handles and the result codes every call returns.
 * C-compatible (C11 and C++20); no host internals. */
#ifndef PLUGINAPI_PITYPES_H
#define PLUGINAPI_PITYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char Boolean;   /* 0 false, anything else true */
typedef int16_t OSErr;           /* result of the host's record procedures */
typedef int32_t SPErr;           /* result of suite calls; four-character codes for the basic suite */
typedef uint32_t PIType;         /* four-character code, first character in the high byte */
typedef uint32_t DescriptorKeyID;
typedef uint32_t DescriptorTypeID;
typedef uint32_t DescriptorClassID;
typedef uint32_t DescriptorEnumTypeID;
typedef uint32_t DescriptorEnumID;
typedef uint32_t DescriptorUnitID;
typedef uint32_t DescriptorEventID;
typedef int32_t Fixed;           /* 16.16 fixed point */
typedef char* Ptr;
typedef char** Handle;           /* host handle: a pointer to the host's master pointer */
typedef unsigned char Str255[256]; /* Pascal string: length byte, then up to 255 bytes */

/* Four-character code from four characters, for C and for constant expressions. */
#define PIFourCC(a, b, c, d) \
    ((PIType)(((uint32_t)(unsigned char)(a) << 24) | ((uint32_t)(unsigned char)(b) << 16) | \
              ((uint32_t)(unsigned char)(c) << 8) | (uint32_t)(unsigned char)(d)))

/* 16-bit rectangle and point of the classic record fields. */
typedef struct Rect { int16_t top, left, bottom, right; } Rect;
typedef struct Point { int16_t v, h; } Point;
/* 32-bit rectangle and point: right and bottom are exclusive. */
typedef struct VRect { int32_t top, left, bottom, right; } VRect;
typedef struct VPoint { int32_t v, h; } VPoint;

/* Result codes. */
enum {
    noErr = 0,
    readErr = -19,                     /* unexpected key in a played descriptor */
    writErr = -20,                     /* a file could not be written */
    paramErr = -50,
    memFullErr = -108,                 /* out of memory: a handle or buffer could not be had */
    nilHandleErr = -109,
    userCanceledErr = -128,
    errAEEventNotHandled = -1708,      /* no handler for a played event */
    errAEParamMissed = -1715,          /* a required argument (a colour, a token) is missing */
    errAEEventFailed = -10000,         /* a played event failed */
    errPlugInPropertyUndefined = -30901,
    filterBadParameters = -30100,      /* a handle missing when the blocks are locked */
    errPlugInHostInsufficient = -30900,/* the host lacks the service (colour services, basic suite) */
    errReportString = -30904
};

/* Suite results (32-bit). */
#define kSPNoError 0
#define kSPBadParameterError ((SPErr)PIFourCC('P', 'a', 'r', 'm'))
#define kSPSuiteNotFoundError ((SPErr)PIFourCC('S', '!', 'F', 'd'))
#define kSPOutOfMemoryError ((SPErr)-108)
#define kSPUnimplementedError ((SPErr)PIFourCC('!', 'I', 'M', 'P'))

/* Host signature of every host property. */
#define kHostSignature PIFourCC('8', 'B', 'I', 'M')

#ifdef __cplusplus
}
#endif
#endif
