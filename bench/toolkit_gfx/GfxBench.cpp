// The drawing paths the colour-reduction pictures take at their largest size.
#include <benchmark/benchmark.h>

#include <vector>

#include "toolkit/Graphics.h"

namespace {

constexpr int kSide = 3508;

std::vector<uint8_t> picture(int side) {
  std::vector<uint8_t> px(size_t(side) * size_t(side) * 4);
  for (size_t i = 0; i < px.size(); i += 4) {
    px[i] = uint8_t(i * 7);
    px[i + 1] = uint8_t(i * 13);
    px[i + 2] = uint8_t(i * 3);
    px[i + 3] = 255;
  }
  return px;
}

// A picture drawn into a bitmap context of the same size, by blend mode.
void DrawSameSize(benchmark::State& state) {
  const auto mode = tk::BlendMode(state.range(0));
  const auto src = picture(kSide);
  const tk::Image image = tk::Image::fromRGBA(src.data(), kSide, kSide, kSide * 4u, tk::AlphaInfo::Last);
  std::vector<uint8_t> dst(src.size(), 0);
  tk::BitmapContext ctx(dst.data(), kSide, kSide, kSide * 4u);
  ctx.setBlendMode(mode);
  for (auto _ : state) {
    ctx.drawImage({0, 0, double(kSide), double(kSide)}, image);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(DrawSameSize)->Arg(int(tk::BlendMode::Normal))->Arg(int(tk::BlendMode::Multiply))
    ->Arg(int(tk::BlendMode::Copy))->Arg(int(tk::BlendMode::Hue))->Unit(benchmark::kMillisecond);

// One colour through its coverage plane: fill a layer, mask its image, draw it into the canvas.
void ColourThroughPlane(benchmark::State& state) {
  std::vector<uint8_t> plane(size_t(kSide) * kSide);
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t((i / 97) & 0xFF);
  std::vector<uint8_t> layerMem(plane.size() * 4), canvasMem(plane.size() * 4);
  tk::BitmapContext layer(layerMem.data(), kSide, kSide, kSide * 4u);
  tk::BitmapContext canvas(canvasMem.data(), kSide, kSide, kSide * 4u);
  for (auto _ : state) {
    const tk::Image mask = tk::Image::mask(plane.data(), kSide, kSide, kSide);
    layer.setFillColor(tk::Color::rgb255(200, 40, 10));
    layer.fillRect({0, 0, double(kSide), double(kSide)});
    canvas.drawImage({0, 0, double(kSide), double(kSide)}, layer.makeImage().withMask(mask));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(ColourThroughPlane)->Unit(benchmark::kMillisecond);

// The image of a context: one copy of its pixels.
void MakeImageFromContext(benchmark::State& state) {
  std::vector<uint8_t> mem = picture(kSide);
  tk::BitmapContext ctx(mem.data(), kSide, kSide, kSide * 4u);
  for (auto _ : state) benchmark::DoNotOptimize(ctx.makeImage());
}
BENCHMARK(MakeImageFromContext)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// A device-RGB picture drawn into a context in a document's own profile (a fresh image each
// time, so every draw converts).
void DrawIntoProfiledContext(benchmark::State& state) {
  const auto src = picture(kSide);
  // The sRGB profile's own bytes as a document profile: a real conversion through lcms2.
  const auto icc = tk::ColorSpace::deviceRGB().iccData();
  const tk::ColorSpace doc = tk::ColorSpace::fromICC(icc.data(), icc.size());
  std::vector<uint8_t> dst(src.size(), 0);
  tk::BitmapContext ctx(dst.data(), kSide, kSide, kSide * 4u, doc);
  for (auto _ : state) {
    const tk::Image image = tk::Image::fromRGBA(src.data(), kSide, kSide, kSide * 4u, tk::AlphaInfo::Last);
    ctx.drawImage({0, 0, double(kSide), double(kSide)}, image);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(DrawIntoProfiledContext)->Unit(benchmark::kMillisecond);

}  // namespace
