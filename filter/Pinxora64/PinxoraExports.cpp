// The TIFF exports of OK: one grey image per found colour and the recoloured picture at
// the document's size, written whole and atomically into the work folder.
#include "PinxoraControler.h"
#include "PinxoraTiff.h"
#include "sheets/LayoutSheet.h"

#include <common/SupportFiles.h>
#include <foundation/Files.h>
#include <pisupport/Support.h>
#include <toolkit/Graphics.h>

#include <toolkit/Foundation.h>

#include <sys/stat.h>
#include <libdeflate.h>
#include <tbb/task_arena.h>
#include <tiffio.h>
#include <workers/Workers.h>
#include <zlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace pinxora {

namespace {

// The level libtiff gives libdeflate for zlib's default level, which the files are written at.
constexpr int kLibdeflateLevel = 6;

// The strips of rows [first, first + count) (each `rows` rows, the last perhaps fewer),
// compressed; `sizes[k]` is strip k's length in `packed`.
struct Band {
    uint32_t first = 0, count = 0;
    std::vector<uint8_t> packed;
    std::vector<size_t> sizes;
    libdeflate_compressor* compressor = nullptr;
    ~Band() {
        if (compressor) libdeflate_free_compressor(compressor);
    }
};

// One strip of `n` bytes into `band.packed` (appended): a one-row strip through libdeflate, as
// libtiff does a strip it is given whole, a longer one through zlib's stream, as libtiff does
// a strip given row by row. A run of equal one-row strips (white paper) is packed once.
// False when a codec has no memory.
bool packStrip(Band& band, const uint8_t* raw, size_t n, bool oneRow, const uint8_t* previousRaw, size_t previousSize) {
    const size_t at = band.packed.size();
    if (oneRow) {
        if (previousRaw && previousSize && std::memcmp(previousRaw, raw, n) == 0) {
            const size_t from = at - previousSize;
            band.packed.resize(at + previousSize);
            std::memcpy(band.packed.data() + at, band.packed.data() + from, previousSize);
            band.sizes.push_back(previousSize);
            return true;
        }
        if (!band.compressor && !(band.compressor = libdeflate_alloc_compressor(kLibdeflateLevel))) return false;
        band.packed.resize(at + libdeflate_zlib_compress_bound(band.compressor, n));
        const size_t k = libdeflate_zlib_compress(band.compressor, raw, n, band.packed.data() + at, band.packed.size() - at);
        if (!k) return false;
        band.packed.resize(at + k);
        band.sizes.push_back(k);
        return true;
    }
    uLongf k = compressBound(static_cast<uLong>(n));
    band.packed.resize(at + k);
    if (compress2(band.packed.data() + at, &k, raw, static_cast<uLong>(n), Z_DEFAULT_COMPRESSION) != Z_OK) return false;
    band.packed.resize(at + k);
    band.sizes.push_back(k);
    return true;
}

// Every strip, packed on the workers a band at a time and handed to libtiff in order as raw
// strip data; a few bands are in flight at a time. False when libtiff could not write a
// strip; std::bad_alloc when one could not be packed.
bool writeStrips(TIFF* t, const TiffPixels& px, uint32_t rowsPerStrip) {
    const size_t rowBytes = static_cast<size_t>(px.width) * 4;
    const uint32_t height = static_cast<uint32_t>(px.height);
    const uint32_t strips = (height + rowsPerStrip - 1) / rowsPerStrip;
    const bool oneRow = rowsPerStrip == 1;
    // About 1 MB of rows a band: the hand-off costs little beside it.
    const uint32_t perBand = static_cast<uint32_t>(
        std::max<size_t>(1, (size_t(1) << 20) / (rowBytes * rowsPerStrip)));
    const uint32_t bands = (strips + perBand - 1) / perBand;
    // One band in flight a worker, and one being written.
    const size_t tokens = static_cast<size_t>(std::max(1, tbb::this_task_arena::max_concurrency())) + 1;
    std::vector<Band> slots(std::min<size_t>(tokens, std::max<uint32_t>(bands, 1)));
    bool failed = false;
    auto pack = [&](size_t index, size_t slot) {
        Band& band = slots[slot];
        band.first = static_cast<uint32_t>(index) * perBand;
        band.count = std::min(perBand, strips - band.first);
        band.packed.clear();
        band.sizes.clear();
        const uint8_t* previous = nullptr;
        std::vector<uint8_t> joined;
        for (uint32_t k = 0; k < band.count; ++k) {
            const uint32_t row = (band.first + k) * rowsPerStrip;
            const uint32_t rows = std::min(rowsPerStrip, height - row);
            const uint8_t* raw = px.bytes + static_cast<size_t>(row) * px.bytesPerRow;
            if (rows > 1 && px.bytesPerRow != rowBytes) {  // rows with padding: one run for zlib
                joined.resize(rows * rowBytes);
                for (uint32_t r = 0; r < rows; ++r)
                    std::memcpy(joined.data() + r * rowBytes, raw + r * px.bytesPerRow, rowBytes);
                raw = joined.data();
            }
            if (!packStrip(band, raw, rows * rowBytes, oneRow, previous, band.sizes.empty() ? 0 : band.sizes.back()))
                throw std::bad_alloc();  // the codecs fail only for want of memory
            previous = oneRow ? raw : nullptr;
        }
    };
    auto put = [&](size_t, size_t slot) {
        const Band& band = slots[slot];
        size_t at = 0;
        for (uint32_t k = 0; k < band.count && !failed; ++k) {
            const size_t n = band.sizes[k];
            failed = TIFFWriteRawStrip(t, band.first + k, const_cast<uint8_t*>(band.packed.data()) + at,
                                       static_cast<tmsize_t>(n)) < 0;
            at += n;
        }
        if (px.rowsWritten && !failed)
            px.rowsWritten(static_cast<int>(std::min(height, (band.first + band.count) * rowsPerStrip)));
        return !failed;
    };
    workers::inOrder(bands, slots.size(), pack, put);
    return !failed;
}

}  // namespace

