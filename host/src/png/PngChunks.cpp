// A PNG's chunks walked before any decoder sees them: every length checked against the bytes
// left, and what the file carries besides its pixels (gamma, chromaticities, text, XMP, Exif,
// ...) read into the document's record. Also the walk that gathers a PNG from a stream (an
// OpenRaster entry) up to its end.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "../HostInternal.h"
#include "PngPrivate.h"
#include "host/Formats.h"

namespace host {

using namespace png;

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// What one compressed text may inflate to, and all of a file's texts together: libpng's own
// bound for a chunk is 8 MB; an XMP packet of a few megabytes is the largest seen in files.
constexpr size_t kMaxTextBytes = size_t(16) << 20;
constexpr size_t kMaxAllTextBytes = size_t(64) << 20;

bool isType(const uint8_t* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

bool letters(const uint8_t* type) {
    for (int k = 0; k < 4; ++k)
        if (!((type[k] >= 'A' && type[k] <= 'Z') || (type[k] >= 'a' && type[k] <= 'z'))) return false;
    return true;
}

// Bytes that are not letters are kept out of messages, since a damaged file can hold anything
// there.
std::string typeName(const uint8_t* type) {
    return letters(type) ? "the " + std::string(reinterpret_cast<const char*>(type), 4) + " chunk" : "a chunk";
}

// The zlib stream inflated; nothing when it is damaged or would pass `limit` (`tooLarge`).
std::optional<std::string> inflateText(const uint8_t* p, size_t n, size_t limit, bool& tooLarge) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw std::bad_alloc();
    std::string out;
    z.next_in = const_cast<Bytef*>(p);
    z.avail_in = static_cast<uInt>(n);  // a chunk's length fits in 31 bits
    int r = Z_OK;
    // The output may grow to one byte past `limit`, which is how too much text is told from text
    // that just fits: exactly `limit` bytes can still reach the end of the stream, while `limit` +
    // 1 stops the loop.
    while (r == Z_OK && out.size() <= limit) {
        const size_t at = out.size();
        // The buffer starts at 4096 bytes and doubles, so memory follows what was really inflated
        // and not what the chunk might claim.
        out.resize(std::min(limit + 1, std::max<size_t>(at * 2, 4096)));
        z.next_out = reinterpret_cast<Bytef*>(out.data() + at);
        z.avail_out = static_cast<uInt>(out.size() - at);
        r = inflate(&z, Z_NO_FLUSH);
        out.resize(out.size() - z.avail_out);
        // A full buffer only means that more room is needed. With room left, Z_BUF_ERROR means the
        // input ran out early, and the loop ends with the stream counted as damaged.
        if (r == Z_BUF_ERROR && z.avail_out == 0) r = Z_OK;
    }
    inflateEnd(&z);
    tooLarge = out.size() > limit;
    // Only a stream that reached its end is accepted; text inflated before a fault is not kept.
    if (r != Z_STREAM_END || tooLarge) return std::nullopt;
    return out;
}

// Up to the first NUL, the end of a text as libpng keeps it.
std::string cString(const uint8_t* p, size_t n) {
    const auto* end = static_cast<const uint8_t*>(std::memchr(p, 0, n));
    return std::string(reinterpret_cast<const char*>(p), end ? static_cast<size_t>(end - p) : n);
}

// Fed in file order by `scanPng`, since bKGD and sBIT are read in terms of the IHDR and PLTE
// before them. Where the record has room for one value, the first acceptable chunk wins and
// repeats are ignored. It holds references to the name and the record, so both must outlive it.
class ChunkReader {
public:
    ChunkReader(const std::string& name, PngChunks& out, std::vector<std::string>* notes)
        : name_(name), out_(out), notes_(notes) {}

    // The chunks read into the record.
    static bool reads(const uint8_t* type) {
        // Must match the branches of `chunk`: the list decides which chunks have their checksum
        // tested and are passed on, so a type handled there but missing here would never arrive.
        static const char* const kRead[] = {"gAMA", "cHRM", "sRGB", "bKGD", "sBIT", "tIME", "acTL", "eXIf", "tEXt", "zTXt", "iTXt"};
        return std::any_of(std::begin(kRead), std::end(kRead), [&](const char* k) { return isType(type, k); });
    }

