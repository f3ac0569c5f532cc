// OpenRaster: a zip holding "mimetype", stack.xml and one PNG per layer (plus the merged
// image and a thumbnail for other programs).
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <set>

#include "host/Formats.h"
#include "HostInternal.h"

namespace host {
namespace {

struct OpEntry {
    PIType key;
    const char* op;
};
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

std::string keyText(PIType k) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((k >> (24 - 8 * i)) & 0xff);
    return s;
}

std::string xmlEscape(const std::string& s) {
    std::string o;
    for (char c : s) {
        switch (c) {
        case '&': o += "&amp;"; break;
        case '<': o += "&lt;"; break;
        case '>': o += "&gt;"; break;
        case '"': o += "&quot;"; break;
        case '\'': o += "&apos;"; break;
        default: o += c;
        }
    }
    return o;
}

void appendUtf8(std::string& o, long v) {
    if (v <= 0 || v > 0x10ffff || (v >= 0xd800 && v < 0xe000)) {
        o += '?';
    } else if (v < 0x80) {
        o += static_cast<char>(v);
    } else if (v < 0x800) {
        o += static_cast<char>(0xc0 | (v >> 6));
        o += static_cast<char>(0x80 | (v & 0x3f));
    } else if (v < 0x10000) {
        o += static_cast<char>(0xe0 | (v >> 12));
        o += static_cast<char>(0x80 | ((v >> 6) & 0x3f));
        o += static_cast<char>(0x80 | (v & 0x3f));
    } else {
        o += static_cast<char>(0xf0 | (v >> 18));
        o += static_cast<char>(0x80 | ((v >> 12) & 0x3f));
        o += static_cast<char>(0x80 | ((v >> 6) & 0x3f));
        o += static_cast<char>(0x80 | (v & 0x3f));
    }
}

std::string xmlUnescape(const std::string& s) {
    std::string o;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            o += s[i];
            continue;
        }
        const size_t semi = s.find(';', i);
        if (semi == std::string::npos || semi - i > 10) {
            o += s[i];
            continue;
        }
        const std::string ent = s.substr(i + 1, semi - i - 1);
        if (ent == "amp") o += '&';
        else if (ent == "lt") o += '<';
        else if (ent == "gt") o += '>';
        else if (ent == "quot") o += '"';
        else if (ent == "apos") o += '\'';
        else if (!ent.empty() && ent[0] == '#') {
            long v = ent.size() > 1 && (ent[1] == 'x' || ent[1] == 'X') ? std::strtol(ent.c_str() + 2, nullptr, 16)
                                                                       : std::strtol(ent.c_str() + 1, nullptr, 10);
            appendUtf8(o, v);
        } else {
            o += s.substr(i, semi - i + 1);
        }
        i = semi;
    }
    return o;
}

// stack.xml as a tree of elements (text, comments and processing instructions dropped).
struct Element {
    std::string name;
    FileAttributes attrs;
    std::vector<Element> children;
    const std::string* find(const char* key) const {
        for (const auto& a : attrs)
            if (a.first == key) return &a.second;
        return nullptr;
    }
};

// Bounds on what stack.xml may hold, each with its own message.
constexpr int kMaxDepth = 64;            // elements inside elements
constexpr size_t kMaxElements = 100000;
constexpr size_t kMaxLayers = 10000;
constexpr size_t kMaxGroups = 10000;
constexpr size_t kMaxAttributes = 256;   // on one element
constexpr size_t kMaxNameBytes = 1024;   // of an element or attribute name
constexpr size_t kMaxValueBytes = 65536; // of an attribute value

class XmlReader {
public:
    XmlReader(const std::string& xml, const std::string& file) : x_(xml), file_(file) {}