bool writeTiff(const std::string& path, const tk::Image& image, double resolution, std::string* why,
               bool oneStripAtATime, bool keepEarlier) {
    if (image.isNull()) {
        if (why) *why = "there is no image to write";
        return false;
    }
    return writeTiff(path, TiffPixels{image.bytes(), image.width(), image.height(), image.bytesPerRow(), {}}, resolution,
                     why, oneStripAtATime, keepEarlier);
}

bool writeTiff(const std::string& path, const TiffPixels& px, double resolution, std::string* why,
               bool oneStripAtATime, bool keepEarlier) {
    const auto fail = [&](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
    if (!px.bytes || px.width <= 0 || px.height <= 0 || px.bytesPerRow < size_t(px.width) * 4)
        return fail("there is no image to write");
    const int w = px.width, h = px.height;
    fdn::ReplaceOptions options;
    options.keepEarlier = keepEarlier;
    fdn::FileReplacement file(path, options);
    if (!file.ok()) return fail(file.error().reason);
    // libtiff closes what it is given: a copy, the replacement keeps its own to finish.
    const int fd = ::dup(file.fd());
    if (fd < 0) return fail(std::strerror(errno));
    bool ok = false;
    int err = 0;
    if (TIFF* t = TIFFFdOpen(fd, path.c_str(), "w")) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(4));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
        const uint16_t extra[1] = {EXTRASAMPLE_ASSOCALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
        TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_ADOBE_DEFLATE));
        const uint32_t rowsPerStrip = std::max<uint32_t>(1, TIFFDefaultStripSize(t, 0));
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        if (resolution > 0 && std::isfinite(resolution)) {
            const double pw = std::ceil(w * 72.0 / resolution), ph = std::ceil(h * 72.0 / resolution);
            TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
            TIFFSetField(t, TIFFTAG_XRESOLUTION, float(pw > 0 ? w * 72.0 / pw : resolution));
            TIFFSetField(t, TIFFTAG_YRESOLUTION, float(ph > 0 ? h * 72.0 / ph : resolution));
        }
        errno = 0;
        ok = true;
        if (oneStripAtATime) {
            for (int y = 0; y < h && ok; ++y) {
                auto* row = const_cast<uint8_t*>(px.bytes + size_t(y) * px.bytesPerRow);
                ok = TIFFWriteScanline(t, row, uint32_t(y), 0) >= 0;
            }
        } else {
            try {
                ok = writeStrips(t, px, rowsPerStrip);
            } catch (const std::bad_alloc&) {
                ok = false;
                errno = ENOMEM;
            }
        }
        ok = TIFFFlush(t) == 1 && ok;
        if (!ok) err = errno ? errno : EIO;
        TIFFClose(t);  // closes fd
    } else {
        err = errno ? errno : EIO;
        ::close(fd);
    }
    if (!ok) file.fail(err);
    if (!file.putInPlace()) return fail(file.error().reason);
    if (!file.keptAs().empty()) tk::announceKept(path, file.keptAs());
    tk::announceWritten(path);
    return true;
}

}  // namespace pinxora

