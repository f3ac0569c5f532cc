// OpenRaster: a zip holding "mimetype", stack.xml and one PNG per layer (plus the merged
// image and a thumbnail for other programs).
#include <zip.h>

#include <foundation/Utf8.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>

#include "host/Formats.h"
#include "HostInternal.h"
#include "OraFile.h"

namespace host {
namespace {

// One row pairs a blend key with its operator text and is searched both ways: oraOpForBlendKey
// looks up the key, blendKeyForOraOp and knownOraOp look up the text. The first match wins, so a
// key or text entered twice would come back from a save as something else.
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

// The four bytes of the key as characters, highest byte first: the shifts are 24, 16, 8 and 0.
// blendKeyForOraOp puts them together again in the same order, so the two must change together.
std::string keyText(PIType k) {
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((k >> (24 - 8 * i)) & 0xff);
    return s;
}

// A code point XML 1.0 may hold (even as a character reference).
bool xmlChar(uint32_t c) {
    return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c < 0xd800) || (c >= 0xe000 && c < 0xfffe) ||
           (c >= 0x10000 && c <= 0x10ffff);
}

// The code point of UTF-8 text at i, i moved past it; -1 (and one byte) for a malformed one.
long nextUtf8(const char* s, size_t n, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return s[i++];
    // The lead byte gives the length of the sequence. A stray continuation byte (10xxxxxx) or a
    // lead byte from 0xf8 up gives 0 and is malformed.
    const size_t len = (b0 & 0xe0) == 0xc0 ? 2 : (b0 & 0xf0) == 0xe0 ? 3 : (b0 & 0xf8) == 0xf0 ? 4 : 0;
    if (!len || i + len > n) return ++i, -1;
    long c = b0 & (0x7f >> len);
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xc0) != 0x80) return ++i, -1;
        c = (c << 6) | (b & 0x3f);
    }
    // The least code point each length may encode, indexed by that length. Overlong forms are
    // refused with it: C0 80 decodes to 0, which is below 0x80. The same test refuses surrogates
    // and values past 0x10ffff.
    static const long kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kLeast[len] || c > 0x10ffff || (c >= 0xd800 && c < 0xe000)) return ++i, -1;
    i += len;
    return c;
}

// Text for stack.xml: markup characters as references, and in an attribute tab, line feed and
// carriage return too, which an XML reader would otherwise read as spaces. What XML cannot
// hold (control characters, malformed UTF-8) is written '?', as the reader reads it.
std::string xmlEscape(const std::string& s, bool attribute = true) {
    std::string o;
    o.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const long c = nextUtf8(s.data(), s.size(), i);
        switch (c) {
        case '&': o += "&amp;"; break;
        case '<': o += "&lt;"; break;
        case '>': o += "&gt;"; break;
        case '"': o += attribute ? "&quot;" : "\""; break;
        case '\'': o += attribute ? "&apos;" : "'"; break;
        case '\t': o += attribute ? "&#9;" : "\t"; break;
        case '\n': o += attribute ? "&#10;" : "\n"; break;
        // Written as a reference in text as well as in attributes, because xmlUnescape turns a
        // bare carriage return into a line feed, while one that comes from a reference is appended
        // unchanged.
        case '\r': o += "&#13;"; break;
        default:
            // A malformed byte arrives here as -1. It has to be tested before the cast, which
            // would turn it into a large unsigned number.
            if (c < 0 || !xmlChar(static_cast<uint32_t>(c))) o += '?';
            else fdn::appendUtf8(o, static_cast<char32_t>(c));
        }
    }
    return o;
}

// Character data as an XML reader gives it: references replaced (an unknown entity kept as
// written), line ends as line feeds and in an attribute every tab and line end a space;
// what XML cannot hold is read '?' (a CDATA section: the same without references). One pass:
// a reference is looked for only as far as the longest one.
std::string xmlUnescape(const char* s, size_t n, bool attribute, bool references = true) {
    std::string o;
    o.reserve(n);
    for (size_t i = 0; i < n;) {
        const char c = s[i];
        if (c == '&' && references) {
            // The window of 12 bytes counts both the ampersand and the semicolon, so
            // "&#x0010FFFF;" just fits. Without a semicolon in it the ampersand is taken as an
            // ordinary character and reading goes on with the next byte, which keeps a text full
            // of ampersands from being scanned over and over.
            const char* semi = static_cast<const char*>(std::memchr(s + i, ';', std::min<size_t>(n - i, 12)));
            if (!semi) {
                o += c, ++i;
                continue;
            }
            // The text between the ampersand and the semicolon, neither included. It may be empty,
            // for "&;", which then falls through to the last branch and is kept as written.
            const std::string_view ent(s + i + 1, static_cast<size_t>(semi - s) - i - 1);
            if (ent == "amp") o += '&';
            else if (ent == "lt") o += '<';
            else if (ent == "gt") o += '>';
            else if (ent == "quot") o += '"';
            else if (ent == "apos") o += '\'';
            else if (!ent.empty() && ent[0] == '#') {
                const bool hex = ent.size() > 1 && (ent[1] == 'x' || ent[1] == 'X');
                // A reference without digits, "&#;" or "&#x;", starts at -1, so the loop is
                // skipped and '?' results.
                long v = ent.size() > (hex ? 2u : 1u) ? 0 : -1;
                for (size_t k = hex ? 2 : 1; k < ent.size() && v >= 0; ++k) {
                    const int d = std::isdigit(static_cast<unsigned char>(ent[k])) ? ent[k] - '0'
                                  : hex && std::isxdigit(static_cast<unsigned char>(ent[k]))
                                      ? std::tolower(static_cast<unsigned char>(ent[k])) - 'a' + 10
                                      : -1;
                    // The value is tested before it is multiplied, so it stays below 0x10ffff * 16
                    // + 16 and cannot overflow a 32-bit long however many digits follow. "&#x41;"
                    // goes 0, 4, 4 * 16 + 1 = 65, an 'A'. A last digit may still carry it past
                    // 0x10ffff; xmlChar refuses that afterwards.
                    v = d < 0 || v > 0x10ffff ? -1 : v * (hex ? 16 : 10) + d;
                }
                if (v >= 0 && xmlChar(static_cast<uint32_t>(v))) fdn::appendUtf8(o, static_cast<char32_t>(v));
                else o += '?';
            } else {
                o.append(s + i, static_cast<size_t>(semi - s) - i + 1);
            }
            i = static_cast<size_t>(semi - s) + 1;
            continue;
        }
        if (c == '\r' || c == '\n' || c == '\t') {
            // A carriage return with a line feed after it is one line end: the first is stepped
            // over here and the pair yields a single line feed, or a single space in an attribute.
            if (c == '\r' && i + 1 < n && s[i + 1] == '\n') ++i;
            o += attribute ? ' ' : c == '\t' ? '\t' : '\n';
            ++i;
            continue;
        }
        const long v = nextUtf8(s, n, i);
        if (v < 0 || !xmlChar(static_cast<uint32_t>(v))) o += '?';
        else fdn::appendUtf8(o, static_cast<char32_t>(v));
    }
    return o;
}