    Element document() {
        skipMisc();
        if (i_ >= x_.size() || x_[i_] != '<') fail("has no element");
        Element root;
        element(root, 1);
        return root;
    }

private:
    [[noreturn]] void fail(const std::string& what) const { throw Error(file_ + ": stack.xml " + what); }
    bool at(const char* s) const { return x_.compare(i_, std::strlen(s), s) == 0; }
    void skipPast(const char* end, const char* what) {
        const size_t e = x_.find(end, i_);
        if (e == std::string::npos) fail(std::string("has an unclosed ") + what);
        i_ = e + std::strlen(end);
    }
    // Comments, processing instructions, CDATA, a document type and text.
    void skipMisc() {
        while (i_ < x_.size()) {
            if (at("<!--")) skipPast("-->", "comment");
            else if (at("<![CDATA[")) skipPast("]]>", "CDATA section");
            else if (at("<?")) skipPast("?>", "processing instruction");
            else if (at("<!")) {
                const size_t bracket = x_.find('[', i_), close = x_.find('>', i_);
                if (bracket != std::string::npos && bracket < close) skipPast("]>", "document type");
                else skipPast(">", "declaration");
            } else if (x_[i_] == '<') return;
            else ++i_;
        }
    }
    void space() {
        while (i_ < x_.size() && std::isspace(static_cast<unsigned char>(x_[i_]))) ++i_;
    }
    std::string name() {
        std::string n;
        while (i_ < x_.size() && !std::isspace(static_cast<unsigned char>(x_[i_])) && x_[i_] != '>' && x_[i_] != '/' &&
               x_[i_] != '=') {
            n += x_[i_++];
            if (n.size() > kMaxNameBytes) fail("has a name longer than " + std::to_string(kMaxNameBytes) + " bytes");
        }
        return n;
    }
    void element(Element& el, int depth) {
        if (depth > kMaxDepth) fail("nests elements more than " + std::to_string(kMaxDepth) + " deep (the host's limit)");
        if (++count_ > kMaxElements) fail("has more than " + std::to_string(kMaxElements) + " elements");
        ++i_;  // '<'
        el.name = name();
        if (el.name.empty()) fail("has an element without a name");
        for (;;) {
            space();
            if (i_ >= x_.size()) fail("ends inside <" + el.name + ">");
            if (x_[i_] == '>' || x_[i_] == '/') break;
            std::string an = name();
            space();
            if (an.empty() || i_ >= x_.size() || x_[i_] != '=') fail("has a malformed attribute in <" + el.name + ">");
            ++i_;
            space();
            if (i_ >= x_.size() || (x_[i_] != '"' && x_[i_] != '\'')) fail("has an unquoted attribute in <" + el.name + ">");
            const char q = x_[i_++];
            const size_t e = x_.find(q, i_);
            if (e == std::string::npos) fail("has an unclosed attribute in <" + el.name + ">");
            if (e - i_ > kMaxValueBytes)
                fail("has a value of attribute \"" + an + "\" in <" + el.name + "> longer than " + std::to_string(kMaxValueBytes) +
                     " bytes");
            std::string value = xmlUnescape(x_.substr(i_, e - i_));
            i_ = e + 1;
            auto same = std::find_if(el.attrs.begin(), el.attrs.end(), [&](const auto& a) { return a.first == an; });
            if (same != el.attrs.end()) fail("repeats the attribute " + an + " in <" + el.name + ">");
            if (el.attrs.size() >= kMaxAttributes)
                fail("has more than " + std::to_string(kMaxAttributes) + " attributes in <" + el.name + ">");
            el.attrs.emplace_back(std::move(an), std::move(value));
        }
        if (x_[i_] == '/') {
            ++i_;
            if (i_ >= x_.size() || x_[i_] != '>') fail("has a malformed <" + el.name + ">");
            ++i_;
            return;
        }
        ++i_;  // '>'
        for (;;) {
            skipMisc();
            if (i_ >= x_.size()) fail("ends before </" + el.name + ">");
            if (at("</")) {
                i_ += 2;
                const std::string closing = name();
                space();
                if (closing != el.name || i_ >= x_.size() || x_[i_] != '>')
                    fail("closes <" + el.name + "> with </" + closing + ">");
                ++i_;
                return;
            }
            el.children.emplace_back();
            element(el.children.back(), depth + 1);
        }
    }

    const std::string& x_;
    const std::string& file_;
    size_t i_ = 0;
    size_t count_ = 0;
};

double attrNumber(const Element& e, const char* name, double def, double lo, double hi, const std::string& file) {
    const std::string* v = e.find(name);
    if (!v) return def;
    char* end = nullptr;
    const double n = std::strtod(v->c_str(), &end);
    if (end == v->c_str() || !std::isfinite(n) || n < lo || n > hi)
        throw Error(file + ": attribute " + name + "=\"" + *v + "\" of <" + e.name + "> is out of range");
    return n;
}