    // A header the decoders will refuse leaves the background and significant bits unread.
    void header(const uint8_t* body) {
        // Bytes 8 and 9 of IHDR are the bit depth and colour type; `scanPng` calls this only for a
        // body of 13 bytes.
        const int depth = body[8];
        if (depth != 1 && depth != 2 && depth != 4 && depth != 8 && depth != 16) return;
        bitDepth_ = depth;
        colorType_ = body[9];
    }
    // A trailing partial entry is dropped: 770 bytes keep 768, or 256 colours.
    void palette(const uint8_t* body, uint32_t len) { palette_.assign(body, body + len - len % 3); }

    // The caller has matched the checksum and made sure that `len` bytes are there; each branch
    // still checks the length its own type needs before reading. A chunk of the wrong size is
    // mostly passed over without a note.
    void chunk(const uint8_t* type, const uint8_t* body, uint32_t len) {
        FileMetadata& m = out_.metadata;
        if (isType(type, "gAMA")) {
            if (len == 4 && !m.gamma && be32(body) > 0) m.gamma = be32(body);
        } else if (isType(type, "cHRM")) {
            if (len == 32 && !m.chromaticities) {
                std::vector<uint32_t> v(8);
                for (int i = 0; i < 8; ++i) v[i] = be32(body + 4 * i);
                m.chromaticities = std::move(v);
            }
        } else if (isType(type, "sRGB")) {
            if (len == 1 && !m.srgbIntent && body[0] <= 3) m.srgbIntent = body[0];
        } else if (isType(type, "bKGD")) {
            background(body, len);
        } else if (isType(type, "sBIT")) {
            significantBits(body, len);
        } else if (isType(type, "tIME")) {
            // Only the presence of a well-sized tIME is recorded, not the time it holds.
            m.modificationTime = m.modificationTime || len == 7;
        } else if (isType(type, "acTL")) {
            if (len == 8 && !m.animationFrames) m.animationFrames = be32(body);
        } else if (isType(type, "eXIf")) {
            // An Exif block starts with a TIFF header of 8 bytes, little-endian (II) or big-endian
            // (MM).
            const bool tiff = len >= 8 && (std::memcmp(body, "II*\0", 4) == 0 || std::memcmp(body, "MM\0*", 4) == 0);
            if (!tiff) note("the eXIf chunk holds no Exif block; left out");
            else if (m.exif.empty()) m.exif.assign(body, body + len);
        } else if (isType(type, "tEXt") || isType(type, "zTXt") || isType(type, "iTXt")) {
            text(type, body, len);
        }
    }

    void note(const std::string& what) {
        if (notes_) notes_->push_back(name_ + ": " + what);
    }

private:
    // bKGD in the file's terms, as 0…1 for each colour channel.
    void background(const uint8_t* body, uint32_t len) {
        FileMetadata& m = out_.metadata;
        if (!m.background.empty()) return;
        // bKGD stores each sample in 16 bits whatever the file's depth, so it is divided by the
        // largest sample of that depth: in a 4-bit file the value 15 gives 15 ÷ 15 = 1. `at` caps
        // stray high bits at 1.
        const double top = colorType_ == 3 ? 255.0 : double((1u << bitDepth_) - 1);
        auto at = [&](uint32_t i) { return std::min(1.0, ((uint32_t(body[i]) << 8) | body[i + 1]) / top); };
        if ((colorType_ == 0 || colorType_ == 4) && len == 2) {
            m.background = {at(0)};
        } else if ((colorType_ == 2 || colorType_ == 6) && len == 6) {
            m.background = {at(0), at(2), at(4)};
        } else if (colorType_ == 3 && len == 1) {
            const size_t i = size_t(body[0]) * 3;
            // Index 5 needs bytes 15 to 17, so a palette of at least 18. With no PLTE read yet the
            // palette is empty and every index fails.
            if (i + 3 > palette_.size()) return note("the bKGD chunk names a colour the palette does not have; left out");
            m.background = {palette_[i] / 255.0, palette_[i + 1] / 255.0, palette_[i + 2] / 255.0};
        }
    }

    void significantBits(const uint8_t* body, uint32_t len) {
        FileMetadata& m = out_.metadata;
        // Entries expected for each colour type, with 0 for the types PNG does not define.
        static const uint8_t kCount[7] = {1, 0, 3, 3, 2, 0, 4};
        // The test for types above 6 has to come before the lookup: it keeps the starting value
        // 0xff from indexing past the table.
        if (!m.significantBits.empty() || colorType_ > 6 || len != kCount[colorType_] || !len) return;
        // A palette's colours have 8 bits each, however few bits the indices take.
        const int most = colorType_ == 3 ? 8 : bitDepth_;
        for (uint32_t i = 0; i < len; ++i)
            if (body[i] == 0 || body[i] > most) return note("the sBIT chunk claims more bits than the samples have; left out");
        m.significantBits.assign(body, body + len);
        m.significantBitsDepth = bitDepth_ == 16 ? 16 : 8;
    }

