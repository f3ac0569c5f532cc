// The OpenRaster archive as it is written: its PNGs made side by side on the workers, each
// deflated for the archive while it is being made, and the entries handed to libzip, which
// writes the archive into memory or straight into its file; and as it is read.
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <new>

#include "host/Formats.h"
#include "HostInternal.h"
#include "OraArchive.h"

namespace host {
namespace {

// From this size on a PNG entry is deflated here; a smaller one is left to libzip, which may
// store a small entry that deflating would not shrink (it decides on its first 8 KB).
constexpr size_t kPackFrom = size_t(64) << 10;

// One PNG of the archive: its bytes deflated as libzip deflates an entry by default (raw
// deflate, zlib's level 9 and memory level 9), fed while the PNG is made, so that the
// archive's bytes are those libzip would write for the same PNG; or, under kPackFrom, the
// PNG itself.
struct PackedPng {
    std::string name;
    std::vector<uint8_t> small;
    std::vector<uint8_t> packed;
    uint64_t size = 0;
    uint32_t crc = 0;
    time_t made = 0;
};

class Packer {
public:
    explicit Packer(PackedPng& e) : e_(e) {}
    ~Packer() {
        if (open_) deflateEnd(&z_);
    }
    Packer(const Packer&) = delete;
    Packer& operator=(const Packer&) = delete;

