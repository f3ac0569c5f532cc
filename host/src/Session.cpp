// The host session: its life, the basic suite that hands out every other suite, the
// descriptor registry, ZString, UI hooks and file list. Each further suite has its own file
// (Handles, Properties, ColorServiceProcs, DescriptorSuites, Actions). Procedures find their
// session through Session::current(); every pointer a plug-in passes back is looked up
// before use, so a stale or foreign one gives an error code, not a crash.
#include "host/Session.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <foundation/Files.h>
#include <foundation/Utf8.h>

#include "host/Formats.h"
#include "CallbackEdge.h"
#include "SuiteInternal.h"

namespace host {

// The most of a registry file read; a larger one is refused by its size, unread.
constexpr uint64_t kMaxRegistryBytes = uint64_t(2) << 30;

namespace {
// The innermost live session. A plain pointer shared by all threads: the constructor of Session
// sets it and the destructor puts the one before it back.
Session* gCurrent = nullptr;
// Zero point of uiTicks. A steady clock, so setting the system time does not move the ticks.
const auto gStart = std::chrono::steady_clock::now();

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
}  // namespace

namespace suite {
LiveSet<PIActionReference> gReferences;
// Membership goes by address: a string enters before its pointer is handed out and leaves under
// the lock before it is deleted.
LiveSet<ASZString> gStrings;

Session& S() {
    if (!gCurrent) std::abort();  // a plug-in called the host outside a session: a host bug
    return *gCurrent;
}

// Bytes below 128 are ASCII and pass as they are; the others index the table at byte - 128. Byte
// 0x80 takes entry 0, 0xC4, which is two bytes in UTF-8, so the result can be longer than n.
std::string macRomanToUtf8(const unsigned char* p, size_t n) {
    std::string o;
    for (size_t i = 0; i < n; ++i) fdn::appendUtf8(o, p[i] < 128 ? p[i] : kMacRoman[p[i] - 128]);
    return o;
}
}  // namespace suite

using namespace suite;

namespace {
// ======================= descriptor registry =======================
SPErr drRegister(const char* key, PIActionDescriptor d, Boolean persistent) {
    Session& s = S();
    Descriptor* x = s.descriptorOf(d);
    if (!key || !*key || !x) return kSPBadParameterError;
    // A key with a line break is refused by an Error from registerDescriptor, turned into an error
    // code here.
    try {
        s.registerDescriptor(key, *x, persistent != 0);
    } catch (const Error&) {
        return kSPBadParameterError;
    }
    return kSPNoError;
}
SPErr drErase(const char* key) {
    if (!key) return kSPBadParameterError;
    // An absent key is an error here, whereas drGet answers it with a null descriptor and no
    // error.
    return S().eraseDescriptor(key) ? kSPNoError : errAEParamMissed;
}
SPErr drGet(const char* key, PIActionDescriptor* d) {
    if (!key || !d) return kSPBadParameterError;
    *d = nullptr;
    // The session returns a copy, so what the plug-in does to the new descriptor leaves the
    // registered one alone.
    auto found = S().registeredDescriptor(key);
    if (!found) return kSPNoError;  // nothing registered: no descriptor, no error
    *d = S().newDescriptor(std::move(*found));
    return *d ? kSPNoError : kSPOutOfMemoryError;
}
PSDescriptorRegistryProcs gRegistrySuite = {HOST_EDGE(drRegister), HOST_EDGE(drErase), HOST_EDGE(drGet)};

// ======================= ZString =======================
SPErr zMakePascal(const unsigned char* p, size_t n, ASZString* out) {
    if (!out || (!p && n)) return kSPBadParameterError;
    auto z = std::make_unique<ASZByteRun>();
    // p[0] is the Pascal length byte and n bounds the text after it, not counting that byte. With
    // a length of 3, the text "abc" and n = 2, the result is "ab".
    z->utf8 = p ? macRomanToUtf8(p + 1, std::min<size_t>(n, p[0])) : std::string();
    // The unique_ptr still owns the record while insert may throw. After it nothing can fail, so
    // release hands out only pointers that are in the live set.
    gStrings.insert(z.get());
    *out = z.release();
    return kSPNoError;
}
SPErr zMakeC(const char* t, size_t n, ASZString* out) {
    if (!out || (!t && n)) return kSPBadParameterError;
    auto z = std::make_unique<ASZByteRun>();
    // n = 0 means a NUL-ended string; any other n takes exactly that many bytes. "abc" with 2
    // gives "ab", with 0 gives "abc", and null with 0 an empty string. The bytes are stored
    // unconverted, unlike the Pascal form.
    z->utf8.assign(t ? t : "", t ? (n ? n : std::strlen(t)) : 0);
    gStrings.insert(z.get());
    *out = z.release();
    return kSPNoError;
}
SPErr zAddRef(ASZString z) {
    // The count is raised under the set's lock, so a release on another thread cannot drop the
    // last reference between the lookup and the increment.
    return gStrings.whileLive(z, [z](auto&) { ++z->refs; }) ? kSPNoError : kSPBadParameterError;
}
SPErr zRelease(ASZString z) {
    if (!z) return kSPNoError;
    bool last = false;
    // Count and membership change under one lock. The set passed in is used for the erase because
    // gStrings.erase would lock the same non-recursive mutex again and hang.
    if (!gStrings.whileLive(z, [&](auto& live) {
            if ((last = --z->refs == 0)) live.erase(z);
        }))
        return kSPBadParameterError;
    // Deleted outside the lock: the string has left the set by now, so no later lookup finds it.
    if (last) delete z;
    return kSPNoError;
}
// The length in UTF-8 bytes without the ending NUL, so zAsC needs a buffer one larger for the
// whole text. An unknown pointer gives 0, as an empty string does.
size_t zLength(ASZString z) { return gStrings.count(z) ? z->utf8.size() : 0; }
SPErr zAsC(ASZString z, char* buf, size_t n) {
    if (!gStrings.count(z) || !buf || n == 0) return kSPBadParameterError;
    // One byte is kept for the NUL. Five bytes of text into a buffer of 4 copy 3 and end with the
    // NUL; the shortened copy still returns no error.
    const size_t k = std::min(n - 1, z->utf8.size());
    std::memcpy(buf, z->utf8.data(), k);
    buf[k] = 0;
    return kSPNoError;
}
ASZStringSuite1 gZStringSuite = {HOST_EDGE(zMakePascal), HOST_EDGE(zMakeC),       HOST_EDGE(zAddRef),
                                 HOST_EDGE(zRelease),    HOST_EDGE_SIZE(zLength), HOST_EDGE(zAsC)};

// ======================= UI hooks, file list =======================
void* uiMainWindow() { return nullptr; }
uint32_t uiTicks() {
    // Sixtieths of a second: 500 ms give 500 * 60 / 1000 = 30. Multiplying first matters, since
    // the integer division would otherwise drop everything below a whole second. The cast wraps
    // the count at 32 bits.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - gStart).count() * 60 / 1000);
}
// The pointer is into the session's own string, so it holds only until currentPlugin changes or
// the session ends.
const char* uiPluginName() { return S().currentPlugin.c_str(); }
SPErr uiProcessEvent() { return kSPNoError; }
PSUIHooksSuite1 gUIHooksSuite = {HOST_EDGE(uiMainWindow), HOST_EDGE(uiTicks), HOST_EDGE(uiPluginName), HOST_EDGE(uiProcessEvent)};

SPErr flBrowse(const char* url) {
    Session& s = S();
    if (!url || !*url) return kSPBadParameterError;
    s.browsedUrls.emplace_back(url);
    // The host shows the address instead of starting a browser: runs here are unattended.
    if (s.options.message) s.options.message(std::string("browse: ") + url);
    return kSPNoError;
}
PSFileListSuite1 gFileListSuite = {HOST_EDGE(flBrowse)};

// ======================= basic suite =======================
struct SuiteEntry {
    const char* name;
    // Compared for equality: a request for a newer or older version finds nothing.
    int32_t version;
    const void* suite;
};
// Filled while the program's statics are initialised, so channelPortsSuite() runs before any
// session exists; the other entries need only the addresses of their tables.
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
    // A suite named in the session's faults is reported as not found in every version, although
    // its table is there.
    if (s.faults.missingSuites.count(name)) return kSPSuiteNotFoundError;
    for (const auto& e : kSuites)
        if (std::strcmp(e.name, name) == 0 && e.version == version) {
            *suite = e.suite;
            return kSPNoError;
        }
    return kSPSuiteNotFoundError;
}
// Nothing to count or free: the tables are static and outlive each session.
SPErr spRelease(const char*, int32_t) { return kSPNoError; }
// Null equals nothing here, not even another null.
Boolean spIsEqual(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }
// A request for 0 bytes gets 1, because malloc(0) may return null, which would read as out of
// memory.
SPErr spAllocate(size_t n, void** p) {
    if (!p) return kSPBadParameterError;
    *p = std::malloc(n ? n : 1);
    return *p ? kSPNoError : kSPOutOfMemoryError;
}
SPErr spFree(void* p) {
    std::free(p);
    return kSPNoError;
}
// Size 0 becomes 1, as realloc to 0 may free the block. On failure *out is null while p stays
// allocated and is still the caller's to free.
SPErr spRealloc(void* p, size_t n, void** out) {
    if (!out) return kSPBadParameterError;
    *out = std::realloc(p, n ? n : 1);
    return *out ? kSPNoError : kSPOutOfMemoryError;
}
SPErr spUndefined() { return kSPUnimplementedError; }
SPBasicSuite gBasic = {HOST_EDGE(spAcquire), HOST_EDGE(spRelease), HOST_EDGE(spIsEqual), HOST_EDGE(spAllocate),
                       HOST_EDGE(spFree),    HOST_EDGE(spRealloc), HOST_EDGE(spUndefined)};

}  // namespace

