// The host session and every procedure and suite it hands to plug-ins. Procedures find
// their session through Session::current(); every pointer a plug-in passes back is looked
// up before use, so a stale or foreign one gives an error code, not a crash.
#include "host/Session.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/ColorServices.h"
#include "host/Formats.h"
#include "HostInternal.h"

struct PIOpaqueActionDescriptor {
    host::Descriptor d;
};
struct PIOpaqueActionReference {
    host::Reference r;
};
struct ASZByteRun {
    std::string utf8;
    int refs = 1;
};
struct PIOpaqueWriteDescriptor {
    host::Descriptor d;
};
struct PIOpaqueReadDescriptor {
    host::Descriptor d;
    size_t next = 0;
    const host::Value* current = nullptr;
    std::vector<uint32_t> expected;
};

namespace host {

namespace {
Session* gCurrent = nullptr;
std::set<PIActionReference> gReferences;
std::set<ASZString> gStrings;
std::set<PIWriteDescriptor> gWriters;
std::set<PIReadDescriptor> gReaders;
const auto gStart = std::chrono::steady_clock::now();

Session& S() {
    if (!gCurrent) std::abort();  // a plug-in called the host outside a session: a host bug
    return *gCurrent;
}

// MacRoman bytes 128..255 as Unicode.
const uint16_t kMacRoman[128] = {
    0xC4, 0xC5, 0xC7, 0xC9, 0xD1, 0xD6, 0xDC, 0xE1, 0xE0, 0xE2, 0xE4, 0xE3, 0xE5, 0xE7, 0xE9, 0xE8,
    0xEA, 0xEB, 0xED, 0xEC, 0xEE, 0xEF, 0xF1, 0xF3, 0xF2, 0xF4, 0xF6, 0xF5, 0xFA, 0xF9, 0xFB, 0xFC,
    0x2020, 0xB0, 0xA2, 0xA3, 0xA7, 0x2022, 0xB6, 0xDF, 0xAE, 0xA9, 0x2122, 0xB4, 0xA8, 0x2260, 0xC6, 0xD8,
    0x221E, 0xB1, 0x2264, 0x2265, 0xA5, 0xB5, 0x2202, 0x2211, 0x220F, 0x3C0, 0x222B, 0xAA, 0xBA, 0x3A9, 0xE6, 0xF8,
    0xBF, 0xA1, 0xAC, 0x221A, 0x192, 0x2248, 0x2206, 0xAB, 0xBB, 0x2026, 0xA0, 0xC0, 0xC3, 0xD5, 0x152, 0x153,
    0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0xF7, 0x25CA, 0xFF, 0x178, 0x2044, 0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02,
    0x2021, 0xB7, 0x201A, 0x201E, 0x2030, 0xC2, 0xCA, 0xC1, 0xCB, 0xC8, 0xCD, 0xCE, 0xCF, 0xCC, 0xD3, 0xD4,
    0xF8FF, 0xD2, 0xDA, 0xDB, 0xD9, 0x131, 0x2C6, 0x2DC, 0xAF, 0x2D8, 0x2D9, 0x2DA, 0xB8, 0x2DD, 0x2DB, 0x2C7};

std::string macRomanToUtf8(const unsigned char* p, size_t n) {
    std::string o;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t c = p[i] < 128 ? p[i] : kMacRoman[p[i] - 128];
        if (c < 0x80) o += static_cast<char>(c);
        else if (c < 0x800) {
            o += static_cast<char>(0xC0 | (c >> 6));
            o += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            o += static_cast<char>(0xE0 | (c >> 12));
            o += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            o += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return o;
}

}  // namespace


// ======================= handles =======================
namespace {
Handle hNew(int32_t size) { return S().newHandle(size); }
void hDispose(Handle h) { S().disposeHandle(h); }
int32_t hGetSize(Handle h) { return S().handleSize(h); }
OSErr hSetSize(Handle h, int32_t size);
Ptr hLock(Handle h, Boolean);
void hUnlock(Handle h);
void hRecover(int32_t) {}
}  // namespace

bool Session::failHandle() {
    if (faults.allHandlesFail) return true;
    if (faults.handleFailAt >= 0) return faults.handleFailAt-- == 0;
    return false;
}
bool Session::failBuffer() {
    if (faults.allBuffersFail) return true;
    if (faults.bufferFailAt >= 0) return faults.bufferFailAt-- == 0;
    return false;
}

bool Session::failLock() {
    if (faults.allLocksFail) return true;
    if (faults.lockFailAt >= 0) return faults.lockFailAt-- == 0;
    return false;
}

Handle Session::newHandle(int32_t size) {
    if (size < 0 || failHandle()) return nullptr;
    auto* rec = new (std::nothrow) HostHandleRec;
    if (!rec) return nullptr;
    rec->ptr = static_cast<char*>(std::calloc(1, static_cast<size_t>(size) + 1));
    if (!rec->ptr) {
        delete rec;
        return nullptr;
    }
    rec->size = size;
    handles_.insert(rec);
    return &rec->ptr;
}

void Session::disposeHandle(Handle h) {
    auto* rec = reinterpret_cast<HostHandleRec*>(h);
    if (!h || !handles_.count(rec)) return;
    handles_.erase(rec);
    std::free(rec->ptr);
    delete rec;
}

bool Session::isHandle(Handle h) const { return h && handles_.count(reinterpret_cast<HostHandleRec*>(h)); }
int32_t Session::handleSize(Handle h) const { return isHandle(h) ? reinterpret_cast<HostHandleRec*>(h)->size : 0; }

Handle Session::handleFromText(const std::string& text) {
    if (text.size() > 0x7fffffff) return nullptr;
    Handle h = newHandle(static_cast<int32_t>(text.size()));
    if (h) std::memcpy(*h, text.data(), text.size());
    return h;
}
std::string Session::handleText(Handle h) const {
    if (!isHandle(h)) return {};
    return std::string(*h, static_cast<size_t>(handleSize(h)));
}

namespace {
OSErr hSetSize(Handle h, int32_t size) {
    Session& s = S();
    if (!s.isHandle(h) || size < 0) return nilHandleErr;
    if (s.failHandle()) return memFullErr;
    char* p = static_cast<char*>(std::realloc(*h, static_cast<size_t>(size) + 1));
    if (!p) return memFullErr;
    const int32_t old = s.handleSize(h);
    if (size > old) std::memset(p + old, 0, static_cast<size_t>(size - old));
    *h = p;
    reinterpret_cast<HostHandleRec*>(h)->size = size;
    return noErr;
}
Ptr hLock(Handle h, Boolean) {
    if (!S().isHandle(h) || S().failLock()) return nullptr;
    return *h;
}
void hUnlock(Handle) {}

HandleProcs gHandleProcs = {kCurrentHandleProcsVersion, 7, hNew, hDispose, hGetSize, hSetSize, hLock, hUnlock, hRecover};

// ======================= buffers =======================
OSErr bAllocate(int32_t size, BufferID* id) {
    Session& s = S();
    if (!id) return paramErr;
    *id = nullptr;
    if (size < 0) return paramErr;
    if (s.failBuffer()) return memFullErr;
    auto* b = new (std::nothrow) BufferRecord;
    if (!b) return memFullErr;
    try {
        b->bytes.assign(static_cast<size_t>(size), 0);
    } catch (...) {
        delete b;
        return memFullErr;
    }
    SessionAccess::records(s).insert(b);
    *id = b;
    return noErr;
}
Ptr bLock(BufferID id, Boolean) {
    if (!SessionAccess::records(S()).count(id)) return nullptr;
    ++id->locks;
    return id->bytes.data();
}
void bUnlock(BufferID id) {
    if (SessionAccess::records(S()).count(id) && id->locks > 0) --id->locks;
}
void bFree(BufferID id) {
    if (!SessionAccess::records(S()).erase(id)) return;
    delete id;
}
int32_t bSpace() { return 1 << 30; }
BufferProcs gBufferProcs = {kCurrentBufferProcsVersion, 5, bAllocate, bLock, bUnlock, bFree, bSpace};

Ptr sbNew(uint32_t* requested, uint32_t minimum) {
    Session& s = S();
    uint32_t want = requested ? *requested : minimum;
    if (want < minimum) want = minimum;
    if (s.failBuffer()) return nullptr;
    // Large buffers come from the host's sample memory (kept mappings, 2 MB pages); every
    // buffer starts out zero, as from calloc.
    void* p = nullptr;
    if (want >= kOwnMappingBytes) {
        bool zeroed = false;
        try {
            p = allocateSamples(want, &zeroed);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        if (!zeroed) std::memset(p, 0, want);
    } else {
        p = std::calloc(1, want ? want : 1);
    }
    if (!p) return nullptr;
    if (requested) *requested = want;
    SessionAccess::buffers(s)[p] = want;
    return static_cast<Ptr>(p);
}
void sbDispose(Ptr* buffer) {
    if (!buffer || !*buffer) return;
    auto& m = SessionAccess::buffers(S());
    auto it = m.find(*buffer);
    if (it != m.end()) {
        if (it->second >= kOwnMappingBytes) releaseSamples(*buffer, it->second);
        else std::free(*buffer);
        m.erase(it);
    }
    *buffer = nullptr;
}
uint32_t sbGetSize(Ptr buffer) {
    auto& m = SessionAccess::buffers(S());
    auto it = m.find(buffer);
    return it == m.end() ? 0 : static_cast<uint32_t>(it->second);
}
uint32_t sbGetSpace() { return 1u << 30; }
PSBufferSuite1 gBufferSuite = {sbNew, sbDispose, sbGetSize, sbGetSpace};

// Handle suite.
void hsSetLock(Handle h, Boolean lock, Ptr* address, Boolean* oldLock) {
    if (oldLock) *oldLock = false;
    if (address) *address = lock ? hLock(h, true) : nullptr;
}
PSHandleSuite2 gHandleSuite = {hNew, hDispose, hsSetLock, hGetSize, hSetSize, hRecover};

// ======================= properties =======================
OSErr getProperty(PIType signature, PIType key, int32_t, intptr_t* simple, Handle* complex) {
    Session& s = S();
    if (signature != kHostSignature) return errPlugInPropertyUndefined;
    switch (key) {
    case propTargetLayerIndex:
        if (!simple) return paramErr;
        *simple = s.activeDocument ? s.activeDocument->targetLayer : 0;
        return noErr;
    case propVersion:
        if (!simple) return paramErr;
        *simple = static_cast<intptr_t>(s.options.hostVersion) << 16;
        return noErr;
    case propNumberOfLayers:
        if (!simple) return paramErr;
        *simple = s.activeDocument ? static_cast<intptr_t>(s.activeDocument->layers.size()) : 0;
        return noErr;
    case propTitle:
        if (!complex) return paramErr;
        *complex = s.handleFromText(s.activeDocument ? s.activeDocument->name : "");
        return *complex ? noErr : memFullErr;
    default: return errPlugInPropertyUndefined;
    }
}
OSErr setProperty(PIType, PIType, int32_t, intptr_t, Handle) { return errPlugInPropertyUndefined; }
PropertyProcs gPropertyProcs = {kCurrentPropertyProcsVersion, 2, getProperty, setProperty};
PSPropertySuite1 gPropertySuite = {getProperty, setProperty};

// ======================= colour services =======================
[[gnu::noinline]] OSErr otherColorServices(Session& s, ColorServicesInfo* info);

// Conversions come once a pixel: they are answered without the frame of the other selectors.
OSErr colorServicesProc(ColorServicesInfo* info) {
    Session& s = S();
    if (!info) return paramErr;
    if (info->infoSize < static_cast<int32_t>(sizeof(ColorServicesInfo))) return paramErr;
    if (info->selector != plugIncolorServicesConvertColor) return otherColorServices(s, info);
    const int16_t dst = info->resultSpace == plugIncolorServicesChosenSpace ? info->sourceSpace : info->resultSpace;
    int16_t c[4];
    std::memcpy(c, info->colorComponents, sizeof c);
    const OSErr e = color::convert(info->sourceSpace, dst, c);
    if (e == noErr) {
        std::memcpy(info->colorComponents, c, sizeof c);
        info->resultSpace = dst;
    }
    return e;
}

OSErr otherColorServices(Session& s, ColorServicesInfo* info) {
    switch (info->selector) {
    case plugIncolorServicesChooseColor: {
        if (!s.options.pickColor) return errPlugInHostInsufficient;
        int16_t c[4];
        std::memcpy(c, info->colorComponents, sizeof c);
        if (color::convert(info->sourceSpace, plugIncolorServicesRGBSpace, c) != noErr) return paramErr;
        int rgb[3] = {c[0], c[1], c[2]};
        std::string prompt;
        if (const unsigned char* p = info->selectorParameter.pickerPrompt) prompt = macRomanToUtf8(p + 1, p[0]);
        if (!s.options.pickColor(prompt, rgb)) return userCanceledErr;
        int16_t out[4] = {static_cast<int16_t>(std::clamp(rgb[0], 0, 255)), static_cast<int16_t>(std::clamp(rgb[1], 0, 255)),
                          static_cast<int16_t>(std::clamp(rgb[2], 0, 255)), 0};
        const int16_t dst = info->resultSpace == plugIncolorServicesChosenSpace ? int16_t(plugIncolorServicesRGBSpace) : info->resultSpace;
        if (color::convert(plugIncolorServicesRGBSpace, dst, out) != noErr) return paramErr;
        std::memcpy(info->colorComponents, out, sizeof out);
        info->resultSpace = dst;
        return noErr;
    }
    case plugIncolorServicesGetSpecialColor: {
        // Foreground black, background white, as a fresh host has them.
        int16_t c[4] = {0, 0, 0, 0};
        if (info->selectorParameter.specialColorID == plugIncolorServicesBackgroundColor) c[0] = c[1] = c[2] = 255;
        const int16_t dst = info->resultSpace == plugIncolorServicesChosenSpace ? int16_t(plugIncolorServicesRGBSpace) : info->resultSpace;
        if (color::convert(plugIncolorServicesRGBSpace, dst, c) != noErr) return paramErr;
        std::memcpy(info->colorComponents, c, sizeof c);
        info->resultSpace = dst;
        return noErr;
    }
    default: return paramErr;
    }
}

// ======================= descriptor read and write procedures =======================
PIWriteDescriptor wOpen() {
    auto* w = new (std::nothrow) PIOpaqueWriteDescriptor;
    if (w) gWriters.insert(w);
    return w;
}
OSErr wClose(PIWriteDescriptor w, PIDescriptorHandle* out) {
    if (!gWriters.count(w)) return errAEParamMissed;
    gWriters.erase(w);
    OSErr e = noErr;
    if (out) {
        *out = S().handleFromText(toText(w->d));
        if (!*out) e = memFullErr;
    }
    delete w;
    return e;
}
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
    if (!v) return errAEParamMissed;
    return wPut(w, k, [&](Value& x) { x.type = typeFloat; x.f = *v; });
}
OSErr wUnitFloat(PIWriteDescriptor w, DescriptorKeyID k, DescriptorUnitID u, const double* v) {
    if (!v) return errAEParamMissed;
    return wPut(w, k, [&](Value& x) { x.type = typeUnitFloat; x.unit = u; x.f = *v; });
}
OSErr wBoolean(PIWriteDescriptor w, DescriptorKeyID k, Boolean v) {
    return wPut(w, k, [&](Value& x) { x.type = typeBoolean; x.i = v ? 1 : 0; });
}
OSErr wText(PIWriteDescriptor w, DescriptorKeyID k, Handle h) {
    if (!S().isHandle(h)) return nilHandleErr;
    const std::string t = S().handleText(h);
    return wPut(w, k, [&](Value& x) { x.type = typeChar; x.data.assign(t.begin(), t.end()); });
}
OSErr wEnumerated(PIWriteDescriptor w, DescriptorKeyID k, DescriptorEnumTypeID t, DescriptorEnumID v) {
    return wPut(w, k, [&](Value& x) { x.type = typeEnumerated; x.enumType = t; x.enumValue = v; });
}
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
    const std::string t = macRomanToUtf8(p + 1, p[0]);
    return wPut(w, k, [&](Value& x) { x.type = typeChar; x.data.assign(t.begin(), t.end()); });
}
OSErr wData(PIWriteDescriptor w, DescriptorKeyID k, int32_t n, const void* d) {
    if (n < 0 || (n > 0 && !d)) return errAEParamMissed;
    return wPut(w, k, [&](Value& x) {
        x.type = typeRawData;
        x.data.assign(static_cast<const uint8_t*>(d), static_cast<const uint8_t*>(d) + n);
    });
}
WriteDescriptorProcs gWriteProcs = {1, 11, wOpen, wClose, wInteger, wFloat, wUnitFloat, wBoolean, wText,
                                    wEnumerated, wObject, wString, wData};

PIReadDescriptor rOpen(PIDescriptorHandle h, DescriptorKeyID keys[]) {
    if (!S().isHandle(h)) return nullptr;
    auto* r = new (std::nothrow) PIOpaqueReadDescriptor;
    if (!r) return nullptr;
    try {
        r->d = parseDescriptor(S().handleText(h));
    } catch (const Error&) {
        delete r;
        return nullptr;
    }
    if (keys)
        for (int i = 0; i < 1024 && keys[i]; ++i) r->expected.push_back(keys[i]);
    gReaders.insert(r);
    return r;
}
OSErr rClose(PIReadDescriptor r) {
    if (!gReaders.count(r)) return errAEParamMissed;
    gReaders.erase(r);
    OSErr e = noErr;
    for (uint32_t k : r->expected)
        if (!r->d.find(k)) e = errAEParamMissed;
    delete r;
    return e;
}
Boolean rGetKey(PIReadDescriptor r, DescriptorKeyID* key, DescriptorTypeID* type, int32_t* flags) {
    if (!gReaders.count(r) || r->next >= r->d.items.size()) return false;
    const auto& kv = r->d.items[r->next++];
    r->current = &kv.second;
    if (key) *key = kv.first;
    if (type) *type = kv.second.type;
    if (flags) *flags = 0;
    return true;
}
const Value* cur(PIReadDescriptor r, uint32_t type) {
    if (!gReaders.count(r) || !r->current) return nullptr;
    if (r->current->type != type) return nullptr;
    return r->current;
}
OSErr rInteger(PIReadDescriptor r, int32_t* v) {
    const Value* x = cur(r, typeInteger);
    if (!x) {
        if (const Value* f = cur(r, typeFloat)) {
            if (v) *v = static_cast<int32_t>(std::clamp(f->f, -2147483648.0, 2147483647.0));
            return noErr;
        }
        return errAEParamMissed;
    }
    if (v) *v = x->i;
    return noErr;
}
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
OSErr rEnumerated(PIReadDescriptor r, DescriptorEnumID* v) {
    const Value* x = cur(r, typeEnumerated);
    if (!x) return errAEParamMissed;
    if (v) *v = x->enumValue;
    return noErr;
}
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
    const size_t n = std::min<size_t>(255, x->data.size());
    (*out)[0] = static_cast<unsigned char>(n);
    std::memcpy(*out + 1, x->data.data(), n);
    return noErr;
}
OSErr rPinnedInteger(PIReadDescriptor r, int32_t lo, int32_t hi, int32_t* v) {
    int32_t x = 0;
    const OSErr e = rInteger(r, &x);
    if (e) return e;
    if (v) *v = std::clamp(x, lo, hi);
    return noErr;
}
OSErr rData(PIReadDescriptor r, int32_t bufferSize, void* d, int32_t* length) {
    const Value* x = cur(r, typeRawData);
    if (!x) return errAEParamMissed;
    if (length) *length = static_cast<int32_t>(x->data.size());
    if (d && bufferSize > 0) std::memcpy(d, x->data.data(), std::min<size_t>(static_cast<size_t>(bufferSize), x->data.size()));
    return noErr;
}
ReadDescriptorProcs gReadProcs = {1, 14, rOpen, rClose, rGetKey, rInteger, rFloat, rUnitFloat, rBoolean, rText,
                                  rEnumerated, rObject, rString, rPinnedInteger, rData};

// ======================= action descriptor suite =======================
Descriptor* D(PIActionDescriptor d) { return S().descriptorOf(d); }
SPErr adMake(PIActionDescriptor* d) {
    if (!d) return kSPBadParameterError;
    *d = S().newDescriptor();
    return *d ? kSPNoError : kSPOutOfMemoryError;
}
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
    if (!v) return errAEParamMissed;
    *t = v->type;
    return kSPNoError;
}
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
SPErr adPutReference(PIActionDescriptor d, DescriptorKeyID k, PIActionReference r) {
    if (!gReferences.count(r)) return kSPBadParameterError;
    return adPut(d, k, [&](Value& x) { x.type = typeObjectSpecifier; x.ref = r->r; return true; });
}
SPErr adPutClass(PIActionDescriptor d, DescriptorKeyID k, DescriptorClassID c) {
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
SPErr adGetFloat(PIActionDescriptor d, DescriptorKeyID k, double* out) {
    return adGet(d, k, typeFloat, [&](const Value& v) -> SPErr {
        if (!out) return kSPBadParameterError;
        *out = v.f;
        return kSPNoError;
    });
}
SPErr adGetUnitFloat(PIActionDescriptor d, DescriptorKeyID k, DescriptorUnitID* u, double* out) {
    return adGet(d, k, typeUnitFloat, [&](const Value& v) -> SPErr {
        if (u) *u = v.unit;
        if (out) *out = v.f;
        return kSPNoError;
    });
}
SPErr adGetStringLength(PIActionDescriptor d, DescriptorKeyID k, uint32_t* n) {
    return adGet(d, k, typeChar, [&](const Value& v) -> SPErr {
        if (!n) return kSPBadParameterError;
        *n = static_cast<uint32_t>(v.data.size());
        return kSPNoError;
    });
}
SPErr adGetString(PIActionDescriptor d, DescriptorKeyID k, char* s, uint32_t max) {
    return adGet(d, k, typeChar, [&](const Value& v) -> SPErr {
        if (!s || max == 0) return kSPBadParameterError;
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
        auto* r = new (std::nothrow) PIOpaqueActionReference{v.ref};
        if (!r) return kSPOutOfMemoryError;
        gReferences.insert(r);
        *out = r;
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
PSActionDescriptorProcs gDescriptorSuite = {
    adMake, adFree, adGetType, adGetKey, adHasKey, adGetCount, adErase, adClear,
    adPutInteger, adPutFloat, adPutUnitFloat, adPutString, adPutBoolean, adPutObject, adPutEnumerated,
    adPutReference, adPutClass, adPutData,
    adGetInteger, adGetFloat, adGetUnitFloat, adGetStringLength, adGetString, adGetBoolean, adGetObject,
    adGetEnumerated, adGetReference, adGetClass, adGetDataLength, adGetData,
    adAsHandle, adHandleToDescriptor};

// ======================= action reference suite =======================
PIOpaqueActionReference* R(PIActionReference r) { return gReferences.count(r) ? r : nullptr; }
SPErr arMake(PIActionReference* r) {
    if (!r) return kSPBadParameterError;
    *r = new (std::nothrow) PIOpaqueActionReference;
    if (!*r) return kSPOutOfMemoryError;
    gReferences.insert(*r);
    return kSPNoError;
}
SPErr arFree(PIActionReference r) {
    if (!r) return kSPNoError;
    if (!gReferences.erase(r)) return kSPBadParameterError;
    delete r;
    return kSPNoError;
}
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
SPErr arPut(PIActionReference r, RefEntry e) {
    if (!R(r)) return kSPBadParameterError;
    if (r->r.size() >= 64) return kSPBadParameterError;
    r->r.push_back(std::move(e));
    return kSPNoError;
}
SPErr arPutName(PIActionReference r, DescriptorClassID c, const char* s) {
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
    if (r->r.empty() || r->r.front().form != formIndex) return errAEParamMissed;
    if (v) *v = r->r.front().value;
    return kSPNoError;
}
PSActionReferenceProcs gReferenceSuite = {arMake, arFree, arGetForm, arGetDesiredClass, arPutName, arPutIndex,
                                          arPutIdentifier, arPutEnumerated, arPutProperty, arPutClass,
                                          arGetEnumerated, arGetProperty, arGetIndex};

// ======================= action control suite =======================
SPErr acPlay(PIActionDescriptor* result, DescriptorEventID event, PIActionDescriptor descriptor, PIDialogPlayOptions options) {
    Session& s = S();
    if (result) *result = nullptr;
    const Descriptor* in = nullptr;
    if (descriptor) {
        in = s.descriptorOf(descriptor);
        if (!in) return kSPBadParameterError;
    }
    Descriptor reply;
    const SPErr e = s.play(event, in, reply, options);
    if (e == kSPNoError && result) {
        *result = s.newDescriptor(std::move(reply));
        if (!*result) return kSPOutOfMemoryError;
    }
    return e;
}
SPErr acStringIDToTypeID(const char* id, DescriptorTypeID* t) {
    if (!id || !t) return kSPBadParameterError;
    *t = S().typeID(id);
    return kSPNoError;
}
SPErr acTypeIDToStringID(DescriptorTypeID t, char* out, uint32_t n) {
    if (!out || n == 0) return kSPBadParameterError;
    auto name = S().stringID(t);
    if (!name) return errAEParamMissed;
    const size_t k = std::min<size_t>(n - 1, name->size());
    std::memcpy(out, name->data(), k);
    out[k] = 0;
    return kSPNoError;
}
SPErr acSuspendHistory(PIActionReference ref, SuspendHistoryCallback proc, void* context, ASZString name) {
    Session& s = S();
    if (!proc) return kSPBadParameterError;
    if (ref && !gReferences.count(ref)) return kSPBadParameterError;
    const std::string title = (name && gStrings.count(name)) ? name->utf8 : std::string("Plug-in");
    const uint64_t before = s.changeCount();
    ++s.suspendDepth;
    SPErr e;
    try {
        e = proc(context);
    } catch (...) {
        e = kSPBadParameterError;  // an exception must not unwind through the host
    }
    --s.suspendDepth;
    if (s.changeCount() != before && s.suspendDepth == 0 && s.activeDocument)
        s.activeDocument->history.push_back(HistoryState{title});
    return e;
}
PSActionControlProcs gControlSuite = {acPlay, acStringIDToTypeID, acTypeIDToStringID, acSuspendHistory};

// ======================= descriptor registry =======================
SPErr drRegister(const char* key, PIActionDescriptor d, Boolean persistent) {
    Session& s = S();
    Descriptor* x = s.descriptorOf(d);
    if (!key || !*key || !x) return kSPBadParameterError;
    try {
        s.registerDescriptor(key, *x, persistent != 0);
    } catch (const Error&) {
        return kSPBadParameterError;
    }
    return kSPNoError;
}
SPErr drErase(const char* key) {
    if (!key) return kSPBadParameterError;
    return S().eraseDescriptor(key) ? kSPNoError : errAEParamMissed;
}
SPErr drGet(const char* key, PIActionDescriptor* d) {
    if (!key || !d) return kSPBadParameterError;
    *d = nullptr;
    auto found = S().registeredDescriptor(key);
    if (!found) return kSPNoError;  // nothing registered: no descriptor, no error
    *d = S().newDescriptor(std::move(*found));
    return *d ? kSPNoError : kSPOutOfMemoryError;
}
PSDescriptorRegistryProcs gRegistrySuite = {drRegister, drErase, drGet};

// ======================= ZString =======================
SPErr zMakePascal(const unsigned char* p, size_t n, ASZString* out) {
    if (!out || (!p && n)) return kSPBadParameterError;
    auto* z = new (std::nothrow) ASZByteRun;
    if (!z) return kSPOutOfMemoryError;
    z->utf8 = p ? macRomanToUtf8(p + 1, std::min<size_t>(n, p[0])) : std::string();
    gStrings.insert(z);
    *out = z;
    return kSPNoError;
}
SPErr zMakeC(const char* t, size_t n, ASZString* out) {
    if (!out || (!t && n)) return kSPBadParameterError;
    auto* z = new (std::nothrow) ASZByteRun;
    if (!z) return kSPOutOfMemoryError;
    z->utf8.assign(t ? t : "", t ? (n ? n : std::strlen(t)) : 0);
    gStrings.insert(z);
    *out = z;
    return kSPNoError;
}
SPErr zAddRef(ASZString z) {
    if (!gStrings.count(z)) return kSPBadParameterError;
    ++z->refs;
    return kSPNoError;
}
SPErr zRelease(ASZString z) {
    if (!z) return kSPNoError;
    if (!gStrings.count(z)) return kSPBadParameterError;
    if (--z->refs == 0) {
        gStrings.erase(z);
        delete z;
    }
    return kSPNoError;
}
size_t zLength(ASZString z) { return gStrings.count(z) ? z->utf8.size() : 0; }
SPErr zAsC(ASZString z, char* buf, size_t n) {
    if (!gStrings.count(z) || !buf || n == 0) return kSPBadParameterError;
    const size_t k = std::min(n - 1, z->utf8.size());
    std::memcpy(buf, z->utf8.data(), k);
    buf[k] = 0;
    return kSPNoError;
}
ASZStringSuite1 gZStringSuite = {zMakePascal, zMakeC, zAddRef, zRelease, zLength, zAsC};

// ======================= UI hooks, file list =======================
void* uiMainWindow() { return nullptr; }
uint32_t uiTicks() {
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - gStart).count() * 60 / 1000);
}
const char* uiPluginName() { return S().currentPlugin.c_str(); }
SPErr uiProcessEvent() { return kSPNoError; }
PSUIHooksSuite1 gUIHooksSuite = {uiMainWindow, uiTicks, uiPluginName, uiProcessEvent};

SPErr flBrowse(const char* url) {
    Session& s = S();
    if (!url || !*url) return kSPBadParameterError;
    s.browsedUrls.emplace_back(url);
    // The host shows the address instead of starting a browser: runs here are unattended.
    if (s.options.message) s.options.message(std::string("browse: ") + url);
    return kSPNoError;
}
PSFileListSuite1 gFileListSuite = {flBrowse};

// ======================= basic suite =======================
struct SuiteEntry {
    const char* name;
    int32_t version;
    const void* suite;
};
const SuiteEntry kSuites[] = {
    {kPSBufferSuite, kPSBufferSuiteVersion1, &gBufferSuite},
    {kPSHandleSuite, kPSHandleSuiteVersion2, &gHandleSuite},
    {kPSChannelPortsSuite, kPSChannelPortsSuiteVersion3, &channelPortsSuite()},
    {kPSUIHooksSuite, kPSUIHooksSuiteVersion1, &gUIHooksSuite},
    {kASZStringSuite, kASZStringSuiteVersion1, &gZStringSuite},
    {kPSPropertySuite, kPSPropertySuiteVersion1, &gPropertySuite},
    {kPSFileListSuite, kPSFileListSuiteVersion1, &gFileListSuite},
    {kPSActionDescriptorSuite, kPSActionDescriptorSuiteVersion, &gDescriptorSuite},
    {kPSActionReferenceSuite, kPSActionReferenceSuiteVersion, &gReferenceSuite},
    {kPSActionControlSuite, kPSActionControlSuiteVersion, &gControlSuite},
    {kPSDescriptorRegistrySuite, kPSDescriptorRegistrySuiteVersion1, &gRegistrySuite},
};

SPErr spAcquire(const char* name, int32_t version, const void** suite) {
    if (!name || !suite) return kSPBadParameterError;
    *suite = nullptr;
    Session& s = S();
    if (s.faults.missingSuites.count(name)) return kSPSuiteNotFoundError;
    for (const auto& e : kSuites)
        if (std::strcmp(e.name, name) == 0 && e.version == version) {
            *suite = e.suite;
            return kSPNoError;
        }
    return kSPSuiteNotFoundError;
}
SPErr spRelease(const char*, int32_t) { return kSPNoError; }
Boolean spIsEqual(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }
SPErr spAllocate(size_t n, void** p) {
    if (!p) return kSPBadParameterError;
    *p = std::malloc(n ? n : 1);
    return *p ? kSPNoError : kSPOutOfMemoryError;
}
SPErr spFree(void* p) {
    std::free(p);
    return kSPNoError;
}
SPErr spRealloc(void* p, size_t n, void** out) {
    if (!out) return kSPBadParameterError;
    *out = std::realloc(p, n ? n : 1);
    return *out ? kSPNoError : kSPOutOfMemoryError;
}
SPErr spUndefined() { return kSPUnimplementedError; }
SPBasicSuite gBasic = {spAcquire, spRelease, spIsEqual, spAllocate, spFree, spRealloc, spUndefined};

}  // namespace

std::map<const void*, size_t>& SessionAccess::buffers(Session& s) { return s.buffers_; }
std::set<BufferID>& SessionAccess::records(Session& s) { return s.bufferRecords_; }

// ======================= Session =======================
Session::Session(SessionOptions o) : options(std::move(o)), previous_(gCurrent) {
    gCurrent = this;
    // The colour-book folders of every host version, as the host installs them.
    std::error_code ec;
    for (int v = 13; v <= 16; ++v) std::filesystem::create_directories(colorBookFolder(v), ec);
}

Session::~Session() {
    for (HostHandleRec* r : handles_) {
        std::free(r->ptr);
        delete r;
    }
    for (PIActionDescriptor d : descriptors_) delete d;
    for (auto& kv : buffers_) {
        void* p = const_cast<void*>(kv.first);
        if (kv.second >= kOwnMappingBytes) releaseSamples(p, kv.second);
        else std::free(p);
    }
    for (BufferID b : bufferRecords_) delete b;
    if (gCurrent == this) gCurrent = previous_;
}

Session* Session::current() { return gCurrent; }

SPBasicSuite* Session::basicSuite() { return faults.noBasicSuite ? nullptr : &gBasic; }
HandleProcs* Session::handleProcs() { return &gHandleProcs; }
BufferProcs* Session::bufferProcs() { return &gBufferProcs; }
PropertyProcs* Session::propertyProcs() { return &gPropertyProcs; }
ChannelPortProcs* Session::channelPortProcs() { return &channelPortRecordProcs(); }
ColorServicesProc Session::colorServices() { return faults.noColorServices ? nullptr : colorServicesProc; }
WriteDescriptorProcs* Session::writeDescriptorProcs() { return &gWriteProcs; }
ReadDescriptorProcs* Session::readDescriptorProcs() { return &gReadProcs; }

PIActionDescriptor Session::newDescriptor(Descriptor d) {
    auto* x = new (std::nothrow) PIOpaqueActionDescriptor{std::move(d)};
    if (x) descriptors_.insert(x);
    return x;
}
Descriptor* Session::descriptorOf(PIActionDescriptor d) const {
    return descriptors_.count(d) ? &d->d : nullptr;
}
void Session::freeDescriptor(PIActionDescriptor d) {
    if (descriptors_.erase(d)) delete d;
}

uint32_t Session::typeID(const std::string& id) {
    if (id.size() == 4) return PIFourCC(id[0], id[1], id[2], id[3]);
    auto it = ids_.find(id);
    if (it != ids_.end()) return it->second;
    // FNV-1a with the top bit set never meets a printable four-character code; a collision
    // between two long ids moves on to the next free value.
    uint32_t h = 2166136261u;
    for (unsigned char c : id) h = (h ^ c) * 16777619u;
    h |= 0x80000000u;
    while (names_.count(h)) h = (h + 1) | 0x80000000u;
    ids_[id] = h;
    names_[h] = id;
    return h;
}

std::optional<std::string> Session::stringID(uint32_t t) const {
    auto it = names_.find(t);
    if (it != names_.end()) return it->second;
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) {
        s[i] = static_cast<char>((t >> (24 - 8 * i)) & 0xff);
        if (s[i] < 32 || s[i] > 126) return std::nullopt;
    }
    return s;
}

