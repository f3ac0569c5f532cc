/*
 * Reads the directories of a TIFF held in memory and rewrites one as classic TIFF for a new place
 * and a chosen byte order. The Bytes constructor settles byte order and layout; directory() then
 * yields Entry records already checked against the size, and the code that reads their values
 * relies on those checks instead of repeating them. Copies run through copyDirectory() into
 * appendDirectory(), which lays out entries, then long values, then the Interoperability
 * directory. exifBlock() puts a TIFF header before such a copy; exifForFile() takes a block apart
 * again for a file being written.
 */
#include "TiffTags.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <foundation/Sizes.h>

namespace host::tifftags {

namespace {
constexpr bool kMachineBig = std::endian::native == std::endian::big;

// The unit a value's bytes are swapped in: a rational is two numbers of four bytes.
size_t swapUnit(uint16_t type) {
    switch (type) {
    case 5:
    case 10: return 4;
    default: return typeSize(type);
    }
}

// Reverses each whole unit in place. A RATIONAL of 72/1 stored as 00 00 00 48 00 00 00 01 becomes
// 48 00 00 00 01 00 00 00: both numbers turn, but they keep their order.
void swapValues(uint8_t* p, size_t bytes, uint16_t type) {
    const size_t unit = swapUnit(type);
    // Single bytes have no order. This also stops unit 0 of an unknown type, with which the loop
    // below would never advance.
    if (unit < 2) return;
    for (size_t i = 0; i + unit <= bytes; i += unit) std::reverse(p + i, p + i + unit);
}

// Writes the low n bytes of v over bytes that must already exist in out. 0x1234 with n = 2 gives
// 12 34 when big and 34 12 when not.
void put(std::vector<uint8_t>& out, size_t at, uint64_t v, int n, bool big) {
    for (int i = 0; i < n; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * (big ? n - 1 - i : i)));
}

// Returns false so that a bool function can report and leave in one statement; `why` may be null.
bool fail(std::string* why, std::string text) {
    if (why) *why = std::move(text);
    return false;
}

// Writes the directory at `offset` of `src` into `out` from its end, which lies at file
// offset `base`; `nested` directories point to none of their own.
bool appendDirectory(const Bytes& src, uint64_t offset, uint32_t base, bool big, int64_t width, int64_t height,
                     size_t limit, bool nested, std::vector<uint8_t>& out, std::string* why) {
    auto found = src.directory(offset, why);
    if (!found) return false;
    std::vector<Entry> entries;
    // The sort must be stable: entries with the same tag stay in file order, which the duplicate
    // test below relies on.
    std::stable_sort(found->begin(), found->end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    for (const Entry& e : *found) {
        if (!entries.empty() && entries.back().tag == e.tag) continue;  // a second of a tag: the first holds
        // A nested directory drops its own pointer, so the recursion goes one level deep at most,
        // even when a directory points to itself.
        if (e.tag == kInteropIfd && nested) continue;
        // Classic TIFF has no 8-byte integers; an 8-byte offset is the Interoperability pointer's own.
        if ((e.type == 16 || e.type == 17 || e.type == 18) && e.tag != kInteropIfd) continue;
        // A BigTIFF count may take 8 bytes, but the classic entry written below has 4 for it.
        if (e.count > UINT32_MAX) continue;
        entries.push_back(e);
    }
    const size_t start = out.size();
    // Entry count, 12 bytes an entry, and the offset of the next directory. Three entries take 2 +
    // 36 + 4 = 42 bytes. Nothing writes the last four, so they stay zero: no directory follows.
    const fdn::Size ifdBytes = fdn::Size(2) + fdn::sizeOf(entries.size(), 12) + fdn::Size(4);
    if (!(fdn::Size(start) + ifdBytes).within(limit)) return fail(why, "more than " + std::to_string(limit) + " bytes");
    out.resize(start + ifdBytes.saturated(), 0);
    put(out, start, entries.size(), 2, big);
    // Kept as an index, not a pointer, because out may reallocate as values are appended. The
    // offset is filled in after the loop, once the end of the values is known.
    std::optional<size_t> interopEntry;
    uint64_t interopAt = 0;
    // Turns a position in out into a file offset: `start` is the byte that lies at `base`. With
    // base 8 and start 0, the values after three entries begin at position 42, file offset 50.
    auto fileOffset = [&](size_t at) { return fdn::Size(base) + fdn::Size(at - start); };
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        const size_t at = start + 2 + 12 * i;
        put(out, at, e.tag, 2, big);
        if (e.tag == kInteropIfd) {
            const auto to = src.number(e);
            if (!to) return fail(why, "its Interoperability pointer is no offset");
            put(out, at + 2, e.type == 4 ? 4 : 13, 2, big);  // LONG as most write it, else IFD
            put(out, at + 4, 1, 4, big);
            interopEntry = at + 8;
            interopAt = *to;
            continue;
        }
        // The type becomes LONG whatever it was, so that a size too large for a SHORT fits.
        // Callers pass 0 for both sizes to keep the stored numbers.
        if ((e.tag == kPixelXDimension || e.tag == kPixelYDimension) && width > 0 && height > 0 && e.count == 1) {
            put(out, at + 2, 4, 2, big);  // LONG
            put(out, at + 4, 1, 4, big);
            put(out, at + 8, static_cast<uint64_t>(e.tag == kPixelXDimension ? width : height), 4, big);
            continue;
        }
        put(out, at + 2, e.type, 2, big);
        put(out, at + 4, e.count, 4, big);
        // Values of up to four bytes stay in the entry itself, at the front of the field, with
        // zeros after them.
        size_t to = at + 8;
        // Decided afresh for the classic layout: one RATIONAL of 8 bytes sits inside a BigTIFF
        // entry but moves out of it here.
        if (e.bytes > 4) {
            // Values go after what is there, on a word boundary as TIFF asks.
            const size_t valueAt = out.size() + (out.size() & 1);
            const fdn::Size end = fdn::Size(valueAt) + fdn::Size(e.bytes);
            const fdn::Size where = fileOffset(valueAt);
            if (!end.within(limit)) return fail(why, "more than " + std::to_string(limit) + " bytes");
            if (!where.within(UINT32_MAX)) return fail(why, "it would lie beyond what a TIFF file can point to");
            out.resize(end.saturated(), 0);
            put(out, at + 8, where.saturated(), 4, big);
            to = valueAt;
        }
        std::memcpy(out.data() + to, src.data() + e.at, e.bytes);
        if (src.bigEndian() != big) swapValues(out.data() + to, e.bytes, e.type);
    }
    if (interopEntry) {
        if (out.size() & 1) out.push_back(0);
        const fdn::Size where = fileOffset(out.size());
        if (!where.within(UINT32_MAX)) return fail(why, "it would lie beyond what a TIFF file can point to");
        put(out, *interopEntry, where.saturated(), 4, big);
        std::string inner;
        // The nested copy appends to the same buffer under the same limit, so the limit covers
        // both directories together. Zero sizes leave its entries as they are.
        if (!appendDirectory(src, interopAt, static_cast<uint32_t>(where.saturated()), big, 0, 0, limit, true, out, &inner))
            return fail(why, "its Interoperability directory: " + inner);
    }
    return true;
}
}  // namespace