    // The text reaches the record only after every check has passed, so a chunk that is left out
    // adds nothing but a note.
    void text(const uint8_t* type, const uint8_t* body, uint32_t len) {
        const std::string kind(reinterpret_cast<const char*>(type), 4);
        const auto* nul = static_cast<const uint8_t*>(std::memchr(body, 0, len));
        const std::string keyword = nul ? std::string(reinterpret_cast<const char*>(body), static_cast<size_t>(nul - body)) : "";
        if (!nul || !soundKeyword(keyword)) return note("a " + kind + " chunk has no sound keyword; left out");
        const std::string named = "the " + kind + " chunk \"" + keyword + "\"";
        const uint8_t* p = nul + 1;
        size_t n = len - static_cast<size_t>(p - body);
        FileMetadata::Text t;
        t.keyword = keyword;
        bool packed = false;
        if (kind == "tEXt") {
            t.kind = FileMetadata::Text::Kind::plain;
        } else if (kind == "zTXt") {
            t.kind = FileMetadata::Text::Kind::compressed;
            // After the keyword comes one method byte, and 0 (deflate) is the only method PNG
            // defines.
            if (n < 1 || p[0] != 0) return note(named + " is compressed in a way PNG does not have; left out");
            packed = true;
            ++p;
            --n;
        } else {
            t.kind = FileMetadata::Text::Kind::international;
            // Compression flag, then method; the method matters only when the flag is 1.
            if (n < 2 || p[0] > 1 || (p[0] == 1 && p[1] != 0)) return note(named + " is damaged; left out");
            packed = p[0] == 1;
            p += 2;
            n -= 2;
            // Two NUL-ended strings come before the text. In "en", NUL, "Titel", NUL, `a` is at 2
            // and `b` at 8, so the translated keyword has 8 − 2 − 1 = 5 bytes and the text starts
            // at 9.
            const auto* a = static_cast<const uint8_t*>(std::memchr(p, 0, n));
            const auto* b = a ? static_cast<const uint8_t*>(std::memchr(a + 1, 0, n - static_cast<size_t>(a + 1 - p))) : nullptr;
            if (!b) return note(named + " is damaged; left out");
            t.language.assign(reinterpret_cast<const char*>(p), static_cast<size_t>(a - p));
            t.translatedKeyword.assign(reinterpret_cast<const char*>(a + 1), static_cast<size_t>(b - a - 1));
            // `n` is reduced first, because the distance is measured from the old `p`.
            n -= static_cast<size_t>(b + 1 - p);
            p = b + 1;
        }
        // What this text may still take: with 60 MB kept already, 4 MB and not 16. The inner
        // minimum keeps the unsigned subtraction from wrapping.
        const size_t room = std::min(kMaxTextBytes, kMaxAllTextBytes - std::min(kMaxAllTextBytes, textBytes_));
        if (packed) {
            bool tooLarge = false;
            const std::optional<std::string> inflated = inflateText(p, n, room, tooLarge);
            if (!inflated) return note(named + (tooLarge ? " is larger than the host keeps of a file's text; left out" : " is damaged; left out"));
            t.text = cString(reinterpret_cast<const uint8_t*>(inflated->data()), inflated->size());
        } else {
            if (n > room) return note(named + " is larger than the host keeps of a file's text; left out");
            t.text = cString(p, n);
        }
        // Counted after the cut at the first NUL, so the total covers the text as kept.
        textBytes_ += t.text.size();
        FileMetadata& m = out_.metadata;
        // The first non-empty XMP packet has its own place in the record; later ones under the
        // same keyword stay among the ordinary texts.
        if (t.kind == FileMetadata::Text::Kind::international && keyword == "XML:com.adobe.xmp" && m.xmp.empty()) {
            m.xmp.assign(t.text.begin(), t.text.end());
            return;
        }
        m.texts.push_back(std::move(t));
    }

    const std::string& name_;
    PngChunks& out_;
    std::vector<std::string>* notes_;
    int bitDepth_ = 8, colorType_ = 0xff;  // none until a sound header
    std::vector<uint8_t> palette_;
    size_t textBytes_ = 0;
};

bool pngSignature(const uint8_t* p) { return std::memcmp(p, kSignature, 8) == 0; }

std::optional<uint32_t> chunkLength(const uint8_t* head) {
    const uint32_t len = be32(head);
    if (len > 0x7fffffffu) return std::nullopt;  // PNG's own bound
    return len;
}

}  // namespace

