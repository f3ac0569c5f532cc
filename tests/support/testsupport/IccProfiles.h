// ICC profiles made with lcms2 for tests: a profile's bytes, and the grey profile documents
// embed (tests link lcms2 themselves).
#pragma once

#include <lcms2.h>

#include <cstdint>
#include <vector>

namespace testsupport {

// The bytes of `profile`, which is closed.
inline std::vector<uint8_t> profileBytes(cmsHPROFILE profile) {
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(profile, nullptr, &n);
    std::vector<uint8_t> bytes(n);
    cmsSaveProfileToMem(profile, bytes.data(), &n);
    cmsCloseProfile(profile);
    return bytes;
}

// A grey profile, gamma 2.2 on D50.
inline std::vector<uint8_t> grayProfile() {
    cmsToneCurve* g = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), g);
    cmsFreeToneCurve(g);
    return profileBytes(p);
}

}  // namespace testsupport
