// Writes the engine benchmark's three designs as 8-bit RGB PNG files:
//     pinxora_bench_images OUTDIR [SIDE]   -> OUTDIR/flat8.png, photo.png, noisy.png
// at 3508 x 3508, or at SIDE x SIDE (at least 3508) as the same designs enlarged, each pixel
// taken from the 3508 design's pixel under it (7016: the designs at 200 %), named
// flat8-SIDE.png and so on. A file already there is left alone.
#include "BenchImages.h"

#include <host/Document.h>
#include <host/Formats.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: pinxora_bench_images OUTDIR [SIDE]\n");
        return 1;
    }
    int side = benchimages::kSide;
    if (argc == 3) {
        char* end = nullptr;
        const long v = std::strtol(argv[2], &end, 10);
        // 2^28 pixels is the most the host holds.
        if (!end || *end || v < benchimages::kSide || v > 16384) {
            std::fprintf(stderr, "pinxora_bench_images: SIDE must be a whole number from %d to 16384\n",
                         benchimages::kSide);
            return 1;
        }
        side = static_cast<int>(v);
    }
    const std::string suffix = side == benchimages::kSide ? "" : "-" + std::to_string(side);
    try {
        const std::filesystem::path dir = argv[1];
        std::filesystem::create_directories(dir);
        for (int kind : {benchimages::Flat, benchimages::Photo, benchimages::Noisy}) {
            const auto path = dir / (std::string(benchimages::kindName(kind)) + suffix + ".png");
            if (std::filesystem::exists(path)) continue;
            host::Document d = host::Document::make(side, side, host::ColorMode::RGB, 8);
            auto& ch = d.layers[0].color;
            for (int y = 0; y < side; ++y) {
                const int sy = static_cast<int>(int64_t(y) * benchimages::kSide / side);
                for (int x = 0; x < side; ++x) {
                    uint8_t p[3];
                    benchimages::pixel(kind, static_cast<int>(int64_t(x) * benchimages::kSide / side), sy, p);
                    for (int c = 0; c < 3; ++c) ch[c].row(y)[x] = p[c];
                }
            }
            const auto tmp = path.string() + ".tmp.png";
            host::saveDocument(d, tmp);
            std::filesystem::rename(tmp, path);
            std::printf("%s\n", path.c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pinxora_bench_images: %s\n", e.what());
        return 1;
    }
    return 0;
}