namespace png {

// Printable Latin-1, 1 to 79 bytes, with no leading, trailing or doubled spaces. The cast to
// unsigned matters where char is signed: byte 0xE9 would otherwise be negative and fail the range
// test.
bool soundKeyword(const std::string& k) {
    if (k.empty() || k.size() > 79 || k.front() == ' ' || k.back() == ' ') return false;
    for (size_t i = 0; i < k.size(); ++i) {
        const auto c = static_cast<unsigned char>(k[i]);
        if (!((c >= 32 && c <= 126) || c >= 161)) return false;
        if (c == ' ' && i + 1 < k.size() && k[i + 1] == ' ') return false;
    }
    return true;
}

}  // namespace png

// Data without the signature gives an empty record and no error. A damaged chunk among those read
// here costs only itself and a note, but a length past the end of the data throws, since the next
// chunk could not be found.
PngChunks scanPng(const uint8_t* data, size_t size, const std::string& name, std::vector<std::string>* notes) {
    PngChunks out;
    if (size < 8 || !pngSignature(data)) return out;
    ChunkReader reader(name, out, notes);
    size_t p = 8;
    // `p` never passes `size`, because a chunk is stepped over only once its length and checksum
    // are known to fit, so the subtraction cannot wrap. Fewer than 8 trailing bytes end the walk
    // quietly.
    while (size - p >= 8) {
        const uint8_t* type = data + p + 4;
        const size_t left = size - p - 8;
        const std::optional<uint32_t> len = chunkLength(data + p);
        // The 4 bytes are the checksum after the body: with 20 bytes left, a length of 16 fits and
        // 17 does not.
        if (!len || size_t(*len) + 4 > left) {
            // The image data cut short is the decoder's to judge: it reads only what the
            // picture needs, and allocates nothing by the claim.
            if (len && isType(type, "IDAT")) break;
            throw Error(name + ": damaged PNG file (" + typeName(type) + " claims " + std::to_string(be32(data + p)) +
                        " bytes, the file has " + std::to_string(left) + " left)");
        }
        const uint8_t* body = data + p + 8;
        // Anything after IEND is ignored.
        if (isType(type, "IEND")) break;
        // Only what is read here is checked here; the decoders check the rest.
        if (isType(type, "IHDR") || isType(type, "PLTE") || ChunkReader::reads(type)) {
            // The checksum covers the type and the body but not the length, so it starts at `type`
            // and runs 4 bytes more than the body.
            if (libdeflate_crc32(0, type, size_t(*len) + 4) != be32(body + *len)) {
                // A damaged IHDR or PLTE is passed over without a note; the chunks that depend on
                // it then find no colour type or no palette.
                if (ChunkReader::reads(type)) reader.note(typeName(type) + " is damaged (its checksum is wrong); left out");
            } else if (isType(type, "IHDR")) {
                if (*len == 13) reader.header(body);
            } else if (isType(type, "PLTE")) {
                reader.palette(body, *len);
            } else {
                reader.chunk(type, body, *len);
            }
        }
        // 12 is the length, type and checksum, 4 bytes each.
        p += size_t(*len) + 12;
    }
    return out;
}

// `take` appends the asked number of bytes to `out` and returns false when it cannot supply them
// all. What was gathered is returned in each case, even when cut short or not a PNG, so the caller
// must still have it checked.
std::vector<uint8_t> gatherPng(const std::function<bool(std::vector<uint8_t>&, uint64_t)>& take, bool headerOnly) {
    std::vector<uint8_t> out;
    if (!take(out, 8) || !pngSignature(out.data())) return out;
    for (;;) {
        // An offset and not a pointer, since `take` may reallocate the buffer.
        const size_t at = out.size();
        if (!take(out, 8)) return out;
        const std::optional<uint32_t> len = chunkLength(out.data() + at);
        const bool end = isType(out.data() + at + 4, "IEND");
        // A claim past the entry's end is read as far as it goes, for the reader to refuse.
        if (!len || !take(out, uint64_t(*len) + 4) || end) return out;
        // Tested after the body and checksum are in, so the result holds the whole IHDR.
        if (headerOnly && isType(out.data() + at + 4, "IHDR")) return out;
    }
}

}  // namespace host
