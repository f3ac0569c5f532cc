// The keyed archive of view trees.
//
// File: the CBOR self-describe tag (bytes D9 D9 F7), then a map
//   { "format": "tk-view-archive", "version": 1, "root": node }
// node: { "class": text, "frame": [x, y, w, h], "hidden": bool,
//         "text": text, "font": { "name": text, "size": float }, "color": [r, g, b, a],
//         "image": { "png": bytes }, "children": [node, ...] }
// "class" and "frame" are required; the rest only where the view has them. Keys a reader
// does not know are skipped, so a later minor addition stays readable; a later version
// number is refused.
#include "toolkit/Archive.h"

#include <QBuffer>
#include <QByteArray>
#include <QCborArray>
#include <QCborMap>
#include <QCborStreamReader>
#include <QCborValue>
#include <QImage>
#include <QImageReader>

#include <foundation/Files.h>

#include <cerrno>
#include <cmath>
#include <map>
#include <mutex>

#include "gfx/QtBridge.h"
#include "toolkit/Controls.h"
#include "toolkit/Foundation.h"
#include "toolkit/View.h"

namespace tk {

namespace {

// Saves view trees as CBOR bytes and rebuilds them, with a tree of plain ArchivedView nodes in
// between. Saving runs describe, which lets each class's coder add its values, and then
// encodeNode. Loading runs decodeArchive, whose Reader checks the input against limits, and only
// afterwards build, which creates live views. copyViewTree joins describe and build without going
// through bytes. Both directions look classes up in one process-wide registry, filled with the
// built-in classes on first use, so other classes must be registered before their views are saved
// or loaded.
const QString kFormat = QStringLiteral("tk-view-archive");
// Written into each archive and also the highest version decodeArchive accepts, so raising it
// makes readers built with the old value refuse new files.
constexpr qint64 kVersion = 1;
constexpr uint8_t kMarker[3] = {0xD9, 0xD9, 0xF7};
constexpr double kMaxCoordinate = 1e7;
constexpr double kMaxFontSize = 2000;

// What the registry knows about one class. Either function of the coder may be empty, as in
// viewCoder, so it is tested before each call.
struct ClassEntry {
  std::type_index type;
  std::function<std::unique_ptr<View>(const Rect&)> make;
  ArchiveCoder coder;
};

// The two maps mirror each other: each name has one type and each type one name. Saving goes from
// type to name, loading from name to entry.
struct Registry {
  std::map<std::string, ClassEntry> byName;
  std::map<std::type_index, std::string> byType;
};

void registerBuiltins(Registry& r);

Registry& registry() {
  // A function-local static is initialised once, on first use. registerBuiltins is handed the new
  // object because calling registry() from inside this initialiser would re-enter it, which the
  // language leaves undefined.
  static Registry* r = [] {
    auto* reg = new Registry;  // process-wide, like the class table it stands for
    registerBuiltins(*reg);
    return reg;
  }();
  return *r;
}

void add(Registry& r, const std::string& name, std::type_index type,
         std::function<std::unique_ptr<View>(const Rect&)> make, ArchiveCoder coder) {
  // Drops both old pairings before storing the new one, so the maps stay one-to-one. If a type
  // registered as "A" is added again as "B", "A" is removed and archives that name it are refused
  // as an unknown class. Adding the same pair again just replaces its functions.
  auto old = r.byName.find(name);
  if (old != r.byName.end()) r.byType.erase(old->second.type);
  auto oldType = r.byType.find(type);
  if (oldType != r.byType.end()) r.byName.erase(oldType->second);
  r.byName.insert_or_assign(name, ClassEntry{type, std::move(make), std::move(coder)});
  r.byType.insert_or_assign(type, name);
}

// ---- writing

QCborValue encodeNode(const ArchivedView& v) {
  QCborMap m;
  m[QStringLiteral("class")] = QString::fromStdString(v.className);
  m[QStringLiteral("frame")] = QCborArray{v.frame.x(), v.frame.y(), v.frame.width(), v.frame.height()};
  // Optional keys are written only when there is something to say, so a visible view has no
  // "hidden" key at all.
  if (v.hidden) m[QStringLiteral("hidden")] = true;
  if (v.text) m[QStringLiteral("text")] = QString::fromStdString(*v.text);
  if (v.font) {
    QCborMap f;
    f[QStringLiteral("name")] = QString::fromStdString(v.font->name);
    f[QStringLiteral("size")] = v.font->size;
    m[QStringLiteral("font")] = f;
  }
  if (v.color) m[QStringLiteral("color")] = QCborArray{v.color->red, v.color->green, v.color->blue, v.color->alpha};
  // The pixels are stored as PNG, which is lossless, inside a nested map. A null image writes no
  // key.
  if (!v.image.isNull()) {
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    bridge::toQImage(v.image).save(&buf, "PNG");
    QCborMap img;
    img[QStringLiteral("png")] = png;
    m[QStringLiteral("image")] = img;
  }
  if (!v.children.empty()) {
    QCborArray kids;
    for (const auto& c : v.children) kids.append(encodeNode(c));
    m[QStringLiteral("children")] = kids;
  }
  return m;
}

// ---- reading

struct Reader {
  // The Reader keeps only a reference to the limits, so they must outlive it.
  Reader(const ArchiveLimits& l, bool check) : limits(l), checkClasses(check) {}
  const ArchiveLimits& limits;
  bool checkClasses;
  // Counts the nodes of the whole tree, not of one level, so maxViews bounds the total.
  size_t views = 0;
  ArchiveError error = ArchiveError::None;
  std::string message;

