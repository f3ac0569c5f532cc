// OpenRaster's stack.xml read into a document: its groups and layers, the layers' PNGs, and
// what else the file held, kept for the writer.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "host/Formats.h"
#include "HostInternal.h"
#include "OraArchive.h"
#include "OraXml.h"

namespace host {
namespace {

// Turns an OpenRaster archive into a document. readOra checks the mimetype, parses stack.xml, and
// has StackWalk flatten the nested stacks into a top-first list of layers while it fills the
// document's groups and the kept file data. It goes through that list twice: PNG headers first, to
// settle mode, depth and pixel budget, then the pixels. The layers are reversed at the end, so the
// document holds them bottom first. Group indexes and layer keys given out during the walk tie the
// document to the kept data, so both must grow in step.
struct OpEntry {
    PIType key;
    const char* op;
};
// Searched by key when writing and by operator when reading. No key and no operator stands in two
// rows; a second row for either would break the round trip, as the first match wins.
const OpEntry kOps[] = {
    {PIFourCC('N', 'r', 'm', 'l'), "svg:src-over"}, {PIFourCC('M', 'l', 't', 'p'), "svg:multiply"},
    {PIFourCC('S', 'c', 'r', 'n'), "svg:screen"},   {PIFourCC('O', 'v', 'r', 'l'), "svg:overlay"},
    {PIFourCC('D', 'r', 'k', 'n'), "svg:darken"},   {PIFourCC('L', 'g', 'h', 'n'), "svg:lighten"},
    {PIFourCC('C', 'D', 'd', 'g'), "svg:color-dodge"}, {PIFourCC('C', 'B', 'r', 'n'), "svg:color-burn"},
    {PIFourCC('S', 'f', 't', 'L'), "svg:soft-light"}, {PIFourCC('H', 'r', 'd', 'L'), "svg:hard-light"},
    {PIFourCC('D', 'f', 'r', 'n'), "svg:difference"}, {PIFourCC('X', 'c', 'l', 'u'), "svg:exclusion"},
    {PIFourCC('H', ' ', ' ', ' '), "svg:hue"},        {PIFourCC('S', 't', 'r', ' '), "svg:saturation"},
    {PIFourCC('c', 'o', 'l', 'r'), "svg:color"},      {PIFourCC('L', 'm', 'n', 's'), "svg:luminosity"},
    {PIFourCC('D', 's', 'l', 'v'), "svg:clear"},      {PIFourCC('h', 'M', 'i', 'x'), "svg:src"},
    {PIFourCC('l', 'd', 'd', 'g'), "svg:src-in"},     {PIFourCC('B', 'h', 'n', 'd'), "svg:src-out"},
    {PIFourCC('v', 'L', 'i', 't'), "svg:dst-in"},     {PIFourCC('l', 'L', 'i', 't'), "svg:plus"},
    {PIFourCC('D', 's', 'O', 't'), "svg:dst-out"},    {PIFourCC('S', 'r', 'A', 't'), "svg:src-atop"},
    {PIFourCC('D', 's', 'A', 't'), "svg:dst-atop"},
};

// The shifts 24, 16, 8 and 0 put the highest byte first. The result is four characters long
// whatever the key, which the readers of "host:" operators count on.
std::string keyText(PIType k) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((k >> (24 - 8 * i)) & 0xff);
    return s;
}

// A missing attribute gives `def` without a range check, so a default may lie outside `lo` to `hi`
// to mark absence, as -1 does for the image's w and h.
double attrNumber(const XmlElement& e, const char* name, double def, double lo, double hi, const std::string& file) {
    const std::string* v = e.find(name);
    if (!v) return def;
    char* end = nullptr;
    const double n = std::strtod(v->c_str(), &end);
    // `end` at the start means no number was read, as with an empty value. NaN compares false with
    // both bounds, so it needs the isfinite test.
    if (end == v->c_str() || !std::isfinite(n) || n < lo || n > hi)
        throw Error(file + ": attribute " + name + "=\"" + *v + "\" of <" + e.name + "> is out of range");
    return n;
}

// Must accept the same operators as blendKeyForOraOp: one accepted there but not here would be
// noted as normal blending and yet drawn with its own key.
bool knownOraOp(const std::string& op) {
    for (const auto& e : kOps)
        if (op == e.op) return true;
    // Five characters of "host:" and four of the key make nine.
    return op.size() == 9 && op.compare(0, 5, "host:") == 0;
}

// A <layer> of the stack as the walk found it: its element, its group and the offset of
// the stacks around it.
struct LayerEntry {
    // Points into the tree that readXml returned, which must stay alive and unchanged as long as
    // the list is used.
    const XmlElement* el;
    // Index into the document's groups, -1 for a layer outside any group.
    int group;
    // Sum of the offsets of the enclosing stacks; the layer's own x and y are added in readOra.
    int64_t x, y;
    uint32_t key;
};

// The stack's groups and layers, top first as in the file, and where the elements the host
// does not know stood.
class StackWalk {
public:
    // Keeps references to everything passed in, `file` included, so all of it must outlive the
    // walk.
    StackWalk(Document& doc, OraFile& kept, OraCount& count, std::vector<std::string>& notes, const std::string& file)
        : doc_(doc), kept_(kept), count_(count), notes_(notes), file_(file) {}