size_t typeSize(uint16_t type) {
    switch (type) {
    case 1:   // BYTE
    case 2:   // ASCII
    case 6:   // SBYTE
    case 7:   // UNDEFINED
        return 1;
    case 3:   // SHORT
    case 8:   // SSHORT
        return 2;
    case 4:   // LONG
    case 9:   // SLONG
    case 11:  // FLOAT
    case 13:  // IFD
        return 4;
    case 5:   // RATIONAL
    case 10:  // SRATIONAL
    case 12:  // DOUBLE
    case 16:  // LONG8
    case 17:  // SLONG8
    case 18:  // IFD8
        return 8;
    default: return 0;
    }
}

// Keeps the pointer without copying, so the data must outlive this object. When the header is not
// accepted, ok_ stays false and directory() refuses every offset.
Bytes::Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {
    if (size < 8 || !((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M'))) return;
    // Must be set before the first read(), which takes the byte order from it.
    big_ = data[0] == 'M';
    const uint64_t version = read(2, 2);
    if (version == 42) {
        first_ = read(4, 4);
        ok_ = true;
    } else if (version == 43 && size >= 16 && read(4, 2) == 8 && read(6, 2) == 0) {
        bigTiff_ = true;
        first_ = read(8, 8);
        ok_ = true;
    }
}

// Does no range check of its own; callers make sure that at + n lies within size_.
uint64_t Bytes::read(size_t at, int n) const {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint64_t(data_[at + static_cast<size_t>(i)]) << (8 * (big_ ? n - 1 - i : i));
    return v;
}

std::optional<std::vector<Entry>> Bytes::directory(uint64_t offset, std::string* why) const {
    const size_t countBytes = bigTiff_ ? 8 : 2, entryBytes = bigTiff_ ? 20 : 12, valueBytes = bigTiff_ ? 8 : 4;
    // offset is compared with size_ first, so that the subtraction cannot wrap below zero.
    if (!ok_ || offset >= size_ || size_ - offset < countBytes) {
        fail(why, "the directory at byte " + std::to_string(offset) + " lies outside the " + std::to_string(size_) + " bytes");
        return std::nullopt;
    }
    const size_t at = static_cast<size_t>(offset);
    const uint64_t n = read(at, static_cast<int>(countBytes));
    // Checked before the reserve below, so a false count cannot ask for more entries than the
    // bytes could hold.
    if (!(fdn::Size(at + countBytes) + fdn::sizeOf(n, entryBytes)).within(size_)) {
        fail(why, "the directory at byte " + std::to_string(offset) + " claims " + std::to_string(n) +
                      " entries, more than the bytes hold");
        return std::nullopt;
    }
    std::vector<Entry> entries;
    entries.reserve(static_cast<size_t>(n));
    for (size_t i = 0; i < n; ++i) {
        const size_t e = at + countBytes + i * entryBytes;
        Entry entry;
        entry.tag = static_cast<uint16_t>(read(e, 2));
        entry.type = static_cast<uint16_t>(read(e + 2, 2));
        entry.count = read(e + 4, static_cast<int>(valueBytes));
        const size_t value = e + 4 + valueBytes;
        const fdn::Size bytes = fdn::sizeOf(entry.count, typeSize(entry.type));
        if (typeSize(entry.type) == 0 || !bytes.within(size_)) continue;
        entry.bytes = bytes.saturated();
        // Short values lie in the entry's own value field, longer ones at the offset stored there.
        // Either way entry.at ends up at the first value, and users of an Entry need not tell the
        // two apart.
        if (entry.bytes <= valueBytes) {
            entry.at = value;
        } else {
            const uint64_t to = read(value, static_cast<int>(valueBytes));
            if (!(fdn::Size(to) + fdn::Size(entry.bytes)).within(size_)) continue;
            entry.at = static_cast<size_t>(to);
        }
        entries.push_back(entry);
    }
    return entries;
}

std::optional<uint64_t> Bytes::number(const Entry& e) const {
    if (e.count < 1) return std::nullopt;
    switch (e.type) {
    case 3: return read(e.at, 2);
    case 4:
    case 13: return read(e.at, 4);
    case 16:
    case 18: return read(e.at, 8);
    default: return std::nullopt;
    }
}

// The entry must come from directory() of this same object, since its range is used unchecked.
std::vector<uint8_t> Bytes::nativeValues(const Entry& e) const {
    std::vector<uint8_t> v(data_ + e.at, data_ + e.at + e.bytes);
    if (big_ != kMachineBig) swapValues(v.data(), v.size(), e.type);
    return v;
}

std::optional<std::vector<uint8_t>> copyDirectory(const Bytes& src, uint64_t offset, uint32_t base, bool bigEndian,
                                                  int64_t width, int64_t height, size_t limit, std::string* why) {
    std::vector<uint8_t> out;
    if (!appendDirectory(src, offset, base, bigEndian, width, height, limit, false, out, why)) return std::nullopt;
    return out;
}

std::optional<std::vector<uint8_t>> exifBlock(const Bytes& file, uint64_t offset, std::string* why) {
    const bool big = file.bigEndian();
    // Base 8 because the header below takes the first 8 bytes. The file's byte order is kept, so
    // the header has to name the same one.
    auto body = copyDirectory(file, offset, 8, big, 0, 0, kMaxExifBytes, why);
    if (!body) return std::nullopt;
    std::vector<uint8_t> block = big ? std::vector<uint8_t>{'M', 'M', 0, 42, 0, 0, 0, 8}
                                     : std::vector<uint8_t>{'I', 'I', 42, 0, 8, 0, 0, 0};
    block.insert(block.end(), body->begin(), body->end());
    return block;
}

std::optional<std::vector<uint8_t>> exifForFile(const std::vector<uint8_t>& block, uint32_t base, bool bigEndian,
                                                int64_t width, int64_t height, std::string* why) {
    const Bytes b(block.data(), block.size());
    if (!b.ok()) {
        fail(why, "it does not start as a TIFF structure does");
        return std::nullopt;
    }
    // Stays at the first directory when no Exif pointer is found: the block then holds the Exif
    // directory itself, as exifBlock() builds it.
    uint64_t at = b.firstDirectory();
    const auto first = b.directory(at, why);
    if (!first) return std::nullopt;
    for (const Entry& e : *first)
        if (e.tag == kExifIfd) {
            const auto to = b.number(e);
            if (!to) {
                fail(why, "its Exif pointer is no offset");
                return std::nullopt;
            }
            at = *to;
        }
    return copyDirectory(b, at, base, bigEndian, width, height, kMaxExifBytes, why);
}

bool holdsMoreThanExif(const std::vector<uint8_t>& block) {
    const Bytes b(block.data(), block.size());
    const auto first = b.ok() ? b.directory(b.firstDirectory()) : std::nullopt;
    // A first directory with nothing but the pointer gives false, as does a block that cannot be
    // read.
    return first && first->size() > 1 &&
           std::any_of(first->begin(), first->end(), [](const Entry& e) { return e.tag == kExifIfd; });
}

}  // namespace host::tifftags