// The map holds each buffer's size, which the destructor of Session needs to choose how the memory
// is given back.
std::map<const void*, size_t>& SessionAccess::buffers(Session& s) { return s.buffers_; }
std::set<BufferID>& SessionAccess::records(Session& s) { return s.bufferRecords_; }
// The lock lasts as long as the returned object, so the caller must keep it in a variable. The
// mutex is recursive: a thread that holds it may take it again.
std::unique_lock<std::recursive_mutex> SessionAccess::memory(Session& s) { return std::unique_lock<std::recursive_mutex>(s.memoryLock_); }

// ======================= Session =======================
Session::Session(SessionOptions o) : options(std::move(o)), previous_(gCurrent) {
    gCurrent = this;
    registerEditingEvents(*this);
    // The colour-book folders of every host version, as the host installs them.
    std::error_code ec;
    // The versions must be ones colorBookFolder knows, as it returns an empty path for others. A
    // folder that cannot be made does not stop the session: the error code is not looked at.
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
        // The size decides how the memory is released: from kOwnMappingBytes up it goes to
        // releaseSamples with its size, below that to free. The code that allocates must split at
        // the same bound.
        if (kv.second >= kOwnMappingBytes) releaseSamples(p, kv.second);
        else std::free(p);
    }
    for (BufferID b : bufferRecords_) delete b;
    // Only the current session hands back to the one before it; ending another leaves gCurrent as
    // it is.
    if (gCurrent == this) gCurrent = previous_;
}