    // In file order across all groups. The layer with key k is at index k - 1, here and in the
    // kept layers.
    std::vector<LayerEntry> layers;

    // `group` is -1 at the top level. `ox` and `oy` already include this stack's own offset: a
    // stack at x 10 inside one at x 5 is walked with 15.
    void walk(const XmlElement& stack, int group, int64_t ox, int64_t oy) {
        // What stood since the last layer or group, waiting for the item it stands above.
        std::vector<std::pair<bool, size_t>> waiting;  // a group's index, or an element's
        // Ties all that waits to the item now reached: a layer when `key` is not 0, else the group
        // `idx`. Whatever still waits when the stack ends keeps neither, which places it at its
        // parent's bottom. Indexes are held, not pointers, because the kept vectors grow
        // meanwhile.
        auto anchor = [&](uint32_t key, int idx) {
            for (const auto& [group, k] : waiting) {
                OraPlace& p = group ? kept_.groups[k].place : kept_.elements[k].place;
                if (key) p.aboveLayer = key;
                else p.aboveGroup = idx;
            }
            waiting.clear();
        };
        for (const XmlElement& c : stack.children) {
            // A nameless child takes no place: it neither waits nor gives the waiting ones their
            // anchor.
            if (c.name.empty()) continue;
            if (c.name == "layer") {
                count_.layer();
                // Keys start at 1, since 0 stands for no layer in OraPlace and in OraFile::layer.
                const uint32_t key = static_cast<uint32_t>(layers.size() + 1);
                layers.push_back(LayerEntry{&c, group, ox, oy, key});
                OraFile::Layer kl;
                kl.attributes = c.attrs;
                for (const XmlElement& inner : c.children) writeElement(inner, kl.inner);
                kept_.layers.push_back(std::move(kl));
                anchor(key, -1);
            } else if (c.name == "stack") {
                count_.group();
                const int idx = static_cast<int>(doc_.groups.size());
                // The group is the item below those waiting, so they are tied to it first. It
                // starts to wait itself only after its own children are walked.
                anchor(0, idx);
                LayerGroup g;
                const std::string* nm = c.find("name");
                g.name = nm ? *nm : "Group";
                g.parent = group;
                const std::string* vis = c.find("visibility");
                g.visible = !vis || *vis != "hidden";
                g.opacity = attrNumber(c, "opacity", 1, 0, 1, file_);
                g.blendKey = blendKey(c);
                const std::string* iso = c.find("isolation");
                g.isolate = iso && *iso == "isolate";
                g.x = static_cast<int32_t>(attrNumber(c, "x", 0, -kMaxSide, kMaxSide, file_));
                g.y = static_cast<int32_t>(attrNumber(c, "y", 0, -kMaxSide, kMaxSide, file_));
                // In 64 bits, as offsets of nested stacks add up; the sum is checked in readOra
                // once the layer's own offset is in it.
                const int64_t gx = ox + g.x, gy = oy + g.y;
                // Stored in both lists before the recursion, so that nested groups get higher
                // indexes than their parent and `idx` is the same place in the document and in the
                // kept data.
                doc_.groups.push_back(std::move(g));
                // The order number is shared with unknown elements and taken before the children
                // are walked, so a group comes before what stands inside it.
                kept_.groups.push_back(OraFile::Group{c.attrs, OraPlace{group, -1, 0, order_++}});
                walk(c, idx, gx, gy);
                waiting.emplace_back(true, static_cast<size_t>(idx));
            } else {
                OraFile::Element e;
                writeElement(c, e.xml);
                e.place = OraPlace{group, -1, 0, order_++};
                kept_.elements.push_back(std::move(e));
                waiting.emplace_back(false, kept_.elements.size() - 1);
            }
        }
    }

