// File icons as freedesktop thumbnails, bundles, the system log, sounds, login name, dates.
#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QApplication>
#include <QGuiApplication>
#include <QImageReader>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <array>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>

#include <foundation/Printable.h>

#include "gfx/QtBridge.h"
#include "toolkit/Foundation.h"
#include "toolkit/Graphics.h"

namespace tk {

// ---- File icons -------------------------------------------------------------------------

std::string fileURI(const std::string& absolutePath) {
  return QUrl::fromLocalFile(QString::fromStdString(absolutePath)).toEncoded().toStdString();
}

namespace {

// Normalising removes "." and ".." parts by text alone, without resolving symbolic links. It
// matters because the thumbnail name is a hash of the path's URI, so "/a/./b" and "/a/b" have to
// end up the same.
std::string absolute(const std::string& p) {
  std::error_code ec;
  auto a = std::filesystem::absolute(p, ec);
  return ec ? p : a.lexically_normal().string();
}

// Freedesktop thumbnails are named by the MD5 of the file's URI in lower-case hex. Writer and
// reader must build the URI in the same way or the thumbnail is not found.
std::string thumbName(const std::string& uri) {
  return QCryptographicHash::hash(QByteArray::fromStdString(uri), QCryptographicHash::Md5)
             .toHex()
             .toStdString() +
         ".png";
}

// Returns the running value without the final inversion; the caller applies the XOR with
// 0xFFFFFFFF that PNG requires.
uint32_t crc32(const uint8_t* p, size_t n, uint32_t c = 0xFFFFFFFFu) {
  // The table is built once, on first use, and the language makes that initialisation thread-safe.
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t v = i;
      for (int k = 0; k < 8; ++k) v = v & 1 ? 0xEDB88320u ^ (v >> 1) : v >> 1;
      t[i] = v;
    }
    return t;
  }();
  for (size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c;
}

// PNG stores its integers with the most significant byte first, so 33 is written as 00 00 00 21.
void putBE32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

// Plain tEXt chunks right after IHDR: the thumbnail readers look there before the pixels.
// (Qt would compress long values and cannot read keys that contain "::" back.)
std::vector<uint8_t> withTextChunks(const QByteArray& png,
                                    const std::vector<std::pair<std::string, std::string>>& texts) {
  const auto* b = reinterpret_cast<const uint8_t*>(png.constData());
  const size_t n = size_t(png.size());
  // The signature takes 8 bytes, then come IHDR's length and type (8), its data (13) and its CRC
  // (4), 33 in all. The new chunks are inserted at that offset.
  const size_t afterIhdr = 8 + 8 + 13 + 4;
  // An empty result marks input that does not start like a PNG; setFileIcon reports it as an
  // encoding failure.
  if (n < afterIhdr || std::memcmp(b + 12, "IHDR", 4) != 0) return {};
  std::vector<uint8_t> out(b, b + afterIhdr);
  for (const auto& [k, v] : texts) {
    std::vector<uint8_t> chunk = {'t', 'E', 'X', 't'};
    chunk.insert(chunk.end(), k.begin(), k.end());
    chunk.push_back(0);
    chunk.insert(chunk.end(), v.begin(), v.end());
    // The length field counts only the data, so the four type bytes are subtracted, while the CRC
    // below covers type and data together. For key "Software" and a five-letter value the length
    // is 8 + 1 + 5 = 14.
    putBE32(out, uint32_t(chunk.size() - 4));
    out.insert(out.end(), chunk.begin(), chunk.end());
    putBE32(out, crc32(chunk.data(), chunk.size()) ^ 0xFFFFFFFFu);
  }
  out.insert(out.end(), b + afterIhdr, b + n);
  return out;
}

// The tEXt value of `key` in a PNG, read with every length checked.
std::optional<std::string> pngText(const std::vector<uint8_t>& d, const std::string& key) {
  size_t i = 8;
  // Twelve bytes are the smallest chunk: length, type and CRC with no data. This condition also
  // keeps the subtraction in the length check below from wrapping around.
  while (i + 12 <= d.size()) {
    uint32_t len = uint32_t(d[i]) << 24 | uint32_t(d[i + 1]) << 16 | uint32_t(d[i + 2]) << 8 | d[i + 3];
    if (len > d.size() - i - 12) return std::nullopt;
    const uint8_t* type = &d[i + 4];
    const uint8_t* data = &d[i + 8];
    // withTextChunks puts its text ahead of the pixels, so the search can stop at the first IDAT.
    if (std::memcmp(type, "IDAT", 4) == 0) return std::nullopt;
    // The key must be followed by its zero separator, so a longer key that merely begins with the
    // same letters does not match. Requiring len > key.size() keeps that separator inside the
    // chunk.
    if (std::memcmp(type, "tEXt", 4) == 0 && len > key.size() &&
        std::memcmp(data, key.data(), key.size()) == 0 && data[key.size()] == 0)
      return std::string(reinterpret_cast<const char*>(data) + key.size() + 1, len - key.size() - 1);
    i += 12 + len;
  }
  return std::nullopt;
}

}  // namespace

