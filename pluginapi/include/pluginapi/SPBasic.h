/* The basic suite: the host hands it to every entry; all other suites are acquired
 * through it by name and version. */
#ifndef PLUGINAPI_SPBASIC_H
#define PLUGINAPI_SPBASIC_H

#include "PITypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SPBasicSuite {
    /* Gives the suite `name` at `version` in *suite, or kSPSuiteNotFoundError. */
    SPErr (*AcquireSuite)(const char* name, int32_t version, const void** suite);
    SPErr (*ReleaseSuite)(const char* name, int32_t version);
    /* Non-zero when the two C strings are equal. */
    Boolean (*IsEqual)(const char* token1, const char* token2);
    SPErr (*AllocateBlock)(size_t size, void** block);
    SPErr (*FreeBlock)(void* block);
    SPErr (*ReallocateBlock)(void* block, size_t newSize, void** newblock);
    SPErr (*Undefined)(void);
} SPBasicSuite;

#ifdef __cplusplus
}
#endif
#endif
