// The view-archive reader on any bytes: it must refuse or accept cleanly, and whatever it
// accepts must write back and read again to the same tree.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "toolkit/Application.h"
#include "toolkit/Archive.h"
#include "toolkit/View.h"

namespace {

bool same(const tk::ArchivedView& a, const tk::ArchivedView& b) {
  if (a.className != b.className || !(a.frame == b.frame) || a.hidden != b.hidden || a.text != b.text ||
      a.font != b.font || a.color != b.color || a.image.isNull() != b.image.isNull() ||
      a.children.size() != b.children.size())
    return false;
  if (!a.image.isNull() && (a.image.width() != b.image.width() || a.image.height() != b.image.height()))
    return false;
  for (size_t i = 0; i < a.children.size(); ++i)
    if (!same(a.children[i], b.children[i])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool app = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    return tk::loadApplication();
  }();
  (void)app;

  // Small limits keep each input quick; the logic is the same as with the defaults.
  tk::ArchiveLimits limits;
  limits.maxViews = 2000;
  limits.maxImageSide = 1024;
  tk::ArchiveError error = tk::ArchiveError::None;
  auto tree = tk::decodeArchive(data, size, &error, nullptr, limits, /*checkClasses=*/false);
  if (!tree) {
    if (error == tk::ArchiveError::None) std::abort();  // a refusal always says why
    return 0;
  }
  auto again = tk::encodeArchive(*tree);
  auto back = tk::decodeArchive(again.data(), again.size(), &error, nullptr, {}, false);
  if (!back || !same(*tree, *back)) std::abort();

  // With the whitelist: only registered classes are made, and the tree has every node.
  if (auto view = tk::unarchiveObjectWithData(data, size)) {
    auto described = tk::describeViewTree(*view);
    if (!described) std::abort();
  }
  return 0;
}