// Stores the icon as a thumbnail of the file in both the normal and the large folder; the file
// itself is not changed. The size and modification time recorded are those read at the start, and
// fileIconPath later compares the time. A failure at the second size leaves the first thumbnail in
// place.
bool setFileIcon(const std::string& filePath, const Image& icon, std::string* error) {
  struct stat st{};
  if (::stat(filePath.c_str(), &st) != 0) {
    if (error) *error = filePath + ": no such file";
    return false;
  }
  if (icon.isNull() || icon.isMask()) {
    if (error) *error = "no icon image";
    return false;
  }
  const std::string root = standardFolder(Folder::Thumbnails);
  if (root.empty()) {
    if (error) *error = "no home folder";
    return false;
  }
  const std::string uri = fileURI(absolute(filePath));
  const QImage src = bridge::toQImage(icon);
  for (auto [folder, side] : {std::pair{"normal", 128}, std::pair{"large", 256}}) {
    const std::string dir = joinPath(root, folder);
    if (!createDirectories(dir, error)) return false;
    ::chmod(root.c_str(), 0700);
    ::chmod(dir.c_str(), 0700);
    // Only images larger than the target are scaled, keeping their proportions: 512 x 256 becomes
    // 128 x 64 for the normal folder, while a 32 x 32 icon is stored at its own size.
    QImage t = src.width() > side || src.height() > side
                   ? src.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                   : src;
    t = t.convertToFormat(QImage::Format_ARGB32);
    QByteArray encoded;
    QBuffer buf(&encoded);
    buf.open(QIODevice::WriteOnly);
    std::vector<uint8_t> png;
    if (t.save(&buf, "PNG"))
      png = withTextChunks(encoded, {{"Thumb::URI", uri},
                                     {"Thumb::MTime", std::to_string(qint64(st.st_mtime))},
                                     {"Thumb::Size", std::to_string(qint64(st.st_size))},
                                     {"Software", "Velorix suite"}});
    if (png.empty()) {
      if (error) *error = "cannot encode the icon";
      return false;
    }
    const std::string path = joinPath(dir, thumbName(uri));
    if (!writeFileAtomically(path, png, error)) return false;
    ::chmod(path.c_str(), 0600);
  }
  return true;
}

// Finds the large thumbnail only, by rebuilding the name setFileIcon used. A missing file,
// thumbnail or home folder gives nullopt.
std::optional<std::string> fileIconPath(const std::string& filePath) {
  struct stat st{};
  if (::stat(filePath.c_str(), &st) != 0) return std::nullopt;
  const std::string root = standardFolder(Folder::Thumbnails);
  if (root.empty()) return std::nullopt;
  const std::string path = joinPath(joinPath(root, "large"), thumbName(fileURI(absolute(filePath))));
  auto bytes = readFile(path, nullptr, 1 << 24);
  if (!bytes) return std::nullopt;
  auto mtime = pngText(*bytes, "Thumb::MTime");
  // A file modified after its icon was stored no longer matches the recorded time, so the old
  // thumbnail is treated as stale. The comparison is on text, in whole seconds, just as
  // setFileIcon wrote it.
  if (!mtime || *mtime != std::to_string(qint64(st.st_mtime))) return std::nullopt;
  return path;
}

// ---- Bundles ----------------------------------------------------------------------------