    void operator()(const uint8_t* p, size_t n) {
        e_.size += n;
        e_.crc = static_cast<uint32_t>(crc32_z(e_.crc, p, n));
        if (!open_) {
            e_.small.insert(e_.small.end(), p, p + n);
            if (e_.small.size() < kPackFrom) return;
            if (deflateInit2(&z_, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
                throw std::bad_alloc();
            open_ = true;
            std::vector<uint8_t> first;
            first.swap(e_.small);
            feed(first.data(), first.size(), Z_NO_FLUSH);
            return;
        }
        feed(p, n, Z_NO_FLUSH);
    }
    void finish() {
        if (open_) feed(nullptr, 0, Z_FINISH);
    }

private:
    void feed(const uint8_t* p, size_t n, int flush) {
        z_.next_in = const_cast<Bytef*>(p);
        z_.avail_in = static_cast<uInt>(n);
        if (!deflateInto(z_, e_.packed, used_, flush == Z_FINISH)) throw Error("an image could not be compressed");
        if (flush == Z_FINISH) e_.packed.resize(used_);
    }

    PackedPng& e_;
    z_stream z_{};
    bool open_ = false;
    size_t used_ = 0;
};

// An entry already compressed, for libzip to copy as it is: a PNG deflated here as libzip
// would have deflated it (and marked as libzip marks it), or an entry of the file read.
struct Reading {
    const std::vector<uint8_t>* packed;
    uint64_t size;
    uint32_t crc;
    time_t mtime;
    int32_t method;
    bool libzipMarks;
    size_t at;
    zip_error_t error;
};
zip_int64_t packedSource(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* r = static_cast<Reading*>(state);
    switch (cmd) {
    case ZIP_SOURCE_OPEN: r->at = 0; return 0;
    case ZIP_SOURCE_READ: {
        const size_t n = std::min<size_t>(static_cast<size_t>(len), r->packed->size() - r->at);
        if (n) std::memcpy(data, r->packed->data() + r->at, n);
        r->at += n;
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE: return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_MTIME |
                    ZIP_STAT_ENCRYPTION_METHOD;
        st->size = r->size;
        st->comp_size = r->packed->size();
        st->comp_method = r->method;
        st->encryption_method = ZIP_EM_NONE;
        st->crc = r->crc;
        st->mtime = r->mtime;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: {
        // As libzip's own deflate marks an entry: version 2.0 needed, "maximum compression".
        if (!r->libzipMarks) return 0;
        auto* a = static_cast<zip_file_attributes_t*>(data);
        a->valid |= ZIP_FILE_ATTRIBUTES_VERSION_NEEDED | ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
        a->version_needed = 20;
        a->general_purpose_bit_flags = 1 << 1;
        a->general_purpose_bit_mask = 0x0836;
        return 0;
    }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&r->error, data, len);
    case ZIP_SOURCE_FREE:
        zip_error_fini(&r->error);
        delete r;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
    default: zip_error_set(&r->error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
}

zip_source_t* packedSourceFor(zip_t* z, const std::vector<uint8_t>& packed, uint64_t size, uint32_t crc, time_t mtime,
                              int32_t method, bool libzipMarks) {
    auto* r = new Reading{&packed, size, crc, mtime, method, libzipMarks, 0, {}};
    zip_error_init(&r->error);
    zip_source_t* s = zip_source_function(z, packedSource, r);
    if (!s) delete r;
    return s;
}

// What a layer's PNG holds: the layer's own planes (no copy), as a one-layer document of the
// layer's size would save them; an empty layer is one transparent pixel.
struct LayerImage {
    std::vector<Channel> blank;
    PngImage im;
};
void layerImage(const Document& doc, const Layer& l, LayerImage& out) {
    PngImage& im = out.im;
    im.colors = doc.mode == ColorMode::RGB ? 3 : 1;
    im.bits = doc.depth == 8 ? 8 : 16;
    im.hRes = doc.hRes;
    im.vRes = doc.vRes;
    im.icc = &doc.icc;
    im.metadata = l.metadata ? l.metadata.get() : doc.layers.size() == 1 ? pngMetadataOf(doc) : nullptr;
    im.saved = std::time(nullptr);
    if (l.width() <= 0 || l.height() <= 0) {
        im.width = im.height = 1;
        out.blank.assign(static_cast<size_t>(doc.channelsPerLayer()) + 1, Channel(1, 1, doc.depth));
        im.alpha = true;
        for (const Channel& c : out.blank) im.planes.push_back(&c);
        return;
    }
    im.width = l.width();
    im.height = l.height();
    for (const Channel& c : l.color) im.planes.push_back(&c);
    im.alpha = l.transparency && !planeIsFull(*l.transparency);
    if (im.alpha) im.planes.push_back(&*l.transparency);
}

// The composite at most 256 pixels on a side: each pixel the composite's at the middle of
// the box it stands for, so that only the rows sampled are composited.
Document thumbnail(const Document& doc) {
    constexpr int32_t kSide = 256;
    const double scale = std::max(1.0, std::max(doc.width, doc.height) / double(kSide));
    const int32_t tw = std::clamp<int32_t>(static_cast<int32_t>(std::lround(doc.width / scale)), 1, kSide);
    const int32_t th = std::clamp<int32_t>(static_cast<int32_t>(std::lround(doc.height / scale)), 1, kSide);
    Document t = Document::makeUnset(tw, th, doc.mode, 8, true);
    t.hRes = doc.hRes / scale;
    t.vRes = doc.vRes / scale;
    Layer& l = t.layers[0];
    Document::Composite band;
    for (int32_t y = 0; y < th; ++y) {
        const int32_t sy = std::min(doc.height - 1, static_cast<int32_t>((y + 0.5) * doc.height / th));
        doc.compositeBand(sy, sy + 1, band);
        for (int32_t x = 0; x < tw; ++x) {
            const int32_t sx = std::min(doc.width - 1, static_cast<int32_t>((x + 0.5) * doc.width / tw));
            for (size_t c = 0; c < l.color.size(); ++c) l.color[c].set(x, y, band.color[c].get(sx, 0));
            l.transparency->set(x, y, band.alpha.get(sx, 0));
        }
    }
    return t;
}

// Every PNG of the archive, top layer first, then the merged image and the thumbnail, made
// side by side.
std::vector<PackedPng> packImages(const Document& doc, const std::vector<std::string>& layerEntries) {
    const size_t layers = doc.layers.size();
    std::vector<PackedPng> out(layers + 2);
    for (size_t k = 0; k < layers; ++k) out[k].name = layerEntries.at(layers - 1 - k);
    out[layers].name = "mergedimage.png";
    out[layers + 1].name = "Thumbnails/thumbnail.png";
    const time_t now = std::time(nullptr);
    for (PackedPng& e : out) e.made = now;
    // The merged image first: its composite is the longest piece of work.
    workers::forEach(out.size(), [&](size_t i) {
        const size_t k = i == 0 ? layers : i == 1 ? layers + 1 : i - 2;
        PackedPng& e = out[k];
        Packer pack(e);
        if (k == layers) {
            encodeDocumentPng(doc, std::ref(pack));
        } else if (k == layers + 1) {
            encodeDocumentPng(thumbnail(doc), std::ref(pack));
        } else {
            LayerImage li;
            layerImage(doc, doc.layers[layers - 1 - k], li);
            encodePng(li.im, std::ref(pack));
        }
        pack.finish();
    });
    return out;
}

// "mimetype" stored, the layers, stack.xml, the merged image and the thumbnail, in that
// order, then the entries of the file read that the host does not write, as they were.
void addEntries(zip_t* z, const std::vector<PackedPng>& images, const std::string& xml, const OraFile* kept) {
    // A kept name goes as its bytes stood, marked UTF-8 or not as it was; libzip marks a name
    // by its own guess where it will not take the mark (a UTF-8 name left unmarked).
    auto named = [](const std::function<zip_int64_t(zip_flags_t)>& put, bool utf8) {
        const zip_int64_t idx = put(utf8 ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437);
        return idx >= 0 ? idx : put(ZIP_FL_ENC_GUESS);
    };
    auto add = [&](const std::string& entry, zip_source_t* s, bool store, bool utf8 = true) {
        const zip_int64_t idx =
            s ? named([&](zip_flags_t enc) { return zip_file_add(z, entry.c_str(), s, ZIP_FL_OVERWRITE | enc); }, utf8) : -1;
        if (idx < 0) {
            if (s) zip_source_free(s);
            throw Error("cannot add \"" + entry + "\" to the archive");
        }
        if (store && zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0) != 0)
            throw Error("cannot store \"" + entry + "\" in the archive");
    };
    static const char kMimetype[] = "image/openraster";
    add("mimetype", zip_source_buffer(z, kMimetype, sizeof kMimetype - 1, 0), true);
    auto addImage = [&](const PackedPng& e) {
        add(e.name,
            e.packed.empty() ? zip_source_buffer(z, e.small.data(), e.small.size(), 0)
                             : packedSourceFor(z, e.packed, e.size, e.crc, e.made, ZIP_CM_DEFLATE, true),
            false);
    };
    const size_t layers = images.size() - 2;
    for (size_t k = 0; k < layers; ++k) addImage(images[k]);
    add("stack.xml", zip_source_buffer(z, xml.data(), xml.size(), 0), false);
    addImage(images[layers]);
    addImage(images[layers + 1]);
    if (!kept) return;
    for (const OraFile::Entry& e : kept->entries) {
        if (!e.name.empty() && e.name.back() == '/') {
            if (named([&](zip_flags_t enc) { return zip_dir_add(z, e.name.c_str(), enc); }, e.utf8) < 0)
                throw Error("cannot add \"" + e.name + "\" to the archive");
        } else if (e.method == ZIP_CM_STORE) {
            add(e.name, zip_source_buffer(z, e.packed.data(), e.packed.size(), 0), true, e.utf8);
        } else {
            add(e.name, packedSourceFor(z, e.packed, e.size, e.crc, e.mtime, e.method, false), false, e.utf8);
        }
    }
}

}  // namespace

std::vector<uint8_t> oraArchiveBytes(const Document& doc, const std::vector<std::string>& layerEntries, const std::string& xml) {
    const std::vector<PackedPng> images = packImages(doc, layerEntries);
    zip_error_t zerr;
    zip_error_init(&zerr);
    zip_source_t* src = zip_source_buffer_create(nullptr, 0, 0, &zerr);
    if (!src) throw Error("out of memory");
    zip_t* z = zip_open_from_source(src, ZIP_TRUNCATE, &zerr);
    if (!z) {
        zip_source_free(src);
        zip_error_fini(&zerr);
        throw Error("cannot make the OpenRaster archive");
    }
    zip_source_keep(src);  // read after the archive is closed
    try {
        addEntries(z, images, xml, doc.oraFile.get());
    } catch (...) {
        zip_discard(z);
        zip_source_free(src);
        throw;
    }
    if (zip_close(z) != 0) {
        zip_discard(z);
        zip_source_free(src);
        throw Error("cannot write the OpenRaster archive");
    }
    std::vector<uint8_t> out;
    zip_stat_t st;
    if (zip_source_stat(src, &st) == 0 && zip_source_open(src) == 0) {
        out.resize(static_cast<size_t>(st.size));
        const zip_int64_t n = zip_source_read(src, out.data(), out.size());
        zip_source_close(src);
        if (n < 0) out.clear();
        else out.resize(static_cast<size_t>(n));
    }
    zip_source_free(src);
    if (out.empty()) throw Error("cannot write the OpenRaster archive");
    return out;
}

namespace {
// The archive as libzip writes it, into the host's atomic file: read, it is an archive that
// does not exist yet; written, its bytes go to the file, put in place at the commit.
struct FileTarget {
    AtomicFile& file;
    zip_error_t error;
};
zip_int64_t fileTarget(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
    auto* t = static_cast<FileTarget*>(state);
    auto failed = [&](int zipError) {
        zip_error_set(&t->error, zipError, errno);
        return zip_int64_t(-1);
    };
    switch (cmd) {
    case ZIP_SOURCE_STAT: errno = ENOENT; return failed(ZIP_ER_READ);
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_BEGIN_WRITE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_TELL: return 0;
    case ZIP_SOURCE_WRITE:
        try {
            t->file.write(static_cast<const uint8_t*>(data), static_cast<size_t>(len));
            return static_cast<zip_int64_t>(len);
        } catch (const Error&) {
            return failed(ZIP_ER_WRITE);
        }
    case ZIP_SOURCE_SEEK_WRITE: {
        const auto* a = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &t->error);
        if (!a) return -1;
        return ::lseek(t->file.fd(), a->offset, a->whence) < 0 ? failed(ZIP_ER_SEEK) : 0;
    }
    case ZIP_SOURCE_TELL_WRITE: {
        const off_t at = ::lseek(t->file.fd(), 0, SEEK_CUR);
        return at < 0 ? failed(ZIP_ER_TELL) : static_cast<zip_int64_t>(at);
    }
    case ZIP_SOURCE_COMMIT_WRITE:
        try {
            t->file.commit();
            return 0;
        } catch (const Error&) {
            return failed(ZIP_ER_WRITE);
        }
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&t->error, data, len);
    case ZIP_SOURCE_FREE: return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                              ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE,
                                              ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE,
                                              ZIP_SOURCE_REMOVE, -1);
    default: zip_error_set(&t->error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
}
}  // namespace

void saveOraArchive(const Document& doc, const std::vector<std::string>& layerEntries, const std::string& xml,
                    const std::string& path) {
    std::vector<PackedPng> images;
    try {
        images = packImages(doc, layerEntries);
    } catch (const Error& e) {
        throw Error(path + ": " + e.what());
    }
    // libzip writes the archive into the host's atomic file, put in place once it is whole; on
    // any failure the old file stays as it was.
    AtomicFile file(path);
    FileTarget target{file, {}};
    zip_error_init(&target.error);
    struct ErrorFini {
        zip_error_t& e;
        ~ErrorFini() { zip_error_fini(&e); }
    } fini{target.error};
    zip_error_t openError;
    zip_error_init(&openError);
    zip_source_t* src = zip_source_function_create(fileTarget, &target, &openError);
    zip_t* z = src ? zip_open_from_source(src, ZIP_CREATE | ZIP_TRUNCATE, &openError) : nullptr;
    if (!z) {
        if (src) zip_source_free(src);
        const std::string why = zip_error_strerror(&openError);
        zip_error_fini(&openError);
        throw Error(path + ": cannot write (" + why + ")");
    }
    zip_error_fini(&openError);
    try {
        addEntries(z, images, xml, doc.oraFile.get());
    } catch (const Error& e) {
        zip_discard(z);
        throw Error(path + ": " + e.what());
    } catch (...) {
        zip_discard(z);
        throw;
    }
    if (zip_close(z) != 0) {
        const std::string why = file.failure().empty() ? zip_error_strerror(zip_get_error(z)) : file.failure();
        zip_discard(z);
        throw Error(path + ": cannot write (" + why + ")");
    }
}

// Reading.

namespace {

struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

// Deflate makes at most 1032 bytes of one (a run of 258 in a code of two bits, and the
// block's own bits around); a directory that claims more of an entry is wrong.
constexpr uint64_t kMaxDeflateRatio = 1032;
// What is read of an entry at a time: the buffer grows as bytes come, not as claimed.
constexpr size_t kStep = size_t(1) << 20;

// Up to `n` more of the entry appended to `out`, a step at a time; false at its end or on
// an error (`failed`).
bool readMore(zip_file_t* f, std::vector<uint8_t>& out, uint64_t n, bool& failed) {
    while (n) {
        const size_t step = static_cast<size_t>(std::min<uint64_t>(n, kStep));
        const size_t at = out.size();
        out.resize(at + step);
        const zip_int64_t got = zip_fread(f, out.data() + at, step);
        if (got < 0) failed = true;
        out.resize(at + static_cast<size_t>(std::max<zip_int64_t>(got, 0)));
        if (got != static_cast<zip_int64_t>(step)) return false;
        n -= step;
    }
    return true;
}

// The directory's word on entry `index`, refused where it claims more than the archive holds:
// packed bytes past its end, or a size that its method cannot make of them.
zip_stat_t statChecked(zip_t* z, zip_uint64_t index, uint64_t archive, const std::string& what) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, index, 0, &st) != 0) throw Error(what + " is damaged");
    const bool sized = (st.valid & ZIP_STAT_SIZE) && (st.valid & ZIP_STAT_COMP_SIZE) && (st.valid & ZIP_STAT_COMP_METHOD);
    // An encrypted entry's packed bytes carry the cipher's header besides.
    const bool plain = !(st.valid & ZIP_STAT_ENCRYPTION_METHOD) || st.encryption_method == ZIP_EM_NONE;
    const bool fits = sized && st.comp_size <= archive &&
                      (!plain || st.comp_method != ZIP_CM_STORE || st.size == st.comp_size) &&
                      (st.comp_method != ZIP_CM_DEFLATE || st.size / kMaxDeflateRatio <= st.comp_size);
    if (!fits) throw Error(what + " is damaged");
    return st;
}

ZipFile openChecked(zip_t* z, const std::string& entry, const std::string& file, uint64_t archive, zip_stat_t& st) {
    const zip_int64_t index = zip_name_locate(z, entry.c_str(), 0);
    if (index < 0) throw Error(file + ": the archive has no \"" + entry + "\"");
    st = statChecked(z, static_cast<zip_uint64_t>(index), archive, file + ": \"" + entry + "\"");
    ZipFile f(zip_fopen(z, entry.c_str(), 0));
    if (!f) throw Error(file + ": cannot open \"" + entry + "\" in the archive");

    return f;
}

}  // namespace

