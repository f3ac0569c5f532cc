#include "HiddenData.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include <common/SupportFiles.h>
#include <common/TellDesigner.h>
#include <pisupport/AutoSuite.h>
#include <pisupport/Support.h>

namespace hidden {

uint8_t CurRap[kGridBytes] = {};

namespace {
AutoSuite<PSActionDescriptorProcs> sPSActionDescriptor(kPSActionDescriptorSuite, kPSActionDescriptorSuiteVersion);

constexpr DescriptorKeyID K(char a, char b, char c, char d) { return PIFourCC(a, b, c, d); }

// The plane buffer holds five values; the source still steps over every plane.
constexpr int kPlaneSlots = 5;

int colorPlanes(int16_t mode) {
    switch (CSModeToSpace(mode)) {
    case plugIncolorServicesGraySpace: return 1;
    case plugIncolorServicesCMYKSpace: return 4;
    default: return 3;
    }
}
// One row of 8-bit RGB samples, `planes` to a pixel, as RGBA: A is the fourth plane with
// `alpha`, else 255. The common cases get loops of fixed stride, which the compiler vectorises.
template <int Planes, bool Alpha>
void copyRgbRow(const uint8_t* __restrict s, uint8_t* __restrict d, int32_t n) {
    for (int32_t x = 0; x < n; ++x, s += Planes, d += 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = Alpha ? s[3] : 255;
    }
}
void copyRgbRow(const uint8_t* s, uint8_t* d, int32_t n, int planes, bool alpha) {
    if (planes == 3) return copyRgbRow<3, false>(s, d, n);
    if (planes == 4) return alpha ? copyRgbRow<4, true>(s, d, n) : copyRgbRow<4, false>(s, d, n);
    for (int32_t x = 0; x < n; ++x, s += planes, d += 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = alpha ? s[3] : 255;
    }
}
bool multichannel(int16_t mode) {
    return mode == plugInModeMultichannel || mode == plugInModeDeepMultichannel || CSModeToSpace(mode) < 0;
}
}  // namespace

HiddenData::HiddenData() : command(K('U', 'n', 'k', 'n')), result(K('O', 'K', ' ', ' ')) {}

void HiddenData::check(SPErr e) {
    if (e != kSPNoError) {
        error = static_cast<int16_t>(e);
        throw this;
    }
}

void HiddenData::Start() {
    ReadScriptParameters();
    WriteScriptParameters();
    const VRect none{0, 0, 0, 0};
    SetInRect(none);
    SetOutRect(none);
    SetMaskRect(none);
}

void HiddenData::SetInRect(const VRect& r) { ::SetInRect(gFilterRecord, r); }
void HiddenData::SetOutRect(const VRect& r) { ::SetOutRect(gFilterRecord, r); }
void HiddenData::SetMaskRect(const VRect& r) { ::SetMaskRect(gFilterRecord, r); }

void HiddenData::ReadScriptParameters() {
    PIDescriptorParameters* dp = gFilterRecord->descriptorParameters;
    // A start without a request reads no keys; the motif is still written and answered.
    if (dp && dp->descriptor) {
        PIActionDescriptor request = nullptr;
        check(sPSActionDescriptor->HandleToDescriptor(dp->descriptor, &request));
        try {
            auto has = [&](DescriptorKeyID k) {
                Boolean b = false;
                check(sPSActionDescriptor->HasKey(request, k, &b));
                return b != 0;
            };
            auto integer = [&](DescriptorKeyID k) {
                int32_t v = 0;
                check(sPSActionDescriptor->GetInteger(request, k, &v));
                return v;
            };
            auto real = [&](DescriptorKeyID k) {
                double v = 0;
                check(sPSActionDescriptor->GetFloat(request, k, &v));
                return v;
            };
            auto boolean = [&](DescriptorKeyID k) {
                Boolean v = false;
                check(sPSActionDescriptor->GetBoolean(request, k, &v));
                return static_cast<uint8_t>(v);
            };
            if (has(K('D', 'l', 'I', 'd'))) (void)integer(K('D', 'l', 'I', 'd'));
            if (has(K('R', 'a', 'P', 'x'))) raPx = static_cast<int16_t>(integer(K('R', 'a', 'P', 'x')));
            if (has(K('R', 'a', 'P', 'y'))) raPy = static_cast<int16_t>(integer(K('R', 'a', 'P', 'y')));
            if (has(K('D', 'r', 'S', 's'))) drSs = static_cast<int16_t>(integer(K('D', 'r', 'S', 's')));
            if (has(K('D', 'd', 'X', 'x'))) ddXx = static_cast<float>(real(K('D', 'd', 'X', 'x')));
            if (has(K('D', 'd', 'Y', 'y'))) ddYy = static_cast<float>(real(K('D', 'd', 'Y', 'y')));
            if (has(K('C', 'm', 'd', ' '))) {
                DescriptorEnumTypeID type = 0;
                DescriptorEnumID value = 0;
                check(sPSActionDescriptor->GetEnumerated(request, K('C', 'm', 'd', ' '), &type, &value));
                command = value;
            }
            if (has(K('N', 'x', 'n', 'x'))) nxnx = integer(K('N', 'x', 'n', 'x'));
            if (has(K('N', 'y', 'n', 'y'))) nyny = integer(K('N', 'y', 'n', 'y'));
            if (has(K('S', 'y', 'm', 'y'))) symy = boolean(K('S', 'y', 'm', 'y'));
            if (has(K('S', 'y', 'm', 'x'))) symx = boolean(K('S', 'y', 'm', 'x'));
            if (has(K('R', 'p', 'r', 'm'))) rprm = static_cast<int16_t>(integer(K('R', 'p', 'r', 'm')));
            if (has(K('G', 'r', 'i', 'd'))) {
                // Never more than the block holds: a longer value is cut, a shorter one
                // fills the block's start.
                int32_t n = 0;
                check(sPSActionDescriptor->GetDataLength(request, K('G', 'r', 'i', 'd'), &n));
                if (n < 0) check(kSPBadParameterError);
                std::vector<uint8_t> bytes(static_cast<size_t>(n));
                check(sPSActionDescriptor->GetData(request, K('G', 'r', 'i', 'd'), bytes.data()));
                std::memcpy(CurRap, bytes.data(), std::min(bytes.size(), kGridBytes));
            }
            MakeProxy();
            PIDescriptorHandle back = nullptr;
            check(sPSActionDescriptor->AsHandle(request, &back));
            if (gFilterRecord->handleProcs) gFilterRecord->handleProcs->disposeProc(dp->descriptor);
            dp->descriptor = back;
        } catch (...) {
            sPSActionDescriptor->Free(request);
            throw;
        }
        sPSActionDescriptor->Free(request);
    } else {
        MakeProxy();
    }
}

void HiddenData::releaseProxy() {
    if (proxyBufferID && gFilterRecord->bufferProcs) {
        gFilterRecord->bufferProcs->unlockProc(proxyBufferID);
        gFilterRecord->bufferProcs->freeProc(proxyBufferID);
    }
    proxyBufferID = nullptr;
    proxyPixels = nullptr;
}

void HiddenData::MakeProxy() {
    FilterRecord* r = gFilterRecord;
    const ReadImageDocumentDesc* info = r->documentInfo;
    // A failed read takes the old preview away, so that nobody builds on a stale motif.
    auto fail = [&] {
        releaseProxy();
        if (auto url = common::workFile(kProxyFileName)) {
            std::error_code ec;
            std::filesystem::remove(*url, ec);
        }
    };
    if (!info) return fail();
    if (multichannel(r->imageMode)) {
        refusal = filterBadParameters;  // no RGB form of its channels: no file, and a code
        return fail();
    }
    proxyRect = info->selection ? info->selection->bounds : info->bounds;
    proxyWidth = proxyRect.right - proxyRect.left;
    proxyHeight = proxyRect.bottom - proxyRect.top;
    const int64_t count = int64_t(proxyWidth) * proxyHeight;
    if (proxyWidth <= 0 || proxyHeight <= 0 || count * 4 > INT32_MAX) return fail();
    proxyPixelCount = static_cast<int32_t>(count);
    const int32_t size = proxyPixelCount * 4;
    if (!r->bufferProcs) return fail();
    // A refusal of the host's is the run's answer, so the repeat ends instead of opening on nothing.
    if (const OSErr e = r->bufferProcs->allocateProc(size, &proxyBufferID); e != noErr || !proxyBufferID) {
        refusal = e != noErr ? e : int16_t(memFullErr);
        return fail();
    }
    proxyPixels = reinterpret_cast<uint8_t*>(r->bufferProcs->lockProc(proxyBufferID, true));
    // Only the input: the filter writes no pixels and has no use for the mask, and an out
    // area of the motif's size would be filled and compared by the host for nothing.
    SetInRect(proxyRect);
    SetMaskRect(VRect{0, 0, 0, 0});
    SetOutRect(VRect{0, 0, 0, 0});
    r->inputRate = 1 << 16;
    r->maskRate = 1 << 16;
    r->inputPadding = 255;
    r->maskPadding = 255;
    if (!proxyPixels) return fail();
    r->inLoPlane = 0;
    r->inHiPlane = static_cast<int16_t>(r->planes - 1);
    if (r->planes < 1 || !r->advanceState) return fail();
    if (const OSErr e = r->advanceState(); e != noErr || !r->inData) {
        refusal = e != noErr ? e : int16_t(filterBadParameters);
        return fail();
    }

    const int planes = r->planes;
    const int bps = r->depth == 32 ? 4 : r->depth == 16 ? 2 : 1;
    const int colours = colorPlanes(r->imageMode);
    // Only a transparency plane is alpha: four planes or more (five in CMYK).
    const bool alpha = planes >= 4 && planes > colours;
    uint8_t plane[kPlaneSlots];
    std::memset(plane, 255, sizeof plane);
    const uint8_t* row = static_cast<const uint8_t*>(r->inData);
    uint8_t* out = proxyPixels;
    // Progress once a row (the pixels done so far): a call a pixel costs more than the copy.
    int32_t done = 0;
    auto rowDone = [&] {
        done += proxyWidth;
        if (r->progressProc) r->progressProc(done, proxyPixelCount);
    };
    if (r->imageMode == plugInModeRGBColor && bps == 1 && planes >= 3) {
        // 8-bit RGB needs no conversion: each row is a plain copy, alpha from the fourth plane.
        for (int32_t y = 0; y < proxyHeight; ++y, row += r->inRowBytes, out += size_t(proxyWidth) * 4) {
            copyRgbRow(row, out, proxyWidth, planes, alpha);
            rowDone();
        }
        saveProxy(static_cast<size_t>(size));
        releaseProxy();
        return;
    }
    for (int32_t y = 0; y < proxyHeight; ++y, row += r->inRowBytes, rowDone()) {
        const uint8_t* s = row;
        for (int32_t x = 0; x < proxyWidth; ++x) {
            for (int p = 0; p < planes; ++p, s += bps) {
                uint8_t v;
                if (bps == 4) {
                    float f;
                    std::memcpy(&f, s, 4);
                    v = static_cast<uint8_t>((f > 0.0f ? std::min(f, 1.0f) : 0.0f) * 255.0f);  // NaN as 0
                } else if (bps == 2) {
                    uint16_t u;
                    std::memcpy(&u, s, 2);
                    v = static_cast<uint8_t>(std::min<uint32_t>(255u, u * 10u / 1285u));
                } else {
                    v = *s;
                }
                if (p < kPlaneSlots) plane[p] = v;
            }
            uint8_t rgb[4];
            std::memcpy(rgb, plane, 4);
            ConvertModeToRGBColor(r->imageMode, rgb);
            out[0] = rgb[0];
            out[1] = rgb[1];
            out[2] = rgb[2];
            out[3] = alpha ? plane[std::min(colours, kPlaneSlots - 1)] : 255;
            out += 4;
        }
    }
    saveProxy(static_cast<size_t>(size));
    releaseProxy();
}

void ConvertModeToRGBColor(int16_t imageMode, uint8_t color[4]) {
    if (imageMode == plugInModeRGBColor) return;
    int16_t c[4] = {color[0], color[1], color[2], color[3]};
    if (HostCSConvertColor(CSModeToSpace(imageMode), plugIncolorServicesRGBSpace, c) == noErr)
        for (int i = 0; i < 4; ++i) color[i] = static_cast<uint8_t>(c[i] & 0xff);
}

void HiddenData::saveProxy(size_t bytes) {
    // A work file: written anew by every play and read back at once, so not flushed to disk.
    const common::URL url = common::workFile(kProxyFileName);
    std::string why;
    if (common::writeWorkFileAtURL(url, proxyPixels, bytes, &why)) return;
    // Without its file the repeat has no motif: the designer is told which file and why,
    // and the play answers the failure (the reply still goes back).
    refusal = writErr;
    common::tellDesigner("The motif could not be handed to the repeat.",
                         "The preview file could not be written: " + (why.empty() ? url.value_or(kProxyFileName) : why) + ".");
}

void HiddenData::WriteScriptParameters() {
    PIActionDescriptor reply = nullptr;
    check(sPSActionDescriptor->Make(&reply));
    try {
        check(sPSActionDescriptor->PutEnumerated(reply, K('R', 's', 'l', 't'), K('T', 'R', 's', 'l'), result));
        GetInfo(reply);
        PIDescriptorParameters* dp = gFilterRecord->descriptorParameters;
        if (dp && dp->descriptor && gFilterRecord->handleProcs) {
            gFilterRecord->handleProcs->disposeProc(dp->descriptor);
            dp->descriptor = nullptr;
        }
        if (dp) {
            PIDescriptorHandle h = nullptr;
            check(sPSActionDescriptor->AsHandle(reply, &h));
            dp->descriptor = h;
        }
    } catch (...) {
        sPSActionDescriptor->Free(reply);
        throw;
    }
    sPSActionDescriptor->Free(reply);
}

void HiddenData::GetInfo(PIActionDescriptor& reply) {
    const ReadImageDocumentDesc* info = gFilterRecord->documentInfo;
    VRect b{0, 0, 0, 0};
    if (info && info->selection) {
        b = info->selection->bounds;
    } else if (info) {
        const VPoint f = GetFloatCoord(gFilterRecord);
        b = VRect{info->bounds.top - f.v, info->bounds.left - f.h, info->bounds.bottom - f.v, info->bounds.right - f.h};
    }
    check(sPSActionDescriptor->PutInteger(reply, K('S', 'e', 'T', 'p'), b.top));
    check(sPSActionDescriptor->PutInteger(reply, K('S', 'e', 'L', 'f'), b.left));
    check(sPSActionDescriptor->PutInteger(reply, K('S', 'e', 'R', 't'), b.right));
    check(sPSActionDescriptor->PutInteger(reply, K('S', 'e', 'B', 't'), b.bottom));
    check(sPSActionDescriptor->PutFloat(reply, K('R', 's', 'l', 't'), info ? info->hResolution / 65536.0 : 0.0));
    check(sPSActionDescriptor->PutBoolean(reply, K('I', 's', 'S', 'e'), info && info->selection ? 1 : 0));
    check(sPSActionDescriptor->PutData(reply, K('L', 'a', 'R', 'e'), static_cast<int32_t>(kEchoBytes), CurRap + kEchoOffset));
}

void DoStart(int16_t* result) {
    HiddenData data;
    try {
        data.Start();
        if (data.refusal && result) *result = data.refusal;
    } catch (const std::bad_alloc&) {
        if (result) *result = memFullErr;
    } catch (...) {
        // Memory the host could not give is its own code, so that the repeat can say so.
        if (result) *result = data.error == kSPOutOfMemoryError ? int16_t(memFullErr) : int16_t(-1);
    }
    sPSActionDescriptor.Unload();
}

void PluginMain(int16_t selector, void* block, intptr_t*, int16_t* result) {
    try {
        if (selector == filterSelectorAbout) {
            sSPBasic = block ? static_cast<AboutRecord*>(block)->sSPBasic : nullptr;
            return;
        }
        gFilterRecord = static_cast<FilterRecord*>(block);
        if (!gFilterRecord) return;
        sSPBasic = gFilterRecord->sSPBasic;
        if (gFilterRecord->bigDocumentData) gFilterRecord->bigDocumentData->PluginUsing32BitCoordinates = 1;
        if (selector == filterSelectorStart) DoStart(result);
    } catch (...) {
        if (result) *result = -1;
    }
}

}  // namespace hidden
