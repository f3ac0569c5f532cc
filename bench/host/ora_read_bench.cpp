// Reading hostile OpenRaster files: stack.xml of N MB of declarations, of N MB of attribute
// values full of '&', and 10,000 layers naming one PNG padded to 64 MB. Each read is linear in
// what the file holds, so the time per MB stays level as N grows.
#include <benchmark/benchmark.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/Formats.h"

namespace {

// An archive with "mimetype", stack.xml and one PNG entry, as the bytes of its file.
std::vector<uint8_t> archive(const std::string& xml, const std::vector<uint8_t>& png) {
    const std::string path = (std::filesystem::temp_directory_path() / "host-ora-bench.ora").string();
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    static const char kMime[] = "image/openraster";
    zip_file_add(z, "mimetype", zip_source_buffer(z, kMime, sizeof kMime - 1, 0), 0);
    zip_file_add(z, "stack.xml", zip_source_buffer(z, xml.data(), xml.size(), 0), 0);
    zip_file_add(z, "a.png", zip_source_buffer(z, png.data(), png.size(), 0), 0);
    zip_close(z);
    std::vector<uint8_t> out = host::readFileBytes(path);
    std::filesystem::remove(path);
    return out;
}

std::vector<uint8_t> onePixelPng(size_t padding) {
    std::vector<uint8_t> png = host::writePng(host::Document::make(1, 1, host::ColorMode::RGB, 8));
    png.resize(png.size() + padding, 0);
    return png;
}

std::string image(const std::string& stack) {
    return "<image w=\"2\" h=\"2\"><stack>" + stack + "<layer src=\"a.png\"/></stack></image>";
}

std::string repeated(const std::string& s, size_t bytes) {
    std::string out;
    while (out.size() + s.size() <= bytes) out += s;
    return out;
}

void read(benchmark::State& state, const std::vector<uint8_t>& file, size_t xmlBytes) {
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(host::readOra(file.data(), file.size(), "bench.ora"));
        } catch (const host::Error&) {
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xmlBytes));
}

// Declarations of 184 bytes, 90,000 at 16 MB (under the bound on them).
void BM_ReadOraDeclarations(benchmark::State& state) {
    const std::string xml = repeated("<!x" + std::string(180, 'a') + ">", static_cast<size_t>(state.range(0)) << 20) + image("");
    read(state, archive(xml, onePixelPng(0)), xml.size());
}
BENCHMARK(BM_ReadOraDeclarations)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

// Values of 65,000 '&' with no end, on elements the host keeps and does not draw.
void BM_ReadOraEscapedValues(benchmark::State& state) {
    const std::string note = "<note v=\"" + std::string(65000, '&') + "\"/>";
    const std::string xml = image(repeated(note, static_cast<size_t>(state.range(0)) << 20));
    read(state, archive(xml, onePixelPng(0)), xml.size());
}
BENCHMARK(BM_ReadOraEscapedValues)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond);

// 10,000 layers naming one 1 × 1 PNG followed by 64 MB of zeros in its entry.
void BM_ReadOraManyLayersOneEntry(benchmark::State& state) {
    std::string layers;
    for (int i = 0; i < 10000; ++i) layers += "<layer src=\"a.png\"/>";
    const std::string xml = "<image w=\"2\" h=\"2\"><stack>" + layers + "</stack></image>";
    read(state, archive(xml, onePixelPng(size_t(64) << 20)), xml.size());
}
BENCHMARK(BM_ReadOraManyLayersOneEntry)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
