/* Scripting: the descriptor parameters of a filter record (read and write procedures
 * on the host's descriptor handle) and the action suites (descriptor, reference,
 * control, descriptor registry). */
#ifndef PLUGINAPI_PIACTIONS_H
#define PLUGINAPI_PIACTIONS_H

#include "PITypes.h"
#include "PIGeneral.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Value types of a descriptor. */
#define typeInteger PIFourCC('l', 'o', 'n', 'g')
#define typeFloat PIFourCC('d', 'o', 'u', 'b')
#define typeUnitFloat PIFourCC('U', 'n', 't', 'F')
#define typeBoolean PIFourCC('b', 'o', 'o', 'l')
#define typeEnumerated PIFourCC('e', 'n', 'u', 'm')
#define typeObject PIFourCC('O', 'b', 'j', 'c')
#define typeRawData PIFourCC('t', 'd', 't', 'a')
#define typeChar PIFourCC('T', 'E', 'X', 'T')
#define typeObjectSpecifier PIFourCC('o', 'b', 'j', ' ') /* a reference */
#define typeClass PIFourCC('t', 'y', 'p', 'e')
#define typeNull PIFourCC('n', 'u', 'l', 'l')

/* Units of unit floats. */
#define unitNone PIFourCC('#', 'N', 'n', 'e')
#define unitDistance PIFourCC('#', 'R', 'l', 't')
#define unitPercent PIFourCC('#', 'P', 'r', 'c')
#define unitAngle PIFourCC('#', 'A', 'n', 'g')
#define unitPixels PIFourCC('#', 'P', 'x', 'l')

/* Key and class codes the host's events use. */
#define keyNull PIFourCC('n', 'u', 'l', 'l')
#define keyTo PIFourCC('T', ' ', ' ', ' ')
#define classDocument PIFourCC('D', 'c', 'm', 'n')
#define classLayer PIFourCC('L', 'y', 'r', ' ')
#define classChannel PIFourCC('C', 'h', 'n', 'l')
#define typeOrdinal PIFourCC('O', 'r', 'd', 'n')
#define enumTarget PIFourCC('T', 'r', 'g', 't')
#define enumAll PIFourCC('A', 'l', ' ', ' ')
#define keySelection PIFourCC('f', 's', 'e', 'l')

/* Dialog options of a play and play information of a filter record. */
typedef int32_t PIDialogPlayOptions;
enum { plugInDialogDontDisplay = 0, plugInDialogDisplay = 1, plugInDialogSilent = 2 };
/* Record information: what the host records of a run. */
typedef int16_t PIDialogRecordOptions;
enum { plugInDialogOptional = 0, plugInDialogRequired = 1, plugInDialogNone = 2 };

/* ---- Descriptor parameters of the filter record ---- */
typedef Handle PIDescriptorHandle;           /* a descriptor as the host stores it */
typedef struct PIOpaqueWriteDescriptor* PIWriteDescriptor;
typedef struct PIOpaqueReadDescriptor* PIReadDescriptor;
/* Keys the reader expects, ended by a 0 key; the host hands them in this order first. */
typedef DescriptorKeyID DescriptorKeyIDArray[];

typedef struct WriteDescriptorProcs {
    int16_t writeDescriptorProcsVersion;
    int16_t numWriteDescriptorProcs;
    PIWriteDescriptor (*openWriteDescriptorProc)(void);
    /* Closes the token and stores the descriptor written into a new handle in *descriptor. */
    OSErr (*closeWriteDescriptorProc)(PIWriteDescriptor token, PIDescriptorHandle* descriptor);
    OSErr (*putIntegerProc)(PIWriteDescriptor token, DescriptorKeyID key, int32_t value);
    OSErr (*putFloatProc)(PIWriteDescriptor token, DescriptorKeyID key, const double* value);
    OSErr (*putUnitFloatProc)(PIWriteDescriptor token, DescriptorKeyID key, DescriptorUnitID unit, const double* value);
    OSErr (*putBooleanProc)(PIWriteDescriptor token, DescriptorKeyID key, Boolean value);
    OSErr (*putTextProc)(PIWriteDescriptor token, DescriptorKeyID key, Handle textHandle);
    OSErr (*putEnumeratedProc)(PIWriteDescriptor token, DescriptorKeyID key, DescriptorEnumTypeID type, DescriptorEnumID value);
    OSErr (*putObjectProc)(PIWriteDescriptor token, DescriptorKeyID key, DescriptorClassID type, PIDescriptorHandle descriptor);
    OSErr (*putStringProc)(PIWriteDescriptor token, DescriptorKeyID key, const unsigned char* pascalText);
    OSErr (*putDataProc)(PIWriteDescriptor token, DescriptorKeyID key, int32_t length, const void* data);
} WriteDescriptorProcs;

