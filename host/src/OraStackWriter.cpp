// OpenRaster's stack.xml written from a document: its groups, its layers, and what the file
// it was read from held besides, each where it stood; and the whole file.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>

#include "host/Formats.h"
#include "HostInternal.h"
#include "OraXml.h"

namespace host {
namespace {

// A name for a layer's PNG that the archive can hold beside the others.
bool keepableEntry(const std::string& e) {
    // Refused names lead the caller to invent one. The slash and ".." tests keep the name relative
    // and inside the archive's tree, and empty text, which is also what a layer without a file
    // record gives, is refused here too.
    if (e.empty() || e.size() > 255 || e[0] == '/' || e.find("..") != std::string::npos || e.find("//") != std::string::npos)
        return false;
    for (unsigned char c : e)
        if (!std::isalnum(c) && c != '/' && c != '.' && c != '_' && c != '-') return false;
    // Compared in lower case so that "MergedImage.PNG" is refused just like "mergedimage.png"; the
    // name itself is kept as the file spelled it.
    std::string low(e);
    std::transform(low.begin(), low.end(), low.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The length test comes first because `compare` throws when its start lies past the end of the
    // string; it also refuses a bare ".png".
    return low.size() > 4 && low.compare(low.size() - 4, 4, ".png") == 0 && low != "mergedimage.png" &&
           low.compare(0, 11, "thumbnails/") != 0;
}

// Reads the number at the start of the text and ignores what follows it, so "12px" gives 12. Text
// with no number, an infinity or a NaN gives `def`; callers pass a `def` the host's value should
// not equal when they want unreadable text replaced.
double numberOr(const std::string& s, double def) {
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    return end == s.c_str() || !std::isfinite(v) ? def : v;
}

// Attributes in the order read, with the host's own values put in: each value the host
// holds replaces what was read unless the text read still means it; those the file lacked
// follow in `values`' order, except the ones in `dropped` (a default the file left out).
// Each value is counted against its bound, as the reader counts it.
std::string attributeText(const OraCount& count, const char* element, const FileAttributes& read,
                          const std::vector<std::pair<std::string, std::string>>& values,
                          const std::function<bool(const std::string&, const std::string&)>& stillMeans,
                          const std::set<std::string>& dropped = {}) {
    std::string out;
    // Counts the length before escaping, because the reader counts a value after its references
    // are replaced: "a&b" counts as 3 bytes though "a&amp;b" is written.
    auto put = [&](const std::string& k, const std::string& v) {
        count.value(k, element, v.size());
        out += " " + k + "=\"" + xmlEscape(v) + "\"";
    };

    for (const auto& kv : read) {
        // A dropped name is left out even when the file had it; that is how a layer that is no
        // longer the target loses its "selected".
        if (dropped.count(kv.first)) continue;
        auto mine = std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == kv.first; });
        // An attribute the host has no value for passes through untouched, and `stillMeans` is not
        // asked about it. So an empty function may be given along with empty `values`, as for the
        // root stack. Text that still means the host's value keeps its spelling: opacity "1" does
        // not become "1.000000".
        if (mine == values.end() || stillMeans(kv.first, kv.second)) put(kv.first, kv.second);
        else put(kv.first, mine->second);
    }
    for (const auto& v : values)
        if (!hasAttr(read, v.first.c_str()) && !dropped.count(v.first)) put(v.first, v.second);
    return out;
}

// stack.xml of the document: its groups as nested stacks (with what was read of them),
// its layers with `entries` as their files, top first, and what the file held that the host
// does not draw where it stood. Written without recursion, however many groups lost their
// layers.
class StackXml {
public:
    // Sorts everything into lists before anything is written; text() then only walks them. The
    // document and `entries` are held by reference and must outlive the object, and `entries` must
    // have one name for each layer, in the order of `d.layers`.
    StackXml(const Document& d, const std::vector<std::string>& entries)
        : d_(d), k_(d.oraFile ? *d.oraFile : none()), entries_(entries), full_(d.groups.size(), false),
          children_(d.groups.size(), false) {
        // A file that selected no layer selects its top one; so does the file written.
        fileSelects_ = !d.oraFile || std::any_of(k_.layers.begin(), k_.layers.end(), [](const OraFile::Layer& l) {
                           return attrOf(l.attributes, "selected") == "true";
                       });
        // Marks every group that has a layer at some depth below it. Those are opened as text()
        // reaches their layers; the others have no layer to bring them up and become items of
        // their own. The walk needs parent chains that end in a negative index.
        for (const Layer& l : d.layers)
            for (int g = l.group; g >= 0; g = d.groups[static_cast<size_t>(g)].parent) full_[static_cast<size_t>(g)] = true;
        // Each thing standing without a layer: in its parent's list and above the item it
        // stood above, in file order.
        std::vector<std::pair<size_t, Item>> items;
        for (size_t g = 0; g < d.groups.size(); ++g)
            if (!full_[g]) items.emplace_back(place(Item{true, g}).order, Item{true, g});
        for (size_t e = 0; e < k_.elements.size(); ++e) items.emplace_back(k_.elements[e].place.order, Item{false, e});
        // Groups and elements are numbered separately, so they are merged by their recorded order;
        // each list filled below then comes out in that order without sorting again.
        std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        rest_.resize(d.groups.size() + 1);
        aboveGroup_.resize(d.groups.size());
        for (const auto& [order, it] : items) {
            const OraPlace p = place(it);
            // A group goes by the parent it has in the document now, which may differ from the one
            // it was read under; an element has only the parent recorded with it.
            const int parent = it.group ? d.groups[it.index].parent : p.parent;
            if (parent < -1 || parent >= static_cast<int>(d.groups.size())) continue;
            // Each item goes into its parent's list and, where it stood above something, into a
            // second list as well. If that neighbour is gone from the document, the parent's list
            // still writes the item; if both lists are reached, `done_` lets only the first one
            // write it. Index 0 is the root stack, so parent -1 becomes 0 and group 4 becomes 5.
            rest_[static_cast<size_t>(parent + 1)].push_back(it);
            if (parent >= 0) children_[static_cast<size_t>(parent)] = true;
            if (p.aboveGroup >= 0 && static_cast<size_t>(p.aboveGroup) < d.groups.size())
                aboveGroup_[static_cast<size_t>(p.aboveGroup)].push_back(it);
            else if (p.aboveLayer)
                aboveLayer_[p.aboveLayer].push_back(it);
        }
        done_[0].assign(d.groups.size(), false);
        done_[1].assign(k_.elements.size(), false);
    }

