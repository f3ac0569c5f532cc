/*
 * Keeps typed content, a colour with its name, and a change count, and mirrors the general
 * pasteboard to and from the system clipboard. The writers here end in changed(), which raises the
 * count and, for the general pasteboard, publishes the whole content as Qt mime data. In the other
 * direction a clipboard watcher turns foreign mime data into a pasteboard and swaps it in.
 * gPublished and gImporting keep the two directions from feeding each other. Types may be declared
 * without content, so readers must expect an empty result for a type that is present.
 */
#include "toolkit/Pasteboard.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QClipboard>
#include <QColor>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QUrl>

#include <algorithm>

#include "services/PasteboardMime.h"

namespace tk {

namespace {

// The presence of this format is what marks mime data as ours when it is read back.
const QString kTypesMime = QStringLiteral("application/x-tk-pasteboard-types");
const QString kColorMime = QStringLiteral("application/x-tk-color");
const QString kDataMimePrefix = QStringLiteral("application/x-tk-data-");

// Bounds for what comes in from other applications.
constexpr qsizetype kMaxTypes = 64;
// Applied to a QString, so it counts UTF-16 units, as does the limit on type names below.
constexpr qsizetype kMaxNameBytes = 4096;
constexpr qsizetype kMaxTypeLength = 256;

// The mime data we last gave the clipboard; anything else there came from outside.
const QMimeData* gPublished = nullptr;
// While set, publish() does nothing, so content being taken in is not sent straight back out.
bool gImporting = false;
bool gWatching = false;

void watchClipboard();

}  // namespace

// Swaps in new content while the pasteboard keeps its own identity. The incoming one has a count
// from being built, so the old count is saved first: 7 becomes 8 whatever the newcomer had. No
// publishing happens on this path.
struct PasteboardAccess {
  static void replace(Pasteboard& pb, Pasteboard&& content) {
    int count = pb.changeCount_;
    bool general = pb.general_;
    pb = std::move(content);
    pb.changeCount_ = count + 1;
    pb.general_ = general;
  }
};

namespace detail {

// The caller owns the result until it hands it to a QDrag or the clipboard. Colour and text also
// go out in Qt's standard forms, so other applications can read them.
QMimeData* pasteboardToMime(const Pasteboard& pb) {
  auto* mime = new QMimeData;
  QCborArray types;
  for (const auto& t : pb.types()) types.append(QString::fromStdString(t));
  mime->setData(kTypesMime, types.toCborValue().toCbor());
  // A colour that is only declared yields nothing here; its type still travels in the list above.
  if (auto c = pb.readColor()) {
    QCborMap m;
    m[QStringLiteral("r")] = c->red;
    m[QStringLiteral("g")] = c->green;
    m[QStringLiteral("b")] = c->blue;
    m[QStringLiteral("a")] = c->alpha;
    m[QStringLiteral("name")] = QString::fromStdString(pb.colorName());
    mime->setData(kColorMime, m.toCborValue().toCbor());
    mime->setColorData(QColor::fromRgbF(float(c->red), float(c->green), float(c->blue), float(c->alpha)));
  }
  for (const auto& t : pb.types()) {
    if (t == kColorPasteboardType) continue;
    if (t == kStringPasteboardType) {
      if (auto s = pb.stringForType(t)) mime->setText(QString::fromStdString(*s));
      continue;
    }
    if (auto bytes = pb.dataForType(t))
      mime->setData(kDataMimePrefix + QString::fromStdString(t),
                    QByteArray(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size())));
  }
  return mime;
}

// Null gives an empty pasteboard. With our type list present, the private formats are used and the
// generic ones below are not tried.
Pasteboard pasteboardFromMime(const QMimeData* mime) {
  Pasteboard pb;
  if (!mime) return pb;
  if (mime->hasFormat(kTypesMime)) {
    // Data that is not a CBOR array turns into an empty array, and so into no declared types.
    QCborValue v = QCborValue::fromCbor(mime->data(kTypesMime));
    std::vector<std::string> types;
    for (const auto& t : v.toArray()) {
      if (types.size() >= size_t(kMaxTypes)) break;
      if (t.isString() && t.toString().size() <= kMaxTypeLength) types.push_back(t.toString().toStdString());
    }
    // Declared before the content is filled in, so the sender's order of types is kept.
    pb.declareTypes(types);
    if (mime->hasFormat(kColorMime)) {
      QCborMap m = QCborValue::fromCbor(mime->data(kColorMime)).toMap();
      auto comp = [&](const char* k) {
        // A missing or non-numeric component reads as 0, and 1.7 becomes 1.
        return std::clamp(m.value(QLatin1String(k)).toDouble(), 0.0, 1.0);
      };
      QString name = m.value(QStringLiteral("name")).toString().left(kMaxNameBytes);
      pb.writeColor(Color::rgb(comp("r"), comp("g"), comp("b"), comp("a")), name.toStdString());
    }
    for (const auto& t : types) {
      if (t == kStringPasteboardType && mime->hasText()) pb.setString(mime->text().toStdString());
      QString f = kDataMimePrefix + QString::fromStdString(t);
      if (t != kColorPasteboardType && t != kStringPasteboardType && mime->hasFormat(f)) {
        QByteArray b = mime->data(f);
        pb.setData(t, std::vector<uint8_t>(b.begin(), b.end()));
      }
    }
    return pb;
  }
  if (mime->hasColor()) {
    QColor c = qvariant_cast<QColor>(mime->colorData());
    if (c.isValid()) pb.writeColor(Color::rgb(c.redF(), c.greenF(), c.blueF(), c.alphaF()));
  }
  // An image file dragged from a file manager: the first local file that reads as an image.
  if (mime->hasUrls()) {
    for (const QUrl& url : mime->urls()) {
      if (!url.isLocalFile()) continue;
      const Image image = Image::fromFile(url.toLocalFile().toStdString());
      if (image.isNull()) continue;
      pb.writeImage(image);
      break;
    }
  }
  if (mime->hasText()) pb.setString(mime->text().toStdString());
  return pb;
}

}  // namespace detail