typedef struct ReadDescriptorProcs {
    int16_t readDescriptorProcsVersion;
    int16_t numReadDescriptorProcs;
    /* Null when the handle holds no descriptor. */
    PIReadDescriptor (*openReadDescriptorProc)(PIDescriptorHandle descriptor, DescriptorKeyID keyArray[]);
    /* Gives errAEParamMissed when a key of the key list was not in the descriptor. */
    OSErr (*closeReadDescriptorProc)(PIReadDescriptor token);
    /* Moves to the next key: non-zero while there is one; *type is its value type. */
    Boolean (*getKeyProc)(PIReadDescriptor token, DescriptorKeyID* key, DescriptorTypeID* type, int32_t* flags);
    OSErr (*getIntegerProc)(PIReadDescriptor token, int32_t* value);
    OSErr (*getFloatProc)(PIReadDescriptor token, double* value);
    OSErr (*getUnitFloatProc)(PIReadDescriptor token, DescriptorUnitID* unit, double* value);
    OSErr (*getBooleanProc)(PIReadDescriptor token, Boolean* value);
    OSErr (*getTextProc)(PIReadDescriptor token, Handle* textHandle);
    OSErr (*getEnumeratedProc)(PIReadDescriptor token, DescriptorEnumID* value);
    OSErr (*getObjectProc)(PIReadDescriptor token, DescriptorClassID* type, PIDescriptorHandle* descriptor);
    OSErr (*getStringProc)(PIReadDescriptor token, Str255* pascalText);
    OSErr (*getPinnedIntegerProc)(PIReadDescriptor token, int32_t min, int32_t max, int32_t* value);
    OSErr (*getDataProc)(PIReadDescriptor token, int32_t bufferSize, void* data, int32_t* length);
} ReadDescriptorProcs;

#define kCurrentDescriptorParametersVersion 1
typedef struct PIDescriptorParameters {
    int16_t descriptorParametersVersion;
    int16_t playInfo;     /* PIDialogPlayOptions: 1 = show the dialog */
    int16_t recordInfo;   /* PIDialogRecordOptions */
    PIDescriptorHandle descriptor;  /* the played descriptor in, the one to record out */
    WriteDescriptorProcs* writeDescriptorProcs;
    ReadDescriptorProcs* readDescriptorProcs;
} PIDescriptorParameters;

/* ---- Action suites ---- */
typedef struct PIOpaqueActionDescriptor* PIActionDescriptor;
typedef struct PIOpaqueActionReference* PIActionReference;
typedef struct PIOpaqueActionList* PIActionList;

#define kPSActionDescriptorSuite "host.actiondescriptor"
#define kPSActionDescriptorSuiteVersion 3
typedef struct PSActionDescriptorProcs {
    SPErr (*Make)(PIActionDescriptor* descriptor);
    SPErr (*Free)(PIActionDescriptor descriptor);
    SPErr (*GetType)(PIActionDescriptor descriptor, DescriptorKeyID key, DescriptorTypeID* type);
    SPErr (*GetKey)(PIActionDescriptor descriptor, uint32_t index, DescriptorKeyID* key);
    SPErr (*HasKey)(PIActionDescriptor descriptor, DescriptorKeyID key, Boolean* hasKey);
    SPErr (*GetCount)(PIActionDescriptor descriptor, uint32_t* count);
    SPErr (*Erase)(PIActionDescriptor descriptor, DescriptorKeyID key);
    SPErr (*Clear)(PIActionDescriptor descriptor);

    SPErr (*PutInteger)(PIActionDescriptor descriptor, DescriptorKeyID key, int32_t value);
    SPErr (*PutFloat)(PIActionDescriptor descriptor, DescriptorKeyID key, double value);
    SPErr (*PutUnitFloat)(PIActionDescriptor descriptor, DescriptorKeyID key, DescriptorUnitID unit, double value);
    SPErr (*PutString)(PIActionDescriptor descriptor, DescriptorKeyID key, const char* cstrValue);
    SPErr (*PutBoolean)(PIActionDescriptor descriptor, DescriptorKeyID key, Boolean value);
    SPErr (*PutObject)(PIActionDescriptor descriptor, DescriptorKeyID key, DescriptorClassID type, PIActionDescriptor value);
    SPErr (*PutEnumerated)(PIActionDescriptor descriptor, DescriptorKeyID key, DescriptorEnumTypeID type, DescriptorEnumID value);
    SPErr (*PutReference)(PIActionDescriptor descriptor, DescriptorKeyID key, PIActionReference value);
    SPErr (*PutClass)(PIActionDescriptor descriptor, DescriptorKeyID key, DescriptorClassID value);
    SPErr (*PutData)(PIActionDescriptor descriptor, DescriptorKeyID key, int32_t length, const void* value);

    SPErr (*GetInteger)(PIActionDescriptor descriptor, DescriptorKeyID key, int32_t* value);
    SPErr (*GetFloat)(PIActionDescriptor descriptor, DescriptorKeyID key, double* value);
    SPErr (*GetUnitFloat)(PIActionDescriptor descriptor, DescriptorKeyID key, DescriptorUnitID* unit, double* value);
    SPErr (*GetStringLength)(PIActionDescriptor descriptor, DescriptorKeyID key, uint32_t* stringLength);
    /* Copies at most maxLength bytes including the terminator. */
    SPErr (*GetString)(PIActionDescriptor descriptor, DescriptorKeyID key, char* cstrValue, uint32_t maxLength);
    SPErr (*GetBoolean)(PIActionDescriptor descriptor, DescriptorKeyID key, Boolean* value);
    /* *value is a new descriptor the caller frees. */
    SPErr (*GetObject)(PIActionDescriptor descriptor, DescriptorKeyID key, DescriptorClassID* type, PIActionDescriptor* value);
    SPErr (*GetEnumerated)(PIActionDescriptor descriptor, DescriptorKeyID key, DescriptorEnumTypeID* type, DescriptorEnumID* value);
    /* *value is a new reference the caller frees. */
    SPErr (*GetReference)(PIActionDescriptor descriptor, DescriptorKeyID key, PIActionReference* value);
    SPErr (*GetClass)(PIActionDescriptor descriptor, DescriptorKeyID key, DescriptorClassID* value);
    SPErr (*GetDataLength)(PIActionDescriptor descriptor, DescriptorKeyID key, int32_t* length);
    /* Copies the stored bytes into value, which must hold GetDataLength bytes. */
    SPErr (*GetData)(PIActionDescriptor descriptor, DescriptorKeyID key, void* value);

    /* A new host handle holding the descriptor; the caller owns it (handle procedures). */
    SPErr (*AsHandle)(PIActionDescriptor descriptor, PIDescriptorHandle* value);
    /* A new descriptor from a host handle; the handle is not consumed. */
    SPErr (*HandleToDescriptor)(PIDescriptorHandle value, PIActionDescriptor* descriptor);
} PSActionDescriptorProcs;