Session* Session::current() { return gCurrent; }

void Session::reportProgress(const std::string& phase, int64_t done, int64_t total) const noexcept {
    // Whatever the callback throws is swallowed, so a failing progress display cannot break off
    // the work it reports on.
    try {
        injectedAllocation("reportProgress");
        if (options.progress) options.progress(phase, done, total);
    } catch (...) {
    }
}

SPBasicSuite* Session::basicSuite() { return faults.noBasicSuite ? nullptr : &gBasic; }
HandleProcs* Session::handleProcs() { return &gHandleProcs; }
BufferProcs* Session::bufferProcs() { return &gBufferProcs; }
PropertyProcs* Session::propertyProcs() { return &gPropertyProcs; }
ChannelPortProcs* Session::channelPortProcs() { return &channelPortRecordProcs(); }
ColorServicesProc Session::colorServices() { return faults.noColorServices ? nullptr : colorServicesProc; }
WriteDescriptorProcs* Session::writeDescriptorProcs() { return &gWriteProcs; }
ReadDescriptorProcs* Session::readDescriptorProcs() { return &gReadProcs; }

std::string Session::hostFolder() const {
    // A folder from the options is used as given. Otherwise "plughost" is added to the first base
    // that is set, an empty variable counting as unset: HOME=/home/u alone gives
    // /home/u/.local/share/plughost.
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
    // Set before reading, so a file that is missing or damaged is dealt with once and not on each
    // call.
    registryLoaded_ = true;
    const std::string path = registryPath();
    std::error_code ec;
    std::string text;
    {
        fdn::FileError why;
        const auto bytes = fdn::readRegularFile(path, kMaxRegistryBytes, &why);
        // No file yet is the normal first run: the registry starts empty, and saving stays
        // allowed.
        if (!bytes && why.code == ENOENT) return;
        if (!bytes) {
            // Not read at all (unreadable, too large, a pipe, a folder): its sections are
            // still in it, so it is left where it is and nothing of this run is saved over it.
            registryKept_ = true;
            if (options.message)
                options.message("registry ignored: " + path + ": " + why.reason +
                                "; the file is left as it is and this run saves nothing in it");
            return;
        }
        text.assign(bytes->begin(), bytes->end());
    }
    try {
        // The file is text the host wrote: a control byte (a NUL, binary junk) is damage
        // like a bad line, not something to read past.
        int lineNo = 1;
        for (const char ch : text) {
            // Where char is signed, a byte from 0x80 up would be negative and pass for a control
            // byte; unsigned, UTF-8 text gets through.
            const auto u = static_cast<unsigned char>(ch);
            if (u == '\n') ++lineNo;
            else if ((u < 0x20 && u != '\t' && u != '\r') || u == 0x7f)
                throw Error(path + ":" + std::to_string(lineNo) + ": binary data (byte " + std::to_string(u) + ") in a text file");
        }
        std::istringstream in(text);
        std::string line, key, body;
        bool have = false;
        lineNo = 0;
        // Sections gather here first, so an error in a later one leaves registry_ without half a
        // file.
        std::map<std::string, RegEntry> loaded;
        // Stores the section read so far. It runs at each header and once after the loop, since no
        // header follows the last section. A repeated key keeps its last section, and all are
        // persistent because saveRegistry writes no others.
        auto flush = [&] {
            if (have) loaded[key] = RegEntry{parseDescriptor(body, path + " [" + key + "]"), true};
            body.clear();
        };
        while (std::getline(in, line)) {
            ++lineNo;
            if (!line.empty() && line[0] == '[') {
                // The last bracket ends the key, so a key may hold one itself: "[a]b]" has e = 4
                // and gives "a]b". "[]" has e = 1 and is refused as empty.
                const size_t e = line.rfind(']');
                if (e == std::string::npos || e < 2) throw Error(path + ": bad section line \"" + line + "\"");
                flush();
                key = line.substr(1, e - 1);
                have = true;
            } else if (have) {
                body += line + "\n";
            } else if (line.find_first_not_of(" \t\r") != std::string::npos && line[line.find_first_not_of(" \t\r")] != '#') {
                // Before the first section only comments belong; anything else would be lost.
                throw Error(path + ":" + std::to_string(lineNo) + ": text outside any [key] section");
            }
        }
        flush();
        registry_ = std::move(loaded);
    } catch (const Error& e) {
        // Keep the damaged file for the user instead of overwriting it.
        const std::string kept = path + ".damaged";
        // registryKept_ stays false on this path, so later saves go ahead, starting from an empty
        // registry.
        std::filesystem::rename(path, kept, ec);
        if (options.message)
            options.message(std::string("registry ignored: ") + e.what() +
                            (ec ? "; the file is left as it is (" + ec.message() + ")"
                                : "; the file is kept as " + kept + " and a new registry is started"));
    }
}

