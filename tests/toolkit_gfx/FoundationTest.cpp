// Standard folders under a fresh home, files, file icons, bundles, log, sounds, dates.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QImageReader>

#include <testsupport/ReplaceTable.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "toolkit/Foundation.h"
#include "toolkit/Graphics.h"

namespace fs = std::filesystem;

namespace {

// A fresh HOME with no XDG variables, removed afterwards.
class FreshHome : public ::testing::Test {
 protected:
  // Saves the four variables before clearing them, then points HOME at a new temporary folder, so
  // lookups in a test depend on neither the developer's account nor an earlier test.
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/tkgfx-home-XXXXXX";
    // On failure this returns before the environment is touched: saved_ and home_ stay empty, so
    // TearDown has nothing to restore or delete.
    ASSERT_TRUE(::mkdtemp(tmpl));
    home_ = tmpl;
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DESKTOP_DIR"}) {
      const char* old = std::getenv(v);
      // The value is copied because the pointer from getenv may not survive unsetenv. nullopt
      // marks a variable that was not set, which differs from one set to an empty string.
      saved_.emplace_back(v, old ? std::optional<std::string>(old) : std::nullopt);
      ::unsetenv(v);
    }
    ::setenv("HOME", home_.c_str(), 1);
  }
  // Puts each variable back as SetUp found it, clearing those that were unset before, so later
  // tests in the process see the original environment.
  void TearDown() override {
    for (auto& [k, v] : saved_) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  std::string home_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The text of a tEXt chunk, as thumbnail readers see it.
std::string pngText(const std::vector<uint8_t>& d, const std::string& key) {
  // Walks the PNG chunks after the 8 signature bytes. Each chunk is 4 bytes of length, 4 of type,
  // the body and 4 of checksum, so a 13-byte IHDR body at offset 8 puts the next chunk at 8 + 12 +
  // 13 = 33.
  for (size_t i = 8; i + 12 <= d.size();) {
    // Chunk lengths are big-endian. The casts to size_t come before the shifts so that a high
    // first byte does not overflow an int.
    size_t len = size_t(d[i]) << 24 | size_t(d[i + 1]) << 16 | size_t(d[i + 2]) << 8 | d[i + 3];
    // A length that runs past the end of the data ends the walk, so the iterators below stay
    // within the vector.
    if (i + 12 + len > d.size()) break;
    std::string type(d.begin() + long(i) + 4, d.begin() + long(i) + 8);
    std::string body(d.begin() + long(i) + 8, d.begin() + long(i + 8 + len));
    // The keyword ends with a zero byte, and comparing that byte too stops a key from matching a
    // longer keyword that merely begins with it. The returned text starts just after the zero.
    if (type == "tEXt" && body.compare(0, key.size() + 1, key + '\0') == 0) return body.substr(key.size() + 1);
    i += 12 + len;
  }
  // A missing key and an empty text both give an empty string.
  return {};
}

using Folders = FreshHome;
using Files = FreshHome;
using FileIcons = FreshHome;
using Bundles = FreshHome;

TEST_F(Folders, FollowHomeAndTheXdgVariables) {
  EXPECT_EQ(tk::standardFolder(tk::Folder::Home), home_);
  EXPECT_EQ(tk::standardFolder(tk::Folder::Applications), home_ + "/.config");
  EXPECT_EQ(tk::standardFolder(tk::Folder::ApplicationSupport), home_ + "/.local/share");
  EXPECT_EQ(tk::standardFolder(tk::Folder::Desktop), home_ + "/Desktop");
  EXPECT_EQ(tk::standardFolder(tk::Folder::HostData), home_ + "/.local/share/plughost");
  EXPECT_EQ(tk::standardFolder(tk::Folder::Thumbnails), home_ + "/.cache/thumbnails");
  EXPECT_EQ(tk::standardFolders(tk::Folder::Applications), std::vector<std::string>{home_ + "/.config"});
  EXPECT_FALSE(tk::isDirectory(home_ + "/.config")) << "looking a folder up does not create it";

  ::setenv("XDG_CONFIG_HOME", (home_ + "/cfg/").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
  ::setenv("XDG_DESKTOP_DIR", "relative/desk", 1);  // not absolute: ignored
  // XDG_CONFIG_HOME was set with a trailing slash, and the result comes back without it.
  EXPECT_EQ(tk::standardFolder(tk::Folder::Applications), home_ + "/cfg");
  EXPECT_EQ(tk::standardFolder(tk::Folder::HostData), home_ + "/data/plughost");
  EXPECT_EQ(tk::standardFolder(tk::Folder::Desktop), home_ + "/Desktop");

  ::unsetenv("HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  // With neither HOME nor XDG_CONFIG_HOME there is nothing to build a path from. The answer is an
  // empty string and not "/.config", and the list form is empty too, not a list of one empty
  // string.
  EXPECT_EQ(tk::standardFolder(tk::Folder::Applications), "");
  EXPECT_TRUE(tk::standardFolders(tk::Folder::Applications).empty());
}

TEST_F(Files, CreateFoldersReadAndWriteWholeFiles) {
  // Not even .config exists in the fresh home, so createDirectories has to make the whole chain of
  // parents.
  const std::string dir = tk::joinPath(tk::standardFolder(tk::Folder::Applications), "Velorix/a/b");
  std::string err;
  ASSERT_TRUE(tk::createDirectories(dir, &err)) << err;
  EXPECT_TRUE(tk::createDirectories(dir)) << "an existing folder is fine";
  const std::string file = tk::joinPath(dir, "prefs.bin");

  // The short buffer holds a zero and a 255 to show that contents are treated as binary. The sizes
  // go 5, 100000, 5, so the last write also proves that a shorter file leaves no tail of the
  // longer one.
  const std::vector<uint8_t> one = {1, 2, 3, 0, 255}, two(100000, 7);
  ASSERT_TRUE(tk::writeFileAtomically(file, one, &err)) << err;
  EXPECT_EQ(tk::readFile(file).value(), one);
  ASSERT_TRUE(tk::writeFileAtomically(file, two));
  EXPECT_EQ(tk::readFile(file).value(), two);
  EXPECT_EQ(tk::fileSize(file), two.size());
  ASSERT_TRUE(tk::writeFile(file, one));
  EXPECT_EQ(tk::readFile(file).value(), one);
  EXPECT_EQ(tk::listDirectory(dir), std::vector<std::string>{"prefs.bin"}) << "no temporary file left";

  // The file holds five bytes at this point, one more than the limit of 4.
  EXPECT_FALSE(tk::readFile(file, &err, 4)) << "larger than the limit";
  EXPECT_FALSE(tk::readFile(dir + "/missing", &err));
  EXPECT_NE(err.find("missing"), std::string::npos);
  EXPECT_FALSE(tk::readFile(dir, &err)) << "a folder is not a file";
  EXPECT_FALSE(tk::createDirectories(file + "/x")) << "a file is in the way";

  // A new file gets the usual mode; a replaced one keeps its own.
  ::chmod(file.c_str(), 0640);
  ASSERT_TRUE(tk::writeFileAtomically(file, two));
  struct stat st{};
  ::stat(file.c_str(), &st);
  // st_mode also carries the file type, so the mask keeps just the permission bits.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// The toolkit's whole-file write (the filter's state, sheets, PDFs, archives, file icons)
// keeps the rules of every save, and its read refuses a pipe at once.
TEST_F(Files, AtomicWritesKeepTheRulesOfReplacingAFileAndReadsRefuseAPipe) {
  const std::vector<uint8_t> bytes(5000, 3);
  testsupport::SaveKind kind{home_ + "/sheets", "Design.pdf", {}, 2000};
  // The save under test, in the form checkReplaceRules calls it. A limit of 0 means unbounded;
  // otherwise bound exists until the lambda returns and so spans the whole write. The path is
  // built from kind at each call.
  kind.save = [&](uint64_t limit) {
    std::optional<testsupport::FileSizeLimit> bound;
    if (limit) bound.emplace(limit);
    std::string why;
    const bool ok = tk::writeFileAtomically((kind.folder / kind.leaf).string(), bytes, &why);
    return testsupport::Saved{ok, why};
  };
  testsupport::checkReplaceRules(kind);

  ::alarm(120);  // a read that waits fails the test instead of hanging it
  // Opening a pipe for reading normally blocks until a writer appears, and none does here.
  // readFile therefore has to notice the file type and return an error without waiting.
  const std::string pipe = home_ + "/pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::string err;
  EXPECT_FALSE(tk::readFile(pipe, &err));
  EXPECT_EQ(err, pipe + ": it is no plain file");
  ::alarm(0);
}

TEST_F(Files, AFailedAtomicWriteLeavesTheOldContents) {
  const std::string dir = home_ + "/w";
  ASSERT_TRUE(tk::createDirectories(dir));
  // The target is a non-empty folder: the final rename fails.
  const std::string target = dir + "/state.rdX";
  // rename cannot put a file in place of a folder, so the failure comes after the new bytes were
  // written elsewhere. That is the moment when a temporary file could be left behind.
  ASSERT_TRUE(tk::createDirectories(target + "/inner"));
  std::string err;
  EXPECT_FALSE(tk::writeFileAtomically(target, std::vector<uint8_t>{9, 9}, &err));
  EXPECT_FALSE(err.empty());
  EXPECT_TRUE(tk::isDirectory(target + "/inner"));
  EXPECT_EQ(tk::listDirectory(dir), std::vector<std::string>{"state.rdX"}) << "temporary file removed";

  // A folder that cannot be written: the old file stays as it was (not as root, who may).
  if (::geteuid() != 0) {
    // Replacing a file needs write permission on its folder, not on the file, so mode 0500 on dir
    // is enough to make the save fail. The mode goes back to 0700 afterwards so that TearDown can
    // delete the contents.
    const std::string file = dir + "/prefs";
    ASSERT_TRUE(tk::writeFileAtomically(file, std::vector<uint8_t>{1, 2, 3}));
    ::chmod(dir.c_str(), 0500);
    EXPECT_FALSE(tk::writeFileAtomically(file, std::vector<uint8_t>{4}));
    ::chmod(dir.c_str(), 0700);
    EXPECT_EQ(tk::readFile(file).value(), (std::vector<uint8_t>{1, 2, 3}));
  }
  // Missing parent folders are an error here; the write does not create them.
  EXPECT_FALSE(tk::writeFileAtomically(home_ + "/no/such/folder/f", std::vector<uint8_t>{1}));
}

TEST_F(FileIcons, AreFreedesktopThumbnailsKeyedByTheUri) {
  // The space in the name must become %20 in the URI. The thumbnail's file name is a hash of that
  // URI, so a difference in encoding would put the icon where other programs do not look.
  const std::string file = home_ + "/Report one.tiff";
  ASSERT_TRUE(tk::writeFile(file, std::vector<uint8_t>{1, 2, 3}));
  // Twice as wide as high, so fitting the longer side gives 128 x 64 and 256 x 128 and shows that
  // the proportions are kept.
  const tk::Image icon = tk::Image::filled(600, 300, tk::Color::rgb255(200, 30, 30));
  std::string err;
  ASSERT_TRUE(tk::setFileIcon(file, icon, &err)) << err;

  const std::string uri = "file://" + home_ + "/Report%20one.tiff";
  EXPECT_EQ(tk::fileURI(file), uri);
  const std::string md5 =
      QCryptographicHash::hash(QByteArray::fromStdString(uri), QCryptographicHash::Md5).toHex().toStdString();
  for (auto [folder, side] : {std::pair{"normal", 128}, std::pair{"large", 256}}) {
    const std::string thumb = home_ + "/.cache/thumbnails/" + folder + "/" + md5 + ".png";
    ASSERT_TRUE(tk::fileExists(thumb)) << thumb;
    const auto png = tk::readFile(thumb).value();
    EXPECT_EQ(pngText(png, "Thumb::URI"), uri);
    struct stat st{};
    ::stat(file.c_str(), &st);
    // Thumbnail readers compare this stored time with the file's own to tell whether the icon is
    // out of date.
    EXPECT_EQ(pngText(png, "Thumb::MTime"), std::to_string(st.st_mtime));
    QImage img(QString::fromStdString(thumb));
    EXPECT_EQ(img.width(), side);
    EXPECT_EQ(img.height(), side / 2);
  }
  // Both sizes exist by now, and the larger one is the one reported.
  EXPECT_EQ(tk::fileIconPath(file), home_ + "/.cache/thumbnails/large/" + md5 + ".png");
  EXPECT_FALSE(tk::setFileIcon(home_ + "/missing.tiff", icon));
  EXPECT_FALSE(tk::fileIconPath(home_ + "/missing.tiff"));
}

TEST_F(Bundles, LocalisedStringsAndResources) {
  const std::string id = "com.example.tkgfx.test";
  // Created before any resources are registered. The later calls go through the id alone and still
  // show up in b, so the data belongs to the id and not to this object.
  tk::Bundle b(id);
  EXPECT_EQ(b.localizedString("No image!"), "No image!") << "the key is the default";
  EXPECT_EQ(b.localizedString("k", "default"), "default");
  EXPECT_TRUE(b.pathForResource("masquedecache", "png").empty());

  const std::string res = home_ + "/Mod.resources";
  ASSERT_TRUE(tk::createDirectories(res + "/en.lproj"));
  // The strings file mixes both comment styles, escaped quotes inside a value, and an entry
  // without spaces around its equals sign.
  ASSERT_TRUE(tk::writeFile(res + "/en.lproj/Localizable.strings",
                            std::string_view("/* alerts */\n\"No image!\" = \"Kein \\\"Bild\\\"\";\n"
                                             "// undo\n\"!LoadSwatch!\"=\"Load swatch\";\n")
                                    .data(),
                            80));
  tk::Image::filled(16, 16, tk::Color::rgb255(1, 2, 3)).writePNG(res + "/masquedecache.png");
  tk::Bundle::setResourceFolder(id, res);
  EXPECT_EQ(b.localizedString("No image!"), "Kein \"Bild\"");
  EXPECT_EQ(b.localizedString("!LoadSwatch!"), "Load swatch");
  EXPECT_EQ(tk::localized(id, "found"), "found");
  tk::Bundle::addStrings(id, "Localizable", "found", "gefunden");
  EXPECT_EQ(tk::localized(id, "found"), "gefunden");

  EXPECT_EQ(b.pathForResource("masquedecache", "png"), res + "/masquedecache.png");
  EXPECT_EQ(b.imageResource("masquedecache", "png").width(), 16);
  // The path would lead back to the existing picture, yet a name that climbs out of the folder
  // with ".." finds nothing.
  EXPECT_TRUE(b.pathForResource("../Mod.resources/masquedecache", "png").empty());
  // Resources compiled into a module come first.
  tk::Bundle::addResource(id, "EyeOpen", "gif", tk::Image::filled(3, 3, tk::Color::black()).encodePNG());
  EXPECT_EQ(b.imageResource("EyeOpen", "gif").width(), 3);
  EXPECT_TRUE(b.imageResource("EyeClosed", "gif").isNull());

  // The folder beside a module: here the test program itself stands for the module.
  tk::Bundle::setResourceFolderBesideModule(id, reinterpret_cast<const void*>(&pngText));
  // pngText is linked into the test program, so its address identifies the executable. canonical
  // resolves the /proc link to the real path, to which ".resources" is appended.
  const std::string self = fs::canonical("/proc/self/exe").string();
  EXPECT_EQ(b.resourceFolder(), self + ".resources");
}

TEST(SystemServices, LogHookSoundsLoginAndDates) {
  std::vector<std::string> lines;
  // The hook holds a reference to the local lines, so the previous hook must be back in place
  // before this test returns.
  auto old = tk::setLogHook([&](const std::string& s) { lines.push_back(s); });
  tk::logMessage("a window failed to build");
  tk::setLogHook(old);
  EXPECT_EQ(lines, std::vector<std::string>{"a window failed to build"});

  tk::clearSoundLog();
  tk::beep();
  EXPECT_TRUE(tk::playSound("Frog"));
  EXPECT_FALSE(tk::playSound("NoSuchSound"));
  // A name that cannot be played is logged as well, in call order.
  EXPECT_EQ(tk::soundLog(), (std::vector<std::string>{"beep", "Frog", "NoSuchSound"}));
  tk::clearSoundLog();
  EXPECT_TRUE(tk::soundLog().empty());

  EXPECT_FALSE(tk::loginName().empty());

  const char* oldTz = std::getenv("TZ");
  // Copied at once, since the setenv below may invalidate the pointer from getenv.
  std::string savedTz = oldTz ? oldTz : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  std::tm tm{};
  // tm counts years from 1900 and months from 0, so 11 is December.
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 14;
  tm.tm_hour = 16;
  tm.tm_min = 42;
  tm.tm_sec = 51;
  // timegm reads the fields as UTC. With TZ also set to UTC, formatting in local time gives back
  // the same hour on any machine.
  const std::time_t t = ::timegm(&tm);
  EXPECT_EQ(tk::formatDate(t, "%d %m %Y %H:%M:%S"), "14 12 2026 16:42:51");
  // The exact layout is left open, but no other field of this date contains "16", so the short
  // time has to show the hour on a 24-hour clock.
  EXPECT_NE(tk::formatDate(t, tk::DateStyle::Short, tk::DateStyle::Short).find("16"), std::string::npos);
  if (oldTz) ::setenv("TZ", savedTz.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