bool knownOraOp(const std::string& op) {
    for (const auto& e : kOps)
        if (op == e.op) return true;
    return op.size() == 9 && op.compare(0, 5, "host:") == 0;
}

// A <layer> of the stack as the walk found it: its element, its group and the offset of
// the stacks around it.
struct LayerEntry {
    const Element* el;
    int group;
    int64_t x, y;
    uint32_t key;
};

// The stack's groups and layers, top first as in the file. Unknown elements are skipped.
class StackWalk {
public:
    StackWalk(Document& doc, const std::string& file) : doc_(doc), file_(file) {}

    std::vector<LayerEntry> layers;

    void walk(const Element& stack, int group, int64_t ox, int64_t oy) {
        int above = -1;  // the group just before, waiting for the item it stands above
        for (const Element& c : stack.children) {
            if (c.name == "layer") {
                if (layers.size() >= kMaxLayers) throw Error(file_ + ": stack.xml has more than " + std::to_string(kMaxLayers) + " layers");
                const uint32_t key = static_cast<uint32_t>(layers.size() + 1);
                layers.push_back(LayerEntry{&c, group, ox, oy, key});
                if (above >= 0) doc_.groups[static_cast<size_t>(above)].aboveLayer = key;
                above = -1;
            } else if (c.name == "stack") {
                if (doc_.groups.size() >= kMaxGroups)
                    throw Error(file_ + ": stack.xml has more than " + std::to_string(kMaxGroups) + " layer groups");
                const int idx = static_cast<int>(doc_.groups.size());
                if (above >= 0) doc_.groups[static_cast<size_t>(above)].aboveGroup = idx;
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
                g.fileAttributes = c.attrs;
                const int64_t gx = ox + g.x, gy = oy + g.y;
                doc_.groups.push_back(std::move(g));
                walk(c, idx, gx, gy);
                above = idx;
            }
        }
    }

    // The element's composite-op as a blend key; one that the host does not know is said once.
    PIType blendKey(const Element& e) {
        const std::string* op = e.find("composite-op");
        if (!op) return PIFourCC('N', 'r', 'm', 'l');
        if (!knownOraOp(*op) && said_.insert(*op).second)
            doc_.readNotes.push_back(file_ + ": composite-op \"" + *op + "\" is not known to the host; drawn as normal blending");
        return blendKeyForOraOp(*op);
    }

private:
    Document& doc_;
    const std::string& file_;
    std::set<std::string> said_;
};

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};

std::vector<uint8_t> readEntry(zip_t* z, const std::string& entry, const std::string& file, uint64_t limit) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(z, entry.c_str(), 0, &st) != 0) throw Error(file + ": the archive has no \"" + entry + "\"");
    if (!(st.valid & ZIP_STAT_SIZE) || st.size > limit) throw Error(file + ": \"" + entry + "\" is too large");
    zip_file_t* f = zip_fopen(z, entry.c_str(), 0);
    if (!f) throw Error(file + ": cannot open \"" + entry + "\" in the archive");
    std::vector<uint8_t> out(static_cast<size_t>(st.size));
    const zip_int64_t n = out.empty() ? 0 : zip_fread(f, out.data(), out.size());
    zip_fclose(f);
    if (n < 0 || static_cast<uint64_t>(n) != st.size) throw Error(file + ": \"" + entry + "\" is damaged");
    return out;
}

// The document's image and top-level stack, and the groups and layers of the stack.
void readStack(const Element& image, Document& doc, StackWalk& walk) {
    doc.imageAttributes = image.attrs;
    for (const Element& c : image.children)
        if (c.name == "stack") {
            doc.stackAttributes = c.attrs;
            walk.walk(c, -1, static_cast<int64_t>(attrNumber(c, "x", 0, -kMaxSide, kMaxSide, doc.name)),
                      static_cast<int64_t>(attrNumber(c, "y", 0, -kMaxSide, kMaxSide, doc.name)));
            return;
        }
    walk.walk(image, -1, 0, 0);  // layers straight in <image>, as some writers have it
}

