// The TIFF exports of OK: one grey image per found colour and the recoloured picture at
// the document's size, written whole and atomically into the work folder.
#include "PinxoraControler.h"
#include "PinxoraTiff.h"
#include "sheets/LayoutSheet.h"

#include <common/SupportFiles.h>
#include <pisupport/Support.h>
#include <toolkit/Graphics.h>

#include <toolkit/Foundation.h>

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace pinxora {

bool writeTiff(const std::string& path, const tk::Image& image, double resolution, std::string* why) {
    const auto fail = [&](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
    if (image.isNull()) return fail("there is no image to write");
    const int w = image.width(), h = image.height();
    const std::string tmp = path + ".XXXXXX";
    std::string name = tmp;
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return fail(std::strerror(errno));
    // The permissions every other file the filter writes gets (mkstemp makes it 0600).
    if (::fchmod(fd, static_cast<mode_t>(tk::fileModeForWriting(path))) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(name.c_str());
        return fail(std::strerror(err));
    }
    bool ok = false;
    int err = 0;
    if (TIFF* t = TIFFFdOpen(fd, name.c_str(), "w")) {
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(4));
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
        const uint16_t extra[1] = {EXTRASAMPLE_ASSOCALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(1), extra);
        TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_ADOBE_DEFLATE));
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
        if (resolution > 0 && std::isfinite(resolution)) {
            const double pw = std::ceil(w * 72.0 / resolution), ph = std::ceil(h * 72.0 / resolution);
            TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
            TIFFSetField(t, TIFFTAG_XRESOLUTION, float(pw > 0 ? w * 72.0 / pw : resolution));
            TIFFSetField(t, TIFFTAG_YRESOLUTION, float(ph > 0 ? h * 72.0 / ph : resolution));
        }
        errno = 0;
        ok = true;
        for (int y = 0; y < h && ok; ++y) {
            auto* row = const_cast<uint8_t*>(image.bytes() + size_t(y) * image.bytesPerRow());
            ok = TIFFWriteScanline(t, row, uint32_t(y), 0) >= 0;
        }
        ok = TIFFFlush(t) == 1 && ok;
        if (!ok) err = errno ? errno : EIO;
        if (ok && ::fsync(fd) != 0) ok = false, err = errno;
        TIFFClose(t);  // closes fd
    } else {
        err = errno ? errno : EIO;
        ::close(fd);
    }
    std::error_code ec;
    if (ok) std::filesystem::rename(name, path, ec);
    if (!ok || ec) {
        std::error_code rm;
        std::filesystem::remove(name, rm);
        return fail(ec ? ec.message() : std::strerror(err));
    }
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
    if (url && writeTiff(*url, image, resolution, &why)) return true;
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
    for (int16_t v = 0; v < kVariantCount; ++v) {
        if (gMyData->state.variantes[v].outputFlag == 0) continue;
        ++asked;
        gMyData->state.currentVariant = v;
        colorizeAlphaLayerPict();
        layout::SheetFailure why = layout::SheetFailure::None;
        const tk::Image sheet = makeLayoutVar(&why);
        if (sheet.isNull()) {
            if (why == layout::SheetFailure::NoTemplate) noTemplate = true;
            else failed += (failed.empty() ? "" : ", ") + std::to_string(v + 1);
            continue;
        }
        char name[64];
        std::snprintf(name, sizeof name, "Variations %d.tiff", v + 1);
        if (writeExport(name, sheet, documentResolution(), failures)) ++written;
    }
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