// stack.xml as a tree of elements; an element without a name is a run of text (comments,
// processing instructions and runs of white space dropped).
struct Element {
    std::string name;
    FileAttributes attrs;
    std::vector<Element> children;
    std::string text;
    const std::string* find(const char* key) const {
        for (const auto& a : attrs)
            if (a.first == key) return &a.second;
        return nullptr;
    }
};

// Bounds on what stack.xml may hold, each with its own message.
constexpr int kMaxDepth = 64;            // elements inside elements
// Counted for the whole document as elements are opened, whatever their names. checkOraFits holds
// the writer to the same number.
constexpr size_t kMaxElements = 100000;
constexpr size_t kMaxMarkup = 100000;    // comments, declarations and processing instructions
constexpr size_t kMaxLayers = 10000;
constexpr size_t kMaxGroups = 10000;
constexpr size_t kMaxAttributes = 256;   // on one element, besides those the host writes itself
constexpr size_t kMaxNameBytes = 1024;   // of an element or attribute name
constexpr size_t kMaxValueBytes = 65536; // of an attribute value
// 16 MB, applied to the unpacked size when reading and to the finished text in oraStackXml.
constexpr size_t kMaxStackXmlBytes = size_t(16) << 20;

// Attributes the writer may add to an element: not counted toward kMaxAttributes, so that
// what the host writes it reads again.
bool hostAttribute(const std::string& n) {
    // A name that the attribute functions of StackXml put in must be listed here too. Otherwise an
    // element read with exactly 256 foreign attributes would be written with 257 that count, and
    // the next reading would refuse it.
    static const char* const kOwn[] = {"name", "src", "x", "y", "opacity", "visibility", "composite-op",
                                       "selected", "isolation", "version", "w", "h", "xres", "yres"};
    return std::any_of(std::begin(kOwn), std::end(kOwn), [&](const char* k) { return n == k; });
}

// Every step consumes what it looks at, so the reader is linear in its input.
class XmlReader {
public:
    // The text is taken over, but the file name is held by reference and must outlive the reader,
    // because fail() uses it in its messages.
    XmlReader(std::string xml, const std::string& file) : x_(std::move(xml)), file_(file) {}

    Element document() {
        // What precedes the root is skipped with no element to receive it, so text there, a byte
        // order mark for instance, is dropped. Reading ends with the root's end tag; anything
        // after it is not looked at.
        misc(nullptr);
        if (i_ >= x_.size() || x_[i_] != '<') fail("has no element");
        Element root;
        // The root is at depth 1, so kMaxDepth counts it as one of the 64 levels.
        element(root, 1);
        return root;
    }
    // Elements read, for the writer's bound on what it adds.
    size_t elements() const { return count_; }

private:
    [[noreturn]] void fail(const std::string& what) const { throw Error(file_ + ": stack.xml " + what); }
    bool at(const char* s) const { return x_.compare(i_, std::strlen(s), s) == 0; }
    // The search starts at i_, which still stands on the opening characters, and leaves i_ just
    // behind the closing ones. Not finding them is an error rather than the end of the text.
    void skipPast(const char* end, const char* what) {
        const size_t e = x_.find(end, i_);
        if (e == std::string::npos) fail(std::string("has an unclosed ") + what);
        i_ = e + std::strlen(end);
    }
    void markup() {
        if (++markup_ > kMaxMarkup)
            fail("has more than " + std::to_string(kMaxMarkup) + " comments, declarations and processing instructions");
    }
    // Comments, processing instructions, declarations (a document type's internal subset
    // included) and text, up to the next element or end tag; text into `into`.
    void misc(Element* into) {
        // The order of the tests matters: a comment and a CDATA section also begin with "<!" and
        // would be taken for declarations if that test came first. The loop ends at a '<' that
        // starts an element or end tag, or at the end of the text, which the callers must check
        // for.
        while (i_ < x_.size()) {
            if (at("<!--")) markup(), skipPast("-->", "comment");
            else if (at("<![CDATA[")) {
                // Nine is the length of the opening "<![CDATA[". skipPast leaves i_ behind the
                // three closing characters, hence the 3 taken off again for the length. Unlike
                // plain text, a section of white space alone is kept.
                const size_t from = i_ + 9;
                skipPast("]]>", "CDATA section");
                if (into) text(into, xmlUnescape(x_.data() + from, i_ - 3 - from, false, false));
            } else if (at("<?")) markup(), skipPast("?>", "processing instruction");
            else if (at("<!")) {
                markup();
                // Whichever comes first decides: '>' ends a plain declaration, while '[' opens an
                // internal subset, whose own declarations contain '>' and so must be skipped as a
                // whole up to "]>".
                const size_t e = x_.find_first_of("[>", i_);
                if (e == std::string::npos) fail("has an unclosed declaration");
                i_ = e;
                if (x_[e] == '[') skipPast("]>", "document type");
                else ++i_;
            } else if (x_[i_] == '<') return;
            else {
                const size_t e = std::min(x_.find('<', i_), x_.size());
                if (into) {
                    // Tested on the text as written, before references are replaced, so a space
                    // given as "&#32;" counts as content and is kept, while indentation between
                    // elements is not.
                    const bool blank = std::all_of(x_.begin() + static_cast<std::ptrdiff_t>(i_), x_.begin() + static_cast<std::ptrdiff_t>(e),
                                                   [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
                    if (!blank) text(into, xmlUnescape(x_.data() + i_, e - i_, false));
                }
                i_ = e;
            }
        }
    }
    static void text(Element* into, std::string t) {
        // Text joins the run before it unless an element stands between. "a<!-- x -->b" thus gives
        // one run "ab", the comment having left nothing in the tree.
        if (into->children.empty() || !into->children.back().name.empty()) into->children.emplace_back();
        into->children.back().text += t;
    }
    void space() {
        while (i_ < x_.size() && std::isspace(static_cast<unsigned char>(x_[i_]))) ++i_;
    }
    // A name of letters, digits and "_:.-" (and any other character past ASCII), as XML has it.
    std::string name() {
        const size_t from = i_;
        while (i_ < x_.size() && !std::isspace(static_cast<unsigned char>(x_[i_])) && x_[i_] != '>' && x_[i_] != '/' &&
               x_[i_] != '=') {
            // Tested while scanning, so an overlong name fails at its 1025th byte instead of being
            // copied first.
            if (++i_ - from > kMaxNameBytes) fail("has a name longer than " + std::to_string(kMaxNameBytes) + " bytes");
        }
        // The result may be empty, when the scan stops at once on a space, '>', '/' or '='. The
        // loop below accepts that, and it is for the callers to refuse it.
        std::string n = x_.substr(from, i_ - from);
        for (size_t k = 0; k < n.size();) {
            const unsigned char c = static_cast<unsigned char>(n[k]);
            const bool first = k == 0;
            if (c >= 0x80) {
                if (nextUtf8(n.data(), n.size(), k) < 0) fail("has a malformed name");
                continue;
            }
            if (!(std::isalpha(c) || c == '_' || c == ':' || (!first && (std::isdigit(c) || c == '.' || c == '-'))))
                fail("has a malformed name \"" + xmlEscape(n) + "\"");
            ++k;
        }
        return n;
    }
    void element(Element& el, int depth) {
        // This function calls itself for child elements, and writeElement and StackWalk::walk
        // later descend the same tree by recursion. The bound here is what limits the stack use of
        // all three.
        if (depth > kMaxDepth) fail("nests elements more than " + std::to_string(kMaxDepth) + " deep (the host's limit)");
        if (++count_ > kMaxElements) fail("has more than " + std::to_string(kMaxElements) + " elements");
        ++i_;  // '<'
        el.name = name();
        if (el.name.empty()) fail("has an element without a name");
        // Foreign attributes alone are counted. With the 14 names of hostAttribute, none of which
        // may repeat, an element has at most 256 + 14 = 270 attributes, and that also bounds the
        // linear search for duplicates below.
        size_t counted = 0;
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
            // Six bytes of text at most for one character ("&quot;").
            std::string value = e - i_ > 6 * kMaxValueBytes ? std::string() : xmlUnescape(x_.data() + i_, e - i_, true);
            if (e - i_ > 6 * kMaxValueBytes || value.size() > kMaxValueBytes)
                fail("has a value of attribute \"" + an + "\" in <" + el.name + "> longer than " + std::to_string(kMaxValueBytes) +
                     " bytes");
            i_ = e + 1;
            auto same = std::find_if(el.attrs.begin(), el.attrs.end(), [&](const auto& a) { return a.first == an; });
            if (same != el.attrs.end()) fail("repeats the attribute " + an + " in <" + el.name + ">");
            if (!hostAttribute(an) && ++counted > kMaxAttributes)
                fail("has more than " + std::to_string(kMaxAttributes) + " attributes in <" + el.name + ">");
            el.attrs.emplace_back(std::move(an), std::move(value));
        }
        // The loop above leaves on '>' or '/' alone, so anything that is not a slash here is the
        // end of the start tag.
        if (x_[i_] == '/') {
            ++i_;
            if (i_ >= x_.size() || x_[i_] != '>') fail("has a malformed <" + el.name + ">");
            ++i_;
            return;
        }
        ++i_;  // '>'
        for (;;) {
            // Takes in text and skips comments up to the next '<', so the code below finds either
            // an end tag or a child element, or the text has run out.
            misc(&el);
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
            // The reference to the new child stays valid during the call because the call adds to
            // the child's own children, not to this list. Nothing may be appended to el.children
            // until it returns.
            element(el.children.back(), depth + 1);
        }
    }

    const std::string x_;
    const std::string& file_;
    size_t i_ = 0;
    size_t count_ = 0, markup_ = 0;
};

// An element as stack.xml text, children and text included (elements nest at most
// kMaxDepth deep).
void writeElement(const Element& e, std::string& out) {
    // An unnamed element is a run of text, in which quotes, tabs and line feeds can stand as they
    // are.
    if (e.name.empty()) {
        out += xmlEscape(e.text, false);
        return;
    }
    out += "<" + e.name;
    for (const auto& [k, v] : e.attrs) out += " " + k + "=\"" + xmlEscape(v) + "\"";
    // An element read as "<a></a>" comes out as "<a/>", which means the same in XML.
    if (e.children.empty()) {
        out += "/>";
        return;
    }
    out += ">";
    for (const Element& c : e.children) writeElement(c, out);
    out += "</" + e.name + ">";
}

// The default is returned without being held to lo and hi, so a caller can pass one outside the
// range to mark a missing attribute, as readOra does for the image size. What follows the number
// is ignored: "12px" reads as 12. Text with no number at its start, an infinity or a value outside
// the range throws.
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
    // Five characters of prefix and the four of the key make 9, the form oraOpForBlendKey writes
    // for a key that has no row in the table.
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

// The stack's groups and layers, top first as in the file, and where the elements the host
// does not know stood.
class StackWalk {
public:
    StackWalk(Document& doc, OraFile& kept, std::vector<std::string>& notes, const std::string& file)
        : doc_(doc), kept_(kept), notes_(notes), file_(file) {}

