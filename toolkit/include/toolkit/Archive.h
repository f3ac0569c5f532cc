// Keyed archives of view trees: a view with all its subviews, in order, each with its class
// name, frame, hidden flag and, where its class has them, text, font, colour and image.
//
// The file is our own self-describing format (CBOR, see docs/ARCHITECTURE.md): a marker,
// a format name and a version, then the tree. Reading is all or nothing: the whole file is
// parsed and checked (size limits, class names, every field) before the first view is made,
// and only classes registered by name are ever instantiated.
//
// Classes: the toolkit registers its own: View, TextField, ColorWell, ImageView, Button. A plug-in registers each view class of its
// own under a name with a factory and the coder of the toolkit class it derives from:
//   tk::registerArchivableClass<MovingText>("movingText", tk::textFieldCoder());
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "toolkit/Color.h"
#include "toolkit/Geometry.h"
#include "toolkit/Graphics.h"

namespace tk {

class View;

// A font as the archive keeps it: its name (family or PostScript name) and point size.
struct ArchivedFont {
  std::string name;
  double size = 0;
  friend bool operator==(const ArchivedFont&, const ArchivedFont&) = default;
};

// One view of an archive, as read from or written to the file.
struct ArchivedView {
  std::string className;
  Rect frame;
  bool hidden = false;
  std::optional<std::string> text;
  std::optional<ArchivedFont> font;
  std::optional<Color> color;
  Image image;  // null when the view has none
  std::vector<ArchivedView> children;
};

// Why a read failed.
enum class ArchiveError {
  None,
  Unreadable,    // the file could not be opened or read
  TooLarge,      // the file, a field or the tree is beyond the limits
  Truncated,     // the bytes end inside the archive
  Foreign,       // not an archive of ours
  NewerVersion,  // written by a later version of the format
  Malformed,     // ours, but a field is missing or wrong
  UnknownClass,  // a class name that is not registered
};
const char* archiveErrorText(ArchiveError e);

struct ArchiveLimits {
  size_t maxBytes = 64u << 20;      // the whole file
  size_t maxViews = 20000;
  size_t maxDepth = 64;
  size_t maxTextBytes = 1u << 20;   // one text or name
  size_t maxImageBytes = 32u << 20; // one encoded image
  int maxImageSide = 16384;         // pixels, either side
};

// --- the format, without views. Pure functions: safe on any bytes.
std::vector<uint8_t> encodeArchive(const ArchivedView& root);
// Null on any fault, with the reason (and a message) when asked for. Class names are checked
// against the registered classes unless `checkClasses` is false.
std::optional<ArchivedView> decodeArchive(const uint8_t* data, size_t size,
                                          ArchiveError* error = nullptr,
                                          std::string* message = nullptr,
                                          const ArchiveLimits& limits = {},
                                          bool checkClasses = true);

// --- classes.
// What a class keeps beyond frame, hidden flag and subviews.
struct ArchiveCoder {
  std::function<void(const View&, ArchivedView&)> encode;
  std::function<void(View&, const ArchivedView&)> decode;
};
// Coders of the toolkit's view classes, for plug-in classes derived from them.
ArchiveCoder viewCoder();       // nothing beyond the common state
ArchiveCoder textFieldCoder();  // text, font, text colour
ArchiveCoder colorWellCoder();  // colour, font
ArchiveCoder imageViewCoder();  // image, font
ArchiveCoder buttonCoder();     // title, font

// Registers `type` under `name`. `make` builds an empty instance with a frame. A name or a
// type registered again replaces the earlier entry.
void registerArchivableClass(const std::string& name, std::type_index type,
                             std::function<std::unique_ptr<View>(const Rect&)> make,
                             ArchiveCoder coder);
template <class T>
void registerArchivableClass(const std::string& name, ArchiveCoder coder = viewCoder()) {
  registerArchivableClass(
      name, std::type_index(typeid(T)),
      [](const Rect& frame) -> std::unique_ptr<View> { return std::make_unique<T>(frame); },
      std::move(coder));
}
bool isArchivableClass(const std::string& name);

// --- view trees.
// The tree under `root` as archive bytes; null when a view in it is of a class not
// registered (its class name in `message`).
std::optional<std::vector<uint8_t>> archivedDataWithRootObject(const View& root,
                                                               std::string* message = nullptr);
// Writes atomically: an earlier file is replaced only by a complete new one.
bool archiveRootObjectToFile(const View& root, const std::string& path,
                             std::string* message = nullptr);
// The tree of views, or null (nothing made) on any fault.
std::unique_ptr<View> unarchiveObjectWithData(const uint8_t* data, size_t size,
                                              ArchiveError* error = nullptr,
                                              std::string* message = nullptr);
std::unique_ptr<View> unarchiveObjectWithFile(const std::string& path,
                                              ArchiveError* error = nullptr,
                                              std::string* message = nullptr);
// A fresh copy of a view tree through the archive (how rows are cloned from a template).
std::unique_ptr<View> copyViewTree(const View& root, std::string* message = nullptr);

// The archived state of one view tree, for callers that read items by position.
std::optional<ArchivedView> describeViewTree(const View& root, std::string* message = nullptr);

}  // namespace tk