    // Meant to be called once for each object: `done_` and `count_` keep their state, so a second
    // call would leave out the items already written. The counts follow the nesting of the output,
    // with the image at depth 1, the root stack at 2 and what it holds from 3 on.
    std::string text() {
        count_.markup();
        count_.element(1);
        count_.elements(k_.beforeStack.elements, 2, k_.beforeStack.depth);
        count_.element(2);
        out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<image" + imageAttributes() + ">\n" + k_.beforeStack.xml + " <stack" +
               attributeText(count_, "stack", k_.stack, {}, nullptr) + ">\n";
        // The document keeps its bottom layer first and stack.xml wants the top one first, so the
        // walk runs backwards.
        for (int i = static_cast<int>(d_.layers.size()) - 1; i >= 0; --i) {
            const Layer& l = d_.layers[static_cast<size_t>(i)];
            std::vector<int> chain;
            // The groups around the layer, outermost first, to match the order of `open_`.
            for (int g = l.group; g >= 0; g = d_.groups[static_cast<size_t>(g)].parent) chain.insert(chain.begin(), g);
            // Only the groups that differ from the last layer's are closed and opened. With {0, 2}
            // open and a layer in {0, 3}, one group is shared, 2 is closed and 3 opened. This
            // relies on a group's layers lying next to each other in the document.
            size_t same = 0;
            while (same < open_.size() && same < chain.size() && open_[same] == chain[same]) ++same;
            while (open_.size() > same) close();
            for (size_t k = same; k < chain.size(); ++k) {
                // Written before the group is opened, so that these items land beside it in its
                // parent and not inside it.
                put(aboveGroup_[static_cast<size_t>(chain[k])]);
                openGroup(chain[k], true);
            }
            // Key 0 means the layer did not come from the file, and nothing is recorded as
            // standing above it.
            if (l.fileKey) {
                const auto above = aboveLayer_.find(l.fileKey);
                if (above != aboveLayer_.end()) put(above->second);
            }
            const OraFile::Layer* kl = k_.layer(l.fileKey);
            const int depth = static_cast<int>(open_.size()) + 3;
            count_.element(depth);
            count_.layer();
            // The inner markup is copied as text, so its elements are counted from the totals
            // stored with it, starting one level below the layer.
            if (kl) count_.elements(kl->inner.elements, depth + 1, kl->inner.depth);
            out_ += indent() + "<layer" + layerAttributes(l, i) +
                    (kl && !kl->inner.xml.empty() ? ">" + kl->inner.xml + "</layer>\n" : "/>\n");
            // Gives the whole length so far, not the length added, so the bound is checked as the
            // text grows and not only at the end.
            count_.bytes(out_.size());
        }
        while (!open_.empty()) close();
        // What is left of the root's list: items that stood below the last layer or group, or
        // whose neighbour is gone. The groups must be closed first, or these would end up inside
        // one.
        put(rest_[0]);
        count_.elements(k_.afterStack.elements, 2, k_.afterStack.depth);
        out_ += " </stack>\n" + k_.afterStack.xml + "</image>\n";
        count_.bytes(out_.size());
        return out_;
    }

private:
    // A group without layers or an element of the file's: what is written in place.
    struct Item {
        bool group;
        size_t index;
    };
    // Static, so that the reference `k_` stays valid for a document that did not come from an
    // OpenRaster file.
    static const OraFile& none() {
        static const OraFile empty;
        return empty;
    }
    OraPlace place(const Item& it) const {
        if (!it.group) return k_.elements[it.index].place;
        const OraFile::Group* g = k_.group(static_cast<int>(it.index));
        return g ? g->place : OraPlace{};
    }