OraZip::OraZip(const uint8_t* data, size_t size, std::string file) : size_(size), file_(std::move(file)) {
    zip_error_t zerr;
    zip_error_init(&zerr);
    zip_source_t* src = zip_source_buffer_create(data, size, 0, &zerr);
    if (!src) throw Error(file_ + ": out of memory");
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &zerr);
    zip_error_fini(&zerr);
    if (!z) {
        zip_source_free(src);
        throw Error(file_ + ": not an OpenRaster file (not a zip archive)");
    }
    z_.reset(z);
}

bool OraZip::has(const std::string& entry) const { return zip_name_locate(z_.get(), entry.c_str(), 0) >= 0; }

std::vector<uint8_t> OraZip::read(const std::string& entry, uint64_t limit) const {
    zip_stat_t st;
    ZipFile f = openChecked(z_.get(), entry, file_, size_, st);
    if (st.size > limit) throw Error(file_ + ": \"" + entry + "\" is too large");
    std::vector<uint8_t> out;
    bool failed = false;
    if (!readMore(f.get(), out, st.size, failed) || failed) throw Error(file_ + ": \"" + entry + "\" is damaged");
    return out;
}

std::vector<uint8_t> OraZip::readPng(const std::string& entry, bool headerOnly) const {
    constexpr uint64_t kLimit = uint64_t(1) << 30;
    zip_stat_t st;
    ZipFile f = openChecked(z_.get(), entry, file_, size_, st);
    bool failed = false;
    // No more than the entry holds: a chunk that claims more is read as far as it goes.
    return gatherPng(
        [&](std::vector<uint8_t>& out, uint64_t n) {
            const uint64_t left = st.size - std::min<uint64_t>(st.size, out.size());
            if (out.size() + std::min(n, left) > kLimit) throw Error(file_ + ": \"" + entry + "\" is too large");
            const bool whole = readMore(f.get(), out, std::min(n, left), failed) && n <= left;
            if (failed) throw Error(file_ + ": \"" + entry + "\" is damaged");
            return whole;
        },
        headerOnly);
}