// A name for a layer's PNG that the archive can hold beside the others.
bool keepableEntry(const std::string& e) {
    if (e.empty() || e.size() > 255 || e[0] == '/' || e.find("..") != std::string::npos || e.find("//") != std::string::npos)
        return false;
    for (unsigned char c : e)
        if (!std::isalnum(c) && c != '/' && c != '.' && c != '_' && c != '-') return false;
    std::string low(e);
    std::transform(low.begin(), low.end(), low.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return low.size() > 4 && low.compare(low.size() - 4, 4, ".png") == 0 && low != "mergedimage.png" &&
           low.compare(0, 11, "thumbnails/") != 0;
}

std::string attrOf(const FileAttributes& a, const char* key) {
    for (const auto& kv : a)
        if (kv.first == key) return kv.second;
    return {};
}
bool hasAttr(const FileAttributes& a, const char* key) {
    return std::any_of(a.begin(), a.end(), [&](const auto& kv) { return kv.first == key; });
}
double numberOr(const std::string& s, double def) {
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    return end == s.c_str() || !std::isfinite(v) ? def : v;
}

// Attributes in the order read, with the host's own values put in: each value the host
// holds replaces what was read unless the text read still means it; those the file lacked
// follow in `values`' order, except the ones in `dropped` (a default the file left out).
std::string attributeText(const FileAttributes& read, const std::vector<std::pair<std::string, std::string>>& values,
                          const std::function<bool(const std::string&, const std::string&)>& stillMeans,
                          const std::set<std::string>& dropped = {}) {
    std::string out;
    auto put = [&](const std::string& k, const std::string& v) { out += " " + k + "=\"" + xmlEscape(v) + "\""; };
    for (const auto& kv : read) {
        if (dropped.count(kv.first)) continue;
        auto mine = std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == kv.first; });
        if (mine == values.end() || stillMeans(kv.first, kv.second)) put(kv.first, kv.second);
        else put(kv.first, mine->second);
    }
    for (const auto& v : values)
        if (!hasAttr(read, v.first.c_str()) && !dropped.count(v.first)) put(v.first, v.second);
    return out;
}

// stack.xml of the document: its groups as nested stacks (with what was read of them),
// its layers with `entries` as their files, top first.
class StackXml {
public:
    StackXml(const Document& d, const std::vector<std::string>& entries)
        : d_(d), entries_(entries), written_(d.groups.size(), false), full_(d.groups.size(), false) {
        for (const Layer& l : d.layers)
            for (int g = l.group; g >= 0; g = d.groups[static_cast<size_t>(g)].parent) full_[static_cast<size_t>(g)] = true;
    }

    std::string text() {
        out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<image" + imageAttributes() + ">\n <stack" +
               attributeText(d_.stackAttributes, {}, nullptr) + ">\n";
        for (int i = static_cast<int>(d_.layers.size()) - 1; i >= 0; --i) {
            const Layer& l = d_.layers[static_cast<size_t>(i)];
            std::vector<int> chain;
            for (int g = l.group; g >= 0; g = d_.groups[static_cast<size_t>(g)].parent) chain.insert(chain.begin(), g);
            size_t same = 0;
            while (same < open_.size() && same < chain.size() && open_[same] == chain[same]) ++same;
            while (open_.size() > same) close();
            for (size_t k = same; k < chain.size(); ++k) {
                placeEmpty(open_.empty() ? -1 : open_.back(), chain[k], 0);
                out_ += indent() + "<stack" + groupAttributes(chain[k]) + ">\n";
                written_[static_cast<size_t>(chain[k])] = true;
                open_.push_back(chain[k]);
            }
            if (l.fileKey) placeEmpty(l.group, -1, l.fileKey);
            out_ += indent() + "<layer" + layerAttributes(l, i) + "/>\n";
        }
        while (!open_.empty()) close();
        restOfEmpty(-1);
        out_ += " </stack>\n</image>\n";
        return out_;
    }

private:
    std::string indent() const { return std::string(open_.size() + 2, ' '); }

    void close() {
        restOfEmpty(open_.back());
        open_.pop_back();
        out_ += indent() + "</stack>\n";
    }