namespace {

// Everything known about one bundle id: resources registered in memory under name and type, and
// string tables from both registration and disk. Access goes through gBundleMutex.
struct BundleRecord {
  std::string folder;
  std::map<std::pair<std::string, std::string>, std::vector<uint8_t>> resources;
  // table -> key -> value; tables read from the folder are merged in on first use.
  std::map<std::string, std::map<std::string, std::string>> strings;
  std::map<std::string, bool> tablesLoaded;
};

// Not recursive: a method holding it must not call another that locks it. loadTable relies on its
// caller already holding it.
std::mutex gBundleMutex;
std::map<std::string, BundleRecord>& bundles() {
  static std::map<std::string, BundleRecord> b;
  return b;
}

// "key" = "value"; lines with \" \\ \n \t escapes; // and /* */ comments are skipped.
void parseStrings(const std::string& text, std::map<std::string, std::string>& out) {
  size_t i = 0, n = text.size();
  auto skip = [&] {
    // Loops until neither white space nor a comment follows, since the two can alternate. An
    // unclosed block comment consumes the rest of the text.
    for (;;) {
      while (i < n && std::isspace(uint8_t(text[i]))) ++i;
      if (i + 1 < n && text[i] == '/' && text[i + 1] == '/') {
        while (i < n && text[i] != '\n') ++i;
      } else if (i + 1 < n && text[i] == '/' && text[i + 1] == '*') {
        size_t e = text.find("*/", i + 2);
        i = e == std::string::npos ? n : e + 2;
      } else {
        return;
      }
    }
  };
  // Reads one quoted string at i and leaves i behind the closing quote. An unterminated string
  // fails.
  auto quoted = [&](std::string& s) {
    if (i >= n || text[i] != '"') return false;
    ++i;
    s.clear();
    while (i < n && text[i] != '"') {
      char c = text[i++];
      if (c == '\\' && i < n) {
        char e = text[i++];
        // Any escaped character other than n and t stands for itself, which covers the quote and
        // the backslash.
        c = e == 'n' ? '\n' : e == 't' ? '\t' : e;
      }
      s += c;
    }
    if (i >= n) return false;
    ++i;
    return true;
  };
  while (i < n) {
    skip();
    std::string k, v;
    // Parsing stops at the first malformed entry or at the end of the text, and the entries read
    // before it are kept.
    if (!quoted(k)) break;
    skip();
    if (i >= n || text[i] != '=') break;
    ++i;
    skip();
    if (!quoted(v)) break;
    skip();
    if (i < n && text[i] == ';') ++i;
    // emplace does not overwrite, so the first of two entries with the same key wins.
    out.emplace(std::move(k), std::move(v));
  }
}

// Ordered from specific to general: for "de_DE" that is de_DE.lproj, de.lproj, en.lproj,
// Base.lproj and finally the resource folder itself. loadTable depends on this order.
std::vector<std::string> languageFolders() {
  std::vector<std::string> out;
  QString name = QLocale::system().name();  // "de_DE"
  out.push_back(name.toStdString() + ".lproj");
  out.push_back(name.section('_', 0, 0).toStdString() + ".lproj");
  out.push_back("en.lproj");
  out.push_back("Base.lproj");
  out.push_back("");
  return out;
}

void loadTable(BundleRecord& b, const std::string& table) {
  // With no folder set the table is not marked as loaded, so it can still be read once a folder
  // arrives.
  if (b.tablesLoaded[table] || b.folder.empty()) return;
  b.tablesLoaded[table] = true;
  auto& dst = b.strings[table];
  // Registered strings win; the most specific language first.
  for (const auto& lang : languageFolders()) {
    auto bytes = readFile(joinPath(joinPath(b.folder, lang), table + ".strings"), nullptr, 1 << 24);
    if (!bytes) continue;
    std::map<std::string, std::string> m;
    parseStrings(std::string(bytes->begin(), bytes->end()), m);
    // Because emplace keeps what is there, a key in de.lproj hides the same key in en.lproj, while
    // keys missing from the German table are still filled in from English.
    for (auto& [k, v] : m) dst.emplace(k, v);
  }
}

}  // namespace

void Bundle::setResourceFolder(const std::string& id, const std::string& folder) {
  std::lock_guard lock(gBundleMutex);
  auto& b = bundles()[id];
  b.folder = folder;
  // Clearing the flags makes the next lookup in each table read from the new folder.
  b.tablesLoaded.clear();
}

void Bundle::setResourceFolderBesideModule(const std::string& id, const void* address) {
  Dl_info info{};
  // dladdr finds the loaded module that contains the address; if there is none, the bundle's
  // folder stays as it was.
  if (!::dladdr(address, &info) || !info.dli_fname) return;
  std::filesystem::path module = absolute(info.dli_fname);
  std::string stem = module.filename().string();
  // Cutting at the last ".so" also drops a version suffix: "libdemo.so.2" leads to
  // "libdemo.resources" in the same folder. A name without ".so" is used whole.
  if (auto dot = stem.rfind(".so"); dot != std::string::npos) stem.resize(dot);
  setResourceFolder(id, (module.parent_path() / (stem + ".resources")).string());
}

std::string Bundle::resourceFolder() const {
  std::lock_guard lock(gBundleMutex);
  auto it = bundles().find(id_);
  return it == bundles().end() ? std::string() : it->second.folder;
}