    std::vector<LayerEntry> layers;

    // Called for the top stack with group -1 and then by recursion for nested ones, with the
    // offsets of the stacks passed so far summed in ox and oy. Groups are numbered as they open,
    // so a parent has a smaller index than its children.
    void walk(const Element& stack, int group, int64_t ox, int64_t oy) {
        // What stood since the last layer or group, waiting for the item it stands above.
        std::vector<std::pair<bool, size_t>> waiting;  // a group's index, or an element's
        // Ties everything that waits to the item now reached, a layer if key is not 0 and
        // otherwise a group. What is still waiting when the stack ends stays untied, and StackXml
        // writes it at the bottom of its parent.
        auto anchor = [&](uint32_t key, int idx) {
            for (const auto& [group, k] : waiting) {
                OraPlace& p = group ? kept_.groups[k].place : kept_.elements[k].place;
                if (key) p.aboveLayer = key;
                else p.aboveGroup = idx;
            }
            waiting.clear();
        };
        for (const Element& c : stack.children) {
            if (c.name.empty()) continue;
            if (c.name == "layer") {
                if (layers.size() >= kMaxLayers) throw Error(file_ + ": stack.xml has more than " + std::to_string(kMaxLayers) + " layers");
                // kept_.layers grows in step with this list, so key 1 belongs to its first entry.
                // The key travels with the layer as fileKey and leads back to the attributes read,
                // even after layers have been moved or deleted.
                const uint32_t key = static_cast<uint32_t>(layers.size() + 1);
                layers.push_back(LayerEntry{&c, group, ox, oy, key});
                OraFile::Layer kl;
                kl.attributes = c.attrs;
                for (const Element& inner : c.children) writeElement(inner, kl.inner);
                kept_.layers.push_back(std::move(kl));
                anchor(key, -1);
            } else if (c.name == "stack") {
                if (doc_.groups.size() >= kMaxGroups)
                    throw Error(file_ + ": stack.xml has more than " + std::to_string(kMaxGroups) + " layer groups");
                const int idx = static_cast<int>(doc_.groups.size());
                // Done before the group is walked, so that what stood above it is tied to it and
                // not to something inside it. For an unknown element, a stack and a layer in that
                // order, the element gets the stack as its anchor and the stack then gets the
                // layer.
                anchor(0, idx);
                LayerGroup g;
                const std::string* nm = c.find("name");
                // The defaults used here for missing attributes are the ones
                // StackXml::groupAttributes leaves out again; changing one side alone would alter
                // groups when they are saved.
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
                const int64_t gx = ox + g.x, gy = oy + g.y;
                // The group and what is kept of it are appended together and before the recursion,
                // so both lists share one index and nested groups get later ones. From here on the
                // group must be reached by idx, as the recursion may reallocate the lists.
                doc_.groups.push_back(std::move(g));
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
    PIType blendKey(const Element& e) {
        const std::string* op = e.find("composite-op");
        if (!op) return PIFourCC('N', 'r', 'm', 'l');
        // The set is shared by groups and layers, since readOra calls this for layers too; an
        // operator used a hundred times gives one note.
        if (!knownOraOp(*op) && said_.insert(*op).second)
            notes_.push_back(file_ + ": composite-op \"" + *op + "\" is not known to the host; drawn as normal blending");
        return blendKeyForOraOp(*op);
    }

private:
    Document& doc_;
    OraFile& kept_;
    std::vector<std::string>& notes_;
    const std::string& file_;
    std::set<std::string> said_;
    size_t order_ = 0;
};

struct ZipCloser {
    // Discards the handle instead of closing it with a write: the archive is opened for reading
    // and nothing in it is to change.
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

// Fills st for the caller as well as opening the entry. The limit is held against the size the
// archive declares, before any byte is unpacked; an entry without a declared size is refused like
// one that is too large.
ZipFile openEntry(zip_t* z, const std::string& entry, const std::string& file, uint64_t limit, zip_stat_t& st) {
    zip_stat_init(&st);
    if (zip_stat(z, entry.c_str(), 0, &st) != 0) throw Error(file + ": the archive has no \"" + entry + "\"");
    if (!(st.valid & ZIP_STAT_SIZE) || st.size > limit) throw Error(file + ": \"" + entry + "\" is too large");
    ZipFile f(zip_fopen(z, entry.c_str(), 0));
    if (!f) throw Error(file + ": cannot open \"" + entry + "\" in the archive");
    return f;
}

std::vector<uint8_t> readEntry(zip_t* z, const std::string& entry, const std::string& file, uint64_t limit) {
    zip_stat_t st;
    ZipFile f = openEntry(z, entry, file, limit, st);
    std::vector<uint8_t> out(static_cast<size_t>(st.size));
    const zip_int64_t n = out.empty() ? 0 : zip_fread(f.get(), out.data(), out.size());
    // Fewer bytes than the archive declared count as damage, so callers get the whole entry or an
    // exception. An empty entry is not read at all and gives an empty vector.
    if (n < 0 || static_cast<uint64_t>(n) != st.size) throw Error(file + ": \"" + entry + "\" is damaged");
    return out;
}

// A layer's PNG read chunk by chunk up to its end (IEND), however much follows it in the
// entry; or as much as there is when it is no PNG, for the PNG reader to say so.
std::vector<uint8_t> readPngEntry(zip_t* z, const std::string& entry, const std::string& file, bool headerOnly = false) {
    constexpr uint64_t kLimit = uint64_t(1) << 30;
    zip_stat_t st;
    // No limit on the declared size here, because bytes behind the end of the PNG are not read;
    // the function counts what it really takes against kLimit.
    ZipFile f = openEntry(z, entry, file, UINT64_MAX, st);
    std::vector<uint8_t> out;
    // Appends n bytes and tells whether all of them were there; at the end of the entry the buffer
    // shrinks to what came. The limit of 1 GB is tested before the buffer grows, so a chunk that
    // claims nearly 2 GB throws without being allocated.
    auto take = [&](size_t n) {
        const size_t at = out.size();
        if (at + n > kLimit) throw Error(file + ": \"" + entry + "\" is too large");
        out.resize(at + n);
        const zip_int64_t got = n ? zip_fread(f.get(), out.data() + at, n) : 0;
        if (got < 0) throw Error(file + ": \"" + entry + "\" is damaged");
        out.resize(at + static_cast<size_t>(got));
        return static_cast<size_t>(got) == n;
    };
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (!take(8) || std::memcmp(out.data(), kSignature, 8) != 0) return out;
    for (;;) {
        const size_t at = out.size();
        // Eight bytes of chunk head, the length and the type; the data and a checksum of four
        // bytes follow, which is why len + 4 is taken below.
        if (!take(8)) return out;
        const uint32_t len = (uint32_t(out[at]) << 24) | (uint32_t(out[at + 1]) << 16) | (uint32_t(out[at + 2]) << 8) | out[at + 3];
        const bool end = std::memcmp(out.data() + at + 4, "IEND", 4) == 0;
        // PNG allows chunk lengths up to 0x7fffffff. A longer one, or an entry that ends early,
        // returns what has been read, and the decoder then judges it.
        if (len > 0x7fffffffu || !take(size_t(len) + 4) || end) return out;
        // With headerOnly the result is normally 33 bytes: 8 of signature, 8 of chunk head, 13 of
        // header data and 4 of checksum. That is the least pngHeader accepts.
        if (headerOnly && std::memcmp(out.data() + at + 4, "IHDR", 4) == 0) return out;
    }
}

// What a layer's PNG header says: its size, whether it is grey and whether 16 bits.
struct PngHeader {
    int64_t width = 0, height = 0;
    bool grey = false, sixteen = false;
};
bool pngHeader(const std::vector<uint8_t>& b, PngHeader& h) {
    if (b.size() < 33 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) return false;
    // Big-endian, as PNG stores its numbers. The signature and the chunk head take 16 bytes, so
    // the width is at 16, the height at 20, the bit depth at 24 and the colour type at 25.
    auto be = [&](size_t at) { return (int64_t(b[at]) << 24) | (int64_t(b[at + 1]) << 16) | (int64_t(b[at + 2]) << 8) | b[at + 3]; };
    h.width = be(16);
    h.height = be(20);
    h.sixteen = b[24] == 16;
    // Colour types 0 and 4 are grey without and with alpha. A palette image counts as colour, even
    // if its entries happen to be grey.
    h.grey = b[25] == 0 || b[25] == 4;
    return true;
}

// A layer's pixels taken into the document's mode and depth: grey repeated into red, green
// and blue, 8-bit samples scaled as a 16-bit file's are.
void intoMode(Layer& l, ColorMode mode, int depth) {
    auto deepen = [&](Channel& c) {
        // The remaining case is 8 bits going to 16: readOra chooses 16 as soon as one layer has
        // it, so a 16-bit channel is not asked to become 8-bit.
        if (c.depth == depth) return;
        Channel d = Channel::unset(c.width, c.height, depth);
        const size_t n = static_cast<size_t>(c.width) * static_cast<size_t>(c.height);
        auto* out = reinterpret_cast<uint16_t*>(d.data.data());
        // 257 spreads 8 bits evenly over 16: 0 stays 0 and 255 becomes 65535, the values a 16-bit
        // file would hold before to16.
        for (size_t i = 0; i < n; ++i) out[i] = to16(static_cast<uint16_t>(c.data[i] * 257u));
        c = std::move(d);
    };
    for (Channel& c : l.color) deepen(c);
    if (l.transparency) deepen(*l.transparency);
    // Comes after the deepening, so the one grey channel is converted once and then copied. The
    // opposite case does not arise, because the document is grey only when all its layers are.
    if (mode == ColorMode::RGB && l.color.size() == 1) {
        l.color.push_back(l.color[0]);
        l.color.push_back(l.color[0]);
    }
}

// The document's image and top-level stack, and the groups and layers of the stack; the
// image's other children are kept as they stood around the stack.
void readStack(const Element& image, Document& doc, OraFile& kept, StackWalk& walk, std::vector<std::string>& notes) {
    kept.image = image.attrs;
    // The first <stack> is the one drawn. Without one the image element itself is walked, and
    // kept.stack stays empty.
    const auto stack = std::find_if(image.children.begin(), image.children.end(), [](const Element& c) { return c.name == "stack"; });
    if (stack == image.children.end()) {
        walk.walk(image, -1, 0, 0);  // layers straight in <image>, as some writers have it
        return;
    }
    bool second = false;
    for (auto c = image.children.begin(); c != image.children.end(); ++c) {
        if (c == stack || c->name.empty()) continue;
        // Kept as finished text with its own indent and line end, which StackXml::text inserts
        // unchanged before or after the stack. Layers that stand directly in <image> beside a
        // stack are kept this way too, and not drawn.
        std::string& to = c < stack ? kept.beforeStack : kept.afterStack;
        to += " ";
        writeElement(*c, to);
        to += "\n";
        second = second || c->name == "stack";
    }
    if (second) notes.push_back(doc.name + ": stack.xml has a second top-level <stack>; kept in the file, not drawn");
    kept.stack = stack->attrs;
    // The top stack does not become a LayerGroup; its offset goes straight into the layers'
    // positions. StackXml::layerAttributes takes it off again from the attributes stored in
    // kept.stack.
    walk.walk(*stack, -1, static_cast<int64_t>(attrNumber(*stack, "x", 0, -kMaxSide, kMaxSide, doc.name)),
              static_cast<int64_t>(attrNumber(*stack, "y", 0, -kMaxSide, kMaxSide, doc.name)));
}

// Every entry the host does not write itself, as compressed in the archive.
void keepEntries(zip_t* z, const std::set<std::string>& layerSources, OraFile& kept, std::vector<std::string>& notes,
                 const std::string& file) {
    const zip_int64_t count = zip_get_num_entries(z, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // An entry whose name cannot be had is passed over without a note.
        if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) continue;
        const std::string name = st.name;
        // These entries are made anew from the document when it is saved. layerSources must be
        // complete by now, or a layer's old PNG would be kept as a foreign entry beside the new
        // one.
        if (name == "mimetype" || name == "stack.xml" || name == "mergedimage.png" || name == "Thumbnails/thumbnail.png" ||
            layerSources.count(name))
            continue;
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
            notes.push_back(file + ": \"" + name + "\" is encrypted; not kept in the file written");
            continue;
        }
        OraFile::Entry e;
        e.name = name;
        // Size and checksum describe the unpacked content and are carried along because packed
        // holds the compressed bytes, which are not unpacked here.
        e.size = st.size;
        e.crc = st.crc;
        e.method = st.comp_method;
        e.mtime = st.mtime;
        e.packed.resize(static_cast<size_t>(st.comp_size));
        // ZIP_FL_COMPRESSED gives the bytes as stored, so their number is compared with comp_size
        // and not with the unpacked size.
        ZipFile f(zip_fopen_index(z, static_cast<zip_uint64_t>(i), ZIP_FL_COMPRESSED));
        const zip_int64_t n = !f ? -1 : e.packed.empty() ? 0 : zip_fread(f.get(), e.packed.data(), e.packed.size());
        if (n < 0 || static_cast<uint64_t>(n) != st.comp_size) throw Error(file + ": \"" + name + "\" is damaged");
        kept.entries.push_back(std::move(e));
    }
}

// A name for a layer's PNG that the archive can hold beside the others.
bool keepableEntry(const std::string& e) {
    // The name comes from a file's src attribute, so absolute paths, ".." and doubled slashes are
    // turned down, as is anything but ASCII letters, digits and "/._-" below. A refused name is no
    // error: oraLayerEntries makes up another.
    if (e.empty() || e.size() > 255 || e[0] == '/' || e.find("..") != std::string::npos || e.find("//") != std::string::npos)
        return false;
    for (unsigned char c : e)
        if (!std::isalnum(c) && c != '/' && c != '.' && c != '_' && c != '-') return false;
    // Compared in lower case, so "MergedImage.PNG" is refused as well. Requiring ".png" at the end
    // also rules out "mimetype" and "stack.xml".
    std::string low(e);
    std::transform(low.begin(), low.end(), low.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return low.size() > 4 && low.compare(low.size() - 4, 4, ".png") == 0 && low != "mergedimage.png" &&
           low.compare(0, 11, "thumbnails/") != 0;
}

// An absent attribute and an empty one both give an empty string; where the difference matters,
// hasAttr tells them apart.
std::string attrOf(const FileAttributes& a, const char* key) {
    for (const auto& kv : a)
        if (kv.first == key) return kv.second;
    return {};
}
bool hasAttr(const FileAttributes& a, const char* key) {
    return std::any_of(a.begin(), a.end(), [&](const auto& kv) { return kv.first == key; });
}
// Does not throw, unlike attrNumber. The writer uses it on text it only compares, and passes a
// default that the document's value cannot equal, so unreadable text is replaced.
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
        // Dropping comes first and applies to attributes read as well as to the host's own values.
        if (dropped.count(kv.first)) continue;
        auto mine = std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == kv.first; });
        // An attribute the host has no value for is kept as read. The test for that comes first,
        // so stillMeans may be null when values is empty, as in the call for the top stack. A
        // group's opacity read as "0.50" stays "0.50" while it is 0.5 and becomes "0.250000" once
        // changed.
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
    // The document and the entry names are held by reference and must outlive the object; entries
    // needs one name for each layer, at the same index. All the placing is worked out here, and
    // text() then writes.
    StackXml(const Document& d, const std::vector<std::string>& entries)
        : d_(d), k_(d.oraFile ? *d.oraFile : none()), entries_(entries), full_(d.groups.size(), false),
          children_(d.groups.size(), false) {
        for (const Layer& l : d.layers)
            for (int g = l.group; g >= 0; g = d.groups[static_cast<size_t>(g)].parent) full_[static_cast<size_t>(g)] = true;
        // Each thing standing without a layer: in its parent's list and above the item it
        // stood above, in file order.
        std::vector<std::pair<size_t, Item>> items;
        for (size_t g = 0; g < d.groups.size(); ++g)
            if (!full_[g]) items.emplace_back(place(Item{true, g}).order, Item{true, g});
        for (size_t e = 0; e < k_.elements.size(); ++e) items.emplace_back(k_.elements[e].place.order, Item{false, e});
        std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        rest_.resize(d.groups.size() + 1);
        aboveGroup_.resize(d.groups.size());
        for (const auto& [order, it] : items) {
            const OraPlace p = place(it);
            // A group's parent is taken from the document as it is now, an element's from the
            // file, since nothing else records it. An item whose parent is outside the list of
            // groups is left out.
            const int parent = it.group ? d.groups[it.index].parent : p.parent;
            if (parent < -1 || parent >= static_cast<int>(d.groups.size())) continue;
            // Slot 0 is the top stack, slot g + 1 is group g. The item goes in here in addition to
            // its place above a layer or group, so if that neighbour has been deleted the item is
            // still written when its parent closes; done_ prevents a second copy.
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

    // Meant to be called once per object: done_ stays set afterwards, so a second call would lack
    // the items already written.
    std::string text() {
        out_ = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<image" + imageAttributes() + ">\n" + k_.beforeStack + " <stack" +
               attributeText(k_.stack, {}, nullptr) + ">\n";
        // The document keeps its layers bottom first and the file wants them top first, hence the
        // loop from the end.
        for (int i = static_cast<int>(d_.layers.size()) - 1; i >= 0; --i) {
            const Layer& l = d_.layers[static_cast<size_t>(i)];
            std::vector<int> chain;
            // The layer's groups from the outermost inwards. Compared with the open ones, the
            // common start stays open: with groups 0 and 2 open and a layer in 0 and 3, group 2 is
            // closed and group 3 opened inside 0.
            for (int g = l.group; g >= 0; g = d_.groups[static_cast<size_t>(g)].parent) chain.insert(chain.begin(), g);
            size_t same = 0;
            while (same < open_.size() && same < chain.size() && open_[same] == chain[same]) ++same;
            while (open_.size() > same) close();
            for (size_t k = same; k < chain.size(); ++k) {
                // What stood above a group goes out before its start tag, while the parent is
                // still the innermost open stack, which also gives it the right indent.
                put(aboveGroup_[static_cast<size_t>(chain[k])]);
                out_ += indent() + "<stack" + groupAttributes(chain[k]) + ">\n";
                open_.push_back(chain[k]);
            }
            // A layer that was not in the file has key 0 and nothing tied to it.
            if (l.fileKey) {
                const auto above = aboveLayer_.find(l.fileKey);
                if (above != aboveLayer_.end()) put(above->second);
            }
            const OraFile::Layer* kl = k_.layer(l.fileKey);
            out_ += indent() + "<layer" + layerAttributes(l, i) + (kl && !kl->inner.empty() ? ">" + kl->inner + "</layer>\n" : "/>\n");
        }
        while (!open_.empty()) close();
        // With all groups closed, what is left of the top stack's own items comes last.
        put(rest_[0]);
        out_ += " </stack>\n" + k_.afterStack + "</image>\n";
        return out_;
    }

private:
    // A group without layers or an element of the file's: what is written in place.
    struct Item {
        bool group;
        size_t index;
    };
    static const OraFile& none() {
        static const OraFile empty;
        return empty;
    }
    OraPlace place(const Item& it) const {
        if (!it.group) return k_.elements[it.index].place;
        const OraFile::Group* g = k_.group(static_cast<int>(it.index));
        return g ? g->place : OraPlace{};
    }

    // One space for each level: the top stack stands at 1, so what it holds is at 2 and each open
    // group adds one.
    std::string indent() const { return std::string(open_.size() + 2, ' '); }

    void close() {
        // The group's remaining items are written while it is still in open_, so that they are
        // indented as its content. The pop then comes before the end tag, which lines up with the
        // start tag.
        put(rest_[static_cast<size_t>(open_.back() + 1)]);
        open_.pop_back();
        out_ += indent() + "</stack>\n";
    }

    // The items in order, each after what stood above it and an empty group with what it
    // holds: a walk of its own stack of steps.
    void put(const std::vector<Item>& items) {
        enum Step { Put, Open, Rest, Close };
        std::vector<std::pair<Step, Item>> todo;
        // Pushed in reverse because steps are taken from the end. The same holds for the other
        // loops that push here.
        for (auto it = items.rbegin(); it != items.rend(); ++it) todo.emplace_back(Put, *it);
        while (!todo.empty()) {
            // A copy, not a reference: the pop and the pushes below would leave a reference
            // dangling.
            const auto [step, it] = todo.back();
            todo.pop_back();
            const int g = static_cast<int>(it.index);
            switch (step) {
            case Put: {
                auto done = done_[it.group ? 0 : 1].begin() + static_cast<std::ptrdiff_t>(it.index);
                if (*done) break;
                *done = true;
                if (!it.group) {
                    out_ += indent() + k_.elements[it.index].xml + "\n";
                    break;
                }
                if (children_[it.index]) {
                    // Steps pushed last run first: what stood above the group, its start tag, its
                    // contents, its end tag. Without contents the start tag closes itself, and the
                    // steps Rest and Close are not pushed.
                    todo.emplace_back(Close, it);
                    todo.emplace_back(Rest, it);
                }
                todo.emplace_back(Open, it);
                const std::vector<Item>& above = aboveGroup_[it.index];
                for (auto a = above.rbegin(); a != above.rend(); ++a) todo.emplace_back(Put, *a);
                break;
            }
            case Open:
                out_ += indent() + "<stack" + groupAttributes(g) + (children_[it.index] ? ">\n" : "/>\n");
                // Must match the pop in Close. text() compares open_ with the next layer's groups
                // after put() returns and relies on finding it unchanged.
                if (children_[it.index]) open_.push_back(g);
                break;
            case Rest: {
                const std::vector<Item>& rest = rest_[it.index + 1];
                for (auto r = rest.rbegin(); r != rest.rend(); ++r) todo.emplace_back(Put, *r);
                break;
            }
            case Close:
                open_.pop_back();
                out_ += indent() + "</stack>\n";
                break;
            }
        }
    }

    std::string imageAttributes() const {
        // Empty when the document has no file behind it, and then all five values are written.
        // Otherwise defaults the file left out stay out; the one for yres is the horizontal
        // resolution, as in readOra.
        const FileAttributes& a = k_.image;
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
        const OraFile::Group* kg = k_.group(g);
        static const FileAttributes kNone;
        const FileAttributes& read = kg ? kg->attributes : kNone;
        // For a group that did not come from the file, read is empty, so all its default values
        // are left out. A new layer differs: layerAttributes writes its values in full.
        std::set<std::string> dropped = defaultsLeftOut(read, {{"name", grp.name == "Group"},
                                                               {"visibility", grp.visible},
                                                               {"opacity", grp.opacity == 1.0},
                                                               {"composite-op", grp.blendKey == PIFourCC('N', 'r', 'm', 'l')},
                                                               {"isolation", !grp.isolate},
                                                               {"x", grp.x == 0},
                                                               {"y", grp.y == 0}});
        dropped.insert("selected");  // the target layer is the one selected
        return attributeText(
            read,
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
                // Cut to a whole number as the reader does, so x="3.7" is kept while the group is
                // at 3. The default of 1e18 fits into 64 bits and lies beyond what a 32-bit offset
                // can hold.
                return static_cast<int64_t>(numberOr(v, 1e18)) == (k == "x" ? grp.x : grp.y);
            },
            dropped);
    }

    std::string layerAttributes(const Layer& l, int index) const {
        // Undoes the sums of the reading: a layer at x=5 in a group at 10 in a top stack at 100
        // has its left edge at 115, and 115 - 10 - 100 gives 5 again. If a group's offset changes
        // while the bounds stay, the number written changes and the picture does not.
        int64_t ox = 0, oy = 0;
        for (int g = l.group; g >= 0; g = d_.groups[static_cast<size_t>(g)].parent)
            ox += d_.groups[static_cast<size_t>(g)].x, oy += d_.groups[static_cast<size_t>(g)].y;
        if (!k_.stack.empty()) {
            ox += static_cast<int64_t>(numberOr(attrOf(k_.stack, "x"), 0));
            oy += static_cast<int64_t>(numberOr(attrOf(k_.stack, "y"), 0));
        }
        const int64_t x = l.bounds.left - ox, y = l.bounds.top - oy;
        // The file has one opacity, so the two of the layer are multiplied: 128 and 128 give
        // 0.251965. On reading, the product becomes the layer's opacity.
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
        if (target) values.emplace_back("selected", "true");
        std::set<std::string> dropped;
        if (kl)
            dropped = defaultsLeftOut(read, {{"name", l.name == "Layer"},
                                             {"x", x == 0},
                                             {"y", y == 0},
                                             {"opacity", l.opacity == 255 && l.fillOpacity == 255},
                                             {"visibility", l.visible},
                                             {"composite-op", l.blendKey == PIFourCC('N', 'r', 'm', 'l')}});
        // A layer that was the target when read loses the mark once another one is. An attribute
        // with a different value, such as "false", stays as it was.
        if (!target && attrOf(read, "selected") == "true") dropped.insert("selected");
        return attributeText(read, values, [&](const std::string& k, const std::string& v) {
            if (k == "name") return v == l.name;
            if (k == "src") return v == entries_[static_cast<size_t>(index)];
            if (k == "x") return static_cast<int64_t>(numberOr(v, 1e18)) == x;
            if (k == "y") return static_cast<int64_t>(numberOr(v, 1e18)) == y;
            // Compared in the steps of the document: "0.5" * 255 is 127.5 and rounds to 128, so it
            // is kept for an opacity of 128 instead of turning into "0.501961". With a fill
            // opacity below 255 the text no longer covers the whole value and is replaced.
            if (k == "opacity") return l.fillOpacity == 255 && std::lround(numberOr(v, -1) * 255) == l.opacity;
            if (k == "visibility") return (v != "hidden") == l.visible;
            if (k == "composite-op") return blendKeyForOraOp(v) == l.blendKey;
            return k == "selected" && v == "true" && target;
        }, dropped);
    }

    // Six decimals tell the 256 opacity steps apart, as they lie about 0.0039 from each other.
    // snprintf cuts off what does not fit into the buffer.
    static std::string number(double v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.6f", v);
        return buf;
    }

    const Document& d_;
    const OraFile& k_;
    const std::vector<std::string>& entries_;
    std::vector<bool> full_, children_;
    std::vector<bool> done_[2];  // groups, elements
    std::vector<std::vector<Item>> rest_;  // by parent + 1
    std::vector<std::vector<Item>> aboveGroup_;
    std::map<uint32_t, std::vector<Item>> aboveLayer_;
    std::vector<int> open_;
    std::string out_;
};

// What a file of the document must hold to be read again: the reader's bounds.
void checkOraFits(const Document& doc) {
    if (doc.layers.size() > kMaxLayers)
        throw Error("OpenRaster files the host reads hold at most " + std::to_string(kMaxLayers) + " layers; this document has " +
                    std::to_string(doc.layers.size()) + " (save it as TIFF, or merge layers)");
    const size_t kept = doc.oraFile ? doc.oraFile->elementCount : 0;
    // The 2 are <image> and its <stack>. elementCount includes the layers and groups of the file,
    // which are thus counted twice: 10 layers read from a file of 12 elements give 2 + 10 + 12 =
    // 24. The sum therefore errs towards refusing.
    if (2 + doc.layers.size() + doc.groups.size() + kept > kMaxElements)
        throw Error("OpenRaster files the host reads hold at most " + std::to_string(kMaxElements) + " elements in stack.xml");
}

}  // namespace

std::vector<std::string> oraLayerEntries(const Document& doc) {
    std::vector<std::string> out(doc.layers.size());
    std::set<std::string> taken;
    // Names of foreign entries are reserved first, since those entries go into the same archive.
    if (doc.oraFile)
        for (const OraFile::Entry& e : doc.oraFile->entries) taken.insert(e.name);
    // A first pass over all layers gives back the names from the file before any is made up;
    // otherwise a new layer at index 0 could take "data/layer0.png" from a later layer that came
    // with it. If two layers share a source, the lower one keeps the name and the other gets a new
    // one.
    for (size_t i = 0; i < doc.layers.size(); ++i) {
        const OraFile::Layer* kl = doc.oraFile ? doc.oraFile->layer(doc.layers[i].fileKey) : nullptr;
        const std::string src = kl ? attrOf(kl->attributes, "src") : std::string();
        if (keepableEntry(src) && taken.insert(src).second) out[i] = src;
    }
    for (size_t i = 0; i < doc.layers.size(); ++i) {
        if (!out[i].empty()) continue;
        std::string e = "data/layer" + std::to_string(i) + ".png";
        // Counts up from 2 until the name is free: "data/layer3.png", then "data/layer3-2.png",
        // "data/layer3-3.png".
        for (int k = 2; taken.count(e); ++k) e = "data/layer" + std::to_string(i) + "-" + std::to_string(k) + ".png";
        taken.insert(e);
        out[i] = e;
    }
    return out;
}

// entries must be the list oraLayerEntries gives for the same document, since the src attributes
// are taken from it by layer index.
std::string oraStackXml(const Document& doc, const std::vector<std::string>& entries) {
    std::string xml = StackXml(doc, entries).text();
    if (xml.size() > kMaxStackXmlBytes)
        throw Error("its stack.xml would be larger than the " + std::to_string(kMaxStackXmlBytes >> 20) + " MB the host reads");
    return xml;
}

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
    // An operator the host does not know reads as normal. StackXml compares through this function
    // as well, so the unknown text is written back as long as the blending is still normal.
    return PIFourCC('N', 'r', 'm', 'l');
}

