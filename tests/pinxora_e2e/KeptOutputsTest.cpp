// The reduction's outputs on the bundled sample design, kept: the saved pictures' samples,
// the found colours and the plane files. The engine's speed and memory work must leave them
// as they are; a mend that means to move them updates the figures here.
#include "E2E.h"

#include <cstdio>
#include <map>

namespace pinxora_e2e {
namespace {

uint64_t fnv1a(const uint8_t* p, size_t n, uint64_t h = 0xcbf29ce484222325ull) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

std::string hex(uint64_t v) {
    char s[17];
    std::snprintf(s, sizeof s, "%016llx", static_cast<unsigned long long>(v));
    return s;
}

// The saved file's samples, layer by layer and channel by channel: what the writer is given,
// whatever its encoding.
std::string samplesSum(const std::string& path) {
    const Document d = loadDocument(path);
    uint64_t h = fnv1a(nullptr, 0);
    for (const auto& layer : d.layers) {
        for (const auto& c : layer.color) h = fnv1a(c.data.data(), c.data.size(), h);
        if (layer.transparency) h = fnv1a(layer.transparency->data.data(), layer.transparency->data.size(), h);
    }
    return hex(h);
}

std::string fileSum(const std::string& path, size_t from = 0, size_t count = SIZE_MAX) {
    const auto b = readFileBytes(path);
    if (from > b.size()) return "missing";
    return hex(fnv1a(b.data() + from, std::min(count, b.size() - from)));
}

}  // namespace

// The demo's six colours rendered flat, OK with "Colorize Design", saved as PNG and as TIFF.
TEST(PinxoraKeptOutputs, TheSampleDesignGivesTheSameSamplesColoursAndPlanes) {
    NEED_PLUGHOST();
    const std::string sample = testutil::sourceDir() + "/samples/textile-design.png";
    const std::string play = testutil::sourceDir() + "/samples/pinxora-demo.play";
    const std::map<std::string, std::string> kept = {
        {"png", "3f759df6a195a985"},
        {"tif", "3f759df6a195a985"},
        {"found", "772636a37823d98a"},
        {"plane 0", "55d5dad316896e05"},
        {"plane 1", "936974c94a86dd25"},
        {"plane 2", "a9ccff3ee53460a5"},
        {"plane 3", "8fd7e9e4f843ba85"},
        {"plane 4", "84f315895a12b925"},
        {"plane 5", "77a9b2eb7f2cfd45"},
    };
    std::map<std::string, std::string> got;
    for (const std::string ext : {"png", "tif"}) {
        TempDir dir;
        const auto r = runHost(dir, "filter Pinxora64 " + quote(sample) + " --play " + quote(play) + " --save " +
                                        quote(dir / ("out." + ext)));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        ASSERT_NE(r.output.find("result: 0"), std::string::npos) << r.output;
        got[ext] = samplesSum(dir / ("out." + ext));
        // The found colours: 40 entries of 40 bytes in the preferences record.
        const std::string found = fileSum(prefsPath(dir), 7692, 1600);
        if (got.count("found")) EXPECT_EQ(found, got["found"]);
        got["found"] = found;
        for (int c = 0; c < 6; ++c) {
            const std::string plane = fileSum(workPath(dir, "com_VlxPnxLayer_" + std::to_string(c) + ".bld"));
            const std::string key = "plane " + std::to_string(c);
            if (got.count(key)) EXPECT_EQ(plane, got[key]) << key;
            got[key] = plane;
        }
        EXPECT_FALSE(fs::exists(workPath(dir, "com_VlxPnxLayer_6.bld")));
    }
    for (const auto& [what, sum] : kept) EXPECT_EQ(got[what], sum) << what;
}

}  // namespace pinxora_e2e
