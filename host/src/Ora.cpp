// OpenRaster: a zip holding "mimetype", stack.xml and one PNG per layer (plus the merged
// image and a thumbnail for other programs).
#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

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
            if (v > 0 && v < 128) o += static_cast<char>(v);
            else o += '?';
        } else {
            o += s.substr(i, semi - i + 1);
        }
        i = semi;
    }
    return o;
}

// The elements of stack.xml the host reads: their name and attributes, in file order.
struct Element {
    std::string name;
    std::map<std::string, std::string> attrs;
};

std::vector<Element> parseElements(const std::string& xml, const std::string& file) {
    std::vector<Element> out;
    size_t i = 0;
    while ((i = xml.find('<', i)) != std::string::npos) {
        if (xml.compare(i, 4, "<!--") == 0) {
            const size_t e = xml.find("-->", i);
            if (e == std::string::npos) throw Error(file + ": stack.xml has an unclosed comment");
            i = e + 3;
            continue;
        }
        if (i + 1 < xml.size() && (xml[i + 1] == '?' || xml[i + 1] == '/' || xml[i + 1] == '!')) {
            i = xml.find('>', i);
            if (i == std::string::npos) break;
            continue;
        }
        size_t j = i + 1;
        Element el;
        while (j < xml.size() && !std::isspace(static_cast<unsigned char>(xml[j])) && xml[j] != '>' && xml[j] != '/')
            el.name += xml[j++];
        for (;;) {
            while (j < xml.size() && std::isspace(static_cast<unsigned char>(xml[j]))) ++j;
            if (j >= xml.size()) throw Error(file + ": stack.xml ends inside an element");
            if (xml[j] == '>' || xml[j] == '/') break;
            std::string an;
            while (j < xml.size() && xml[j] != '=' && !std::isspace(static_cast<unsigned char>(xml[j])) && xml[j] != '>')
                an += xml[j++];
            while (j < xml.size() && std::isspace(static_cast<unsigned char>(xml[j]))) ++j;
            if (j >= xml.size() || xml[j] != '=') throw Error(file + ": stack.xml has a malformed attribute");
            ++j;
            while (j < xml.size() && std::isspace(static_cast<unsigned char>(xml[j]))) ++j;
            if (j >= xml.size() || (xml[j] != '"' && xml[j] != '\'')) throw Error(file + ": stack.xml has an unquoted attribute");
            const char q = xml[j++];
            const size_t e = xml.find(q, j);
            if (e == std::string::npos) throw Error(file + ": stack.xml has an unclosed attribute");
            el.attrs[an] = xmlUnescape(xml.substr(j, e - j));
            j = e + 1;
        }
        out.push_back(std::move(el));
        if (out.size() > 100000) throw Error(file + ": stack.xml has too many elements");
        i = j;
    }
    return out;
}