namespace {

using pinxora::writeTiff;

double documentResolution() { return gFilterRecord ? Fix2X(gFilterRecord->imageHRes) : 0; }

// Writes one export into the work folder; a failure is added to `failures` as the file's
// name and why.
bool writeExport(const char* name, const tk::Image& image, double resolution, std::vector<std::string>& failures) {
    const common::URL url = common::workFile(name);
    std::string why = "there is no work folder";
    // Under the same name every run: an earlier run's image is kept beside it, not replaced.
    if (url && writeTiff(*url, image, resolution, &why, false, true)) return true;
    failures.push_back(std::string(name) + ": " + why);
    return false;
}

}  // namespace

OSErr PinxoraControler::reportExports(int written, const std::vector<std::string>& failures) {
    if (failures.empty()) return noErr;
    std::string list;
    for (const std::string& f : failures) list += (list.empty() ? "" : "\n") + f;
    const common::URL folder = common::workFile("");
    const std::string where = list + "\n(in " + (folder ? *folder : std::string("the work folder")) + ")";
    tk::logMessage("Pinxora: images not written: " + where);
    showAlert({failures.size() == 1 ? "An image could not be written." : "Some images could not be written.", where, {"OK"}});
    // Nothing the designer asked for was written: the host hears it.
    return written == 0 ? static_cast<OSErr>(writErr) : static_cast<OSErr>(noErr);
}

tk::Image PinxoraControler::makeChanelColor(int16_t color) {
    uint8_t* plane = nullptr;
    if (!loadOneChannel(color, &plane) || !plane) {
        disposeBuffer(&plane);
        return {};
    }
    const int W = gMyData->workWidth, H = gMyData->workHeight;
    // Black painted through the plane over white: a sample of 0 is full ink (black), 255 none.
    uint8_t* rgba = newBuffer(size_t(W) * size_t(H) * 4);
    tk::Image image;
    if (rgba) {
        const size_t n = size_t(W) * size_t(H);
        for (size_t i = 0; i < n; ++i) {
            const uint8_t v = plane[i];
            rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = v;
            rgba[4 * i + 3] = 255;
        }
        image = tk::Image::fromRGBA(rgba, W, H, size_t(W) * 4, tk::AlphaInfo::PremultipliedLast, documentColorSpace());
        disposeBuffer(&rgba);
    }
    disposeBuffer(&plane);
    return image;
}

OSErr PinxoraControler::doChanelFromLayerFilter() {
    const int16_t count = gMyData->state.colorCount;
    std::vector<std::string> failures;
    int written = 0;
    for (int16_t c = 0; c < count && c < kMaxColors; ++c) {
        const tk::Image image = makeChanelColor(c);
        if (image.isNull()) continue;
        char name[64];
        std::snprintf(name, sizeof name, "ChanelColor%hd.tiff", c);
        written += writeExport(name, image, 0, failures);
    }
    return reportExports(written, failures);
}

OSErr PinxoraControler::doChannelAsRGB() {
    colorizeAlphaLayerPict();
    const tk::Image* picture = gMyData->currentPicture.get();
    if (!picture || picture->isNull()) return noErr;
    const double w = picture->width(), h = picture->height();
    if (w <= 0 || h <= 0) return noErr;
    double wholeH = gFilterRecord->wholeSize.h, wholeV = gFilterRecord->wholeSize.v;
    if (gFilterRecord->bigDocumentData) {
        wholeH = gFilterRecord->bigDocumentData->wholeSize32.h;
        wholeV = gFilterRecord->bigDocumentData->wholeSize32.v;
    }
    const double s = std::max(wholeH / w, wholeV / h);
    const double Wd = std::floor(w * s), Hd = std::floor(h * s);
    if (!(Wd >= 1 && Hd >= 1) || Wd > 300000 || Hd > 300000) return noErr;
    const int W = int(Wd), H = int(Hd);
    uint8_t* buffer = newBuffer(size_t(W) * size_t(H) * 4);
    if (!buffer) return memFullErr;
    tk::Image image;
    {
        tk::BitmapContext bitmap(buffer, W, H, size_t(W) * 4, documentColorSpace());
        if (bitmap.isValid()) {
            const tk::Rect all(0, 0, Wd, Hd);
            bitmap.setInterpolationQuality(tk::InterpolationQuality::High);
            bitmap.setFillColor(tk::Color::white());
            bitmap.fillRect(all);
            bitmap.drawImage(all, *picture);
            image = bitmap.makeImage();
        }
    }
    disposeBuffer(&buffer);
    if (image.isNull()) return memFullErr;
    std::vector<std::string> failures;
    const bool written = writeExport("RGBfromChannel.tiff", image, documentResolution(), failures);
    return reportExports(written ? 1 : 0, failures);
}

