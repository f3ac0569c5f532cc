// Coverage-plane files, RGBA plane files and the channel-colour file.
//
// Planes are written through to their files and kept in memory, so the composite that
// re-renders after every colour edit does not re-read up to 40 files. A kept plane is used
// only while its file still has the size and modification time it had when it was kept.
#include "PinxoraControler.h"
#include "engine/KeptPlanes.h"
#include "engine/kernels/BigMemory.h"

#include <foundation/Sizes.h>
#include <pisupport/Support.h>
#include <toolkit/Foundation.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct KeptPlane {
    pxe::BigBytes bytes;
    std::filesystem::file_time_type mtime;
    uintmax_t size = 0;
};
std::map<std::string, KeptPlane>& keptPlanes() {
    static std::map<std::string, KeptPlane> planes;
    return planes;
}
uint64_t gPlanesGeneration = 0, gWorkGeneration = 0, gPictureGeneration = 0;

bool fileStamp(const std::string& path, std::filesystem::file_time_type& mtime, uintmax_t& size) {
    std::error_code ec;
    size = std::filesystem::file_size(path, ec);
    if (ec) return false;
    mtime = std::filesystem::last_write_time(path, ec);
    return !ec;
}

std::string planeName(const char* pattern, int16_t color) {
    char name[64];
    std::snprintf(name, sizeof name, pattern, static_cast<unsigned short>(color));
    return name;
}

size_t workPlaneSize() {
    if (!gMyData) return 0;
    const int32_t w = gMyData->workWidth, h = gMyData->workHeight;
    if (w <= 0 || h <= 0) return 0;
    return fdn::sizeOf(w, h).saturated();
}

// Work planes are scratch rewritten at every decomposition: put in place of the old one
// whole, so a reader sees the old plane or the new, but not flushed to the disk one by one
// (up to 40 files of 12 MB a press of the button). The old file's other links (the undo
// copies) keep its bytes.
bool writePlaneFile(const std::string& path, const uint8_t* bytes, size_t size, std::string* why = nullptr) {
    return common::writeWorkFileAtURL(path, bytes, size, why);
}

fdn::ReplaceOptions scratch() {
    fdn::ReplaceOptions o;
    o.durable = false;
    return o;
}

size_t sizeArgument(double size) {
    if (!(size > 0) || size > 4.0 * kMaxWorkSide * kMaxWorkSide) return 0;
    return static_cast<size_t>(size);
}

}  // namespace

void PinxoraControler::dropPlaneCache() {
    keptPlanes().clear();
    ++gPlanesGeneration;
}

bool PinxoraControler::saveAlphaChannel(int16_t color, const uint8_t* plane, double size) {
    const size_t n = sizeArgument(size);
    const auto url = common::workFile(planeName("com_VlxPnxLayer_%hu.bld", color));
    if (!url || (!plane && n)) return false;
    auto& kept = keptPlanes();
    ++gPlanesGeneration;
    std::string why;
    if (!writePlaneFile(*url, plane, n, &why)) {
        // The file left holds an older plane: none is better than the wrong one.
        kept.erase(*url);
        std::remove(url->c_str());
        tk::logMessage("Pinxora: plane not written: " + why);
        if (!planeFailureTold) {
            planeFailureTold = true;
            const common::URL folder = common::workFolder();
            showAlert({"A colour plane could not be written.",
                       "The work folder " + (folder ? *folder : std::string("(none)")) + " cannot take it: " + why +
                           ".\nThat colour shows no coverage until the colours are reduced again.",
                       {"OK"}});
        }
        return false;
    }
    // The kept copy reuses its memory from the last write of this colour.
    KeptPlane& k = kept[*url];
    if (!fileStamp(*url, k.mtime, k.size)) {
        kept.erase(*url);
        return true;
    }
    k.bytes.assign(plane, plane + n);
    return true;
}

