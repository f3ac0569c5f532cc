/* What a module tells the host about itself. Every module exports
 *     const PIPluginProperties* PluginProperties(void);
 * and its entry: PluginMain (filters, colour pickers) or AutoPluginMain (automation). */
#ifndef PLUGINAPI_PIPROPERTIES_H
#define PLUGINAPI_PIPROPERTIES_H

#include "PITypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define kPIPluginPropertiesVersion 1
#define kPIPluginPropertiesSymbol "PluginProperties"
#define kPIPluginMainSymbol "PluginMain"
#define kPIAutoPluginMainSymbol "AutoPluginMain"
/* Optional: const char* PluginWindow(void) names the window a run with its dialog opens (the
 * name play scripts address it by), so that a host with nobody at the screen can refuse the
 * run before it starts instead of leaving the window waiting. */
#define kPIPluginWindowSymbol "PluginWindow"
/* Optional: const char* PluginVendor(void) names the plug-in's maker. */
#define kPIPluginVendorSymbol "PluginVendor"

/* Kinds. */
#define kPIKindFilter PIFourCC('f', 'i', 'l', 't')
#define kPIKindPicker PIFourCC('p', 'i', 'c', 'k')
#define kPIKindAutomation PIFourCC('a', 'u', 't', 'o')

/* Flags. */
enum { kPIHiddenFromMenus = 1 << 0 };

typedef struct PIPluginProperties {
    int32_t version;          /* kPIPluginPropertiesVersion */
    PIType kind;              /* kPIKindFilter, kPIKindPicker or kPIKindAutomation */
    const char* name;         /* menu title and the name plughost finds it by */
    const char* category;     /* the submenu a filter is listed in */
    const char* eventID;      /* unique string of an event-played filter, or null */
    uint32_t flags;
} PIPluginProperties;

typedef const PIPluginProperties* (*PluginPropertiesProc)(void);
typedef const char* (*PluginWindowProc)(void);
typedef const char* (*PluginVendorProc)(void);

#ifdef __cplusplus
}
#endif
#endif