/* Forms of a reference's entries. */
enum { formClass = 0x436c7373, formEnumerated = 0x456e6d72, formProperty = 0x70726f70,
       formIndex = 0x696e6478, formIdentifier = 0x49647420, formName = 0x6e616d65 };

#define kPSActionReferenceSuite "host.actionreference"
#define kPSActionReferenceSuiteVersion 2
typedef struct PSActionReferenceProcs {
    SPErr (*Make)(PIActionReference* reference);
    SPErr (*Free)(PIActionReference reference);
    SPErr (*GetForm)(PIActionReference reference, DescriptorEnumID* form);
    SPErr (*GetDesiredClass)(PIActionReference reference, DescriptorClassID* desiredClass);
    SPErr (*PutName)(PIActionReference reference, DescriptorClassID desiredClass, const char* cstrValue);
    SPErr (*PutIndex)(PIActionReference reference, DescriptorClassID desiredClass, uint32_t value);
    SPErr (*PutIdentifier)(PIActionReference reference, DescriptorClassID desiredClass, uint32_t value);
    SPErr (*PutEnumerated)(PIActionReference reference, DescriptorClassID desiredClass, DescriptorEnumTypeID type, DescriptorEnumID value);
    SPErr (*PutProperty)(PIActionReference reference, DescriptorClassID desiredClass, DescriptorKeyID value);
    SPErr (*PutClass)(PIActionReference reference, DescriptorClassID desiredClass);
    SPErr (*GetEnumerated)(PIActionReference reference, DescriptorEnumTypeID* type, DescriptorEnumID* enumValue);
    SPErr (*GetProperty)(PIActionReference reference, DescriptorKeyID* value);
    SPErr (*GetIndex)(PIActionReference reference, uint32_t* value);
} PSActionReferenceProcs;

/* Called once by SuspendHistory; its result becomes SuspendHistory's result. */
typedef SPErr (*SuspendHistoryCallback)(void* context);

#define kPSActionControlSuite "host.actioncontrol"
#define kPSActionControlSuiteVersion 4
typedef struct PSActionControlProcs {
    /* Runs the event on the active document. *result is a new descriptor (the event's
     * reply) that the caller frees; descriptor may be null. */
    SPErr (*Play)(PIActionDescriptor* result, DescriptorEventID event, PIActionDescriptor descriptor, PIDialogPlayOptions options);
    SPErr (*StringIDToTypeID)(const char* stringID, DescriptorTypeID* typeID);
    /* Copies at most stringLength bytes including the terminator. */
    SPErr (*TypeIDToStringID)(DescriptorTypeID typeID, char* stringID, uint32_t stringLength);
    SPErr (*SuspendHistory)(PIActionReference reference, SuspendHistoryCallback proc, void* context, ASZString name);
} PSActionControlProcs;

#define kPSDescriptorRegistrySuite "host.descriptorregistry"
#define kPSDescriptorRegistrySuiteVersion1 1
typedef struct PSDescriptorRegistryProcs {
    /* Keeps a copy of descriptor under key; persistent entries survive the host session. */
    SPErr (*Register)(const char* key, PIActionDescriptor descriptor, Boolean isPersistent);
    SPErr (*Erase)(const char* key);
    /* *descriptor is a new copy the caller frees, or null when nothing is registered. */
    SPErr (*Get)(const char* key, PIActionDescriptor* descriptor);
} PSDescriptorRegistryProcs;

#ifdef __cplusplus
}
#endif
#endif