void OraZip::keepOthers(const std::set<std::string>& used, OraFile& kept, std::vector<std::string>& notes) const {
    zip_t* z = z_.get();
    const zip_int64_t count = zip_get_num_entries(z, 0);
    std::set<std::string> seen;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        // The name as libzip matches names (CP437 read as such), and its bytes as stored.
        const char* named = zip_get_name(z, index, 0);
        const char* raw = zip_get_name(z, index, ZIP_FL_ENC_RAW);
        const char* strict = zip_get_name(z, index, ZIP_FL_ENC_STRICT);
        if (!named || !raw || !strict) continue;
        const std::string name = named;
        if (name.empty()) {
            notes.push_back(file_ + ": entry " + std::to_string(i + 1) + " has no name; not kept in the file written");
            continue;
        }
        if (!seen.insert(name).second) {

            notes.push_back(file_ + ": the archive has more than one entry named \"" + name + "\"; the host reads the first, and " +
                            "entry " + std::to_string(i + 1) + " is left out of the file written");
            continue;
        }
        if (name == "mimetype" || name == "stack.xml" || name == "mergedimage.png" || name == "Thumbnails/thumbnail.png" ||
            used.count(name))
            continue;
        const zip_stat_t st = statChecked(z, index, size_, file_ + ": \"" + name + "\"");
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
            notes.push_back(file_ + ": \"" + name + "\" is encrypted; not kept in the file written");
            continue;
        }
        OraFile::Entry e;
        e.name = raw;
        e.utf8 = std::strcmp(raw, strict) == 0;  // a name marked UTF-8 is read strictly as it stands
        e.size = st.size;
        e.crc = st.crc;
        e.method = st.comp_method;
        e.mtime = st.mtime;
        ZipFile f(zip_fopen_index(z, index, ZIP_FL_COMPRESSED));
        bool failed = !f;
        if (failed || !readMore(f.get(), e.packed, st.comp_size, failed) || failed)
            throw Error(file_ + ": \"" + name + "\" is damaged");
        kept.entries.push_back(std::move(e));
    }
}

}  // namespace host
