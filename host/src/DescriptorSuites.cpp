// Descriptors as plug-ins hold them: the read and write procedures of the records, the action
// descriptor and action reference suites. A descriptor or reference a plug-in passes back is
// looked up before use.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "CallbackEdge.h"
#include "SuiteInternal.h"

namespace host {
using namespace suite;

namespace {
// An open write or read descriptor is in its set from open to close. A pointer from the plug-in is
// first compared with the set, so one that is not open is refused without being followed.
std::set<PIWriteDescriptor> gWriters;
std::set<PIReadDescriptor> gReaders;

PIWriteDescriptor wOpen() {
    auto w = std::make_unique<PIOpaqueWriteDescriptor>();
    // Inserted while the unique_ptr still owns the object, so it is freed if insert throws. After
    // release, wClose is what frees it.
    gWriters.insert(w.get());
    return w.release();
}
OSErr wClose(PIWriteDescriptor w, PIDescriptorHandle* out) {
    if (!gWriters.count(w)) return errAEParamMissed;
    gWriters.erase(w);
    // From here on the object is freed on each way out, also when no handle can be made. A null
    // out discards what was written.
    const std::unique_ptr<PIOpaqueWriteDescriptor> closed(w);
    if (!out) return noErr;
    *out = S().handleFromText(toText(closed->d));
    return *out ? noErr : memFullErr;
}
// The write procedures end here. The writer is checked before fill runs, and writing a key again
// replaces its earlier value.
template <typename F>
OSErr wPut(PIWriteDescriptor w, DescriptorKeyID key, F fill) {
    if (!gWriters.count(w)) return errAEParamMissed;
    Value v;
    fill(v);
    w->d.put(key, std::move(v));
    return noErr;
}
OSErr wInteger(PIWriteDescriptor w, DescriptorKeyID k, int32_t v) {
    return wPut(w, k, [&](Value& x) { x.type = typeInteger; x.i = v; });
}
OSErr wFloat(PIWriteDescriptor w, DescriptorKeyID k, const double* v) {
    // Floats arrive by pointer, so null must be refused before the lambda reads through it.
    if (!v) return errAEParamMissed;
    return wPut(w, k, [&](Value& x) { x.type = typeFloat; x.f = *v; });
}
OSErr wUnitFloat(PIWriteDescriptor w, DescriptorKeyID k, DescriptorUnitID u, const double* v) {
    if (!v) return errAEParamMissed;
    return wPut(w, k, [&](Value& x) { x.type = typeUnitFloat; x.unit = u; x.f = *v; });
}
OSErr wBoolean(PIWriteDescriptor w, DescriptorKeyID k, Boolean v) {
    // Any nonzero argument is stored as 1, because Value equality compares i and would otherwise
    // tell two true values apart.
    return wPut(w, k, [&](Value& x) { x.type = typeBoolean; x.i = v ? 1 : 0; });
}
OSErr wText(PIWriteDescriptor w, DescriptorKeyID k, Handle h) {
    if (!S().isHandle(h)) return nilHandleErr;
    // The text is copied out, so the stored value no longer depends on the handle.
    const std::string t = S().handleText(h);
    return wPut(w, k, [&](Value& x) { x.type = typeChar; x.data.assign(t.begin(), t.end()); });
}
OSErr wEnumerated(PIWriteDescriptor w, DescriptorKeyID k, DescriptorEnumTypeID t, DescriptorEnumID v) {
    return wPut(w, k, [&](Value& x) { x.type = typeEnumerated; x.enumType = t; x.enumValue = v; });
}
// The nested descriptor arrives as a handle with the text form that toText writes. It is parsed
// before anything is stored, so a parse error gives paramErr and leaves the writer unchanged.
OSErr wObject(PIWriteDescriptor w, DescriptorKeyID k, DescriptorClassID c, PIDescriptorHandle h) {
    if (!S().isHandle(h)) return nilHandleErr;
    Descriptor inner;
    try {
        inner = parseDescriptor(S().handleText(h));
    } catch (const Error&) {
        return paramErr;
    }
    return wPut(w, k, [&](Value& x) {
        x.type = typeObject;
        x.objectClass = c;
        x.object = std::make_shared<Descriptor>(std::move(inner));
    });
}
OSErr wString(PIWriteDescriptor w, DescriptorKeyID k, const unsigned char* p) {
    if (!p) return errAEParamMissed;
    // p is a Pascal string: the first byte is the length and the characters start at p + 1. With a
    // first byte of 3, three bytes are converted.
    const std::string t = macRomanToUtf8(p + 1, p[0]);
    return wPut(w, k, [&](Value& x) { x.type = typeChar; x.data.assign(t.begin(), t.end()); });
}
OSErr wData(PIWriteDescriptor w, DescriptorKeyID k, int32_t n, const void* d) {
    // Null is accepted only with length zero, where nothing is copied. A negative length must not
    // reach the pointer arithmetic below.
    if (n < 0 || (n > 0 && !d)) return errAEParamMissed;
    return wPut(w, k, [&](Value& x) {
        x.type = typeRawData;
        x.data.assign(static_cast<const uint8_t*>(d), static_cast<const uint8_t*>(d) + n);
    });
}

// Parses the whole handle at once, so malformed text shows up here as null and not later while
// reading.
PIReadDescriptor rOpen(PIDescriptorHandle h, DescriptorKeyID keys[]) {
    if (!S().isHandle(h)) return nullptr;
    auto r = std::make_unique<PIOpaqueReadDescriptor>();
    try {
        r->d = parseDescriptor(S().handleText(h));
    } catch (const Error&) {
        return nullptr;
    }
    // The list ends at a zero entry, and at most 1024 keys are taken if none turns up. They are
    // copied for the check in rClose.
    if (keys)
        for (int i = 0; i < 1024 && keys[i]; ++i) r->expected.push_back(keys[i]);
    gReaders.insert(r.get());
    return r.release();
}
// Frees an open reader whatever the result. errAEParamMissed then means that an expected key is
// absent from the descriptor; it does not depend on which keys the plug-in has read.
OSErr rClose(PIReadDescriptor r) {
    if (!gReaders.count(r)) return errAEParamMissed;
    gReaders.erase(r);
    OSErr e = noErr;
    for (uint32_t k : r->expected)
        if (!r->d.find(k)) e = errAEParamMissed;
    delete r;
    return e;
}
// Makes the next entry current; the typed read procedures then act on that entry, so this call has
// to come first. False means the end or a reader that is not open. At the end the last entry stays
// current.
Boolean rGetKey(PIReadDescriptor r, DescriptorKeyID* key, DescriptorTypeID* type, int32_t* flags) {
    if (!gReaders.count(r) || r->next >= r->d.items.size()) return false;
    const auto& kv = r->d.items[r->next++];
    // The pointer stays valid because nothing changes the reader's items after rOpen.
    r->current = &kv.second;
    if (key) *key = kv.first;
    if (type) *type = kv.second.type;
    if (flags) *flags = 0;
    return true;
}
// Gives null for a reader that is not open, before the first rGetKey, and when the type differs;
// callers report all three as errAEParamMissed. It does not advance, so a caller can try one type
// after another on the same entry.
const Value* cur(PIReadDescriptor r, uint32_t type) {
    if (!gReaders.count(r) || !r->current) return nullptr;
    if (r->current->type != type) return nullptr;
    return r->current;
}
OSErr rInteger(PIReadDescriptor r, int32_t* v) {
    const Value* x = cur(r, typeInteger);
    if (!x) {
        if (const Value* f = cur(r, typeFloat)) {
            // The clamp comes before the cast, since converting a double that is out of range is
            // undefined. 3.9 gives 3, and 5000000000.0 gives 2147483647.
            if (v) *v = static_cast<int32_t>(std::clamp(f->f, -2147483648.0, 2147483647.0));
            return noErr;
        }
        return errAEParamMissed;
    }
    if (v) *v = x->i;
    return noErr;
}
// Accepts a float, a unit float with its unit dropped, or an integer, tried in that order. A
// double holds any int32_t exactly.
OSErr rFloat(PIReadDescriptor r, double* v) {
    const Value* x = cur(r, typeFloat);
    if (!x) x = cur(r, typeUnitFloat);
    if (!x) {
        if (const Value* i = cur(r, typeInteger)) {
            if (v) *v = i->i;
            return noErr;
        }
        return errAEParamMissed;
    }
    if (v) *v = x->f;
    return noErr;
}
OSErr rUnitFloat(PIReadDescriptor r, DescriptorUnitID* u, double* v) {
    const Value* x = cur(r, typeUnitFloat);
    if (!x) return errAEParamMissed;
    if (u) *u = x->unit;
    if (v) *v = x->f;
    return noErr;
}
OSErr rBoolean(PIReadDescriptor r, Boolean* v) {
    const Value* x = cur(r, typeBoolean);
    if (!x) return errAEParamMissed;
    if (v) *v = x->i ? 1 : 0;
    return noErr;
}
OSErr rText(PIReadDescriptor r, Handle* h) {
    const Value* x = cur(r, typeChar);
    if (!x || !h) return errAEParamMissed;
    *h = S().handleFromText(std::string(x->data.begin(), x->data.end()));
    return *h ? noErr : memFullErr;
}
// Only the value is handed out; the enumeration type stays behind.
OSErr rEnumerated(PIReadDescriptor r, DescriptorEnumID* v) {
    const Value* x = cur(r, typeEnumerated);
    if (!x) return errAEParamMissed;
    if (v) *v = x->enumValue;
    return noErr;
}
// The nested object leaves as text in a new handle, which the plug-in can open with rOpen in turn.
OSErr rObject(PIReadDescriptor r, DescriptorClassID* c, PIDescriptorHandle* h) {
    const Value* x = cur(r, typeObject);
    if (!x || !h) return errAEParamMissed;
    if (c) *c = x->objectClass;
    *h = S().handleFromText(x->object ? toText(*x->object) : "");
    return *h ? noErr : memFullErr;
}
OSErr rString(PIReadDescriptor r, Str255* out) {
    const Value* x = cur(r, typeChar);
    if (!x || !out) return errAEParamMissed;
    // The length has to fit in one byte, so a text of 300 bytes is cut to its first 255. No
    // terminator is added.
    const size_t n = std::min<size_t>(255, x->data.size());
    (*out)[0] = static_cast<unsigned char>(n);
    std::memcpy(*out + 1, x->data.data(), n);
    return noErr;
}
// Reads through rInteger, so a float is accepted too and converted before the limits apply. With
// limits 0 and 100, a stored 250 gives 100. std::clamp requires that lo is not above hi.
OSErr rPinnedInteger(PIReadDescriptor r, int32_t lo, int32_t hi, int32_t* v) {
    int32_t x = 0;
    const OSErr e = rInteger(r, &x);
    if (e) return e;
    if (v) *v = std::clamp(x, lo, hi);
    return noErr;
}
// length receives the full size even when the buffer is smaller, so a call with a null d asks for
// the size. With 10 bytes stored and a bufferSize of 4, four bytes are copied, length is 10 and
// the result is noErr.
OSErr rData(PIReadDescriptor r, int32_t bufferSize, void* d, int32_t* length) {
    const Value* x = cur(r, typeRawData);
    if (!x) return errAEParamMissed;
    if (length) *length = static_cast<int32_t>(x->data.size());
    if (d && bufferSize > 0) std::memcpy(d, x->data.data(), std::min<size_t>(static_cast<size_t>(bufferSize), x->data.size()));
    return noErr;
}

// ======================= action descriptor suite =======================
Descriptor* D(PIActionDescriptor d) { return S().descriptorOf(d); }
SPErr adMake(PIActionDescriptor* d) {
    if (!d) return kSPBadParameterError;
    *d = S().newDescriptor();
    return *d ? kSPNoError : kSPOutOfMemoryError;
}
// Freeing null succeeds, while a pointer that the session does not hold is refused.
SPErr adFree(PIActionDescriptor d) {
    if (!d) return kSPNoError;
    if (!D(d)) return kSPBadParameterError;
    S().freeDescriptor(d);
    return kSPNoError;
}
SPErr adGetType(PIActionDescriptor d, DescriptorKeyID k, DescriptorTypeID* t) {
    Descriptor* x = D(d);
    if (!x || !t) return kSPBadParameterError;
    const Value* v = x->find(k);
    // A missing key has its own code, so a caller can tell it from a bad descriptor or a null
    // output pointer.
    if (!v) return errAEParamMissed;
    *t = v->type;
    return kSPNoError;
}
// i is a position in items, counted from zero. Erasing a key moves the later ones down, so a loop
// that erases while counting up would skip entries.
SPErr adGetKey(PIActionDescriptor d, uint32_t i, DescriptorKeyID* k) {
    Descriptor* x = D(d);
    if (!x || !k) return kSPBadParameterError;
    if (i >= x->items.size()) return errAEParamMissed;
    *k = x->items[i].first;
    return kSPNoError;
}
SPErr adHasKey(PIActionDescriptor d, DescriptorKeyID k, Boolean* has) {
    Descriptor* x = D(d);
    if (!x || !has) return kSPBadParameterError;
    *has = x->find(k) != nullptr;
    return kSPNoError;
}
SPErr adGetCount(PIActionDescriptor d, uint32_t* n) {
    Descriptor* x = D(d);
    if (!x || !n) return kSPBadParameterError;
    *n = static_cast<uint32_t>(x->items.size());
    return kSPNoError;
}
SPErr adErase(PIActionDescriptor d, DescriptorKeyID k) {
    Descriptor* x = D(d);
    if (!x) return kSPBadParameterError;
    return x->erase(k) ? kSPNoError : errAEParamMissed;
}
SPErr adClear(PIActionDescriptor d) {
    Descriptor* x = D(d);
    if (!x) return kSPBadParameterError;
    x->items.clear();
    return kSPNoError;
}
// fill sets the value and returns false to refuse its arguments. put runs only afterwards, so a
// refused call leaves the old value of k in place.
template <typename F>
SPErr adPut(PIActionDescriptor d, DescriptorKeyID k, F fill) {
    Descriptor* x = D(d);
    if (!x) return kSPBadParameterError;
    Value v;
    if (!fill(v)) return kSPBadParameterError;
    x->put(k, std::move(v));
    return kSPNoError;
}
SPErr adPutInteger(PIActionDescriptor d, DescriptorKeyID k, int32_t v) {
    return adPut(d, k, [&](Value& x) { x.type = typeInteger; x.i = v; return true; });
}
SPErr adPutFloat(PIActionDescriptor d, DescriptorKeyID k, double v) {
    return adPut(d, k, [&](Value& x) { x.type = typeFloat; x.f = v; return true; });
}
SPErr adPutUnitFloat(PIActionDescriptor d, DescriptorKeyID k, DescriptorUnitID u, double v) {
    return adPut(d, k, [&](Value& x) { x.type = typeUnitFloat; x.unit = u; x.f = v; return true; });
}
SPErr adPutString(PIActionDescriptor d, DescriptorKeyID k, const char* s) {
    return adPut(d, k, [&](Value& x) {
        if (!s) return false;
        x.type = typeChar;
        // The terminating zero is not stored; adGetString adds one on the way out.
        x.data.assign(s, s + std::strlen(s));
        return true;
    });
}
SPErr adPutBoolean(PIActionDescriptor d, DescriptorKeyID k, Boolean v) {
    return adPut(d, k, [&](Value& x) { x.type = typeBoolean; x.i = v ? 1 : 0; return true; });
}
SPErr adPutObject(PIActionDescriptor d, DescriptorKeyID k, DescriptorClassID c, PIActionDescriptor o) {
    Descriptor* inner = D(o);
    if (!inner) return kSPBadParameterError;
    // Copied before d changes, so putting a descriptor into itself stores its earlier state and
    // makes no cycle. Keys changed in o later do not reach the stored object.
    Descriptor copy = *inner;
    return adPut(d, k, [&](Value& x) {
        x.type = typeObject;
        x.objectClass = c;
        x.object = std::make_shared<Descriptor>(std::move(copy));
        return true;
    });
}
SPErr adPutEnumerated(PIActionDescriptor d, DescriptorKeyID k, DescriptorEnumTypeID t, DescriptorEnumID v) {
    return adPut(d, k, [&](Value& x) { x.type = typeEnumerated; x.enumType = t; x.enumValue = v; return true; });
}
// The entries are copied, so the plug-in keeps its reference and still has to release it with
// arFree.
SPErr adPutReference(PIActionDescriptor d, DescriptorKeyID k, PIActionReference r) {
    if (!gReferences.count(r)) return kSPBadParameterError;
    return adPut(d, k, [&](Value& x) { x.type = typeObjectSpecifier; x.ref = r->r; return true; });
}
SPErr adPutClass(PIActionDescriptor d, DescriptorKeyID k, DescriptorClassID c) {
    // The class code goes into enumValue, where adGetClass and toText read it.
    return adPut(d, k, [&](Value& x) { x.type = typeClass; x.enumValue = c; return true; });
}
SPErr adPutData(PIActionDescriptor d, DescriptorKeyID k, int32_t n, const void* v) {
    return adPut(d, k, [&](Value& x) {
        if (n < 0 || (n > 0 && !v)) return false;
        x.type = typeRawData;
        x.data.assign(static_cast<const uint8_t*>(v), static_cast<const uint8_t*>(v) + n);
        return true;
    });
}
// Gives each failure its own code: kSPBadParameterError for an unknown descriptor,
// errAEParamMissed for a missing key and paramErr for a value of another type. err is untouched on
// success.
const Value* adFind(PIActionDescriptor d, DescriptorKeyID k, uint32_t type, SPErr& err) {
    Descriptor* x = D(d);
    if (!x) {
        err = kSPBadParameterError;
        return nullptr;
    }
    const Value* v = x->find(k);
    if (!v) {
        err = errAEParamMissed;
        return nullptr;
    }
    if (v->type != type) {
        err = paramErr;
        return nullptr;
    }
    return v;
}
// The value of key k when it has the given type, handed to `read`; the lookup's error
// otherwise.
template <class F>
SPErr adGet(PIActionDescriptor d, DescriptorKeyID k, uint32_t type, F read) {
    SPErr e = kSPNoError;
    const Value* v = adFind(d, k, type, e);
    return v ? read(*v) : e;
}
SPErr adGetInteger(PIActionDescriptor d, DescriptorKeyID k, int32_t* out) {
    return adGet(d, k, typeInteger, [&](const Value& v) -> SPErr {
        if (!out) return kSPBadParameterError;
        *out = v.i;
        return kSPNoError;
    });
}
// Nothing is converted here, unlike in rFloat: an integer or a unit float under k gives paramErr.
SPErr adGetFloat(PIActionDescriptor d, DescriptorKeyID k, double* out) {
    return adGet(d, k, typeFloat, [&](const Value& v) -> SPErr {
        if (!out) return kSPBadParameterError;
        *out = v.f;
        return kSPNoError;
    });
}
SPErr adGetUnitFloat(PIActionDescriptor d, DescriptorKeyID k, DescriptorUnitID* u, double* out) {
    return adGet(d, k, typeUnitFloat, [&](const Value& v) -> SPErr {
        // Either output may be null when the caller wants only the other.
        if (u) *u = v.unit;
        if (out) *out = v.f;
        return kSPNoError;
    });
}
// The count leaves out the terminator, so a buffer for adGetString needs one byte more.
SPErr adGetStringLength(PIActionDescriptor d, DescriptorKeyID k, uint32_t* n) {
    return adGet(d, k, typeChar, [&](const Value& v) -> SPErr {
        if (!n) return kSPBadParameterError;
        *n = static_cast<uint32_t>(v.data.size());
        return kSPNoError;
    });
}
SPErr adGetString(PIActionDescriptor d, DescriptorKeyID k, char* s, uint32_t max) {
    return adGet(d, k, typeChar, [&](const Value& v) -> SPErr {
        // Zero must be refused: max - 1 would wrap to 4294967295, and the terminator would have no
        // room.
        if (!s || max == 0) return kSPBadParameterError;
        // One byte is kept for the terminator. With max 4 the text hello comes back as hel, and
        // the result is still kSPNoError.
        const size_t n = std::min<size_t>(max - 1, v.data.size());
        std::memcpy(s, v.data.data(), n);
        s[n] = 0;
        return kSPNoError;
    });
}
SPErr adGetBoolean(PIActionDescriptor d, DescriptorKeyID k, Boolean* out) {
    return adGet(d, k, typeBoolean, [&](const Value& v) -> SPErr {
        if (!out) return kSPBadParameterError;
        *out = v.i ? 1 : 0;
        return kSPNoError;
    });
}
// The plug-in receives a new descriptor holding a copy and releases it with adFree. Keys changed
// in it reach d only when it is put back with adPutObject.
SPErr adGetObject(PIActionDescriptor d, DescriptorKeyID k, DescriptorClassID* c, PIActionDescriptor* out) {
    return adGet(d, k, typeObject, [&](const Value& v) -> SPErr {
        if (!out) return kSPBadParameterError;
        if (c) *c = v.objectClass;
        *out = S().newDescriptor(v.object ? *v.object : Descriptor{});
        return *out ? kSPNoError : kSPOutOfMemoryError;
    });
}
SPErr adGetEnumerated(PIActionDescriptor d, DescriptorKeyID k, DescriptorEnumTypeID* t, DescriptorEnumID* out) {
    return adGet(d, k, typeEnumerated, [&](const Value& v) -> SPErr {
        if (t) *t = v.enumType;
        if (out) *out = v.enumValue;
        return kSPNoError;
    });
}
SPErr adGetReference(PIActionDescriptor d, DescriptorKeyID k, PIActionReference* out) {
    return adGet(d, k, typeObjectSpecifier, [&](const Value& v) -> SPErr {
        if (!out) return kSPBadParameterError;
        auto r = std::make_unique<PIOpaqueActionReference>(PIOpaqueActionReference{v.ref});
        // Registered so that the reference procedures accept the pointer, and before release so
        // that a failed insert frees the object. The plug-in ends its life with arFree.
        gReferences.insert(r.get());
        *out = r.release();
        return kSPNoError;
    });
}
SPErr adGetClass(PIActionDescriptor d, DescriptorKeyID k, DescriptorClassID* out) {
    return adGet(d, k, typeClass, [&](const Value& v) -> SPErr {
        if (out) *out = v.enumValue;
        return kSPNoError;
    });
}
SPErr adGetDataLength(PIActionDescriptor d, DescriptorKeyID k, int32_t* n) {
    return adGet(d, k, typeRawData, [&](const Value& v) -> SPErr {
        if (!n) return kSPBadParameterError;
        *n = static_cast<int32_t>(v.data.size());
        return kSPNoError;
    });
}
// No buffer size is passed, so the caller must ask adGetDataLength first and supply at least that
// many bytes. A null out is accepted only for empty data.
SPErr adGetData(PIActionDescriptor d, DescriptorKeyID k, void* out) {
    return adGet(d, k, typeRawData, [&](const Value& v) -> SPErr {
        if (!out && !v.data.empty()) return kSPBadParameterError;
        if (!v.data.empty()) std::memcpy(out, v.data.data(), v.data.size());
        return kSPNoError;
    });
}
SPErr adAsHandle(PIActionDescriptor d, PIDescriptorHandle* h) {
    Descriptor* x = D(d);
    if (!x || !h) return kSPBadParameterError;
    *h = S().handleFromText(toText(*x));
    return *h ? kSPNoError : kSPOutOfMemoryError;
}
// Reads the text form that adAsHandle writes. The output is cleared first, so the failures after
// that leave null and not an old pointer.
SPErr adHandleToDescriptor(PIDescriptorHandle h, PIActionDescriptor* d) {
    if (!d) return kSPBadParameterError;
    *d = nullptr;
    if (!S().isHandle(h)) return kSPBadParameterError;
    Descriptor parsed;
    try {
        parsed = parseDescriptor(S().handleText(h));
    } catch (const Error&) {
        return kSPBadParameterError;
    }
    *d = S().newDescriptor(std::move(parsed));
    return *d ? kSPNoError : kSPOutOfMemoryError;
}

// ======================= action reference suite =======================
PIOpaqueActionReference* R(PIActionReference r) { return gReferences.count(r) ? r : nullptr; }
SPErr arMake(PIActionReference* r) {
    if (!r) return kSPBadParameterError;
    *r = nullptr;
    auto made = std::make_unique<PIOpaqueActionReference>();
    gReferences.insert(made.get());
    *r = made.release();
    return kSPNoError;
}
SPErr arFree(PIActionReference r) {
    if (!r) return kSPNoError;
    // erase returns how many pointers it removed, so one step both checks r and takes it out of
    // the set before the delete.
    if (!gReferences.erase(r)) return kSPBadParameterError;
    delete r;
    return kSPNoError;
}
// The getters of this suite look at the first entry only, the one that was put first. An empty
// reference gives errAEParamMissed.
SPErr arGetForm(PIActionReference r, DescriptorEnumID* f) {
    if (!R(r) || !f) return kSPBadParameterError;
    if (r->r.empty()) return errAEParamMissed;
    *f = r->r.front().form;
    return kSPNoError;
}
SPErr arGetDesiredClass(PIActionReference r, DescriptorClassID* c) {
    if (!R(r) || !c) return kSPBadParameterError;
    if (r->r.empty()) return errAEParamMissed;
    *c = r->r.front().desiredClass;
    return kSPNoError;
}
// The put procedures fill one entry and hand it over here, where the reference itself is checked.
// Entries are appended in call order up to 64; a further one is refused and changes nothing.
SPErr arPut(PIActionReference r, RefEntry e) {
    if (!R(r)) return kSPBadParameterError;
    if (r->r.size() >= 64) return kSPBadParameterError;
    r->r.push_back(std::move(e));
    return kSPNoError;
}
SPErr arPutName(PIActionReference r, DescriptorClassID c, const char* s) {
    // Checked before the assignment below, because giving std::string a null char pointer is
    // undefined.
    if (!s) return kSPBadParameterError;
    RefEntry e;
    e.form = formName;
    e.desiredClass = c;
    e.name = s;
    return arPut(r, e);
}
SPErr arPutIndex(PIActionReference r, DescriptorClassID c, uint32_t v) {
    RefEntry e;
    e.form = formIndex;
    e.desiredClass = c;
    e.value = v;
    return arPut(r, e);
}
SPErr arPutIdentifier(PIActionReference r, DescriptorClassID c, uint32_t v) {
    RefEntry e;
    e.form = formIdentifier;
    e.desiredClass = c;
    e.value = v;
    return arPut(r, e);
}
SPErr arPutEnumerated(PIActionReference r, DescriptorClassID c, DescriptorEnumTypeID t, DescriptorEnumID v) {
    RefEntry e;
    e.form = formEnumerated;
    e.desiredClass = c;
    e.type = t;
    e.value = v;
    return arPut(r, e);
}
SPErr arPutProperty(PIActionReference r, DescriptorClassID c, DescriptorKeyID k) {
    RefEntry e;
    e.form = formProperty;
    e.desiredClass = c;
    // The property key travels in value, the field that holds the number for formIndex and
    // formIdentifier.
    e.value = k;
    return arPut(r, e);
}
SPErr arPutClass(PIActionReference r, DescriptorClassID c) {
    RefEntry e;
    e.form = formClass;
    e.desiredClass = c;
    return arPut(r, e);
}
SPErr arGetEnumerated(PIActionReference r, DescriptorEnumTypeID* t, DescriptorEnumID* v) {
    if (!R(r)) return kSPBadParameterError;
    // The form is checked before the fields are read, because the meaning of value depends on it.
    // An empty reference and one of another form give the same error.
    if (r->r.empty() || r->r.front().form != formEnumerated) return errAEParamMissed;
    if (t) *t = r->r.front().type;
    if (v) *v = r->r.front().value;
    return kSPNoError;
}
SPErr arGetProperty(PIActionReference r, DescriptorKeyID* k) {
    if (!R(r)) return kSPBadParameterError;
    if (r->r.empty() || r->r.front().form != formProperty) return errAEParamMissed;
    if (k) *k = r->r.front().value;
    return kSPNoError;
}
SPErr arGetIndex(PIActionReference r, uint32_t* v) {
    if (!R(r)) return kSPBadParameterError;
    // An entry made by arPutIdentifier is refused here, although it keeps its number in the same
    // field.
    if (r->r.empty() || r->r.front().form != formIndex) return errAEParamMissed;
    if (v) *v = r->r.front().value;
    return kSPNoError;
}

}  // namespace

// The entries are matched to the members of WriteDescriptorProcs by position, so a new procedure
// must go in at the place the struct gives it.
WriteDescriptorProcs suite::gWriteProcs = {1, 11, HOST_EDGE(wOpen), HOST_EDGE(wClose), HOST_EDGE(wInteger), HOST_EDGE(wFloat), HOST_EDGE(wUnitFloat), HOST_EDGE(wBoolean), HOST_EDGE(wText),
                                    HOST_EDGE(wEnumerated), HOST_EDGE(wObject), HOST_EDGE(wString), HOST_EDGE(wData)};
ReadDescriptorProcs suite::gReadProcs = {1, 14, HOST_EDGE(rOpen), HOST_EDGE(rClose), HOST_EDGE(rGetKey), HOST_EDGE(rInteger), HOST_EDGE(rFloat), HOST_EDGE(rUnitFloat), HOST_EDGE(rBoolean), HOST_EDGE(rText),
                                  HOST_EDGE(rEnumerated), HOST_EDGE(rObject), HOST_EDGE(rString), HOST_EDGE(rPinnedInteger), HOST_EDGE(rData)};
// Positions matter here as well. Some procedures share a signature, such as adGetInteger and
// adGetDataLength, so the compiler may not notice if two of them change places.
PSActionDescriptorProcs suite::gDescriptorSuite = {
    HOST_EDGE(adMake), HOST_EDGE(adFree), HOST_EDGE(adGetType), HOST_EDGE(adGetKey), HOST_EDGE(adHasKey), HOST_EDGE(adGetCount), HOST_EDGE(adErase), HOST_EDGE(adClear),
    HOST_EDGE(adPutInteger), HOST_EDGE(adPutFloat), HOST_EDGE(adPutUnitFloat), HOST_EDGE(adPutString), HOST_EDGE(adPutBoolean), HOST_EDGE(adPutObject), HOST_EDGE(adPutEnumerated),
    HOST_EDGE(adPutReference), HOST_EDGE(adPutClass), HOST_EDGE(adPutData),
    HOST_EDGE(adGetInteger), HOST_EDGE(adGetFloat), HOST_EDGE(adGetUnitFloat), HOST_EDGE(adGetStringLength), HOST_EDGE(adGetString), HOST_EDGE(adGetBoolean), HOST_EDGE(adGetObject),
    HOST_EDGE(adGetEnumerated), HOST_EDGE(adGetReference), HOST_EDGE(adGetClass), HOST_EDGE(adGetDataLength), HOST_EDGE(adGetData),
    HOST_EDGE(adAsHandle), HOST_EDGE(adHandleToDescriptor)};
PSActionReferenceProcs suite::gReferenceSuite = {HOST_EDGE(arMake), HOST_EDGE(arFree), HOST_EDGE(arGetForm), HOST_EDGE(arGetDesiredClass), HOST_EDGE(arPutName), HOST_EDGE(arPutIndex),
                                          HOST_EDGE(arPutIdentifier), HOST_EDGE(arPutEnumerated), HOST_EDGE(arPutProperty), HOST_EDGE(arPutClass),
                                          HOST_EDGE(arGetEnumerated), HOST_EDGE(arGetProperty), HOST_EDGE(arGetIndex)};
// Takes the descriptor by value, so a caller can move one in or pass a copy. Running out of memory
// in here gives null, which the suite procedures report as kSPOutOfMemoryError. The unique_ptr
// frees the object if the insert throws.
PIActionDescriptor Session::newDescriptor(Descriptor d) {
    try {
        auto x = std::make_unique<PIOpaqueActionDescriptor>(PIOpaqueActionDescriptor{std::move(d)});
        descriptors_.insert(x.get());
        return x.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
// d is followed only once it is found in the set; for null or an unknown pointer the result is
// null. The pointer returned is good until freeDescriptor.
Descriptor* Session::descriptorOf(PIActionDescriptor d) const {
    return descriptors_.count(d) ? &d->d : nullptr;
}
// A pointer that the session does not hold, null included, is ignored. adFree checks beforehand
// because this gives no result.
void Session::freeDescriptor(PIActionDescriptor d) {
    if (descriptors_.erase(d)) delete d;
}

}  // namespace host