    // The element's composite-op as a blend key; one that the host does not know is said once.
    PIType blendKey(const XmlElement& e) {
        const std::string* op = e.find("composite-op");
        if (!op) return PIFourCC('N', 'r', 'm', 'l');
        // The insert succeeds the first time only, so ten layers with one unknown operator give
        // one note.
        if (!knownOraOp(*op) && said_.insert(*op).second)
            notes_.push_back(file_ + ": composite-op \"" + *op + "\" is not known to the host; drawn as normal blending");
        return blendKeyForOraOp(*op);
    }

private:
    Document& doc_;
    OraFile& kept_;
    OraCount& count_;
    std::vector<std::string>& notes_;
    const std::string& file_;
    // Spans groups and layers alike: readOra calls blendKey for the layers on this same object
    // after the walk.
    std::set<std::string> said_;
    size_t order_ = 0;
};

// What a layer's PNG header says: its size, whether it is grey and whether 16 bits.
struct PngHeader {
    int64_t width = 0, height = 0;
    bool grey = false, sixteen = false;
};
bool pngHeader(const std::vector<uint8_t>& b, PngHeader& h) {
    // 33 bytes are the 8-byte signature and the whole IHDR chunk: length 4, type 4, data 13, CRC
    // 4. On false `h` is left as it was.
    if (b.size() < 33 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) return false;
    // Big-endian; widened to 64 bits before shifting so that a high first byte doesn't turn the
    // value negative.
    auto be = [&](size_t at) { return (int64_t(b[at]) << 24) | (int64_t(b[at + 1]) << 16) | (int64_t(b[at + 2]) << 8) | b[at + 3]; };
    h.width = be(16);
    h.height = be(20);
    h.sixteen = b[24] == 16;
    // PNG colour types 0 (grey) and 4 (grey with alpha); a palette image counts as colour.
    h.grey = b[25] == 0 || b[25] == 4;
    return true;
}

// A layer's pixels taken into the document's mode and depth: grey repeated into red, green
// and blue, 8-bit samples scaled as a 16-bit file's are.
void intoMode(Layer& l, ColorMode mode, int depth) {
    // Goes from 8 to 16 bits only: the document is 16 bits deep as soon as one layer is, so a
    // 16-bit channel never meets a depth of 8.
    auto deepen = [&](Channel& c) {
        if (c.depth == depth) return;
        Channel d = Channel::unset(c.width, c.height, depth);
        const size_t n = c.data.size();  // 8-bit: one byte a sample
        auto* out = reinterpret_cast<uint16_t*>(d.data.data());
        // Times 257 spreads a byte over the full 16 bits: 0 stays 0, 128 becomes 32896 and 255
        // becomes 65535, before to16 takes it.
        for (size_t i = 0; i < n; ++i) out[i] = to16(static_cast<uint16_t>(c.data[i] * 257u));
        c = std::move(d);
    };
    for (Channel& c : l.color) deepen(c);
    if (l.transparency) deepen(*l.transparency);
    // After deepening, so that one channel is converted and its copies have the final depth
    // already.
    if (mode == ColorMode::RGB && l.color.size() == 1) {
        l.color.push_back(l.color[0]);
        l.color.push_back(l.color[0]);
    }
}

// The document's image and top-level stack, and the groups and layers of the stack; the
// image's other children are kept as they stood around the stack.
void readStack(const XmlElement& image, Document& doc, OraFile& kept, StackWalk& walk, std::vector<std::string>& notes) {
    kept.image = image.attrs;
    const auto stack = std::find_if(image.children.begin(), image.children.end(), [](const XmlElement& c) { return c.name == "stack"; });
    if (stack == image.children.end()) {
        walk.walk(image, -1, 0, 0);  // layers straight in <image>, as some writers have it
        return;
    }
    bool second = false;
    for (auto c = image.children.begin(); c != image.children.end(); ++c) {
        if (c == stack || c->name.empty()) continue;
        // Compares positions among the children: what precedes the drawn stack goes before it
        // again, the rest after.
        OraMarkup& to = c < stack ? kept.beforeStack : kept.afterStack;
        to.xml += " ";
        writeElement(*c, to);
        to.xml += "\n";
        // The drawn stack is the first of its name, so a further one ends up in afterStack.
        second = second || c->name == "stack";
    }
    if (second) notes.push_back(doc.name + ": stack.xml has a second top-level <stack>; kept in the file, not drawn");
    kept.stack = stack->attrs;
    // The top-level stack makes no group in the document; its offset reaches the layers through
    // the walk's start values.
    walk.walk(*stack, -1, static_cast<int64_t>(attrNumber(*stack, "x", 0, -kMaxSide, kMaxSide, doc.name)),
              static_cast<int64_t>(attrNumber(*stack, "y", 0, -kMaxSide, kMaxSide, doc.name)));
}

}  // namespace

