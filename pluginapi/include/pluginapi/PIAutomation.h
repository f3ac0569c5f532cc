/* Automation plug-ins: the entry's callers and selectors and its message record. */
#ifndef PLUGINAPI_PIAUTOMATION_H
#define PLUGINAPI_PIAUTOMATION_H

#include "PITypes.h"
#include "PIActions.h"
#include "SPBasic.h"

#ifdef __cplusplus
extern "C" {
#endif

#define kSPInterfaceCaller "SP Interface"
#define kSPInterfaceAboutSelector "About"
#define kPSPhotoshopCaller "PS Photoshop"
#define kPSDoIt "Do It"

typedef struct SPMessageData {
    int32_t SPCheck;           /* kSPValidSPMessageData */
    void* self;                /* the host's handle of the plug-in */
    void* globals;             /* kept by the host between calls */
    SPBasicSuite* basic;
} SPMessageData;
#define kSPValidSPMessageData 0x53504d44 /* 'SPMD' */

typedef struct PIActionParameters {
    PIDialogPlayOptions playInfo;
    PIDialogRecordOptions recordInfo;
    PIActionDescriptor descriptor;  /* played descriptor in; the one to record out */
} PIActionParameters;

typedef struct PSActionsPlugInMessage {
    SPMessageData d;
    PIActionParameters* actionParameters;
} PSActionsPlugInMessage;

/* Entry of automation modules. */
typedef SPErr (*AutoPluginMainProc)(const char* caller, const char* selector, void* message);

#ifdef __cplusplus
}
#endif
#endif
