// One host session: what a running host keeps while plug-ins come and go. It owns the
// host's procedures and suites (handles, buffers, properties, colour services, channel
// ports, descriptors, references, action control, descriptor registry, UI hooks, ZString,
// file list), the plug-ins' data slots and parameters handles, the event table, the
// history counter and the failure injection used by tests.
//
// The record procedures of the interface carry no context, so one session is current at
// a time (the last one constructed that is still alive); the host runs plug-ins on one
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <pluginapi/PluginAPI.h>

#include "host/Descriptor.h"
#include "host/Document.h"

struct HostHandleRec;

namespace host {

// Failures a test can ask for. Counters count down on each allocation: 0 fails the next.
struct Faults {
    int handleFailAt = -1;        // the Nth handle allocation from now fails; -1 never
    int bufferFailAt = -1;        // the same for buffers (procedures and suite)
    bool allHandlesFail = false;
    bool allBuffersFail = false;
    int lockFailAt = -1;          // the Nth handle lock from now fails (answers null); -1 never
    bool allLocksFail = false;
    std::set<std::string> missingSuites;  // suite names AcquireSuite refuses
    bool noBasicSuite = false;    // records carry a null basic suite
    bool noColorServices = false; // records carry null colour services
    OSErr advanceStateError = 0;  // advanceState answers this code
    int advanceStateAfter = 0;    // ... after this many calls of the run have been answered
    std::set<std::string> failingEvents;  // string ids (or 'xxxx' codes) whose play fails with errAEEventFailed
    // Host procedures by their name in the host's code ("acPlay", "progressProc", "hNew", ...):
    // the calls let through before one whose allocation fails (it throws std::bad_alloc at the
    // procedure's edge); -1 once it has failed. Set before the run; the entries stay.
    std::map<std::string, int, std::less<>> failingProcs;
};

struct SessionOptions {
    std::string hostFolder;       // registry and colour books; default $XDG_DATA_HOME/plughost
    int hostVersion = 16;         // property 'vers' is hostVersion × 65536
    // The host's own colour picker (colour services' choose selector): rgb in and out
    // 0..255; false when cancelled. Unset: the selector answers errPlugInHostInsufficient.
    std::function<bool(const std::string& prompt, int rgb[3])> pickColor;
    // Messages of the host to the user (a browsed web address).
    std::function<void(const std::string&)> message;
    // Progress of long work, for a host that shows it: the phase ("reading", "write-back",
    // "event ID", or the plug-in's own name for what it reports through progressProc) and how
    // far it is; total is 0 when unknown.
    std::function<void(const std::string& phase, int64_t done, int64_t total)> progress;
};

class Session;

// What a played event does. `in` may be null; the handler fills `reply`.
using EventHandler = std::function<SPErr(Session& session, const Descriptor* in, Descriptor& reply,
                                         PIDialogPlayOptions options)>;

struct PluginState {
    intptr_t data = 0;            // the data slot, kept between runs
    Handle parameters = nullptr;  // the filter's parameters handle
    void* globals = nullptr;      // an automation plug-in's globals
    std::optional<Descriptor> lastDescriptor;  // recorded by its last run
};

class Session {
public:
    explicit Session(SessionOptions options = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    static Session* current();

    // Progress is shown where it can be: a line that cannot be made is dropped, never thrown.
    void reportProgress(const std::string& phase, int64_t done, int64_t total) const noexcept;

    SessionOptions options;
    Faults faults;
    Document* activeDocument = nullptr;
    std::string currentPlugin;                 // name of the plug-in being called
    std::map<std::string, PluginState> plugins;
    std::vector<std::string> browsedUrls;

    // ---- record procedures and suites handed to plug-ins ----
    SPBasicSuite* basicSuite();
    HandleProcs* handleProcs();
    BufferProcs* bufferProcs();
    PropertyProcs* propertyProcs();
    ChannelPortProcs* channelPortProcs();
    ColorServicesProc colorServices();
    WriteDescriptorProcs* writeDescriptorProcs();
    ReadDescriptorProcs* readDescriptorProcs();

    // ---- handles ----
    Handle newHandle(int32_t size);
    void disposeHandle(Handle h);
    bool isHandle(Handle h) const;
    int32_t handleSize(Handle h) const;
    Handle handleFromText(const std::string& text);
    std::string handleText(Handle h) const;    // bytes of the handle as text
    size_t liveHandles() const {
        const std::lock_guard<std::recursive_mutex> l(memoryLock_);
        return handles_.size();
    }
    size_t liveBuffers() const { return buffers_.size() + bufferRecords_.size(); }

    // ---- descriptors as plug-ins hold them ----
    PIActionDescriptor newDescriptor(Descriptor d = {});
    Descriptor* descriptorOf(PIActionDescriptor d) const;  // null for an unknown one
    void freeDescriptor(PIActionDescriptor d);

    // ---- events and history ----
    uint32_t typeID(const std::string& stringID);  // stable: 4 characters map to their code
    std::optional<std::string> stringID(uint32_t typeID) const;
    void registerEvent(const std::string& stringID, EventHandler handler);
    void registerEvent(uint32_t eventID, EventHandler handler);
    bool hasEvent(uint32_t eventID) const { return events_.count(eventID) != 0; }
    SPErr play(uint32_t eventID, const Descriptor* in, Descriptor& reply, PIDialogPlayOptions options);
    // Called by whatever changes the active document; makes a history state unless the
    // history is suspended (then the suspending call makes one).
    // `before` is the document as it was (historySnapshot), kept by the state for undo.
    void documentChanged(const std::string& what, std::shared_ptr<const Document> before = nullptr);
    // A copy of the active document without its history; null without one.
    std::shared_ptr<const Document> historySnapshot() const;
    // Takes back the newest history state of the document: false when it has none or the
    // state kept no copy.
    static bool undo(Document& doc);

    // Every event played, as a host's action recorder shows it.
    struct PlayedEvent {
        std::string id;          // string id or 'xxxx'
        std::string descriptor;  // the played descriptor as host text; empty for none
        SPErr result = 0;
        bool suspended = false;  // played inside a suspended history
    };
    std::vector<PlayedEvent> played;
    uint64_t changeCount() const { return changes_; }
    int suspendDepth = 0;
    // A canvas-sized selection mask the editing events dropped, zero but for `dirty`: the
    // next rectangle selection reuses it instead of clearing a new canvas-sized mask.
    struct SpareMask {
        std::optional<Channel> mask;
        VRect dirty{0, 0, 0, 0};
    } spareSelection;

    // ---- descriptor registry (persistent entries in <hostFolder>/registry.txt) ----
    void registerDescriptor(const std::string& key, const Descriptor& d, bool persistent);
    bool eraseDescriptor(const std::string& key);
    std::optional<Descriptor> registeredDescriptor(const std::string& key);
    std::string registryPath() const;
    std::string hostFolder() const;
    // Folder of colour books for a host version, "" for a version without one.
    std::string colorBookFolder(int hostVersion) const;

    // Internal: allocation counters of the failure injection.
    bool failHandle();
    bool failBuffer();
    bool failLock();
    bool failProc(const char* name);  // any thread may ask
    // Whether the caller runs on the thread the session was made on (the host's).
    bool onItsThread() const { return std::this_thread::get_id() == thread_; }

private:
    SPErr playEvent(uint32_t eventID, const std::optional<std::string>& name, const Descriptor* in, Descriptor& reply,
                    PIDialogPlayOptions options);
    void loadRegistry();
    void saveRegistry();

    // Handles and buffers may be made, sized, locked and freed on a plug-in's worker threads:
    // their sets and the injection's counters of them are under this lock.
    mutable std::recursive_mutex memoryLock_;
    std::thread::id thread_ = std::this_thread::get_id();
    std::unordered_set<::HostHandleRec*> handles_;
    std::set<PIActionDescriptor> descriptors_;
    std::map<const void*, size_t> buffers_;       // buffer-suite blocks (malloc) and their sizes
    std::set<BufferID> bufferRecords_;             // buffers of the buffer procedures
    friend struct SessionAccess;
    std::map<uint32_t, EventHandler> events_;
    std::map<std::string, uint32_t> ids_;
    std::map<uint32_t, std::string> names_;
    struct RegEntry {
        Descriptor d;
        bool persistent;
    };
    std::map<std::string, RegEntry> registry_;
    bool registryLoaded_ = false;
    // The registry file is there but could not be read: never written over in this session.
    bool registryKept_ = false;
    uint64_t changes_ = 0;
    Session* previous_ = nullptr;
};

}  // namespace host