    // Groups without layers whose place is just above group `g` or the layer of `key`.
    void placeEmpty(int parent, int g, uint32_t key) {
        for (size_t e = 0; e < d_.groups.size(); ++e) {
            const LayerGroup& grp = d_.groups[e];
            if (written_[e] || full_[e] || grp.parent != parent) continue;
            if ((g >= 0 && grp.aboveGroup == g) || (key && grp.aboveLayer == key)) writeEmpty(static_cast<int>(e));
        }
    }
    void restOfEmpty(int parent) {
        for (size_t e = 0; e < d_.groups.size(); ++e)
            if (!written_[e] && !full_[e] && d_.groups[e].parent == parent) writeEmpty(static_cast<int>(e));
    }
    void writeEmpty(int g) {
        const LayerGroup& grp = d_.groups[static_cast<size_t>(g)];
        placeEmpty(grp.parent, g, 0);
        written_[static_cast<size_t>(g)] = true;
        const bool children = std::any_of(d_.groups.begin(), d_.groups.end(), [&](const LayerGroup& c) { return c.parent == g; });
        if (!children) {
            out_ += indent() + "<stack" + groupAttributes(g) + "/>\n";
            return;
        }
        out_ += indent() + "<stack" + groupAttributes(g) + ">\n";
        open_.push_back(g);
        restOfEmpty(g);
        open_.pop_back();
        out_ += indent() + "</stack>\n";
    }

    std::string imageAttributes() const {
        const FileAttributes& a = d_.imageAttributes;
        return attributeText(
            a,
            {{"version", "0.0.3"},
             {"w", std::to_string(d_.width)},
             {"h", std::to_string(d_.height)},
             {"xres", number(d_.hRes)},
             {"yres", number(d_.vRes)}},
            [&](const std::string& k, const std::string& v) {
                if (k == "version") return true;
                if (k == "xres") return numberOr(v, -1) == d_.hRes;
                if (k == "yres") return numberOr(v, -1) == d_.vRes;
                return v == std::to_string(k == "w" ? d_.width : d_.height);
            },
            a.empty() ? std::set<std::string>{} : defaultsLeftOut(a, {{"version", true}, {"xres", d_.hRes == 72}, {"yres", d_.vRes == d_.hRes}}));
    }

    // Attributes the file left out whose value is still the default: left out again.
    static std::set<std::string> defaultsLeftOut(const FileAttributes& read, const std::vector<std::pair<std::string, bool>>& isDefault) {
        std::set<std::string> out;
        for (const auto& [k, still] : isDefault)
            if (still && !hasAttr(read, k.c_str())) out.insert(k);
        return out;
    }

    std::string groupAttributes(int g) const {
        const LayerGroup& grp = d_.groups[static_cast<size_t>(g)];
        return attributeText(
            grp.fileAttributes,
            {{"name", grp.name},
             {"visibility", grp.visible ? "visible" : "hidden"},
             {"opacity", number(grp.opacity)},
             {"composite-op", oraOpForBlendKey(grp.blendKey)},
             {"isolation", grp.isolate ? "isolate" : "auto"},
             {"x", std::to_string(grp.x)},
             {"y", std::to_string(grp.y)}},
            [&](const std::string& k, const std::string& v) {
                if (k == "name") return v == grp.name;
                if (k == "visibility") return (v != "hidden") == grp.visible;
                if (k == "opacity") return numberOr(v, -1) == grp.opacity;
                if (k == "composite-op") return blendKeyForOraOp(v) == grp.blendKey;
                if (k == "isolation") return (v == "isolate") == grp.isolate;
                return static_cast<int64_t>(numberOr(v, 1e18)) == (k == "x" ? grp.x : grp.y);
            },
            defaultsLeftOut(grp.fileAttributes, {{"name", grp.name == "Group"},
                                                 {"visibility", grp.visible},
                                                 {"opacity", grp.opacity == 1.0},
                                                 {"composite-op", grp.blendKey == PIFourCC('N', 'r', 'm', 'l')},
                                                 {"isolation", !grp.isolate},
                                                 {"x", grp.x == 0},
                                                 {"y", grp.y == 0}}));
    }