void Session::saveRegistry() {
    if (registryKept_) return;  // told when it was not read
    std::string text = "# Descriptor registry of the test host: one [key] section a descriptor.\n";
    // The file is rewritten whole from memory, so loadRegistry must have run before, or the
    // sections already on disk would be lost.
    for (const auto& [k, e] : registry_)
        if (e.persistent) text += "[" + k + "]\n" + toText(e.d);
    std::error_code ec;
    std::filesystem::create_directories(hostFolder(), ec);
    writeFileBytes(registryPath(), std::vector<uint8_t>(text.begin(), text.end()));
}

void Session::registerDescriptor(const std::string& key, const Descriptor& d, bool persistent) {
    // A header is one line of the file, so a key with a line break could not be read back. Checked
    // before anything changes, and for temporary keys too.
    if (key.find_first_of("\n\r") != std::string::npos) throw Error("registry key with a line break");
    loadRegistry();
    // Replacing a persistent entry with a temporary one must also rewrite the file, or the old
    // descriptor would be back in the next run. Only temporary over temporary or nothing skips the
    // save.
    const bool wasPersistent = registry_.count(key) && registry_[key].persistent;
    registry_[key] = RegEntry{d, persistent};
    if (persistent || wasPersistent) saveRegistry();
}

bool Session::eraseDescriptor(const std::string& key) {
    loadRegistry();
    auto it = registry_.find(key);
    if (it == registry_.end()) return false;
    // Read before the erase, which invalidates the iterator.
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