void Bundle::addResource(const std::string& id, const std::string& name, const std::string& type,
                         std::vector<uint8_t> bytes) {
  std::lock_guard lock(gBundleMutex);
  bundles()[id].resources[{name, type}] = std::move(bytes);
}

void Bundle::addStrings(const std::string& id, const std::string& table, const std::string& key,
                        const std::string& value) {
  std::lock_guard lock(gBundleMutex);
  bundles()[id].strings[table][key] = value;
}

std::string Bundle::pathForResource(const std::string& name, const std::string& type) const {
  // resourceFolder takes and releases the bundle lock itself, so this method must be called
  // without holding it.
  std::string folder = resourceFolder();
  // A slash in either part or ".." in the name gives an empty path, which keeps lookups to files
  // directly inside the resource folder.
  if (folder.empty() || name.empty() || name.find('/') != std::string::npos ||
      name.find("..") != std::string::npos || type.find('/') != std::string::npos)
    return {};
  std::string path = joinPath(folder, type.empty() ? name : name + "." + type);
  return fileExists(path) && !isDirectory(path) ? path : std::string();
}

std::optional<std::vector<uint8_t>> Bundle::resourceData(const std::string& name,
                                                         const std::string& type) const {
  {
    // Registered bytes take priority over a file of the same name. The block ends the lock before
    // pathForResource, which would otherwise deadlock on the same mutex.
    std::lock_guard lock(gBundleMutex);
    auto it = bundles().find(id_);
    if (it != bundles().end()) {
      auto r = it->second.resources.find({name, type});
      if (r != it->second.resources.end()) return r->second;
    }
  }
  std::string path = pathForResource(name, type);
  if (path.empty()) return std::nullopt;
  // The limit of 1 << 28 bytes is 256 MiB.
  return readFile(path, nullptr, uint64_t(1) << 28);
}

Image Bundle::imageResource(const std::string& name, const std::string& type) const {
  auto bytes = resourceData(name, type);
  if (!bytes) return Image();
  return Image::fromEncoded(bytes->data(), bytes->size());
}

std::string Bundle::localizedString(const std::string& key, const std::string& defaultValue,
                                    const std::string& table) const {
  std::lock_guard lock(gBundleMutex);
  auto it = bundles().find(id_);
  if (it != bundles().end()) {
    // The first lookup in a table may read files while the bundle lock is held, so other bundle
    // calls wait for it; later lookups use the merged map.
    loadTable(it->second, table);
    auto t = it->second.strings.find(table);
    if (t != it->second.strings.end()) {
      auto v = t->second.find(key);
      if (v != t->second.end()) return v->second;
    }
  }
  // An untranslated text falls back to the default, or to the key itself when the default is
  // empty, so the caller has something to show.
  return defaultValue.empty() ? key : defaultValue;
}

std::string localized(const std::string& bundleId, const std::string& key) {
  return Bundle(bundleId).localizedString(key);
}

// ---- System log -------------------------------------------------------------------------

namespace {
std::mutex gLogMutex;
LogHook gLogHook;
}  // namespace

void logMessage(const std::string& message) {
  LogHook hook;
  {
    std::lock_guard lock(gLogMutex);
    hook = gLogHook;
  }
  // An installed hook replaces the stderr output rather than adding to it. It runs outside the
  // lock, so it may call setLogHook or log again.
  if (hook) {
    hook(message);
    return;
  }
  QString stamp = QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss.zzz");
  std::fprintf(stderr, "%s [%d] %s\n", stamp.toUtf8().constData(), int(::getpid()), fdn::printable(message).c_str());
}

LogHook setLogHook(LogHook hook) {
  std::lock_guard lock(gLogMutex);
  std::swap(gLogHook, hook);
  return hook;
}

// ---- Sounds -----------------------------------------------------------------------------

namespace {

std::mutex gSoundMutex;
// Records requested sounds in order, whether or not anything was audible. It grows until
// clearSoundLog is called.
std::vector<std::string> gSounds;

// The platform's system sounds and the freedesktop sounds that stand in for them.
const std::map<std::string, std::string>& systemSounds() {
  static const std::map<std::string, std::string> m = {
      {"Basso", "dialog-error"},     {"Blow", "message"},         {"Bottle", "bell"},
      {"Frog", "dialog-warning"},    {"Funk", "dialog-warning"},  {"Glass", "complete"},
      {"Hero", "complete"},          {"Morse", "message"},        {"Ping", "message"},
      {"Pop", "bell"},               {"Purr", "message"},         {"Sosumi", "dialog-warning"},
      {"Submarine", "message"},      {"Tink", "bell"}};
  return m;
}

// Judges only by the Qt platform: without a GUI application, or on the offscreen and minimal
// platforms, nothing is played.
bool haveSoundDevice() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) return false;
  const QString p = QGuiApplication::platformName();
  return p != "offscreen" && p != "minimal";
}