void Session::registerEvent(const std::string& id, EventHandler h) { registerEvent(typeID(id), std::move(h)); }
void Session::registerEvent(uint32_t id, EventHandler h) { events_[id] = std::move(h); }

SPErr Session::play(uint32_t eventID, const Descriptor* in, Descriptor& reply, PIDialogPlayOptions options) {
    const auto name = stringID(eventID);
    if (name && (faults.failingEvents.count(*name) || faults.failingEvents.count(fourccText(eventID))))
        return errAEEventFailed;
    auto it = events_.find(eventID);
    if (it == events_.end()) return errAEEventNotHandled;
    EventHandler handler = it->second;  // a handler may register further events
    try {
        return handler(*this, in, reply, options);
    } catch (const Error&) {
        return errAEEventFailed;
    }
}

void Session::documentChanged(const std::string& what) {
    ++changes_;
    if (suspendDepth == 0 && activeDocument) activeDocument->history.push_back(HistoryState{what});
}

std::string Session::hostFolder() const {
    if (!options.hostFolder.empty()) return options.hostFolder;
    std::filesystem::path base;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) base = x;
    else if (const char* h = std::getenv("HOME"); h && *h) base = std::filesystem::path(h) / ".local/share";
    else base = ".";
    return (base / "plughost").string();
}

