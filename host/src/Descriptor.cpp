/*
 * Keeps keyed values in an ordered list and converts them to text and back. toText walks the list
 * and writes one entry per key, calling itself for nested objects, while parseDescriptor runs a
 * Parser over such text and rebuilds the list through put. The two directions share type words,
 * code spellings and escapes, so a change to one needs the matching change in the other. The
 * Parser moves a single cursor forward through the text, and malformed input ends in an Error that
 * carries the source name and line.
 */
#include "host/Descriptor.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <pluginapi/PIActions.h>

#include "host/Document.h"

namespace host {

// Compares only the fields that the type uses, so leftovers in the others do not matter. Floats
// must match exactly, without a tolerance.
bool Value::operator==(const Value& o) const {
    if (type != o.type) return false;
    switch (type) {
    case typeInteger: return i == o.i;
    case typeFloat: return f == o.f;
    case typeUnitFloat: return unit == o.unit && f == o.f;
    case typeBoolean: return i == o.i;
    case typeEnumerated: return enumType == o.enumType && enumValue == o.enumValue;
    // A class code is kept in enumValue, the field that typeEnumerated also uses.
    case typeClass: return enumValue == o.enumValue;
    case typeObject: return objectClass == o.objectClass && object && o.object && *object == *o.object;
    case typeObjectSpecifier:
        if (ref.size() != o.ref.size()) return false;
        for (size_t k = 0; k < ref.size(); ++k)
            if (ref[k].form != o.ref[k].form || ref[k].desiredClass != o.ref[k].desiredClass ||
                ref[k].type != o.ref[k].type || ref[k].value != o.ref[k].value || ref[k].name != o.ref[k].name)
                return false;
        return true;
    default: return data == o.data;
    }
}

// Searches from the front. The pointer refers into items, so adding or erasing entries can make it
// invalid.
const Value* Descriptor::find(uint32_t key) const {
    for (const auto& kv : items)
        if (kv.first == key) return &kv.second;
    return nullptr;
}
Value* Descriptor::find(uint32_t key) {
    for (auto& kv : items)
        if (kv.first == key) return &kv.second;
    return nullptr;
}
// An existing key keeps its position and takes the new value; a new key goes to the end. A key
// that occurs twice in parsed text therefore ends up with its first position and its last value.
void Descriptor::put(uint32_t key, Value v) {
    if (Value* old = find(key)) *old = std::move(v);
    else items.emplace_back(key, std::move(v));
}
bool Descriptor::erase(uint32_t key) {
    for (auto it = items.begin(); it != items.end(); ++it)
        if (it->first == key) {
            // Later entries move down by one index. The loop must not go on after this, because
            // erase invalidates the iterator.
            items.erase(it);
            return true;
        }
    return false;
}
// Order counts: the same keys and values in a different order are not equal.
bool Descriptor::operator==(const Descriptor& o) const {
    if (items.size() != o.items.size()) return false;
    for (size_t k = 0; k < items.size(); ++k)
        if (items[k].first != o.items[k].first || !(items[k].second == o.items[k].second)) return false;
    return true;
}

std::string fourccText(uint32_t code) {
    std::string s = "'";
    for (int i = 0; i < 4; ++i) {
        // The highest byte comes first: for 0x6c6f6e67 the shifts 24, 16, 8 and 0 give l, o, n and
        // g.
        const char c = static_cast<char>((code >> (24 - 8 * i)) & 0xff);
        s += (c >= 32 && c < 127 && c != '\'' && c != '\\') ? std::string(1, c) : "?";
    }
    return s + "'";
}

namespace {
// A code that does not print as four characters is written as a hex number.
std::string codeText(uint32_t code) {
    // One byte that does not print switches the whole code to hex, because fourccText would turn
    // that byte into a question mark and the value could not be read back.
    for (int i = 0; i < 4; ++i) {
        const unsigned char c = static_cast<unsigned char>((code >> (24 - 8 * i)) & 0xff);
        if (c < 32 || c >= 127 || c == '\'' || c == '\\') {
            char buf[16];
            std::snprintf(buf, sizeof buf, "0x%08x", code);
            return buf;
        }
    }
    return fourccText(code);
}

std::string numberText(double v) {
    char buf[40];
    // Seventeen significant digits are enough for strtod to return the same finite double.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

// Parser::quoted undoes this. A newline becomes \n and a tab becomes \x09, so an entry stays on
// one line; bytes from 128 up pass through unchanged.
std::string quote(const std::vector<uint8_t>& s) {
    std::string o = "\"";
    for (uint8_t c : s) {
        if (c == '"' || c == '\\') {
            o += '\\';
            o += static_cast<char>(c);
        } else if (c == '\n') o += "\\n";
        else if (c < 32) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            o += buf;
        } else o += static_cast<char>(c);
    }
    return o + "\"";
}

const char* formWord(uint32_t form) {
    switch (form) {
    case formEnumerated: return "Enmr";
    case formProperty: return "prop";
    case formClass: return "Clss";
    case formIndex: return "indx";
    case formIdentifier: return "Idnt";
    case formName: return "name";
    default: return nullptr;
    }
}

}  // namespace

std::string toText(const Descriptor& d, int indent) {
    std::string out;
    const std::string pad(static_cast<size_t>(indent) * 2, ' ');
    for (const auto& [key, v] : d.items) {
        out += pad + codeText(key) + " ";
        switch (v.type) {
        case typeInteger: out += "long " + std::to_string(v.i); break;
        case typeFloat: out += "doub " + numberText(v.f); break;
        case typeUnitFloat: out += "UntF " + codeText(v.unit) + " " + numberText(v.f); break;
        case typeBoolean: out += std::string("bool ") + (v.i ? "true" : "false"); break;
        case typeEnumerated: out += "enum " + codeText(v.enumType) + " " + codeText(v.enumValue); break;
        case typeClass: out += "type " + codeText(v.enumValue); break;
        case typeChar: out += "TEXT " + quote(v.data); break;
        case typeObject:
            // Nested entries each end with a newline, so pad puts the closing brace on its own
            // line, level with the key that opened the object.
            out += "Objc " + codeText(v.objectClass) + " {\n" + (v.object ? toText(*v.object, indent + 1) : "") + pad + "}";
            break;
        case typeObjectSpecifier: {
            out += "obj  {";
            bool first = true;
            for (const RefEntry& e : v.ref) {
                out += first ? " " : " ; ";
                first = false;
                const char* w = formWord(e.form);
                out += w ? w : "Clss";
                // Appended piece by piece: GCC 12 warns falsely on "literal" + temporary.
                auto part = [&out](const std::string& p) {
                    out += ' ';
                    out += p;
                };
                part(codeText(e.desiredClass));
                // The fields after the class depend on the form, and Parser::reference reads them
                // in this same order.
                if (e.form == formEnumerated) {
                    part(codeText(e.type));
                    part(codeText(e.value));
                } else if (e.form == formProperty) {
                    part(codeText(e.value));
                } else if (e.form == formIndex || e.form == formIdentifier) {
                    part(std::to_string(e.value));
                } else if (e.form == formName) {
                    part(quote(std::vector<uint8_t>(e.name.begin(), e.name.end())));
                }
            }
            out += " }";
            break;
        }
        // A type without a case above is written as raw bytes, so parsing the text gives
        // typeRawData. The byte 0x4a is written as 4a.
        default: {
            out += "tdta ";
            static const char* hex = "0123456789abcdef";
            for (uint8_t c : v.data) {
                out += hex[c >> 4];
                out += hex[c & 15];
            }
            // The dash marks empty data, since hexData refuses a value without digits.
            if (v.data.empty()) out += "-";
        }
        }
        out += "\n";
    }
    return out;
}

namespace {

// Reads by recursive descent: a method that reads an element skips leading blanks, consumes the
// element and leaves pos_ just after it. fail throws, so code behind a check can rely on it. The
// text is held by reference and must outlive the Parser.
class Parser {
public:
    Parser(const std::string& text, const std::string& source) : s_(text), src_(source) {}

