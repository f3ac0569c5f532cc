// Files, standard folders, file icons, localised strings, bundle resources, the system
// log, system sounds, the login name, dates and MacRoman text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tk {

class Image;

// ---- Standard folders -------------------------------------------------------------------
// Read from the environment each time (HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_DESKTOP_DIR, with the XDG defaults under HOME), so `plughost --home DIR` roots all.
enum class Folder {
  Applications,        // $XDG_CONFIG_HOME            (default ~/.config)
  ApplicationSupport,  // $XDG_DATA_HOME              (default ~/.local/share)
  Desktop,             // $XDG_DESKTOP_DIR            (default ~/Desktop)
  Home,                // $HOME
  HostData,            // $XDG_DATA_HOME/plughost     (registry, colour books)
  Thumbnails,          // ~/.cache/thumbnails
};
// The folder's path without a trailing slash; empty when HOME is not set either.
// The folder is not created.
std::string standardFolder(Folder f);
// All domains, user domain first (here there is only the user's). Empty when none.
std::vector<std::string> standardFolders(Folder f);

// ---- Files ------------------------------------------------------------------------------
std::string joinPath(std::string_view dir, std::string_view name);
bool fileExists(const std::string& path);
bool isDirectory(const std::string& path);
// Creates `path` and any missing parents. True when the folder exists afterwards.
bool createDirectories(const std::string& path, std::string* error = nullptr);
// Names in the folder, sorted, without "." and "..". Empty on error.
std::vector<std::string> listDirectory(const std::string& path);
std::optional<uint64_t> fileSize(const std::string& path);
bool removeItem(const std::string& path, std::string* error = nullptr);  // file or tree
bool moveItem(const std::string& from, const std::string& to, std::string* error = nullptr);
bool copyFile(const std::string& from, const std::string& to, std::string* error = nullptr);

// The whole file, by the foundation's rules (fdn::readRegularFile): null when it cannot be
// read, is no plain file or is larger than `maxBytes`; `error` is "PATH: why".
std::optional<std::vector<uint8_t>> readFile(const std::string& path, std::string* error = nullptr,
                                             uint64_t maxBytes = uint64_t(1) << 32);
// The file replaced whole or not at all, by the foundation's rules (fdn::replaceFile: synced,
// mode kept, a link written through); on failure the old file is untouched and `error` is
// "PATH: why".
bool writeFileAtomically(const std::string& path, const void* data, size_t size,
                         std::string* error = nullptr);
inline bool writeFileAtomically(const std::string& path, const std::vector<uint8_t>& bytes,
                                std::string* error = nullptr) {
  return writeFileAtomically(path, bytes.data(), bytes.size(), error);
}
// The designer's own files (sheets, reports, exports, printed pages) are announced once in
// place, so that the host program can say where they went. The hook may be called from any
// thread; setting one returns the previous.
using WrittenHook = std::function<void(const std::string& path)>;
WrittenHook setWrittenHook(WrittenHook hook);
void announceWritten(const std::string& path);
// A designer's file of an earlier run that a new one of its name did not replace: it is
// kept as `keptAs`. Said through the hook as the written files are.
using KeptHook = std::function<void(const std::string& path, const std::string& keptAs)>;
KeptHook setKeptHook(KeptHook hook);
void announceKept(const std::string& path, const std::string& keptAs);
// The same as writeFileAtomically: nothing of the suite writes a file in place.
bool writeFile(const std::string& path, const void* data, size_t size, std::string* error = nullptr);
inline bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes,
                      std::string* error = nullptr) {
  return writeFile(path, bytes.data(), bytes.size(), error);
}

// ---- File icons -------------------------------------------------------------------------
// A custom icon for a file, kept as freedesktop thumbnails (normal 128 and large 256 px,
// PNG named by the MD5 of the file's URI, with Thumb::URI and Thumb::MTime) under
// standardFolder(Folder::Thumbnails). The file must exist.
bool setFileIcon(const std::string& filePath, const Image& icon, std::string* error = nullptr);
// The path of the file's large thumbnail when one exists and matches the file's mtime.
std::optional<std::string> fileIconPath(const std::string& filePath);
// "file:///..." with the path percent-encoded, as the thumbnail names are keyed.
std::string fileURI(const std::string& absolutePath);

