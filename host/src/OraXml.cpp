// stack.xml's XML reader and the text the writer puts in it.
#include "OraXml.h"

#include <foundation/Utf8.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <string_view>

namespace host {

bool OraLimits::hostAttribute(const std::string& n) {
    static const char* const kOwn[] = {"name", "src", "x", "y", "opacity", "visibility", "composite-op",
                                       "selected", "isolation", "version", "w", "h", "xres", "yres"};
    return std::any_of(std::begin(kOwn), std::end(kOwn), [&](const char* k) { return n == k; });
}

namespace {

// A code point XML 1.0 may hold (even as a character reference).
bool xmlChar(uint32_t c) {
    return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c < 0xd800) || (c >= 0xe000 && c < 0xfffe) ||
           (c >= 0x10000 && c <= 0x10ffff);
}

// Text for stack.xml: markup characters as references, and in an attribute tab, line feed and
// carriage return too, which an XML reader would otherwise read as spaces. What XML cannot
// hold (control characters, malformed UTF-8) is written '?', as the reader reads it.
std::string escape(const std::string& s, bool attribute) {
    std::string o;
    o.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const std::optional<char32_t> d = fdn::decodeUtf8(s, i);
        const long c = d ? static_cast<long>(*d) : -1;
        switch (c) {
        case '&': o += "&amp;"; break;
        case '<': o += "&lt;"; break;
        case '>': o += "&gt;"; break;
        case '"': o += attribute ? "&quot;" : "\""; break;
        case '\'': o += attribute ? "&apos;" : "'"; break;
        case '\t': o += attribute ? "&#9;" : "\t"; break;
        case '\n': o += attribute ? "&#10;" : "\n"; break;
        case '\r': o += "&#13;"; break;
        default:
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
            const char* semi = static_cast<const char*>(std::memchr(s + i, ';', std::min<size_t>(n - i, 12)));
            if (!semi) {
                o += c, ++i;
                continue;
            }
            const std::string_view ent(s + i + 1, static_cast<size_t>(semi - s) - i - 1);
            if (ent == "amp") o += '&';
            else if (ent == "lt") o += '<';
            else if (ent == "gt") o += '>';
            else if (ent == "quot") o += '"';
            else if (ent == "apos") o += '\'';
            else if (!ent.empty() && ent[0] == '#') {
                const bool hex = ent.size() > 1 && (ent[1] == 'x' || ent[1] == 'X');
                long v = ent.size() > (hex ? 2u : 1u) ? 0 : -1;
                for (size_t k = hex ? 2 : 1; k < ent.size() && v >= 0; ++k) {
                    const int d = std::isdigit(static_cast<unsigned char>(ent[k])) ? ent[k] - '0'
                                  : hex && std::isxdigit(static_cast<unsigned char>(ent[k]))
                                      ? std::tolower(static_cast<unsigned char>(ent[k])) - 'a' + 10
                                      : -1;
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
            if (c == '\r' && i + 1 < n && s[i + 1] == '\n') ++i;
            o += attribute ? ' ' : c == '\t' ? '\t' : '\n';
            ++i;
            continue;
        }
        const std::optional<char32_t> v = fdn::decodeUtf8(std::string_view(s, n), i);
        if (!v || !xmlChar(*v)) o += '?';
        else fdn::appendUtf8(o, *v);
    }
    return o;
}

// Every step consumes what it looks at, so the reader is linear in its input.
class XmlReader {
public:
    XmlReader(std::string xml, OraCount& count) : x_(std::move(xml)), count_(count) {}

    XmlElement document() {
        misc(nullptr);
        if (i_ >= x_.size() || x_[i_] != '<') fail("has no element");
        XmlElement root;
        element(root, 1);
        return root;
    }

private:
    [[noreturn]] void fail(const std::string& what) const { count_.fail(what); }
    bool at(const char* s) const { return x_.compare(i_, std::strlen(s), s) == 0; }
    void skipPast(const char* end, const char* what) {
        const size_t e = x_.find(end, i_);
        if (e == std::string::npos) fail(std::string("has an unclosed ") + what);
        i_ = e + std::strlen(end);
    }
    void markup() { count_.markup(); }
    // Comments, processing instructions, declarations (a document type's internal subset
    // included) and text, up to the next element or end tag; text into `into`.
    void misc(XmlElement* into) {
        while (i_ < x_.size()) {
            if (at("<!--")) markup(), skipPast("-->", "comment");
            else if (at("<![CDATA[")) {
                const size_t from = i_ + 9;
                skipPast("]]>", "CDATA section");
                if (into) text(into, xmlUnescape(x_.data() + from, i_ - 3 - from, false, false));
            } else if (at("<?")) markup(), skipPast("?>", "processing instruction");
            else if (at("<!")) {
                markup();
                const size_t e = x_.find_first_of("[>", i_);
                if (e == std::string::npos) fail("has an unclosed declaration");
                i_ = e;
                if (x_[e] == '[') skipPast("]>", "document type");
                else ++i_;
            } else if (x_[i_] == '<') return;
            else {
                const size_t e = std::min(x_.find('<', i_), x_.size());
                if (into) {
                    const bool blank = std::all_of(x_.begin() + static_cast<std::ptrdiff_t>(i_), x_.begin() + static_cast<std::ptrdiff_t>(e),
                                                   [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
                    if (!blank) text(into, xmlUnescape(x_.data() + i_, e - i_, false));
                }
                i_ = e;
            }
        }
    }
    static void text(XmlElement* into, std::string t) {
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
            if (++i_ - from > OraLimits::kMaxNameBytes)
                fail("has a name longer than " + std::to_string(OraLimits::kMaxNameBytes) + " bytes");
        }
        std::string n = x_.substr(from, i_ - from);
        for (size_t k = 0; k < n.size();) {
            const unsigned char c = static_cast<unsigned char>(n[k]);
            const bool first = k == 0;
            if (c >= 0x80) {
                if (!fdn::decodeUtf8(n, k)) fail("has a malformed name");

                continue;
            }
            if (!(std::isalpha(c) || c == '_' || c == ':' || (!first && (std::isdigit(c) || c == '.' || c == '-'))))
                fail("has a malformed name \"" + escape(n, true) + "\"");
            ++k;
        }
        return n;
    }
    void element(XmlElement& el, int depth) {
        count_.element(depth);  // before the recursion it bounds
        ++i_;  // '<'
        el.name = name();
        if (el.name.empty()) fail("has an element without a name");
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
            const bool huge = e - i_ > 6 * OraLimits::kMaxValueBytes;
            std::string value = huge ? std::string() : xmlUnescape(x_.data() + i_, e - i_, true);
            count_.value(an, el.name, huge ? SIZE_MAX : value.size());
            i_ = e + 1;
            auto same = std::find_if(el.attrs.begin(), el.attrs.end(), [&](const auto& a) { return a.first == an; });
            if (same != el.attrs.end()) fail("repeats the attribute " + an + " in <" + el.name + ">");
            if (!OraLimits::hostAttribute(an) && ++counted > OraLimits::kMaxAttributes)
                fail("has more than " + std::to_string(OraLimits::kMaxAttributes) + " attributes in <" + el.name + ">");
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
            element(el.children.back(), depth + 1);

        }
    }

    const std::string x_;
    OraCount& count_;
    size_t i_ = 0;
};

// The element and its children written into `out`, `depth` deep among them.
void writeInto(const XmlElement& e, OraMarkup& out, int depth) {
    if (e.name.empty()) {
        appendXmlText(out.xml, e.text);
        return;
    }
    ++out.elements;
    out.depth = std::max(out.depth, depth);
    out.xml += "<" + e.name;
    for (const auto& [k, v] : e.attrs) out.xml += " " + k + "=\"" + escape(v, true) + "\"";
    if (e.children.empty()) {
        out.xml += "/>";
        return;
    }
    out.xml += ">";
    for (const XmlElement& c : e.children) writeInto(c, out, depth + 1);
    out.xml += "</" + e.name + ">";
}

}  // namespace

XmlElement readXml(std::string xml, OraCount& count) { return XmlReader(std::move(xml), count).document(); }

std::string xmlEscape(const std::string& s) { return escape(s, true); }

void appendXmlText(std::string& out, const std::string& text) {
    const std::string escaped = escape(text, false);
    // In CDATA each character stands as it is, but a carriage return (read there as a line
    // feed) is a reference between sections, and "]]>" is split over two.
    std::string cdata;
    bool open = false;
    for (size_t i = 0; i < escaped.size(); ++i) {
        char c = escaped[i];
        if (c == '&') {
            static const char* const kRefs[][2] = {{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&#13;", "\r"}};
            for (const auto& r : kRefs)
                if (escaped.compare(i, std::strlen(r[0]), r[0]) == 0) {
                    c = r[1][0];
                    i += std::strlen(r[0]) - 1;
                    break;
                }
        }
        if (c == '\r') {
            if (open) cdata += "]]>", open = false;
            cdata += "&#13;";
            continue;
        }
        if (!open) cdata += "<![CDATA[", open = true;
        if (c == '>' && cdata.size() >= 2 && cdata.compare(cdata.size() - 2, 2, "]]") == 0) cdata += "]]><![CDATA[";
        cdata += c;
    }
    if (open) cdata += "]]>";
    out += cdata.size() < escaped.size() ? cdata : escaped;
}

void writeElement(const XmlElement& e, OraMarkup& out) { writeInto(e, out, 1); }

}  // namespace host