double attrNumber(const Element& e, const char* name, double def, double lo, double hi, const std::string& file) {
    auto it = e.attrs.find(name);
    if (it == e.attrs.end()) return def;
    char* end = nullptr;
    const double v = std::strtod(it->second.c_str(), &end);
    if (end == it->second.c_str() || !std::isfinite(v) || v < lo || v > hi)
        throw Error(file + ": attribute " + name + "=\"" + it->second + "\" of <" + e.name + "> is out of range");
    return v;
}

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

}  // namespace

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
    const std::vector<Element> els = parseElements(std::string(xmlBytes.begin(), xmlBytes.end()), name);
    auto img = std::find_if(els.begin(), els.end(), [](const Element& e) { return e.name == "image"; });
    if (img == els.end()) throw Error(name + ": stack.xml has no <image>");
    const int32_t w = static_cast<int32_t>(attrNumber(*img, "w", -1, 1, kMaxSide, name));
    const int32_t h = static_cast<int32_t>(attrNumber(*img, "h", -1, 1, kMaxSide, name));
    checkImageSize(w, h, name);

    Document doc;
    doc.name = name;
    doc.width = w;
    doc.height = h;
    doc.hRes = attrNumber(*img, "xres", 72, 1, 1e6, name);
    doc.vRes = attrNumber(*img, "yres", doc.hRes, 1, 1e6, name);
    bool first = true;
    std::vector<Layer> topFirst;
    for (const Element& e : els) {
        if (e.name != "layer") continue;
        auto s = e.attrs.find("src");
        if (s == e.attrs.end()) throw Error(name + ": a <layer> has no src");
        if (topFirst.size() >= 10000) throw Error(name + ": too many layers");
        auto png = readEntry(z.get(), s->second, name, 1u << 30);
        Document ld = readPng(png.data(), png.size(), name + ":" + s->second);
        if (first) {
            doc.mode = ld.mode;
            doc.depth = ld.depth;
            if (doc.icc.empty()) doc.icc = ld.icc;
            first = false;
        }
        if (ld.mode != doc.mode || ld.depth != doc.depth)
            throw Error(name + ": layer \"" + s->second + "\" differs in colour mode or depth from the first layer");
        Layer l = std::move(ld.layers[0]);
        const double x = attrNumber(e, "x", 0, -kMaxSide, kMaxSide, name);
        const double y = attrNumber(e, "y", 0, -kMaxSide, kMaxSide, name);
        l.bounds = VRect{static_cast<int32_t>(y), static_cast<int32_t>(x), static_cast<int32_t>(y) + ld.height,
                         static_cast<int32_t>(x) + ld.width};
        auto nm = e.attrs.find("name");
        l.name = nm != e.attrs.end() ? nm->second : "Layer";
        l.opacity = static_cast<uint8_t>(std::lround(attrNumber(e, "opacity", 1, 0, 1, name) * 255));
        auto vis = e.attrs.find("visibility");
        l.visible = vis == e.attrs.end() || vis->second != "hidden";
        auto op = e.attrs.find("composite-op");
        l.blendKey = op != e.attrs.end() ? blendKeyForOraOp(op->second) : PIFourCC('N', 'r', 'm', 'l');
        if (!l.transparency) l.transparency = Channel(l.width(), l.height(), l.color[0].depth, 1.0);
        if (e.attrs.count("selected") && e.attrs.at("selected") == "true") doc.targetLayer = -2 - static_cast<int>(topFirst.size());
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

namespace {
// The archive's name of each layer's PNG (bottom first) and the text of stack.xml.
struct OraStack {
    std::vector<std::string> entries;
    std::string xml;
};
OraStack oraStack(const Document& doc) {
    OraStack s;
    for (size_t i = 0; i < doc.layers.size(); ++i) s.entries.push_back("data/layer" + std::to_string(i) + ".png");
    std::string& xml = s.xml;
    xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<image version=\"0.0.3\" w=\"" + std::to_string(doc.width) +
          "\" h=\"" + std::to_string(doc.height) + "\" xres=\"" + std::to_string(doc.hRes) + "\" yres=\"" +
          std::to_string(doc.vRes) + "\">\n <stack>\n";
    for (int i = static_cast<int>(doc.layers.size()) - 1; i >= 0; --i) {
        const Layer& l = doc.layers[i];
        const std::string& entry = s.entries[static_cast<size_t>(i)];
        char op[32];
        std::snprintf(op, sizeof op, "%.6f", (l.opacity / 255.0) * (l.fillOpacity / 255.0));
        xml += "  <layer name=\"" + xmlEscape(l.name) + "\" src=\"" + entry + "\" x=\"" + std::to_string(l.bounds.left) +
               "\" y=\"" + std::to_string(l.bounds.top) + "\" opacity=\"" + op + "\" visibility=\"" +
               (l.visible ? "visible" : "hidden") + "\" composite-op=\"" + oraOpForBlendKey(l.blendKey) + "\"" +
               (i == doc.targetLayer ? " selected=\"true\"" : "") + "/>\n";
    }
    xml += " </stack>\n</image>\n";
    return s;
}
}  // namespace

std::vector<uint8_t> writeOra(const Document& doc) {
    checkModeFits(doc, FileFormat::ORA);
    const OraStack s = oraStack(doc);
    return oraArchiveBytes(doc, s.entries, s.xml);
}

void saveOra(const Document& doc, const std::string& path) {
    try {
        checkModeFits(doc, FileFormat::ORA);
    } catch (const Error& e) {
        throw Error(path + ": " + e.what());
    }
    const OraStack s = oraStack(doc);
    saveOraArchive(doc, s.entries, s.xml, path);
}

}  // namespace host