    std::string indent() const { return std::string(open_.size() + 2, ' '); }

    // A group's <stack>, open for what it holds or closed at once.
    void openGroup(int g, bool holds) {
        // Counted and indented before the push, since the tag belongs to the level outside the
        // group. When `holds` is false nothing is pushed, and the caller must not close the group.
        count_.element(static_cast<int>(open_.size()) + 3);
        count_.group();
        out_ += indent() + "<stack" + groupAttributes(g) + (holds ? ">\n" : "/>\n");
        if (holds) open_.push_back(g);
    }

    void close() {
        // The group's remaining items go in while it is still open; popping first would set their
        // depth and indent for the level outside.
        put(rest_[static_cast<size_t>(open_.back() + 1)]);
        open_.pop_back();
        out_ += indent() + "</stack>\n";
    }

    // The items in order, each after what stood above it and an empty group with what it
    // holds: a walk of its own stack of steps.
    void put(const std::vector<Item>& items) {
        // An empty group that holds something is taken through Put, Open, Rest and Close. Steps
        // are popped from the back, so whatever must happen first is pushed last, and lists are
        // pushed in reverse.
        enum Step { Put, Open, Rest, Close };
        std::vector<std::pair<Step, Item>> todo;
        for (auto it = items.rbegin(); it != items.rend(); ++it) todo.emplace_back(Put, *it);
        while (!todo.empty()) {
            // A copy, because the entry is popped before it is used and further pushes may move
            // the vector's storage.
            const auto [step, it] = todo.back();
            todo.pop_back();
            const int g = static_cast<int>(it.index);
            switch (step) {
            case Put: {
                // Marked when first taken up, not when written, so items recorded as standing
                // above one another cannot keep the loop going.
                auto done = done_[it.group ? 0 : 1].begin() + static_cast<std::ptrdiff_t>(it.index);
                if (*done) break;
                *done = true;
                if (!it.group) {
                    const OraMarkup& x = k_.elements[it.index].xml;
                    count_.elements(x.elements, static_cast<int>(open_.size()) + 3, x.depth);
                    out_ += indent() + x.xml + "\n";
                    count_.bytes(out_.size());
                    break;
                }
                // For a group A that holds element e, Close, Rest and Open are pushed, then what
                // stood above A. They come off as the items above A, the opening tag, Rest (which
                // pushes e), e itself, and the closing tag. A group that holds nothing gets Open
                // alone and is written as a single closed tag.
                if (children_[it.index]) {
                    todo.emplace_back(Close, it);
                    todo.emplace_back(Rest, it);
                }
                todo.emplace_back(Open, it);
                const std::vector<Item>& above = aboveGroup_[it.index];
                for (auto a = above.rbegin(); a != above.rend(); ++a) todo.emplace_back(Put, *a);
                break;
            }
            case Open:
                openGroup(g, children_[it.index]);
                break;

            case Rest: {
                const std::vector<Item>& rest = rest_[it.index + 1];
                for (auto r = rest.rbegin(); r != rest.rend(); ++r) todo.emplace_back(Put, *r);
                break;
            }
            case Close:
                // Not close(), which would call put() again and bring back the recursion; the Rest
                // step has already written what the group held.
                open_.pop_back();
                out_ += indent() + "</stack>\n";
                break;
            }
        }
    }