    std::string layerAttributes(const Layer& l, int index) const {
        int64_t ox = 0, oy = 0;
        for (int g = l.group; g >= 0; g = d_.groups[static_cast<size_t>(g)].parent)
            ox += d_.groups[static_cast<size_t>(g)].x, oy += d_.groups[static_cast<size_t>(g)].y;
        if (!d_.stackAttributes.empty()) {
            ox += static_cast<int64_t>(numberOr(attrOf(d_.stackAttributes, "x"), 0));
            oy += static_cast<int64_t>(numberOr(attrOf(d_.stackAttributes, "y"), 0));
        }
        const int64_t x = l.bounds.left - ox, y = l.bounds.top - oy;
        const double opacity = (l.opacity / 255.0) * (l.fillOpacity / 255.0);
        const bool target = index == d_.targetLayer;
        std::vector<std::pair<std::string, std::string>> values = {{"name", l.name},
                                                                   {"src", entries_[static_cast<size_t>(index)]},
                                                                   {"x", std::to_string(x)},
                                                                   {"y", std::to_string(y)},
                                                                   {"opacity", number(opacity)},
                                                                   {"visibility", l.visible ? "visible" : "hidden"},
                                                                   {"composite-op", oraOpForBlendKey(l.blendKey)}};
        if (target) values.emplace_back("selected", "true");
        std::set<std::string> dropped;
        if (l.fileKey)
            dropped = defaultsLeftOut(l.fileAttributes, {{"name", l.name == "Layer"},
                                                         {"x", x == 0},
                                                         {"y", y == 0},
                                                         {"opacity", l.opacity == 255 && l.fillOpacity == 255},
                                                         {"visibility", l.visible},
                                                         {"composite-op", l.blendKey == PIFourCC('N', 'r', 'm', 'l')}});
        if (!target && attrOf(l.fileAttributes, "selected") == "true") dropped.insert("selected");
        return attributeText(l.fileAttributes, values, [&](const std::string& k, const std::string& v) {
            if (k == "name") return v == l.name;
            if (k == "src") return v == entries_[static_cast<size_t>(index)];
            if (k == "x") return static_cast<int64_t>(numberOr(v, 1e18)) == x;
            if (k == "y") return static_cast<int64_t>(numberOr(v, 1e18)) == y;
            if (k == "opacity") return l.fillOpacity == 255 && std::lround(numberOr(v, -1) * 255) == l.opacity;
            if (k == "visibility") return (v != "hidden") == l.visible;
            if (k == "composite-op") return blendKeyForOraOp(v) == l.blendKey;
            return k == "selected" && v == "true" && target;
        }, dropped);
    }

    static std::string number(double v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.6f", v);
        return buf;
    }

    const Document& d_;
    const std::vector<std::string>& entries_;
    std::vector<bool> written_, full_;
    std::vector<int> open_;
    std::string out_;
};

}  // namespace

std::vector<std::string> oraLayerEntries(const Document& doc) {
    std::vector<std::string> out(doc.layers.size());
    std::set<std::string> taken;
    for (size_t i = 0; i < doc.layers.size(); ++i) {
        const std::string src = attrOf(doc.layers[i].fileAttributes, "src");
        if (keepableEntry(src) && taken.insert(src).second) out[i] = src;
    }
    for (size_t i = 0; i < doc.layers.size(); ++i) {
        if (!out[i].empty()) continue;
        std::string e = "data/layer" + std::to_string(i) + ".png";
        for (int k = 2; taken.count(e); ++k) e = "data/layer" + std::to_string(i) + "-" + std::to_string(k) + ".png";
        taken.insert(e);
        out[i] = e;
    }
    return out;
}

std::string oraStackXml(const Document& doc, const std::vector<std::string>& entries) { return StackXml(doc, entries).text(); }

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

