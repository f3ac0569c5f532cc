/* The host's whole plug-in interface. */
#ifndef PLUGINAPI_PLUGINAPI_H
#define PLUGINAPI_PLUGINAPI_H
#include "PITypes.h"
#include "SPBasic.h"
#include "PIGeneral.h"
#include "PIActions.h"
#include "PIFilter.h"
#include "PIPicker.h"
#include "PIAutomation.h"
#include "PIProperties.h"
#endif