Document readOra(const uint8_t* data, size_t size, const std::string& name, std::vector<std::string>* notes) {
    std::vector<std::string> said;
    // Without a list from the caller the notes go into a local one, so the code below need not
    // test for null.
    std::vector<std::string>& out = notes ? *notes : said;
    zip_error_t zerr;
    zip_error_init(&zerr);
    // The 0 leaves the buffer with the caller: libzip reads from it directly and does not free it,
    // so data must stay valid until this function returns.
    zip_source_t* src = zip_source_buffer_create(data, size, 0, &zerr);
    if (!src) throw Error(name + ": out of memory");
    zip_t* zraw = zip_open_from_source(src, ZIP_RDONLY, &zerr);
    if (!zraw) {
        // The archive takes over the source only when opening succeeds; after a failure it still
        // has to be freed here.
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
    auto xmlBytes = readEntry(z.get(), "stack.xml", name, kMaxStackXmlBytes);
    XmlReader reader(std::string(xmlBytes.begin(), xmlBytes.end()), name);
    // Must stay alive until the layers are built, because the entries in walk.layers point into
    // it.
    const Element root = reader.document();
    xmlBytes = {};
    if (root.name != "image") throw Error(name + ": stack.xml has no <image>");
    const Element* img = &root;
    // A missing size comes back as the default -1 and is left for checkImageSize to judge, while a
    // size that is present must be from 1 to kMaxSide.
    const int32_t w = static_cast<int32_t>(attrNumber(*img, "w", -1, 1, kMaxSide, name));
    const int32_t h = static_cast<int32_t>(attrNumber(*img, "h", -1, 1, kMaxSide, name));
    checkImageSize(w, h, name);

    Document doc;
    doc.name = name;
    doc.width = w;
    doc.height = h;
    doc.hRes = attrNumber(*img, "xres", 72, 1, 1e6, name);
    doc.vRes = attrNumber(*img, "yres", doc.hRes, 1, 1e6, name);
    auto kept = std::make_shared<OraFile>();
    kept->elementCount = reader.elements();
    StackWalk walk(doc, *kept, out, name);
    readStack(root, doc, *kept, walk, out);
    if (walk.layers.empty()) throw Error(name + ": stack.xml has no layer");

    // Each entry's header first: the document's mode, and the pixels of all its layers
    // against the budget before any is decoded.
    struct Source {
        PngHeader header;
        size_t uses = 0;
        std::optional<Document> decoded;
    };
    // Keyed by src, so a PNG that several layers share is read and decoded once.
    std::map<std::string, Source> sources;
    int64_t pixels = 0;
    bool grey = true, sixteen = false;
    for (const LayerEntry& le : walk.layers) {
        const std::string* s = le.el->find("src");
        if (!s) throw Error(name + ": a <layer> has no src");
        Source& source = sources[*s];
        // The header is read at the first use alone, but uses goes up for each layer, and the
        // second loop counts it down again.
        if (!source.uses++) {
            const std::vector<uint8_t> head = readPngEntry(z.get(), *s, name, true);
            if (!pngHeader(head, source.header)) readPng(head.data(), head.size(), name + ":" + *s);  // says what is wrong
        }
        grey = grey && source.header.grey;
        sixteen = sixteen || source.header.sixteen;
        // Added for each layer and not for each file, because layers that share a PNG still get
        // pixels of their own: two of 1000 by 1000 from one source count 2000000.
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
        const Element& e = *le.el;
        const std::string& s = *e.find("src");
        layerSources.insert(s);
        Source& source = sources[s];
        if (!source.decoded) {
            const std::vector<uint8_t> png = readPngEntry(z.get(), s, name);
            source.decoded = readPng(png.data(), png.size(), name + ":" + s);
            // The profile comes from the first decoded PNG, from the top, whose mode is the
            // document's; a grey image's profile would not describe an RGB document. The search
            // ends there even if that image carries none.
            if (!icc && source.decoded->mode == doc.mode) {
                doc.icc = source.decoded->icc;
                icc = true;
            }
        }
        Document& ld = *source.decoded;
        // Copied while other layers still need this source and moved out for the last one. With
        // two uses the count goes to 1, a copy, and then to 0, a move, after which the decoded
        // image is released.
        Layer l = --source.uses ? ld.layers[0] : std::move(ld.layers[0]);
        // Taken before the reset below, which destroys the image that ld refers to.
        const int32_t lw = ld.width, lh = ld.height;
        if (!source.uses) source.decoded.reset();
        intoMode(l, doc.mode, doc.depth);
        const int64_t x = static_cast<int64_t>(attrNumber(e, "x", 0, -kMaxSide, kMaxSide, name)) + le.x;
        const int64_t y = static_cast<int64_t>(attrNumber(e, "y", 0, -kMaxSide, kMaxSide, name)) + le.y;
        // Offsets of up to 64 nested stacks may have added up, so the sum is tested in 64 bits
        // before it is narrowed to 32.
        if (std::llabs(x) > 4 * int64_t(kMaxSide) || std::llabs(y) > 4 * int64_t(kMaxSide))
            throw Error(name + ": layer \"" + s + "\" lies too far outside the canvas");
        l.bounds = VRect{static_cast<int32_t>(y), static_cast<int32_t>(x), static_cast<int32_t>(y) + lh, static_cast<int32_t>(x) + lw};
        const std::string* nm = e.find("name");
        l.name = nm ? *nm : "Layer";
        // Rounded to the nearest of 255 steps, halves upwards: 0.5 gives 127.5 and so 128.
        l.opacity = static_cast<uint8_t>(std::lround(attrNumber(e, "opacity", 1, 0, 1, name) * 255));
        const std::string* vis = e.find("visibility");
        l.visible = !vis || *vis != "hidden";
        l.blendKey = walk.blendKey(e);
        l.group = le.group;
        l.fileKey = le.key;
        // An image without alpha gets a fully opaque channel. It follows intoMode so that it is
        // made in the depth the colour channels have by then.
        if (!l.transparency) l.transparency = Channel(l.width(), l.height(), l.color[0].depth, 1.0);
        const std::string* sel = e.find("selected");
        // The index from the top is stored as -2 minus it, since the number of layers is not known
        // yet. The third from the top of 5 gives -4, which the lines after the loop turn into 5 -
        // 1 - 2 = 2. If several are selected, the lowest wins; if none is, the top layer becomes
        // the target.
        if (sel && *sel == "true") doc.targetLayer = -2 - static_cast<int>(topFirst.size());
        topFirst.push_back(std::move(l));
    }
    for (auto it = topFirst.rbegin(); it != topFirst.rend(); ++it) doc.layers.push_back(std::move(*it));
    // "selected" was counted from the top.
    doc.targetLayer = doc.targetLayer <= -2 ? static_cast<int>(doc.layers.size()) - 1 - (-2 - doc.targetLayer)
                                            : static_cast<int>(doc.layers.size()) - 1;
    keepEntries(z.get(), layerSources, *kept, out, name);
    doc.oraFile = std::move(kept);
    doc.validate();
    return doc;
}

// The names and the XML are made from the same document state and handed on together, so that each
// src names the entry its layer's PNG is stored under.
std::vector<uint8_t> writeOra(const Document& doc) {
    checkModeFits(doc, FileFormat::ORA);
    const std::vector<std::string> entries = oraLayerEntries(doc);
    return oraArchiveBytes(doc, entries, oraStackXml(doc, entries));
}

void saveOra(const Document& doc, const std::string& path) {
    // Declared outside the try block because saveOraArchive needs them after it. The block covers
    // the preparation, whose messages do not know the path, and a document that cannot be
    // represented fails there, before saveOraArchive is called.
    std::vector<std::string> entries;
    std::string xml;
    try {
        checkModeFits(doc, FileFormat::ORA);
        entries = oraLayerEntries(doc);
        xml = oraStackXml(doc, entries);
    } catch (const Error& e) {
        throw Error(path + ": " + e.what());
    }
    saveOraArchive(doc, entries, xml, path);
}

void checkOraSavable(const Document& doc) { checkOraFits(doc); }

}  // namespace host