namespace {

// The clipboard takes ownership of the mime object. Without a GUI application there is no
// clipboard and nothing is done.
void publish(const Pasteboard& pb) {
  if (gImporting || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  watchClipboard();
  QMimeData* mime = detail::pasteboardToMime(pb);
  // Set before setMimeData, because dataChanged may fire during that call and the watcher must
  // already recognise the data as ours.
  gPublished = mime;
  QGuiApplication::clipboard()->setMimeData(mime);
}

// Connects once per process; a second connection would import each outside change twice.
void watchClipboard() {
  if (gWatching) return;
  gWatching = true;
  QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, [] {
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (!mime || mime == gPublished) return;
    gPublished = nullptr;
    gImporting = true;
    PasteboardAccess::replace(Pasteboard::general(), detail::pasteboardFromMime(mime));
    gImporting = false;
  });
}

}  // namespace

Pasteboard& Pasteboard::general() {
  static Pasteboard* pb = [] {
    auto* p = new Pasteboard;  // never destroyed: it outlives every window
    p->general_ = true;
    return p;
  }();
  // The pasteboard may first be asked for before the application exists, so later calls try again
  // until the watch is in place.
  if (!gWatching && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) watchClipboard();
  return *pb;
}

// Each write publishes separately: declareTypes followed by setString sends the content to the
// clipboard twice.
void Pasteboard::changed() {
  ++changeCount_;
  if (general_) publish(*this);
}

// Drops the old content entirely, then keeps the first of each repeated type: {a, b, a} is stored
// as {a, b}. Returns the new change count.
int Pasteboard::declareTypes(const std::vector<std::string>& types) {
  types_.clear();
  data_.clear();
  color_.reset();
  colorName_.clear();
  for (const auto& t : types)
    if (!hasType(t)) types_.push_back(t);
  changed();
  return changeCount_;
}

// Existing content stays. The count rises even when each type was already there.
int Pasteboard::addTypes(const std::vector<std::string>& types) {
  for (const auto& t : types)
    if (!hasType(t)) types_.push_back(t);
  changed();
  return changeCount_;
}

int Pasteboard::clearContents() { return declareTypes({}); }

std::vector<std::string> Pasteboard::types() const { return types_; }

bool Pasteboard::hasType(const std::string& type) const {
  return std::find(types_.begin(), types_.end(), type) != types_.end();
}

// The caller's order decides, not the pasteboard's; an empty string means no match.
std::string Pasteboard::availableTypeFromArray(const std::vector<std::string>& wanted) const {
  for (const auto& t : wanted)
    if (hasType(t)) return t;
  return {};
}

int Pasteboard::changeCount() const { return changeCount_; }

void Pasteboard::writeColor(const Color& color, const std::string& name) {
  if (!hasType(kColorPasteboardType)) types_.push_back(kColorPasteboardType);
  color_ = color;
  colorName_ = name;
  changed();
}

// Empty also when the colour type was declared but no colour written.
std::optional<Color> Pasteboard::readColor() const {
  if (!hasType(kColorPasteboardType)) return std::nullopt;
  return color_;
}

std::string Pasteboard::colorName() const { return color_ ? colorName_ : std::string(); }

// Text is stored as bytes in the same map as setData, so either reader can fetch what either
// writer stored.
void Pasteboard::setString(const std::string& text, const std::string& type) {
  if (!hasType(type)) types_.push_back(type);
  data_[type].assign(text.begin(), text.end());
  changed();
}

// Looks for content, not for the declaration, so a type that was only announced gives nothing.
std::optional<std::string> Pasteboard::stringForType(const std::string& type) const {
  auto it = data_.find(type);
  if (it == data_.end()) return std::nullopt;
  return std::string(it->second.begin(), it->second.end());
}

void Pasteboard::setData(const std::string& type, std::vector<uint8_t> bytes) {
  if (!hasType(type)) types_.push_back(type);
  data_[type] = std::move(bytes);
  changed();
}

std::optional<std::vector<uint8_t>> Pasteboard::dataForType(const std::string& type) const {
  auto it = data_.find(type);
  if (it == data_.end()) return std::nullopt;
  return it->second;
}

}  // namespace tk