  // Returns false so that a check can record its reason and leave in one statement.
  bool fail(ArchiveError e, std::string msg) {
    error = e;
    message = std::move(msg);
    return false;
  }

  bool text(const QCborValue& v, const char* what, std::string& out) {
    if (!v.isString()) return fail(ArchiveError::Malformed, std::string(what) + " is not a text");
    // The limit is on UTF-8 bytes, not characters: "é" counts as 2. A missing key arrives as an
    // undefined value and has already failed the string test above.
    QByteArray utf8 = v.toString().toUtf8();
    if (size_t(utf8.size()) > limits.maxTextBytes)
      return fail(ArchiveError::TooLarge, std::string(what) + " is too long");
    out.assign(utf8.constData(), size_t(utf8.size()));
    return true;
  }

  bool number(const QCborValue& v, double& out) {
    // Integers are accepted beside floats, so a frame written as [0, 0, 10, 20] reads the same as
    // one in floating point. NaN and infinity are refused at the end.
    if (v.isDouble()) out = v.toDouble();
    else if (v.isInteger()) out = double(v.toInteger());
    else return false;
    return std::isfinite(out);
  }

  bool node(const QCborValue& value, size_t depth, ArchivedView& out) {
    // The root has depth 0, so a maxDepth of 2 admits the root, its children and its
    // grandchildren. Both limits are tested before the node is unpacked. On failure `out` may be
    // partly filled and must be discarded, as decodeArchive does.
    if (depth > limits.maxDepth) return fail(ArchiveError::TooLarge, "the view tree is too deep");
    if (++views > limits.maxViews) return fail(ArchiveError::TooLarge, "too many views");
    if (!value.isMap()) return fail(ArchiveError::Malformed, "a view is not a map");
    QCborMap m = value.toMap();

    if (!text(m.value(QStringLiteral("class")), "class name", out.className)) return false;
    if (out.className.empty()) return fail(ArchiveError::Malformed, "empty class name");
    // With the check off, a tree may name unregistered classes. It can then be inspected but must
    // not go to build, which throws on such a name.
    if (checkClasses && !isArchivableClass(out.className))
      return fail(ArchiveError::UnknownClass, "class \"" + out.className + "\" is not archivable");

    QCborValue frame = m.value(QStringLiteral("frame"));
    if (!frame.isArray() || frame.toArray().size() != 4)
      return fail(ArchiveError::Malformed, "frame is not four numbers");
    double f[4];
    for (int i = 0; i < 4; ++i)
      if (!number(frame.toArray().at(i), f[i]) || std::fabs(f[i]) > kMaxCoordinate)
        return fail(ArchiveError::Malformed, "frame is not four numbers in range");
    // Only the size must not be negative; an origin left of or above zero is valid.
    if (f[2] < 0 || f[3] < 0) return fail(ArchiveError::Malformed, "frame has a negative size");
    out.frame = Rect(f[0], f[1], f[2], f[3]);

    QCborValue hidden = m.value(QStringLiteral("hidden"));
    // Only an absent key counts as undefined. An explicit null is present but not a flag, so it is
    // refused like any other wrong type; the optional keys below work the same way.
    if (!hidden.isUndefined()) {
      if (!hidden.isBool()) return fail(ArchiveError::Malformed, "hidden is not a flag");
      out.hidden = hidden.toBool();
    }

    QCborValue t = m.value(QStringLiteral("text"));
    if (!t.isUndefined()) {
      std::string s;
      if (!text(t, "text", s)) return false;
      out.text = std::move(s);
    }

    QCborValue font = m.value(QStringLiteral("font"));
    if (!font.isUndefined()) {
      if (!font.isMap()) return fail(ArchiveError::Malformed, "font is not a map");
      ArchivedFont af;
      // Unlike a class name, a font name may be empty: that stands for the system font, see
      // archivedFontOf.
      if (!text(font.toMap().value(QStringLiteral("name")), "font name", af.name)) return false;
      if (!number(font.toMap().value(QStringLiteral("size")), af.size) || af.size <= 0 ||
          af.size > kMaxFontSize)
        return fail(ArchiveError::Malformed, "font size out of range");
      out.font = std::move(af);
    }

    QCborValue color = m.value(QStringLiteral("color"));
    if (!color.isUndefined()) {
      if (!color.isArray() || color.toArray().size() != 4)
        return fail(ArchiveError::Malformed, "colour is not four components");
      double c[4];
      for (int i = 0; i < 4; ++i)
        if (!number(color.toArray().at(i), c[i]) || c[i] < 0 || c[i] > 1)
          return fail(ArchiveError::Malformed, "colour component out of 0..1");
      out.color = Color::rgb(c[0], c[1], c[2], c[3]);
    }

    QCborValue image = m.value(QStringLiteral("image"));
    if (!image.isUndefined()) {
      // Anything but a map yields an undefined value here, so the single test below covers both a
      // wrong container and missing bytes.
      QCborValue png = image.isMap() ? image.toMap().value(QStringLiteral("png")) : QCborValue();
      if (!png.isByteArray()) return fail(ArchiveError::Malformed, "image has no PNG bytes");
      QByteArray bytes = png.toByteArray();
      if (size_t(bytes.size()) > limits.maxImageBytes) return fail(ArchiveError::TooLarge, "image too large");
      // The buffer reads straight from `bytes`, which must therefore outlive the reader.
      QBuffer buf(&bytes);
      buf.open(QIODevice::ReadOnly);
      QImageReader reader(&buf, "png");
      reader.setDecideFormatFromContent(false);
      // The size comes from the image header, before any pixels are decoded. A few bytes can
      // declare a huge picture, so the side limits must be applied before read() allocates memory
      // for it.
      QSize size = reader.size();
      if (!size.isValid() || size.isEmpty())
        return fail(ArchiveError::Malformed, "image is not a readable PNG");
      if (size.width() > limits.maxImageSide || size.height() > limits.maxImageSide)
        return fail(ArchiveError::TooLarge, "image too large");
      QImage img;
      // The decoded image must have the size that was checked, otherwise the limits above would
      // not apply to it.
      if (!reader.read(&img) || img.isNull() || img.size() != size)
        return fail(ArchiveError::Malformed, "image is not a readable PNG");
      out.image = bridge::fromQImage(img);
    }

    QCborValue kids = m.value(QStringLiteral("children"));
    if (!kids.isUndefined()) {
      if (!kids.isArray()) return fail(ArchiveError::Malformed, "children is not a list");
      QCborArray list = kids.toArray();
      // Tested before the resize, so a long list cannot claim memory for more nodes than the limit
      // allows. The running count in `views` still applies to each child.
      if (size_t(list.size()) > limits.maxViews) return fail(ArchiveError::TooLarge, "too many views");
      out.children.resize(size_t(list.size()));
      for (qsizetype i = 0; i < list.size(); ++i)
        if (!node(list.at(i), depth + 1, out.children[size_t(i)])) return false;
    }
    return true;
  }
};

// ---- views

bool describe(const View& view, ArchivedView& out, std::string* message, size_t depth) {
  Registry& r = registry();
  // typeid gives the dynamic type, so an unregistered subclass of Button is refused instead of
  // being saved as a plain Button and losing its own state.
  auto it = r.byType.find(std::type_index(typeid(view)));
  if (it == r.byType.end()) {
    if (message) *message = std::string("a view of class ") + typeid(view).name() + " is not archivable";
    return false;
  }
  // Uses the default limit of the reading side, so a tree too deep to load under default limits is
  // not written.
  if (depth > ArchiveLimits{}.maxDepth) {
    if (message) *message = "the view tree is too deep";
    return false;
  }
  out.className = it->second;
  out.frame = view.frame();
  out.hidden = view.isHidden();
  const ClassEntry& entry = r.byName.at(it->second);
  // The coder runs after the common fields are set and before the children are cleared, so it may
  // change the former, but any children it adds are replaced by the view's real subviews.
  if (entry.coder.encode) entry.coder.encode(view, out);
  out.children.clear();
  for (const View* child : view.subviews()) {
    // The child is filled in place. The reference to back() stays valid because the recursion
    // grows only that child's own list. One subview that cannot be archived fails the whole tree.
    out.children.emplace_back();
    if (!describe(*child, out.children.back(), message, depth + 1)) return false;
  }
  return true;
}

std::unique_ptr<View> build(const ArchivedView& node) {
  // at() throws std::out_of_range for an unregistered name, so the tree must come from describe or
  // from a decode that checked classes.
  const ClassEntry& entry = registry().byName.at(node.className);
  std::unique_ptr<View> view = entry.make(node.frame);
  // The frame is set again after make has received it, so a registered factory that ignores its
  // argument still gives a view the archived frame.
  view->setFrame(node.frame);
  view->setHidden(node.hidden);
  if (entry.coder.decode) entry.coder.decode(*view, node);
  // Children are added after the view's own values are restored, and in list order, which is the
  // order describe met them.
  for (const auto& child : node.children) view->addSubview(build(child));
  return view;
}

void setError(ArchiveError* error, std::string* message, ArchiveError e, const std::string& m) {
  if (error) *error = e;
  if (message) *message = m;
}

}  // namespace

const char* archiveErrorText(ArchiveError e) {
  switch (e) {
    case ArchiveError::None: return "no error";
    case ArchiveError::Unreadable: return "the file cannot be read";
    case ArchiveError::TooLarge: return "the archive is too large";
    case ArchiveError::Truncated: return "the archive is truncated";
    case ArchiveError::Foreign: return "not a view archive";
    case ArchiveError::NewerVersion: return "the archive was written by a newer version";
    case ArchiveError::Malformed: return "the archive is damaged";
    case ArchiveError::UnknownClass: return "the archive holds a class that cannot be read";
  }
  // Reached only by a value outside the enumeration.
  return "unknown error";
}

std::vector<uint8_t> encodeArchive(const ArchivedView& root) {
  QCborMap top;
  top[QStringLiteral("format")] = kFormat;
  top[QStringLiteral("version")] = kVersion;
  top[QStringLiteral("root")] = encodeNode(root);
  // Wrapping the map in the signature tag is what puts the three marker bytes at the front, where
  // decodeArchive looks for them.
  QByteArray bytes = QCborValue(QCborKnownTags::Signature, top).toCbor();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::optional<ArchivedView> decodeArchive(const uint8_t* data, size_t size, ArchiveError* error,
                                          std::string* message, const ArchiveLimits& limits,
                                          bool checkClasses) {
  // Clears an error left from an earlier call, so success always reports None. Each check below
  // relies on those before it, and the first failure decides the error.
  setError(error, message, ArchiveError::None, {});
  if (size > limits.maxBytes) {
    setError(error, message, ArchiveError::TooLarge, "the archive is larger than allowed");
    return std::nullopt;
  }
  // The marker tells a foreign file from a truncated one of ours.
  size_t head = std::min(size, sizeof kMarker);
  // Only the bytes present are compared: a file of just D9 D9 passes here and is reported as
  // truncated by the parser, while one that starts with other bytes is foreign. The empty case is
  // tested first, so `data` is not read then.
  if (size == 0 || !std::equal(data, data + head, kMarker)) {
    setError(error, message, size == 0 ? ArchiveError::Truncated : ArchiveError::Foreign,
             size == 0 ? "the archive is empty" : "the file is not a view archive");
    return std::nullopt;
  }
  // The bytes are not copied, so `data` must stay valid until decoding ends.
  QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
  QCborStreamReader stream(bytes);
  QCborValue value = QCborValue::fromCbor(stream);
  QCborError err = stream.lastError();
  if (err != QCborError::NoError) {
    // Input that stops in the middle of an item counts as cut short; other parser errors count as
    // damage.
    bool cut = err == QCborError::EndOfFile || err == QCborError::UnexpectedBreak;
    setError(error, message, cut ? ArchiveError::Truncated : ArchiveError::Malformed,
             cut ? "the archive is truncated" : "the archive is damaged: " + err.toString().toStdString());
    return std::nullopt;
  }
  // The parser stops after one complete item, so leftover bytes show up as an offset short of the
  // size.
  if (stream.currentOffset() != qint64(size)) {
    setError(error, message, ArchiveError::Malformed, "bytes follow the end of the archive");
    return std::nullopt;
  }
  if (!value.isTag() || value.tag() != QCborTag(QCborKnownTags::Signature) || !value.taggedValue().isMap()) {
    setError(error, message, ArchiveError::Foreign, "the file is not a view archive");
    return std::nullopt;
  }
  QCborMap top = value.taggedValue().toMap();
  if (top.value(QStringLiteral("format")).toString() != kFormat) {
    setError(error, message, ArchiveError::Foreign, "the file is CBOR but not a view archive");
    return std::nullopt;
  }
  QCborValue version = top.value(QStringLiteral("version"));
  // Version 0 or a negative one is malformed, while 2 is well formed but too new for this reader
  // and gets its own error below.
  if (!version.isInteger() || version.toInteger() < 1) {
    setError(error, message, ArchiveError::Malformed, "the archive has no valid version");
    return std::nullopt;
  }
  if (version.toInteger() > kVersion) {
    setError(error, message, ArchiveError::NewerVersion,
             "the archive is of version " + std::to_string(version.toInteger()) + ", newer than this reader");
    return std::nullopt;
  }
  Reader reader(limits, checkClasses);
  ArchivedView root;
  // A missing "root" arrives as an undefined value and fails as "a view is not a map".
  if (!reader.node(top.value(QStringLiteral("root")), 0, root)) {
    setError(error, message, reader.error, reader.message);
    return std::nullopt;
  }
  return root;
}

void registerArchivableClass(const std::string& name, std::type_index type,
                             std::function<std::unique_ptr<View>(const Rect&)> make,
                             ArchiveCoder coder) {
  // Goes through add, so registering a known name or type replaces the earlier entry, built-in
  // ones included.
  add(registry(), name, type, std::move(make), std::move(coder));
}

bool isArchivableClass(const std::string& name) { return registry().byName.count(name) != 0; }

// A plain view has no values of its own, so class, frame, hidden flag and children are all that is
// stored.
ArchiveCoder viewCoder() { return {}; }

// A control's font by the name it was asked for; the system font has no name.
namespace {
// Only the name is compared, so the size passed here has no effect.
bool isSystemFontName(const std::string& n) { return n == Font::systemFont(13).name(); }
ArchivedFont archivedFontOf(const Control& c) {
  const std::string n = c.font().name();
  // The system font is stored with an empty name, so its internal name does not end up in
  // archives.
  return ArchivedFont{isSystemFontName(n) ? std::string() : n, c.fontSize()};
}
void applyArchivedFont(Control& c, const ArchivedFont& a) {
  // A stored name gives that font. An empty name gives the system font if the control now has
  // another one; if it already has the system font, only the size changes.
  if (!a.name.empty()) c.setFont(Font::named(a.name, a.size));
  else if (!isSystemFontName(c.font().name())) c.setFont(Font::systemFont(a.size));
  else c.setFontSize(a.size);
}
}  // namespace

ArchiveCoder textFieldCoder() {
  ArchiveCoder c;
  c.encode = [](const View& v, ArchivedView& out) {
    // The cast also accepts subclasses, so a class derived from TextField can be registered with
    // this coder. For an unrelated view it throws std::bad_cast.
    auto& f = dynamic_cast<const TextField&>(v);
    out.text = f.stringValue();
    out.font = archivedFontOf(f);
    out.color = f.textColor();
  };
  c.decode = [](View& v, const ArchivedView& in) {
    auto& f = dynamic_cast<TextField&>(v);
    // Each value is optional. One that is absent leaves the control as its factory made it.
    if (in.text) f.setStringValue(*in.text);
    if (in.font) applyArchivedFont(f, *in.font);
    if (in.color) f.setTextColor(*in.color);
  };
  return c;
}

ArchiveCoder colorWellCoder() {
  ArchiveCoder c;
  c.encode = [](const View& v, ArchivedView& out) {
    auto& w = dynamic_cast<const ColorWell&>(v);
    out.color = w.color();
    out.font = archivedFontOf(w);
  };
  c.decode = [](View& v, const ArchivedView& in) {
    auto& w = dynamic_cast<ColorWell&>(v);
    if (in.color) w.setColor(*in.color);
    if (in.font) applyArchivedFont(w, *in.font);
  };
  return c;
}

ArchiveCoder imageViewCoder() {
  ArchiveCoder c;
  c.encode = [](const View& v, ArchivedView& out) {
    auto& iv = dynamic_cast<const ImageView&>(v);
    out.image = iv.image();
    out.font = archivedFontOf(iv);
  };
  c.decode = [](View& v, const ArchivedView& in) {
    auto& iv = dynamic_cast<ImageView&>(v);
    // encodeNode writes no key for a null image, so null here means none was stored and the view
    // keeps its own.
    if (!in.image.isNull()) iv.setImage(in.image);
    if (in.font) applyArchivedFont(iv, *in.font);
  };
  return c;
}

ArchiveCoder buttonCoder() {
  ArchiveCoder c;
  c.encode = [](const View& v, ArchivedView& out) {
    auto& b = dynamic_cast<const Button&>(v);
    out.text = b.title();
    out.font = archivedFontOf(b);
  };
  c.decode = [](View& v, const ArchivedView& in) {
    auto& b = dynamic_cast<Button&>(v);
    if (in.text) b.setTitle(*in.text);
    if (in.font) applyArchivedFont(b, *in.font);
  };
  return c;
}

std::optional<ArchivedView> describeViewTree(const View& root, std::string* message) {
  ArchivedView out;
  // All or nothing: a tree that was only partly described is thrown away.
  if (!describe(root, out, message, 0)) return std::nullopt;
  return out;
}

std::optional<std::vector<uint8_t>> archivedDataWithRootObject(const View& root, std::string* message) {
  auto tree = describeViewTree(root, message);
  if (!tree) return std::nullopt;
  return encodeArchive(*tree);
}

bool archiveRootObjectToFile(const View& root, const std::string& path, std::string* message) {
  // The bytes are complete before the file is touched, so a tree that cannot be archived leaves an
  // existing file as it was.
  auto bytes = archivedDataWithRootObject(root, message);
  if (!bytes) return false;
  std::string why;
  if (!writeFileAtomically(path, *bytes, &why)) {
    if (message) *message = "cannot write " + why;
    return false;
  }
  return true;
}

std::unique_ptr<View> unarchiveObjectWithData(const uint8_t* data, size_t size, ArchiveError* error,
                                              std::string* message) {
  auto tree = decodeArchive(data, size, error, message);
  if (!tree) return nullptr;
  // build runs only on a tree that has passed decoding, so a refused archive creates no views.
  return build(*tree);
}

std::unique_ptr<View> unarchiveObjectWithFile(const std::string& path, ArchiveError* error,
                                              std::string* message) {
  fdn::FileError why;
  const auto bytes = fdn::readRegularFile(path, ArchiveLimits{}.maxBytes, &why);
  if (!bytes) {
    // EFBIG marks a file over the size limit given above. It is reported as too large, so the
    // caller can tell it from a file that could not be read.
    if (why.code == EFBIG)
      setError(error, message, ArchiveError::TooLarge, path + " is larger than a view archive may be");
    else
      setError(error, message, ArchiveError::Unreadable,
               "cannot open " + path + (why.code == EISDIR || why.code == ENODEV ? ": " + why.reason : std::string()));
    return nullptr;
  }
  return unarchiveObjectWithData(bytes->data(), bytes->size(), error, message);
}

std::unique_ptr<View> copyViewTree(const View& root, std::string* message) {
  // The copy holds only what the coders carry; other state of a view starts as its factory sets
  // it. Images pass through as they are, without a PNG round trip.
  auto tree = describeViewTree(root, message);
  if (!tree) return nullptr;
  return build(*tree);
}

namespace {
void registerBuiltins(Registry& r) {
  // These names are part of the file format: renaming one makes existing archives that use it fail
  // as an unknown class.
  add(r, "View", std::type_index(typeid(View)),
      [](const Rect& frame) { return std::make_unique<View>(frame); }, viewCoder());
  add(r, "TextField", std::type_index(typeid(TextField)),
      [](const Rect& frame) { return std::make_unique<TextField>(frame); }, textFieldCoder());
  add(r, "ColorWell", std::type_index(typeid(ColorWell)),
      [](const Rect& frame) { return std::make_unique<ColorWell>(frame); }, colorWellCoder());
  add(r, "ImageView", std::type_index(typeid(ImageView)),
      [](const Rect& frame) { return std::make_unique<ImageView>(frame); }, imageViewCoder());
  // The title passed here is only a starting value; the coder's decode sets the archived one.
  add(r, "Button", std::type_index(typeid(Button)),
      [](const Rect& frame) { return std::make_unique<Button>(frame, std::string()); }, buttonCoder());
}
}  // namespace

}  // namespace tk