std::string Session::registryPath() const { return (std::filesystem::path(hostFolder()) / "registry.txt").string(); }

std::string Session::colorBookFolder(int v) const {
    const char* product = nullptr;
    switch (v) {
    case 13: product = "Adobe Photoshop CS6"; break;
    case 14: product = "Adobe Photoshop CC"; break;
    case 15: product = "Adobe Photoshop CC 2014"; break;
    case 16: product = "Adobe Photoshop CC 2015"; break;
    default: return {};
    }
    return (std::filesystem::path(hostFolder()) / product / "Presets" / "Color Books").string();
}

void Session::loadRegistry() {
    if (registryLoaded_) return;
    registryLoaded_ = true;
    const std::string path = registryPath();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return;
    std::string text;
    try {
        auto bytes = readFileBytes(path);
        text.assign(bytes.begin(), bytes.end());
        std::istringstream in(text);
        std::string line, key, body;
        bool have = false;
        std::map<std::string, RegEntry> loaded;
        auto flush = [&] {
            if (have) loaded[key] = RegEntry{parseDescriptor(body, path + " [" + key + "]"), true};
            body.clear();
        };
        while (std::getline(in, line)) {
            if (!line.empty() && line[0] == '[') {
                const size_t e = line.rfind(']');
                if (e == std::string::npos || e < 2) throw Error(path + ": bad section line \"" + line + "\"");
                flush();
                key = line.substr(1, e - 1);
                have = true;
            } else if (have) {
                body += line + "\n";
            }
        }
        flush();
        registry_ = std::move(loaded);
    } catch (const Error& e) {
        // Keep the damaged file for the user instead of overwriting it.
        std::filesystem::rename(path, path + ".damaged", ec);
        if (options.message) options.message(std::string("registry ignored: ") + e.what());
    }
}