OSErr PinxoraControler::doOneLayerVariations() {
    // Colourways whose sheet could not be made from an existing template, and whether a
    // colourway met no template at all (the designer never laid out a card).
    std::string failed;
    bool noTemplate = false;
    std::vector<std::string> failures;
    int written = 0, asked = 0;
    // One sheet is written (its strips packed on the workers) while the next is drawn: two
    // sheets at most are held, and the host's memory goes back on this thread.
    struct Writing {
        layout::SheetBitmap sheet;
        std::string name, path, why;
        bool ok = false;
        std::thread thread;
        ~Writing() {
            if (thread.joinable()) thread.join();
        }
    };
    std::optional<Writing> writing;
    auto finish = [&] {
        if (!writing) return;
        if (writing->thread.joinable()) writing->thread.join();
        if (writing->ok) ++written;
        else failures.push_back(writing->name + ": " + writing->why);
        writing.reset();  // the sheet's memory goes back to the host
    };
    const double resolution = documentResolution();
    // The writer packs on the caller's workers (their number included).
    tbb::task_arena arena{tbb::task_arena::attach{}};
    for (int16_t v = 0; v < kVariantCount; ++v) {
        if (gMyData->state.variantes[v].outputFlag == 0) continue;
        ++asked;
        gMyData->state.currentVariant = v;
        colorizeAlphaLayerPict();
        layout::SheetFailure why = layout::SheetFailure::None;
        layout::SheetBitmap sheet = makeLayoutSheet(&why);
        if (sheet.isNull()) {
            if (why == layout::SheetFailure::NoTemplate) noTemplate = true;
            else failed += (failed.empty() ? "" : ", ") + std::to_string(v + 1);
            continue;
        }
        char name[64];
        std::snprintf(name, sizeof name, "Variations %d.tiff", v + 1);
        const common::URL url = common::workFile(name);
        finish();
        if (!url) {
            failures.push_back(std::string(name) + ": there is no work folder");
            continue;
        }
        writing.emplace();
        Writing& w = *writing;
        w.sheet = std::move(sheet);
        w.name = name;
        w.path = *url;
        auto write = [&w, &arena, resolution] {
            // Rows in the file give their memory back at once, so that this sheet shrinks while
            // the next one is drawn.
            pinxora::TiffPixels px{w.sheet.bytes(), w.sheet.width(), w.sheet.height(), w.sheet.bytesPerRow(), {}};
            int dropped = 0;
            const int step = std::max(1, int((size_t(2) << 20) / std::max<size_t>(1, px.bytesPerRow)));
            px.rowsWritten = [&](int rows) {
                if (rows - dropped < step && rows < px.height) return;  // whole huge pages at a time
                // From a page back: the page the last call ended in is whole by now.
                w.sheet.dropRows(std::max(0, dropped - step), rows);
                dropped = rows;
            };
            arena.execute([&] {
                try {
                    w.ok = writeTiff(w.path, px, resolution, &w.why, false, true);
                } catch (const std::exception& e) {
                    w.ok = false;
                    w.why = e.what();
                }
            });
        };
        try {
            w.thread = std::thread(write);
        } catch (const std::system_error&) {
            write();  // no thread to be had: written before the next sheet is drawn
        }
    }
    finish();
    if (asked == 0) {
        tk::logMessage("Pinxora: no layout sheet made: no colourway is marked for output");
        showAlert({"No colourway is marked for output.",
                   "Mark the colourways whose sheets you want in the Colourways window (a double click on a "
                   "thumbnail), then choose \"Variations\" again.",
                   {"OK"}});
        return static_cast<OSErr>(writErr);
    }
    if (noTemplate) {
        tk::logMessage("Pinxora: no layout sheet made: there is no layout template yet");
        showAlert({"The layout must first be set up in the Layout window.",
                   "No layout sheet was made: there is no colour card layout yet. Open the Layout window, "
                   "arrange the card and close the window; OK with \"Variations\" then writes the sheets.",
                   {"OK"}});
    } else if (!failed.empty())
        showAlert({"Some layout sheets were not made.",
                   "The layout template could not be drawn for colourway " + failed +
                       " (it does not read as a layout page, or the sheet would be too large).",
                   {"OK"}});
    const OSErr reported = reportExports(written, failures);
    if (reported != noErr) return reported;
    // Sheets were asked for and none was written: the host hears it, as for every export.
    return written == 0 ? static_cast<OSErr>(writErr) : static_cast<OSErr>(noErr);
}
