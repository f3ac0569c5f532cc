// Writes the engine benchmark's three 3508 x 3508 designs as 8-bit RGB PNG files:
//     pinxora_bench_images OUTDIR     -> OUTDIR/flat8.png, photo.png, noisy.png
// A file already there is left alone.
#include "BenchImages.h"

#include <host/Document.h>
#include <host/Formats.h>

#include <cstdio>
#include <exception>
#include <filesystem>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pinxora_bench_images OUTDIR\n");
        return 1;
    }
    try {
        const std::filesystem::path dir = argv[1];
        std::filesystem::create_directories(dir);
        for (int kind : {benchimages::Flat, benchimages::Photo, benchimages::Noisy}) {
            const auto path = dir / (std::string(benchimages::kindName(kind)) + ".png");
            if (std::filesystem::exists(path)) continue;
            const int side = benchimages::kSide;
            host::Document d = host::Document::make(side, side, host::ColorMode::RGB, 8);
            auto& ch = d.layers[0].color;
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x) {
                    uint8_t p[3];
                    benchimages::pixel(kind, x, y, p);
                    for (int c = 0; c < 3; ++c) ch[c].row(y)[x] = p[c];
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
