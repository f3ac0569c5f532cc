// The filter driver and the in-process filter harness.
//
// FilterRun builds a live FilterRecord over a Document of a Session: every procedure works
// (handles, buffers, advanceState, channel ports with scaled reads, properties, colour
// services, descriptor parameters). Tests call plug-in code directly with record() and see
// the document afterwards; runFilter() drives a whole run as a host does, and plughost uses
// the same code.
//
//     host::Session session;                       // fresh: no handles, empty registry
//     host::Document doc = host::loadDocument(path);
//     doc.selectRect(10, 10, 50, 50);               // optional; doc.targetLayer = 1 likewise
//     session.activeDocument = &doc;
//     host::FilterRun run(session, doc, "Pinxora64");
//     gFilterRecord = run.record();                  // the plug-in's own globals
//     run.call(PluginMain, filterSelectorStart);     // or call plug-in functions directly
//     run.flush();                                   // outData now in doc.target()
//
// advanceState: flushes the previous outData into the target layer, then fills inData for
// inRect and planes inLoPlane..inHiPlane, outData for outRect (holding the current pixels)
// and maskData for maskRect when the document has a selection. Samples are interleaved at
// the document's depth (8: uint8; 16: uint16 0..32768; 32: float), rows inRowBytes apart.
// With inputRate r (16.16) inRect is in scaled coordinates: sample (x, y) is source pixel
// (⌊x·r⌋, ⌊y·r⌋) (point sampling); maskRate likewise. Pixels outside the canvas take the
// padding (0..255 scaled to the depth, -1 edge replication, -2 zero, -3 the error
// filterBadParameters); pixels of the canvas outside the layer's bounds are transparent
// zeros. Output goes into the target layer, blended by the selection where there is one;
// a layer is grown to cover the written rectangle.
//
// Channel ports read with scaling by area averaging when the destination is smaller than
// the source and by nearest pixel when it is larger; the destination depth may differ
// from the channel's (values are converted). Outside a channel's data the value is 0.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pluginapi/PluginAPI.h>

#include "host/Descriptor.h"
#include "host/Document.h"
#include "host/Session.h"

namespace host {

struct PortRef;

class FilterRun {
public:
    FilterRun(Session& session, Document& doc, std::string pluginName);
    ~FilterRun();
    FilterRun(const FilterRun&) = delete;
    FilterRun& operator=(const FilterRun&) = delete;

    FilterRecord* record() { return &rec_; }
    intptr_t* dataSlot() { return &state().data; }
    int16_t* result() { return &result_; }
    Document& document() { return doc_; }

    // Calls the entry with one selector as the host does (result word cleared first; the
    // about selector gets an AboutRecord). Returns the result word; -1 when the entry threw.
    int16_t call(PluginMainProc entry, int16_t selector);
    OSErr advance();  // what the record's advanceState does
    void flush();     // writes pending outData into the target layer
    bool wrote() const { return wrote_; }
    int advanceCalls() const { return advances_; }
    bool rectsEmpty() const;

    // The document as it was, for its history: asked for before the run, copied when the
    // document is first about to change (an out area asked for, an event played), so that the
    // copy can take memory the plug-in gave back meanwhile. aboutToChange answers memFullErr,
    // changing nothing, when the copy cannot be made; asWas is null while none was made.
    // For out areas the target layer's rows are copied as each area is handed out (its rows,
    // before the plug-in writes them), the rest when the run ends or an event is played: a
    // filter that writes back in bands, giving back its own rows as they are written, never
    // holds the whole copy beside its whole result.
    void keepAsItWas() { keepAsItWas_ = true; }
    OSErr aboutToChange();
    OSErr aboutToWrite(const VRect& rows);
    std::shared_ptr<const Document> asWas();

    // The played descriptor before a call; the recorded one after it (null when none).
    void setDescriptor(const Descriptor* d, int16_t playInfo);
    std::optional<Descriptor> recordedDescriptor();

    static FilterRun* current();

    // Internal: channel-port reads.
    const Document::Composite& merged();

private:
    PluginState& state() { return session_.plugins[name_]; }
    VRect rectIn() const;
    VRect rectOut() const;
    VRect rectMask() const;
    void buildDocumentInfo();
    int planesOfTarget() const;
    void reportRows(const VRect& in, const VRect& out) const;

    Session& session_;
    Document& doc_;
    std::string name_;
    FilterRecord rec_{};
    BigDocumentStruct big_{};
    PIDescriptorParameters descParams_{};
    ReadImageDocumentDesc docInfo_{};
    std::vector<std::unique_ptr<ReadChannelDesc>> channels_;
    std::vector<std::unique_ptr<ReadLayerDesc>> layers_;
    std::vector<std::unique_ptr<PortRef>> ports_;
    std::deque<std::string> names_;  // channel and layer names the descriptions point into
    std::optional<Document::Composite> merged_;
    SampleBytes in_, out_, mask_;
    SampleBytes outGiven_;  // out_ as advanceState filled it, unless it was a plain copy of the planes
    struct Pending {
        VRect rect;
        int lo, hi;
        int32_t rowBytes;
        bool copied;  // out_ was copied from the planes as they still are (no copy kept in outGiven_)
    };
    std::optional<Pending> pending_;
    int16_t result_ = 0;
    bool keepAsItWas_ = false;
    std::shared_ptr<Document> asWas_;
    // While asWas_'s target layer holds only some rows: which of them (one flag a layer row).
    std::vector<uint8_t> rowsKept_;
    int64_t rowsToKeep_ = 0;
    Layer* layerAsWas();
    void keepRows(int64_t top, int64_t bottom);
    void keepAllRows();
    bool wrote_ = false;
    int advances_ = 0;
    Handle icc_ = nullptr;
    FilterRun* previous_ = nullptr;
    std::string previousPlugin_;
    Document* previousDocument_ = nullptr;
};

struct FilterRunOptions {
    bool showDialog = true;                  // the parameters selector before prepare
    std::optional<Descriptor> descriptor;    // played descriptor
    int16_t playInfo = plugInDialogDisplay;
};

struct FilterOutcome {
    int16_t result = 0;
    std::optional<Descriptor> recorded;
    int continues = 0;
    bool changed = false;
};

// A whole run: parameters (when the dialog is wanted), prepare, start, continue while the
// rectangles are not empty, finish. The data slot, the parameters handle and the recorded
// descriptor stay in session.plugins[name] for the next run.
FilterOutcome runFilter(Session& session, Document& doc, const std::string& name, PluginMainProc entry,
                        const FilterRunOptions& options);

// The about selector with an AboutRecord.
int16_t runAbout(Session& session, const std::string& name, PluginMainProc entry);

}  // namespace host