namespace pxe {

uint8_t* keptPlaneToFill(int16_t color, size_t n) {
    const auto url = common::workFile(planeName("com_VlxPnxLayer_%hu.bld", color));
    if (!url || n == 0) return nullptr;
    KeptPlane& k = keptPlanes()[*url];
    ++gPlanesGeneration;
    // Unreadable until written: a plane of the old size and stamp must not pass for the new.
    k.size = 0;
    k.mtime = {};
    k.bytes.resize(n);
    return k.bytes.data();
}

KeptPlaneWriter::KeptPlaneWriter(int16_t color) : color_(color) {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    const auto url = common::workFile(planeName("com_VlxPnxLayer_%hu.bld", color));
    if (url) {
        const auto it = keptPlanes().find(*url);
        if (it != keptPlanes().end()) {
            bytes = it->second.bytes.data();
            size = it->second.bytes.size();
            openTemporary(*url, size);
        }
    }
    file_ = std::make_unique<BandFile>(replacement_ ? replacement_->fd() : -1, bytes, size);
}

KeptPlaneWriter::KeptPlaneWriter(int16_t color, size_t size) : color_(color) {
    const auto url = common::workFile(planeName("com_VlxPnxLayer_%hu.bld", color));
    if (url) {
        KeptPlane& k = keptPlanes()[*url];
        ++gPlanesGeneration;
        // Unreadable until written, and its memory given back before the new plane is made.
        k.size = 0;
        k.mtime = {};
        BigBytes().swap(k.bytes);
        openTemporary(*url, size);
    }
    file_ = std::make_unique<BandFile>(replacement_ ? replacement_->fd() : -1, nullptr, url ? size : 0);
}

void KeptPlaneWriter::openTemporary(const std::string& path, size_t size) {
    path_ = path;
    replacement_ = std::make_unique<fdn::FileReplacement>(path_, scratch());
    // The file's blocks at once: the bands' writes then book none, page by page, in the
    // kernel. Refused (no room, a file system without it), the writes say why as before.
    if (const int fd = replacement_->fd(); fd >= 0 && size > 0) ::fallocate(fd, 0, 0, static_cast<off_t>(size));
}

bool planeFileStamp(int16_t color, PlaneFileStamp& stamp) {
    const auto url = common::workFile(planeName("com_VlxPnxLayer_%hu.bld", color));
    struct stat st;
    if (!url || ::stat(url->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    stamp.size = static_cast<uint64_t>(st.st_size);
    stamp.inode = static_cast<uint64_t>(st.st_ino);
    stamp.mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

PlaneRows::PlaneRows(int16_t color, size_t size) : size_(size) {
    const auto url = common::workFile(planeName("com_VlxPnxLayer_%hu.bld", color));
    if (!url || size == 0) return;
    std::filesystem::file_time_type mtime;
    uintmax_t fileSize = 0;
    if (!fileStamp(*url, mtime, fileSize) || fileSize != size) return;
    const auto it = keptPlanes().find(*url);
    if (it != keptPlanes().end() && it->second.mtime == mtime && it->second.size == size &&
        it->second.bytes.size() == size) {
        kept_ = it->second.bytes.data();
        return;
    }
    fd_ = fdn::openRegularFile(*url, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd_ >= 0 && (::fstat(fd_, &st) != 0 || static_cast<uintmax_t>(st.st_size) != size)) {
        ::close(fd_);
        fd_ = -1;
    }
}

PlaneRows::PlaneRows(PlaneRows&& o) noexcept : kept_(o.kept_), fd_(o.fd_), size_(o.size_) {
    o.kept_ = nullptr;
    o.fd_ = -1;
}

PlaneRows::~PlaneRows() {
    if (fd_ >= 0) ::close(fd_);
}

const uint8_t* PlaneRows::read(size_t from, size_t n, uint8_t* scratch) const {
    if (from > size_ || n > size_ - from) return nullptr;
    if (kept_) return kept_ + from;
    if (fd_ < 0) return nullptr;
    for (size_t got = 0; got < n;) {
        const ssize_t r = ::pread(fd_, scratch + got, n - got, static_cast<off_t>(from + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return nullptr;
        got += static_cast<size_t>(r);
    }
    return scratch;
}

KeptPlaneWriter::~KeptPlaneWriter() = default;

int KeptPlaneWriter::close() {
    fdn::FileReplacement& f = *replacement_;
    if (const int error = file_->error()) f.fail(error);
    else if (!file_->whole() || keptPlanes().find(path_) == keptPlanes().end()) f.fail(EIO);
    return f.finish() ? 0 : f.error().code;
}

int KeptPlaneWriter::putInPlace() {
    // Swapped in with the old file kept beside it until every plane is in place.
    if (!replacement_->swapIn()) return replacement_->error().code;
    auto& kept = keptPlanes();
    const auto it = kept.find(path_);
    if (it != kept.end() && !fileStamp(path_, it->second.mtime, it->second.size)) kept.erase(it);
    return 0;
}

void KeptPlaneWriter::abandon() {
    if (replacement_) replacement_->abandon();
    keptPlanes().erase(path_);
}

void KeptPlaneWriter::removePlane() {
    abandon();
    std::remove(path_.c_str());
}

PlanesPut putPlanesInPlace(std::vector<std::unique_ptr<KeptPlaneWriter>>& writers) {
    PlanesPut put;
    ++gPlanesGeneration;
    const auto failed = [&put](const KeptPlaneWriter& w) {
        put.whole = false;
        put.why = w.path_ + ": " + w.replacement_->error().reason;
    };
    for (auto& w : writers)
        if (!w->path_.empty())
            if (w->close() && put.whole) failed(*w);
    // Every plane or none: a plane kept beside the last reduction's would draw a mix of both.
    // The new set goes in beside the old, which a failure puts back whole.
    size_t placed = 0;
    for (; put.whole && placed < writers.size(); ++placed)
        if (!writers[placed]->path_.empty())
            if (writers[placed]->putInPlace()) failed(*writers[placed]);
    for (size_t i = 0; i < writers.size(); ++i) {
        KeptPlaneWriter& w = *writers[i];
        if (w.path_.empty()) continue;
        if (put.whole) {
            w.replacement_->dropOld();
        } else if (i + 1 < placed && !w.replacement_->swapBack()) {
            // Neither set is whole any more: the plane shows no coverage rather than a mix.
            put.lost = true;
            w.removePlane();
        } else {
            w.abandon();
        }
        w.path_.clear();
    }
    return put;
}

uint64_t keptPlanesGeneration() { return gPlanesGeneration; }
uint64_t workImagesGeneration() { return gWorkGeneration; }
void workImagesChanged() { ++gWorkGeneration; }
uint64_t pictureGeneration() { return gPictureGeneration; }
void pictureChanged() { ++gPictureGeneration; }

}  // namespace pxe

void PinxoraControler::saveBigAlphaChannel(int16_t color, const uint8_t* rgba, double size) {
    const size_t n = sizeArgument(size);
    const auto url = common::workFile(planeName("com_VlxPnxBigLayer_%hu.bld", color));
    if (!url || (!rgba && n)) return;
    writePlaneFile(*url, rgba, n);
}

namespace {
// The kept bytes of a plane file, refreshed from the file when it changed; null when missing.
const pxe::BigBytes* keptBytes(const std::string& path) {
    auto& kept = keptPlanes();
    std::filesystem::file_time_type mtime;
    uintmax_t size = 0;
    if (!fileStamp(path, mtime, size)) {
        if (kept.erase(path)) ++gPlanesGeneration;
        return nullptr;
    }
    auto it = kept.find(path);
    if (it != kept.end() && it->second.mtime == mtime && it->second.size == size && it->second.bytes.size() != size) {
        // Written by a decomposition that kept only the file: the file's bytes are the plane's,
        // read straight into the memory that keeps them.
        pxe::BigBytes& bytes = it->second.bytes;
        const auto got = common::readDataFromFileAtURL(
            path,
            [&bytes](size_t n) -> void* {
                bytes.resize(n);
                return bytes.data();
            },
            size);
        if (got && *got == size && bytes.size() == size) return &bytes;
        pxe::BigBytes().swap(bytes);
        kept.erase(it);
        ++gPlanesGeneration;
        return nullptr;
    }
    if (it == kept.end() || it->second.mtime != mtime || it->second.size != size) {
        ++gPlanesGeneration;
        auto data = common::readDataFromFileAtURL(path);
        if (!data) return nullptr;
        KeptPlane k;
        k.bytes.assign(data->begin(), data->end());
        k.mtime = mtime;
        k.size = k.bytes.size();
        it = kept.insert_or_assign(path, std::move(k)).first;
    }
    return &it->second.bytes;
}
}  // namespace

const uint8_t* PinxoraControler::viewPlane(int16_t color) {
    const auto url = common::workFile(planeName("com_VlxPnxLayer_%hu.bld", color));
    if (!url) return nullptr;
    const auto* bytes = keptBytes(*url);
    const size_t want = workPlaneSize();
    if (!bytes || want == 0 || bytes->size() != want) return nullptr;
    return bytes->data();
}

bool PinxoraControler::loadOneChannel(int16_t color, uint8_t** buffer) {
    if (!buffer) return false;
    const auto url = common::workFile(planeName("com_VlxPnxLayer_%hu.bld", color));
    if (!url) return false;
    const auto* bytes = keptBytes(*url);
    if (!bytes) return false;
    disposeBuffer(buffer);
    const size_t want = workPlaneSize();
    // A plane of another size belongs to another image: nothing is handed out.
    if (want == 0 || bytes->size() != want) return false;
    *buffer = newBuffer(want);
    if (!*buffer) return false;
    std::memcpy(*buffer, bytes->data(), want);
    return true;
}

namespace {
constexpr size_t kChannelRecordSize = 304;
constexpr size_t kChannelRecordsMax = 255;

int16_t truncTo16(double v) {
    if (std::isnan(v)) return 0;
    return static_cast<int16_t>(std::clamp(std::trunc(v), -32768.0, 32767.0));
}
double readF64(const uint8_t* p) {
    common::le<double> v;
    std::memcpy(&v, p, 8);
    return v;
}
}  // namespace

bool PinxoraControler::loadChannelColors() {
    if (!gMyData) return true;
    int channels = 0;
    if (gFilterRecord && gFilterRecord->documentInfo) channels = gFilterRecord->documentInfo->alphaChannelCount;
    auto data = common::readDataFromFileAtURL(common::workFile(kChannelColorsFileName), kChannelRecordsMax * kChannelRecordSize);
    applyChannelColors(data ? data->data() : nullptr, data ? data->size() : 0, channels);
    return true;
}

void PinxoraControler::applyChannelColors(const uint8_t* bytes, size_t size, int channels) {
    if (!gMyData) return;
    channels = std::clamp(channels, 0, kMaxColors);
    const size_t records = bytes ? std::min(size / kChannelRecordSize, kChannelRecordsMax) : 0;
    PinxoraStateRecord& s = gMyData->state;
    for (int i = 0; i < channels && static_cast<size_t>(i) < records; ++i) {
        const uint8_t* r = bytes + static_cast<size_t>(i) * kChannelRecordSize;
        common::le<int16_t> spaceField;
        std::memcpy(&spaceField, r, 2);
        const int16_t space = spaceField;
        double comp[4];
        for (int k = 0; k < 4; ++k) comp[k] = readF64(r + 8 + 8 * k);
        common::le<int32_t> opacityField;
        std::memcpy(&opacityField, r + 40, 4);
        int16_t c[4];
        for (int k = 0; k < 4; ++k) c[k] = truncTo16(comp[k]);
        s.foundColors[i].opacity = static_cast<float>(static_cast<int32_t>(opacityField)) * 0.01f;
        switch (space) {
            case 1:  // HSB: saturation and brightness in percent
                c[1] = truncTo16(std::floor(comp[1] * 2.5500000000000003));
                c[2] = truncTo16(std::floor(comp[2] * 2.5500000000000003));
                break;
            case 2:  // CMYK in percent, the host's 255 = no ink
                for (int k = 0; k < 4; ++k) c[k] = static_cast<int16_t>(255 - c[k] * 255 / 100);
                break;
            case 3:  // Lab: L in percent, a and b signed
                c[0] = static_cast<int16_t>(c[0] * 255 / 100);
                c[1] = static_cast<int16_t>(c[1] + 128);
                c[2] = static_cast<int16_t>(c[2] + 128);
                break;
            case 5:  // HSL
                c[1] = static_cast<int16_t>(c[1] * 255 / 100);
                c[2] = static_cast<int16_t>(c[2] * 255 / 100);
                break;
            default: break;
        }
        if (space != 0) {
            int16_t t[4] = {c[0], c[1], c[2], c[3]};
            if (convertForPicture(space, 0, t) == 0) std::memcpy(c, t, sizeof c);
        }
        s.foundColors[i].red = static_cast<uint16_t>(std::clamp<int>(c[0], 0, 255));
        s.foundColors[i].green = static_cast<uint16_t>(std::clamp<int>(c[1], 0, 255));
        s.foundColors[i].blue = static_cast<uint16_t>(std::clamp<int>(c[2], 0, 255));
    }
    s.colorCount = static_cast<int16_t>(channels);
}