    // Reads entries up to the end of the text at the top level, or up to the closing brace when
    // nested. The caller has already consumed the opening brace; this call consumes the closing
    // one.
    Descriptor parseBody(int depth, bool nested) {
        // The top level is depth 0, so 32 levels of objects below it are accepted. The limit
        // bounds the recursion and so the stack it needs.
        if (depth > 32) fail("descriptors nested too deeply");
        Descriptor d;
        for (;;) {
            skipBlankAndComments();
            if (pos_ >= s_.size()) {
                if (nested) fail("missing closing brace");
                return d;
            }
            if (s_[pos_] == '}') {
                if (!nested) fail("unexpected closing brace");
                ++pos_;
                return d;
            }
            // count_ belongs to the Parser and not to this call, so the limit covers the keys of
            // all levels together.
            if (++count_ > 100000) fail("too many keys");
            const uint32_t key = code();
            const std::string type = word();
            Value v;
            if (type == "long") {
                v.type = typeInteger;
                const double n = number();
                // Checked before the cast, because converting a double outside the range of
                // int32_t is undefined. 2.5 is refused, since floor gives 2.
                if (n < -2147483648.0 || n > 2147483647.0 || n != std::floor(n)) fail("integer out of range");
                v.i = static_cast<int32_t>(n);
            } else if (type == "doub") {
                v.type = typeFloat;
                v.f = number();
            } else if (type == "UntF") {
                v.type = typeUnitFloat;
                v.unit = code();
                v.f = number();
            } else if (type == "bool") {
                v.type = typeBoolean;
                const std::string b = word();
                if (b != "true" && b != "false") fail("boolean must be true or false");
                v.i = b == "true";
            } else if (type == "enum") {
                v.type = typeEnumerated;
                v.enumType = code();
                v.enumValue = code();
            } else if (type == "type") {
                v.type = typeClass;
                v.enumValue = code();
            } else if (type == "TEXT") {
                v.type = typeChar;
                const std::string t = quoted();
                v.data.assign(t.begin(), t.end());
            } else if (type == "tdta") {
                v.type = typeRawData;
                v.data = hexData();
            } else if (type == "Objc") {
                v.type = typeObject;
                v.objectClass = code();
                expect('{');
                v.object = std::make_shared<Descriptor>(parseBody(depth + 1, true));
            } else if (type == "obj") {
                v.type = typeObjectSpecifier;
                v.ref = reference();
            } else {
                fail("unknown value type \"" + type + "\"");
            }
            d.put(key, std::move(v));
        }
    }

private:
    [[noreturn]] void fail(const std::string& what) {
        size_t line = 1;
        for (size_t i = 0; i < pos_ && i < s_.size(); ++i) line += s_[i] == '\n';
        throw Error(src_ + ":" + std::to_string(line) + ": " + what);
    }
    // Stops at a newline, unlike skipBlankAndComments, so an entry's type and value must stand on
    // the line of its key.
    void skipSpace() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r')) ++pos_;
    }
    // Called only where a key or the end of a body may come, so # starts a comment there but is an
    // ordinary character inside a word or quoted text.
    void skipBlankAndComments() {
        for (;;) {
            while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
            if (pos_ < s_.size() && s_[pos_] == '#') {
                while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
                continue;
            }
            return;
        }
    }
    void expect(char c) {
        skipSpace();
        if (pos_ >= s_.size() || s_[pos_] != c) fail(std::string("expected '") + c + "'");
        ++pos_;
    }
    // Braces and semicolons end a word without being consumed. A word also stops at 64 characters,
    // and what follows is left for the next read.
    std::string word() {
        skipSpace();
        std::string w;
        while (pos_ < s_.size() && !std::isspace(static_cast<unsigned char>(s_[pos_])) && s_[pos_] != '{' &&
               s_[pos_] != '}' && s_[pos_] != ';' && w.size() < 64)
            w += s_[pos_++];
        if (w.empty()) fail("missing value");
        return w;
    }
    uint32_t code() {
        skipSpace();
        if (pos_ < s_.size() && s_[pos_] == '\'') {
            // With the opening quote at pos_, the closing one must be at pos_ + 5. The bound is
            // tested first so that the index stays inside the text.
            if (pos_ + 5 >= s_.size() || s_[pos_ + 5] != '\'') fail("a code is four characters in single quotes");
            const uint32_t c = PIFourCC(s_[pos_ + 1], s_[pos_ + 2], s_[pos_ + 3], s_[pos_ + 4]);
            pos_ += 6;
            return c;
        }
        const std::string w = word();
        if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
            char* end = nullptr;
            const unsigned long v = std::strtoul(w.c_str() + 2, &end, 16);
            // Ten characters are 0x plus eight digits, the most that 32 bits hold, so 0x123456789
            // goes on to the failure below.
            if (*end == 0 && w.size() <= 10) return static_cast<uint32_t>(v);
        }
        fail("expected a four-character code, got \"" + w + "\"");
    }
    double number() {
        const std::string w = word();
        char* end = nullptr;
        const double v = std::strtod(w.c_str(), &end);
        // The whole word must be used, so 12px is refused. Infinity and NaN are refused too,
        // although strtod accepts them.
        if (end == w.c_str() || *end != 0 || !std::isfinite(v)) fail("\"" + w + "\" is not a number");
        return v;
    }
    // A backslash before a character other than n or x gives that character itself, which covers
    // the quote and the backslash.
    std::string quoted() {
        skipSpace();
        if (pos_ >= s_.size() || s_[pos_] != '"') fail("text must be in double quotes");
        ++pos_;
        std::string out;
        while (pos_ < s_.size() && s_[pos_] != '"') {
            if (out.size() > (64u << 20)) fail("text too long");
            char c = s_[pos_++];
            if (c == '\\') {
                if (pos_ >= s_.size()) fail("unfinished escape");
                const char e = s_[pos_++];
                if (e == 'n') c = '\n';
                else if (e == 'x') {
                    if (pos_ + 2 > s_.size()) fail("unfinished escape");
                    const std::string h = s_.substr(pos_, 2);
                    char* end = nullptr;
                    c = static_cast<char>(std::strtoul(h.c_str(), &end, 16));
                    if (*end) fail("bad escape");
                    pos_ += 2;
                } else c = e;
            }
            out += c;
        }
        if (pos_ >= s_.size()) fail("unclosed text");
        ++pos_;
        return out;
    }
    std::vector<uint8_t> hexData() {
        skipSpace();
        std::vector<uint8_t> out;
        if (pos_ < s_.size() && s_[pos_] == '-') {
            ++pos_;
            return out;
        }
        auto nib = [&](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        // Digits are taken in pairs: 4a gives 4 * 16 + 10 = 74. The run ends at the first
        // character that is not a hex digit.
        while (pos_ < s_.size() && nib(s_[pos_]) >= 0) {
            if (pos_ + 1 >= s_.size() || nib(s_[pos_ + 1]) < 0) fail("odd number of hex digits");
            if (out.size() >= (64u << 20)) fail("data too long");
            out.push_back(static_cast<uint8_t>(nib(s_[pos_]) * 16 + nib(s_[pos_ + 1])));
            pos_ += 2;
        }
        if (out.empty()) fail("data must be hex digits, or - when empty");
        return out;
    }
    // Blanks are skipped with skipSpace only, so a reference must be on one line.
    Reference reference() {
        expect('{');
        Reference r;
        for (;;) {
            skipSpace();
            if (pos_ < s_.size() && s_[pos_] == '}') {
                ++pos_;
                return r;
            }
            if (r.size() > 64) fail("reference too long");
            RefEntry e;
            const std::string f = word();
            e.desiredClass = code();
            if (f == "Enmr") {
                e.form = formEnumerated;
                e.type = code();
                e.value = code();
            } else if (f == "prop") {
                e.form = formProperty;
                e.value = code();
            } else if (f == "Clss") {
                e.form = formClass;
            } else if (f == "indx" || f == "Idnt") {
                e.form = f == "indx" ? formIndex : formIdentifier;
                const double n = number();
                if (n < 0 || n > 4294967295.0) fail("index out of range");
                e.value = static_cast<uint32_t>(n);
            } else if (f == "name") {
                e.form = formName;
                e.name = quoted();
            } else {
                fail("unknown reference form \"" + f + "\"");
            }
            r.push_back(std::move(e));
            skipSpace();
            // The semicolon is optional when reading, and one before the closing brace is
            // accepted.
            if (pos_ < s_.size() && s_[pos_] == ';') ++pos_;
        }
    }

    const std::string& s_;
    std::string src_;
    size_t pos_ = 0;
    size_t count_ = 0;
};

}  // namespace

// Throws Error on malformed text. The source name is used only in error messages.
Descriptor parseDescriptor(const std::string& text, const std::string& source) {
    Parser p(text, source);
    return p.parseBody(0, false);
}

}  // namespace host