void Session::saveRegistry() {
    std::string text = "# Descriptor registry of the test host: one [key] section a descriptor.\n";
    for (const auto& [k, e] : registry_)
        if (e.persistent) text += "[" + k + "]\n" + toText(e.d);
    std::error_code ec;
    std::filesystem::create_directories(hostFolder(), ec);
    writeFileBytes(registryPath(), std::vector<uint8_t>(text.begin(), text.end()));
}

void Session::registerDescriptor(const std::string& key, const Descriptor& d, bool persistent) {
    if (key.find_first_of("\n\r") != std::string::npos) throw Error("registry key with a line break");
    loadRegistry();
    const bool wasPersistent = registry_.count(key) && registry_[key].persistent;
    registry_[key] = RegEntry{d, persistent};
    if (persistent || wasPersistent) saveRegistry();
}

bool Session::eraseDescriptor(const std::string& key) {
    loadRegistry();
    auto it = registry_.find(key);
    if (it == registry_.end()) return false;
    const bool persistent = it->second.persistent;
    registry_.erase(it);
    if (persistent) saveRegistry();
    return true;
}

std::optional<Descriptor> Session::registeredDescriptor(const std::string& key) {
    loadRegistry();
    auto it = registry_.find(key);
    if (it == registry_.end()) return std::nullopt;
    return it->second.d;
}

}  // namespace host