    std::string imageAttributes() const {
        const FileAttributes& a = k_.image;
        return attributeText(
            count_, "image", a,
            {{"version", "0.0.3"},
             {"w", std::to_string(d_.width)},
             {"h", std::to_string(d_.height)},
             {"xres", number(d_.hRes)},
             {"yres", number(d_.vRes)}},
            [&](const std::string& k, const std::string& v) {
                // The file's own version is kept whatever it says; "0.0.3" is written only when
                // the file gave none.
                if (k == "version") return true;
                if (k == "xres") return numberOr(v, -1) == d_.hRes;
                if (k == "yres") return numberOr(v, -1) == d_.vRes;
                // Only "w" and "h" get this far. They are compared as text, so "0100" is rewritten
                // as "100".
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
        const OraFile::Group* kg = k_.group(g);
        static const FileAttributes kNone;
        const FileAttributes& read = kg ? kg->attributes : kNone;
        // Applied even to a group without a file record, so a new group with all the default
        // values is written as a plain stack tag with no attributes.
        std::set<std::string> dropped = defaultsLeftOut(read, {{"name", grp.name == "Group"},
                                                               {"visibility", grp.visible},
                                                               {"opacity", grp.opacity == 1.0},
                                                               {"composite-op", grp.blendKey == PIFourCC('N', 'r', 'm', 'l')},
                                                               {"isolation", !grp.isolate},
                                                               {"x", grp.x == 0},
                                                               {"y", grp.y == 0}});
        return attributeText(
            count_, "stack", read,
            {{"name", grp.name},
             {"visibility", grp.visible ? "visible" : "hidden"},
             {"opacity", number(grp.opacity)},
             {"composite-op", oraOpForBlendKey(grp.blendKey)},
             {"isolation", grp.isolate ? "isolate" : "auto"},
             {"x", std::to_string(grp.x)},
             {"y", std::to_string(grp.y)}},
            [&](const std::string& k, const std::string& v) {
                if (k == "name") return v == grp.name;
                // Any text but "hidden" counts as visible, so an unusual spelling is kept while
                // the group is visible.
                if (k == "visibility") return (v != "hidden") == grp.visible;
                if (k == "opacity") return numberOr(v, -1) == grp.opacity;
                if (k == "composite-op") return blendKeyForOraOp(v) == grp.blendKey;
                if (k == "isolation") return (v == "isolate") == grp.isolate;
                // Only "x" and "y" get this far. The fraction is cut off, so "12.7" stays while
                // the offset is 12; text without a number turns into a huge value that matches no
                // ordinary offset and is replaced.
                return static_cast<int64_t>(numberOr(v, 1e18)) == (k == "x" ? grp.x : grp.y);
            },
            dropped);
    }

    std::string layerAttributes(const Layer& l, int index) const {
        int64_t ox = 0, oy = 0;
        // Layer bounds are in document coordinates, but the file places a layer relative to the
        // groups around it. A layer at 50 inside a group at 10, itself inside one at 5, is written
        // as x = 35.
        for (int g = l.group; g >= 0; g = d_.groups[static_cast<size_t>(g)].parent)
            ox += d_.groups[static_cast<size_t>(g)].x, oy += d_.groups[static_cast<size_t>(g)].y;
        // The root stack's attributes are written back as read, so its offset still applies and
        // has to be taken off too.
        if (!k_.stack.empty()) {
            ox += static_cast<int64_t>(numberOr(attrOf(k_.stack, "x"), 0));
            oy += static_cast<int64_t>(numberOr(attrOf(k_.stack, "y"), 0));
        }
        const int64_t x = l.bounds.left - ox, y = l.bounds.top - oy;
        // The two opacities are written as one product: 128 with a full fill opacity gives
        // "0.501961".
        const double opacity = (l.opacity / 255.0) * (l.fillOpacity / 255.0);
        const bool target = index == d_.targetLayer;
        const OraFile::Layer* kl = k_.layer(l.fileKey);
        static const FileAttributes kNone;
        const FileAttributes& read = kl ? kl->attributes : kNone;
        std::vector<std::pair<std::string, std::string>> values = {{"name", l.name},
                                                                   {"src", entries_[static_cast<size_t>(index)]},
                                                                   {"x", std::to_string(x)},
                                                                   {"y", std::to_string(y)},
                                                                   {"opacity", number(opacity)},
                                                                   {"visibility", l.visible ? "visible" : "hidden"},
                                                                   {"composite-op", oraOpForBlendKey(l.blendKey)}};
        // The mark is left out in one case: the file selected no layer and the target is the top
        // one, which such a file selects anyway.
        if (target && (fileSelects_ || index + 1 != static_cast<int>(d_.layers.size()))) values.emplace_back("selected", "true");
        std::set<std::string> dropped;
        // Only layers with a record in the file leave out defaults; a new layer is written with
        // all its values.
        if (kl)
            dropped = defaultsLeftOut(read, {{"name", l.name == "Layer"},
                                             {"x", x == 0},
                                             {"y", y == 0},
                                             {"opacity", l.opacity == 255 && l.fillOpacity == 255},
                                             {"visibility", l.visible},
                                             {"composite-op", l.blendKey == PIFourCC('N', 'r', 'm', 'l')}});
        // Removes a stale mark, since `values` holds no "selected" to replace it with. A "false"
        // the file had stays as it was.
        if (!target && attrOf(read, "selected") == "true") dropped.insert("selected");
        return attributeText(count_, "layer", read, values, [&](const std::string& k, const std::string& v) {
            if (k == "name") return v == l.name;
            if (k == "src") return v == entries_[static_cast<size_t>(index)];
            if (k == "x") return static_cast<int64_t>(numberOr(v, 1e18)) == x;
            if (k == "y") return static_cast<int64_t>(numberOr(v, 1e18)) == y;
            // Compared as the 8-bit level the text stands for: "0.5" is 127.5, rounded to 128, so
            // it is kept for a layer at 128. With a fill opacity below 255 the product is always
            // written instead.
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
    const OraFile& k_;
    const std::vector<std::string>& entries_;
    // `full_` marks groups with a layer somewhere below them; `children_` marks groups that have
    // items in their list, and is asked only about groups without layers.
    std::vector<bool> full_, children_;
    std::vector<bool> done_[2];  // groups, elements
    std::vector<std::vector<Item>> rest_;  // by parent + 1
    std::vector<std::vector<Item>> aboveGroup_;
    // Keyed by the layer's `fileKey` and not its index, so the items follow their layer when it is
    // moved.
    std::map<uint32_t, std::vector<Item>> aboveLayer_;
    // Groups whose tag is open now, outermost first; depth and indent are worked out from its
    // size.
    std::vector<int> open_;
    std::string out_;
    bool fileSelects_ = true;
    OraCount count_{"stack.xml as the host writes it back "};
};

}  // namespace

std::vector<std::string> oraLayerEntries(const Document& doc) {
    std::vector<std::string> out(doc.layers.size());
    std::set<std::string> taken;
    // Names of the entries kept from the file are taken first, so no layer's PNG is given the same
    // name.
    if (doc.oraFile)
        for (const OraFile::Entry& e : doc.oraFile->entries) taken.insert(e.name);
    for (size_t i = 0; i < doc.layers.size(); ++i) {
        const OraFile::Layer* kl = doc.oraFile ? doc.oraFile->layer(doc.layers[i].fileKey) : nullptr;
        const std::string src = kl ? attrOf(kl->attributes, "src") : std::string();
        // The first layer to claim a name keeps it; a second layer with the same source falls
        // through to an invented name.
        if (keepableEntry(src) && taken.insert(src).second) out[i] = src;
    }
    // A second pass, because every kept name must be known before one is invented. If layer 0 is
    // new and another layer keeps "data/layer0.png", layer 0 gets "data/layer0-2.png".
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

std::vector<uint8_t> writeOra(const Document& doc) {
    checkModeFits(doc, FileFormat::ORA);
    // The same list goes to the XML and to the archive, so each "src" names the entry its layer is
    // stored under.
    const std::vector<std::string> entries = oraLayerEntries(doc);
    return oraArchiveBytes(doc, entries, oraStackXml(doc, entries));
}

void saveOra(const Document& doc, const std::string& path) {
    std::vector<std::string> entries;
    std::string xml;
    // The XML is finished before the archive is begun, so a document that breaks a bound fails
    // before saveOraArchive is called. Errors raised here do not know the path, so it is put in
    // front of them.
    try {
        checkModeFits(doc, FileFormat::ORA);
        entries = oraLayerEntries(doc);
        xml = oraStackXml(doc, entries);
    } catch (const Error& e) {
        throw Error(path + ": " + e.what());
    }
    saveOraArchive(doc, entries, xml, path);
}

// The count of layers before anything is made, with a word on what to do; the rest of what
// the reader bounds is counted as stack.xml is written.
void checkOraSavable(const Document& doc) {
    // A document with exactly the greatest number of layers still passes.
    if (doc.layers.size() > OraLimits::kMaxLayers)
        throw Error("OpenRaster files the host reads hold at most " + std::to_string(OraLimits::kMaxLayers) +
                    " layers; this document has " + std::to_string(doc.layers.size()) + " (save it as TIFF, or merge layers)");
}

}  // namespace host