// ---- Bundles: resources and localised strings --------------------------------------------
// A plug-in's bundle is named by its id ("com.velorix.pinxora"). Its resources are looked
// up first among those registered in memory (compiled into the module), then in its
// resource folder. Its strings come from "<resources>/<lang>.lproj/<table>.strings"
// ("key" = "value"; lines) and from tables registered in memory.
class Bundle {
 public:
  explicit Bundle(std::string id) : id_(std::move(id)) {}
  const std::string& id() const { return id_; }

  // Sets the resource folder of a bundle.
  static void setResourceFolder(const std::string& id, const std::string& folder);
  // The resource folder next to the module that contains `address` (any function or
  // object of the module): "<module dir>/<module name without .so>.resources".
  static void setResourceFolderBesideModule(const std::string& id, const void* address);
  std::string resourceFolder() const;
  // Registers a resource's bytes (name without type, type without dot).
  static void addResource(const std::string& id, const std::string& name, const std::string& type,
                          std::vector<uint8_t> bytes);
  static void addStrings(const std::string& id, const std::string& table, const std::string& key,
                         const std::string& value);

  // The file path of a resource in the folder; empty when it is not there.
  std::string pathForResource(const std::string& name, const std::string& type) const;
  std::optional<std::vector<uint8_t>> resourceData(const std::string& name, const std::string& type) const;
  Image imageResource(const std::string& name, const std::string& type) const;

  // The localised text of `key`, or `defaultValue` when the tables lack it (and the key
  // itself when that default is empty, as the platform does).
  std::string localizedString(const std::string& key, const std::string& defaultValue = {},
                              const std::string& table = "Localizable") const;

 private:
  std::string id_;
};

// Shorthand: Bundle(bundleId).localizedString(key).
std::string localized(const std::string& bundleId, const std::string& key);

// ---- System log -------------------------------------------------------------------------
// One line to the system log (stderr, with time and process), and to the hook when set.
void logMessage(const std::string& message);
// Tests capture the log with a hook; returns the previous one. An empty hook restores stderr.
using LogHook = std::function<void(const std::string&)>;
LogHook setLogHook(LogHook hook);

// ---- Sounds -----------------------------------------------------------------------------
// Every request is recorded; it is played where a sound device exists.
void beep();
// A named system sound ("Frog", "Glass", ...). False when no such sound exists.
bool playSound(const std::string& name);
// What was asked for since the last clear: "beep" or the sound's name, in order.
std::vector<std::string> soundLog();
void clearSoundLog();

// ---- Outcomes told to the host ----------------------------------------------------------
// What a window shows of a command's outcome that a scripted run would not see (the colours
// a reduction found, the swatch a picked colour is), so the host program can print it. A
// topic names the kind ("colours", "swatch"); setting a hook returns the previous one.
using OutcomeHook = std::function<void(const std::string& topic, const std::string& text)>;
OutcomeHook setOutcomeHook(OutcomeHook hook);
void tellOutcome(const std::string& topic, const std::string& text);

// ---- User and dates ---------------------------------------------------------------------
// The short login name.
std::string loginName();
// strftime-style format in the local time zone ("%d %m %Y %H:%M:%S").
std::string formatDate(std::time_t t, const std::string& format);
enum class DateStyle { None, Short, Medium, Long };
// The user's locale formats.
std::string formatDate(std::time_t t, DateStyle date, DateStyle time);

// ---- MacRoman ---------------------------------------------------------------------------
std::string macRomanToUtf8(std::string_view macRoman);
// Characters MacRoman lacks become `replacement`; `lossless` tells whether any did.
// Invalid UTF-8 bytes count as lacking characters.
std::string utf8ToMacRoman(std::string_view utf8, char replacement = '?', bool* lossless = nullptr);
// The Unicode code point of one MacRoman byte.
char32_t macRomanToUnicode(uint8_t byte);
// The MacRoman byte of a code point, if it has one.
std::optional<uint8_t> unicodeToMacRoman(char32_t cp);

}  // namespace tk