// A key outside the table, say 'abcd', becomes "host:abcd", which blendKeyForOraOp takes apart
// into the same four characters.
std::string oraOpForBlendKey(PIType key) {
    for (const auto& e : kOps)
        if (e.key == key) return e.op;
    return "host:" + keyText(key);  // a key without an SVG operator survives our own round trip
}

PIType blendKeyForOraOp(const std::string& op) {
    for (const auto& e : kOps)
        if (op == e.op) return e.key;
    if (op.size() == 9 && op.compare(0, 5, "host:") == 0)
        return PIFourCC(op[5], op[6], op[7], op[8]);
    return PIFourCC('N', 'r', 'm', 'l');
}

Document readOra(const uint8_t* data, size_t size, const std::string& name, std::vector<std::string>* notes) {
    std::vector<std::string> said;
    // `out` is valid even when the caller passes no notes; they are then collected and dropped.
    std::vector<std::string>& out = notes ? *notes : said;
    const OraZip z(data, size, name);
    {
        if (!z.has("mimetype")) throw Error(name + ": not an OpenRaster file (no mimetype entry)");
        auto mt = z.read("mimetype", 256);
        std::string m(mt.begin(), mt.end());
        while (!m.empty() && std::isspace(static_cast<unsigned char>(m.back()))) m.pop_back();
        if (m != "image/openraster") throw Error(name + ": not an OpenRaster file (mimetype \"" + m + "\")");
    }
    auto xmlBytes = z.read("stack.xml", OraLimits::kMaxStackXmlBytes);
    OraCount count(name + ": stack.xml ");
    const XmlElement root = readXml(std::string(xmlBytes.begin(), xmlBytes.end()), count);
    // Releases the text before the layers are decoded; the tree was parsed from a copy of it.
    xmlBytes = {};
    if (root.name != "image") throw Error(name + ": stack.xml has no <image>");
    const XmlElement* img = &root;
    const int32_t w = static_cast<int32_t>(attrNumber(*img, "w", -1, 1, kMaxSide, name));
    const int32_t h = static_cast<int32_t>(attrNumber(*img, "h", -1, 1, kMaxSide, name));
    checkImageSize(w, h, name);

    Document doc;
    doc.name = name;
    doc.width = w;
    doc.height = h;
    doc.hRes = attrNumber(*img, "xres", 72, 1, 1e6, name);
    // Falls back to xres: a file with xres 300 alone gets 300 both ways.
    doc.vRes = attrNumber(*img, "yres", doc.hRes, 1, 1e6, name);
    auto kept = std::make_shared<OraFile>();
    StackWalk walk(doc, *kept, count, out, name);
    readStack(root, doc, *kept, walk, out);
    if (walk.layers.empty()) throw Error(name + ": stack.xml has no layer");

    // Each entry's header first: the document's mode, and the pixels of all its layers
    // against the budget before any is decoded.
    struct Source {
        PngHeader header;
        // Layers that share this entry: counted up in the header pass, down in the decoding pass,
        // where 0 marks the last one.
        size_t uses = 0;
        std::optional<Document> decoded;
        std::shared_ptr<const FileMetadata> metadata;  // one record for every layer of the entry
    };
    std::map<std::string, Source> sources;
    int64_t pixels = 0;
    bool grey = true, sixteen = false;
    for (const LayerEntry& le : walk.layers) {
        const std::string* s = le.el->find("src");
        if (!s) throw Error(name + ": a <layer> has no src");
        Source& source = sources[*s];
        if (!source.uses++) {
            const std::vector<uint8_t> head = z.readPng(*s, true);
            // Called for the error it raises; its result is dropped.
            if (!pngHeader(head, source.header)) readPng(head.data(), head.size(), name + ":" + *s);  // says what is wrong
        }
        grey = grey && source.header.grey;
        sixteen = sixteen || source.header.sixteen;
        // Added for each layer, not each entry, since every layer ends up with pixels of its own:
        // a 1000 by 1000 PNG used three times counts 3,000,000.
        pixels += source.header.width * source.header.height;
        if (pixels > kMaxLayerPixels)
            throw Error(name + ": the layers hold more than " + std::to_string(kMaxLayerPixels) +
                        " pixels in all, the host's limit for one document");
    }
    doc.mode = grey ? ColorMode::Gray : ColorMode::RGB;
    doc.depth = sixteen ? 16 : 8;

    std::vector<Layer> topFirst;
    std::set<std::string> layerSources;
    bool icc = false;
    for (const LayerEntry& le : walk.layers) {
        const XmlElement& e = *le.el;
        const std::string& s = *e.find("src");
        layerSources.insert(s);
        Source& source = sources[s];
        if (!source.decoded) {
            const std::vector<uint8_t> png = z.readPng(s);
            source.decoded = readPng(png.data(), png.size(), name + ":" + s);
            // The topmost layer whose own mode is the document's decides the profile, even when it
            // has none; a grey profile would not fit an RGB document.
            if (!icc && source.decoded->mode == doc.mode) {
                doc.icc = source.decoded->icc;
                icc = true;
            }
        }
        Document& ld = *source.decoded;
        // Earlier users copy the decoded layer and the last one takes it: with three uses the
        // count goes 2, 1, 0, so two copies and one move.
        Layer l = --source.uses ? ld.layers[0] : std::move(ld.layers[0]);
        if (carriesAnything(ld.metadata)) {
            if (!source.metadata) source.metadata = std::make_shared<const FileMetadata>(ld.metadata);
            l.metadata = source.metadata;
        }
        // Taken before the reset below, after which `ld` refers to nothing.
        const int32_t lw = ld.width, lh = ld.height;
        if (!source.uses) source.decoded.reset();
        intoMode(l, doc.mode, doc.depth);
        const int64_t x = static_cast<int64_t>(attrNumber(e, "x", 0, -kMaxSide, kMaxSide, name)) + le.x;
        const int64_t y = static_cast<int64_t>(attrNumber(e, "y", 0, -kMaxSide, kMaxSide, name)) + le.y;
        // Tested on the 64-bit sums, before they are narrowed for the bounds.
        if (std::llabs(x) > 4 * int64_t(kMaxSide) || std::llabs(y) > 4 * int64_t(kMaxSide))
            throw Error(name + ": layer \"" + s + "\" lies too far outside the canvas");
        // Top, left, bottom, right; bottom and right lie one past the last pixel.
        l.bounds = VRect{static_cast<int32_t>(y), static_cast<int32_t>(x), static_cast<int32_t>(y) + lh, static_cast<int32_t>(x) + lw};
        const std::string* nm = e.find("name");
        l.name = nm ? *nm : "Layer";
        // Rounded, not cut: 0.5 gives 127.5 and so 128.
        l.opacity = static_cast<uint8_t>(std::lround(attrNumber(e, "opacity", 1, 0, 1, name) * 255));
        const std::string* vis = e.find("visibility");
        l.visible = !vis || *vis != "hidden";
        l.blendKey = walk.blendKey(e);
        l.group = le.group;
        l.fileKey = le.key;
        if (!l.transparency) l.transparency = Channel(l.width(), l.height(), l.color[0].depth, 1.0);
        const std::string* sel = e.find("selected");
        // Held as -2 minus the place from the top until the number of layers is known. With five
        // layers the third from the top gives -4, which becomes index 5 - 1 - 2 = 2 below. Of
        // several selected layers the lowest wins; with none the top layer is the target.
        if (sel && *sel == "true") doc.targetLayer = -2 - static_cast<int>(topFirst.size());
        topFirst.push_back(std::move(l));
    }
    for (auto it = topFirst.rbegin(); it != topFirst.rend(); ++it) doc.layers.push_back(std::move(*it));
    // "selected" was counted from the top.
    doc.targetLayer = doc.targetLayer <= -2 ? static_cast<int>(doc.layers.size()) - 1 - (-2 - doc.targetLayer)
                                            : static_cast<int>(doc.layers.size()) - 1;
    // Needs the complete set of layer sources, or a layer's PNG would be kept a second time as an
    // unused entry.
    z.keepOthers(layerSources, *kept, out);
    // Moved in last, after the walk and keepOthers have filled it.
    doc.oraFile = std::move(kept);
    doc.validate();
    // What opens saves back whole and opens again: refused now, not at the save, where the
    // stack.xml the host writes for it would pass a bound.
    try {
        // The text is thrown away; what counts is whether writing it throws.
        oraStackXml(doc, oraLayerEntries(doc));
    } catch (const Error& e) {
        throw Error(name + ": " + e.what());
    }
    return doc;

}

}  // namespace host