void play(const std::string& freedesktopName) {
  if (!haveSoundDevice()) return;
  const QString player = QStandardPaths::findExecutable("paplay");
  const QString file = QString("/usr/share/sounds/freedesktop/stereo/%1.oga")
                           .arg(QString::fromStdString(freedesktopName));
  if (player.isEmpty() || !QFile::exists(file)) return;
  // The player runs detached, so the caller does not wait for the sound to finish.
  QProcess::startDetached(player, {file});
}

}  // namespace

void beep() {
  {
    std::lock_guard lock(gSoundMutex);
    gSounds.push_back("beep");
  }
  // QApplication::beep needs a QApplication, and haveSoundDevice accepts a plain QGuiApplication
  // as well, hence the second test.
  if (haveSoundDevice() && qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::beep();
}

bool playSound(const std::string& name) {
  auto it = systemSounds().find(name);
  {
    std::lock_guard lock(gSoundMutex);
    gSounds.push_back(name);
  }
  // Unknown names are logged but return false. True means only that the name is known, since play
  // gives up silently when there is no device, player or sound file.
  if (it == systemSounds().end()) return false;
  play(it->second);
  return true;
}

std::vector<std::string> soundLog() {
  std::lock_guard lock(gSoundMutex);
  return gSounds;
}

void clearSoundLog() {
  std::lock_guard lock(gSoundMutex);
  gSounds.clear();
}

namespace {
std::mutex gOutcomeMutex;
OutcomeHook gOutcomeHook;
}  // namespace

OutcomeHook setOutcomeHook(OutcomeHook hook) {
  std::lock_guard lock(gOutcomeMutex);
  std::swap(gOutcomeHook, hook);
  return hook;
}

void tellOutcome(const std::string& topic, const std::string& text) {
  OutcomeHook hook;
  {
    std::lock_guard lock(gOutcomeMutex);
    // Copying first means the hook runs unlocked and may replace itself through setOutcomeHook.
    hook = gOutcomeHook;
  }
  if (hook) hook(topic, text);
}

// ---- User and dates ---------------------------------------------------------------------

std::string loginName() {
  long n = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no fixed limit, and the buffer then falls back to 16384 bytes.
  std::vector<char> buf(size_t(n > 0 ? n : 16384));
  struct passwd pw{};
  struct passwd* out = nullptr;
  // pw_name points into buf, so it has to become a std::string before the method returns. The name
  // belongs to the effective user; the environment is asked only when the lookup finds nothing.
  if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &out) == 0 && out && out->pw_name)
    return out->pw_name;
  for (const char* v : {"USER", "LOGNAME"})
    if (const char* s = std::getenv(v); s && *s) return s;
  return "user";
}

std::string formatDate(std::time_t t, const std::string& format) {
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return {};
  std::vector<char> buf(format.size() * 4 + 64);
  for (int tries = 0; tries < 6; ++tries) {
    size_t n = std::strftime(buf.data(), buf.size(), format.c_str(), &tm);
    // strftime returns 0 both when the buffer is too small and when the result is truly empty, so
    // zero leads to a retry with four times the space. For "%Y" the sizes start at 72 and 288.
    // After six tries the result is taken as empty.
    if (n > 0 || format.empty()) return std::string(buf.data(), n);
    buf.resize(buf.size() * 4);
  }
  return {};
}

// Either part can be left out with DateStyle::None, and the space is added only when both are
// present. For the time, any style other than None and Short gives the long format.
std::string formatDate(std::time_t t, DateStyle date, DateStyle time) {
  const QLocale loc = QLocale::system();
  const QDateTime dt = QDateTime::fromSecsSinceEpoch(qint64(t));
  QString out;
  if (date == DateStyle::Short) out = loc.toString(dt.date(), QLocale::ShortFormat);
  else if (date == DateStyle::Medium) out = loc.toString(dt.date(), "d MMM yyyy");
  else if (date == DateStyle::Long) out = loc.toString(dt.date(), QLocale::LongFormat);
  if (time != DateStyle::None) {
    if (!out.isEmpty()) out += ' ';
    out += loc.toString(dt.time(), time == DateStyle::Short ? QLocale::ShortFormat : QLocale::LongFormat);
  }
  return out.toStdString();
}

}  // namespace tk