Document readOra(const uint8_t* data, size_t size, const std::string& name) {
    zip_error_t zerr;
    zip_error_init(&zerr);
    zip_source_t* src = zip_source_buffer_create(data, size, 0, &zerr);
    if (!src) throw Error(name + ": out of memory");
    zip_t* zraw = zip_open_from_source(src, ZIP_RDONLY, &zerr);
    if (!zraw) {
        zip_source_free(src);
        zip_error_fini(&zerr);
        throw Error(name + ": not an OpenRaster file (not a zip archive)");
    }
    std::unique_ptr<zip_t, ZipCloser> z(zraw);
    {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat(z.get(), "mimetype", 0, &st) != 0) throw Error(name + ": not an OpenRaster file (no mimetype entry)");
        auto mt = readEntry(z.get(), "mimetype", name, 256);
        std::string m(mt.begin(), mt.end());
        while (!m.empty() && std::isspace(static_cast<unsigned char>(m.back()))) m.pop_back();
        if (m != "image/openraster") throw Error(name + ": not an OpenRaster file (mimetype \"" + m + "\")");
    }
    auto xmlBytes = readEntry(z.get(), "stack.xml", name, 16u << 20);
    const Element root = XmlReader(std::string(xmlBytes.begin(), xmlBytes.end()), name).document();
    if (root.name != "image") throw Error(name + ": stack.xml has no <image>");
    const Element* img = &root;
    const int32_t w = static_cast<int32_t>(attrNumber(*img, "w", -1, 1, kMaxSide, name));
    const int32_t h = static_cast<int32_t>(attrNumber(*img, "h", -1, 1, kMaxSide, name));
    checkImageSize(w, h, name);

    Document doc;
    doc.name = name;
    doc.width = w;
    doc.height = h;
    doc.hRes = attrNumber(*img, "xres", 72, 1, 1e6, name);
    doc.vRes = attrNumber(*img, "yres", doc.hRes, 1, 1e6, name);
    StackWalk walk(doc, name);
    readStack(root, doc, walk);
    bool first = true;
    std::vector<Layer> topFirst;
    for (const LayerEntry& le : walk.layers) {
        const Element& e = *le.el;
        const std::string* src = e.find("src");
        if (!src) throw Error(name + ": a <layer> has no src");
        auto png = readEntry(z.get(), *src, name, 1u << 30);
        Document ld = readPng(png.data(), png.size(), name + ":" + *src);
        if (first) {
            doc.mode = ld.mode;
            doc.depth = ld.depth;
            if (doc.icc.empty()) doc.icc = ld.icc;
            first = false;
        }
        if (ld.mode != doc.mode || ld.depth != doc.depth)
            throw Error(name + ": layer \"" + *src + "\" differs in colour mode or depth from the first layer");
        Layer l = std::move(ld.layers[0]);
        const int64_t x = static_cast<int64_t>(attrNumber(e, "x", 0, -kMaxSide, kMaxSide, name)) + le.x;
        const int64_t y = static_cast<int64_t>(attrNumber(e, "y", 0, -kMaxSide, kMaxSide, name)) + le.y;
        if (std::llabs(x) > 4 * int64_t(kMaxSide) || std::llabs(y) > 4 * int64_t(kMaxSide))
            throw Error(name + ": layer \"" + *src + "\" lies too far outside the canvas");
        l.bounds = VRect{static_cast<int32_t>(y), static_cast<int32_t>(x), static_cast<int32_t>(y) + ld.height,
                         static_cast<int32_t>(x) + ld.width};
        const std::string* nm = e.find("name");
        l.name = nm ? *nm : "Layer";
        l.opacity = static_cast<uint8_t>(std::lround(attrNumber(e, "opacity", 1, 0, 1, name) * 255));
        const std::string* vis = e.find("visibility");
        l.visible = !vis || *vis != "hidden";
        l.blendKey = walk.blendKey(e);
        l.group = le.group;
        l.fileKey = le.key;
        l.fileAttributes = e.attrs;
        if (!l.transparency) l.transparency = Channel(l.width(), l.height(), l.color[0].depth, 1.0);
        const std::string* sel = e.find("selected");
        if (sel && *sel == "true") doc.targetLayer = -2 - static_cast<int>(topFirst.size());
        topFirst.push_back(std::move(l));
    }
    if (topFirst.empty()) throw Error(name + ": stack.xml has no layer");
    for (auto it = topFirst.rbegin(); it != topFirst.rend(); ++it) doc.layers.push_back(std::move(*it));
    // "selected" was counted from the top.
    doc.targetLayer = doc.targetLayer <= -2 ? static_cast<int>(doc.layers.size()) - 1 - (-2 - doc.targetLayer)
                                            : static_cast<int>(doc.layers.size()) - 1;
    doc.validate();
    return doc;
}

std::vector<uint8_t> writeOra(const Document& doc) {
    checkModeFits(doc, FileFormat::ORA);
    const std::vector<std::string> entries = oraLayerEntries(doc);
    return oraArchiveBytes(doc, entries, oraStackXml(doc, entries));
}

void saveOra(const Document& doc, const std::string& path) {
    try {
        checkModeFits(doc, FileFormat::ORA);
    } catch (const Error& e) {
        throw Error(path + ": " + e.what());
    }
    const std::vector<std::string> entries = oraLayerEntries(doc);
    saveOraArchive(doc, entries, oraStackXml(doc, entries), path);
}

}  // namespace host
