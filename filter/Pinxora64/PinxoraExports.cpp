// The TIFF exports of OK: one grey image per found colour and the recoloured picture at
// the document's size, written whole and atomically into the work folder.
#include "PinxoraControler.h"
#include "PinxoraTiff.h"

#include <common/SupportFiles.h>
#include <pisupport/Support.h>
#include <toolkit/Graphics.h>

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

namespace pinxora {

bool writeTiff(const std::string& path, const tk::Image& image, double resolution) {
    if (image.isNull()) return false;
    const int w = image.width(), h = image.height();
    const std::string tmp = path + ".XXXXXX";
    std::string name = tmp;
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return false;
    // mkstemp makes the file private; the file written takes the mode of the one it
    // replaces, or a new file's usual mode.
    struct stat replaced {};
    mode_t mode = 0;
    if (::stat(path.c_str(), &replaced) == 0) {
        mode = replaced.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::fchmod(fd, mode);
    bool ok = false;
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
        ok = true;
        for (int y = 0; y < h && ok; ++y) {
            auto* row = const_cast<uint8_t*>(image.bytes() + size_t(y) * image.bytesPerRow());
            ok = TIFFWriteScanline(t, row, uint32_t(y), 0) >= 0;
        }
        ok = TIFFFlush(t) == 1 && ok;
        ok = ::fsync(fd) == 0 && ok;
        TIFFClose(t);  // closes fd
    } else {
        ::close(fd);
    }
    std::error_code ec;
    if (ok) std::filesystem::rename(name, path, ec);
    if (!ok || ec) {
        std::filesystem::remove(name, ec);
        return false;
    }
    return true;
}

}  // namespace pinxora

namespace {

using pinxora::writeTiff;

double documentResolution() { return gFilterRecord ? Fix2X(gFilterRecord->imageHRes) : 0; }

}  // namespace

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

void PinxoraControler::doChanelFromLayerFilter() {
    const int16_t count = gMyData->state.colorCount;
    for (int16_t c = 0; c < count && c < kMaxColors; ++c) {
        const tk::Image image = makeChanelColor(c);
        if (image.isNull()) continue;
        char name[64];
        std::snprintf(name, sizeof name, "ChanelColor%hd.tiff", c);
        if (const common::URL url = common::workFile(name)) writeTiff(*url, image, 0);
    }
}

void PinxoraControler::doChannelAsRGB() {
    colorizeAlphaLayerPict();
    const tk::Image* picture = gMyData->currentPicture.get();
    if (!picture || picture->isNull()) return;
    const double w = picture->width(), h = picture->height();
    if (w <= 0 || h <= 0) return;
    double wholeH = gFilterRecord->wholeSize.h, wholeV = gFilterRecord->wholeSize.v;
    if (gFilterRecord->bigDocumentData) {
        wholeH = gFilterRecord->bigDocumentData->wholeSize32.h;
        wholeV = gFilterRecord->bigDocumentData->wholeSize32.v;
    }
    const double s = std::max(wholeH / w, wholeV / h);
    const double Wd = std::floor(w * s), Hd = std::floor(h * s);
    if (!(Wd >= 1 && Hd >= 1) || Wd > 300000 || Hd > 300000) return;
    const int W = int(Wd), H = int(Hd);
    uint8_t* buffer = newBuffer(size_t(W) * size_t(H) * 4);
    if (!buffer) return;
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
    if (const common::URL url = common::workFile("RGBfromChannel.tiff")) writeTiff(*url, image, documentResolution());
}

void PinxoraControler::doOneLayerVariations() {
    // The layout sheets come with the layout sheet renderer; until then the output is not
    // offered (outputProducesSomething), so nothing is written here.
}
