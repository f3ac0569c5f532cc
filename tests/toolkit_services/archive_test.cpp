// The view-tree archive: a layout page of the test's own, written and read back, and the
// files a reader must refuse without making a single view.
#include "toolkit/Archive.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QFile>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "toolkit/Application.h"
#include "toolkit/Controls.h"
#include "toolkit/View.h"

namespace {

// Counts Card constructions, so a test can show that a refused archive was rejected before views
// were built. makePage raises it as well, so tests set it to 0 just before decoding.
int gCardsMade = 0;

// Adds nothing to its base: what matters is that it is a distinct type, which the archive has to
// restore under its own name.
class MovingText : public tk::TextField {
 public:
  using TextField::TextField;
};
class Card : public tk::View {
 public:
  explicit Card(const tk::Rect& f) : View(f) { ++gCardsMade; }
};
class Logo : public tk::ImageView {
 public:
  using ImageView::ImageView;
};
class Well : public tk::ColorWell {
 public:
  explicit Well(const tk::Rect& f) : ColorWell(f) {}
};
// A class with state of its own, kept by a coder of its own.
class Stamp : public tk::View {
 public:
  using View::View;
  std::string when;
};

// Ties each class to the name stored in the archive, with a coder where there is more to keep than
// the common view state. It runs before each test, so the same registrations are repeated within
// one process.
void registerClasses() {
  tk::registerArchivableClass<MovingText>("movingText", tk::textFieldCoder());
  tk::registerArchivableClass<Card>("swatchView");
  tk::registerArchivableClass<Logo>("logoView", tk::imageViewCoder());
  tk::registerArchivableClass<Well>("movingWell", tk::colorWellCoder());
  tk::ArchiveCoder stamp;
  // Borrows the archive's text field for the time stamp. The static_casts in both lambdas rely on
  // this coder being registered for Stamp alone; absent text decodes to an empty string.
  stamp.encode = [](const tk::View& v, tk::ArchivedView& a) { a.text = static_cast<const Stamp&>(v).when; };
  stamp.decode = [](tk::View& v, const tk::ArchivedView& a) { static_cast<Stamp&>(v).when = a.text.value_or(""); };
  tk::registerArchivableClass<Stamp>("stamp", stamp);
}

struct ArchiveTest : testing::Test {
  void SetUp() override {
    tk::loadApplication();
    registerClasses();
    // The process id keeps test programs running at the same time out of each other's folder.
    dir = std::filesystem::temp_directory_path() / ("tk-archive-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

// A page as the layout editor keeps it: picture, logo, two texts, the card with a row of
// four, a time stamp, and the window-frame field last.
std::unique_ptr<tk::View> makePage() {
  auto page = std::make_unique<tk::View>(tk::Rect(0, 0, 595, 842));
  page->add<tk::View>(tk::Rect(20, 400, 300, 200));
  auto* logo = page->add<Logo>(tk::Rect(400, 700, 120, 60));
  uint8_t px[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 128};  // 3 x 1, straight alpha
  // A row is 3 pixels of 4 bytes, hence 12. The last pixel is half transparent, so the round trip
  // covers alpha too.
  logo->setImage(tk::Image::fromRGBA(px, 3, 1, 12, tk::AlphaInfo::Last));
  auto* t1 = page->add<MovingText>(tk::Rect(20, 780, 200, 24), "Spring \xE2\x80\x94 \xC3\xA9t\xC3\xA9");
  t1->setFontSize(18);
  auto* t2 = page->add<MovingText>(tk::Rect(20, 740, 200, 24), "second");
  t2->setHidden(true);
  auto* card = page->add<Card>(tk::Rect(20, 40, 500, 300));
  card->add<Well>(tk::Rect(0, 270, 30, 20))->setColor(tk::Color::rgb(0.25, 0.5, 1.0, 1));
  card->add<MovingText>(tk::Rect(40, 270, 100, 20), "Rose");
  card->add<MovingText>(tk::Rect(150, 270, 100, 20), "RGB: 1/2/3");
  card->add<MovingText>(tk::Rect(260, 270, 100, 20), "CMYK: 1/2/3/4")->setHidden(true);
  page->add<Stamp>(tk::Rect(300, 10, 200, 20))->when = "user1     14 12 2026 16:42:51";
  page->add<tk::TextField>(tk::Rect(0, 0, 10, 10), "10 20 800 600 0 0 1920 1080")->setHidden(true);
  return page;
}

// Compares two descriptions recursively. The path grows with each level, so a failure at
// "page/4/1" points to the second child of the card.
void expectSame(const tk::ArchivedView& a, const tk::ArchivedView& b, const std::string& path) {
  EXPECT_EQ(a.className, b.className) << path;
  EXPECT_EQ(a.frame, b.frame) << path;
  EXPECT_EQ(a.hidden, b.hidden) << path;
  EXPECT_EQ(a.text, b.text) << path;
  EXPECT_EQ(a.font, b.font) << path;
  EXPECT_EQ(a.color, b.color) << path;
  // The ASSERT checks return from this call when they fail, so pixels and children are not indexed
  // on mismatched shapes.
  ASSERT_EQ(a.image.isNull(), b.image.isNull()) << path;
  if (!a.image.isNull()) {
    ASSERT_EQ(a.image.width(), b.image.width()) << path;
    // Just row 0 is compared, which is the whole of the 3 x 1 picture from makePage. The tolerance
    // is one step of an 8-bit channel.
    for (int x = 0; x < a.image.width(); ++x) {
      tk::Color p = a.image.pixel(x, 0), q = b.image.pixel(x, 0);
      EXPECT_NEAR(p.red, q.red, 1 / 255.0) << path;
      EXPECT_NEAR(p.alpha, q.alpha, 1 / 255.0) << path;
    }
  }
  ASSERT_EQ(a.children.size(), b.children.size()) << path;
  for (size_t i = 0; i < a.children.size(); ++i)
    expectSame(a.children[i], b.children[i], path + "/" + std::to_string(i));
}

std::vector<uint8_t> pageBytes() {
  auto page = makePage();
  std::string msg;
  auto bytes = tk::archivedDataWithRootObject(*page, &msg);
  // A failed encoding is recorded here and gives an empty vector, which the callers' own checks
  // then see.
  EXPECT_TRUE(bytes) << msg;
  return bytes.value_or(std::vector<uint8_t>{});
}

TEST_F(ArchiveTest, RoundTripKeepsTreeOrderAndState) {
  auto page = makePage();
  std::string path = (dir / "page.clo").string(), msg;
  ASSERT_TRUE(tk::archiveRootObjectToFile(*page, path, &msg)) << msg;

  tk::ArchiveError err;
  auto back = tk::unarchiveObjectWithFile(path, &err, &msg);
  ASSERT_TRUE(back) << msg;
  // Both trees are compared through their descriptions, which hold the stored state. The casts
  // further down check the real view objects, which a description alone would not prove.
  auto before = tk::describeViewTree(*page), after = tk::describeViewTree(*back);
  ASSERT_TRUE(before && after);
  expectSame(*before, *after, "page");

  // The views are of the registered classes, in the stored order.
  const auto& s = back->subviews();
  ASSERT_EQ(s.size(), 7u);
  EXPECT_NE(dynamic_cast<Logo*>(s[1]), nullptr);
  auto* t1 = dynamic_cast<MovingText*>(s[2]);
  ASSERT_NE(t1, nullptr);
  EXPECT_EQ(t1->stringValue(), "Spring \xE2\x80\x94 \xC3\xA9t\xC3\xA9");
  EXPECT_DOUBLE_EQ(t1->fontSize(), 18);
  EXPECT_TRUE(s[3]->isHidden());
  auto* card = dynamic_cast<Card*>(s[4]);
  ASSERT_NE(card, nullptr);
  ASSERT_EQ(card->subviews().size(), 4u);
  // Colour components are stored without rounding to 8 bits, so exact equality is expected.
  EXPECT_EQ(dynamic_cast<Well*>(card->subviews()[0])->color(), tk::Color::rgb(0.25, 0.5, 1.0, 1));
  EXPECT_EQ(dynamic_cast<Logo*>(s[1])->image().width(), 3);
  EXPECT_EQ(dynamic_cast<Stamp*>(s[5])->when, "user1     14 12 2026 16:42:51");
  EXPECT_EQ(card->subviews()[0]->frame(), tk::Rect(0, 270, 30, 20));
  EXPECT_EQ(dynamic_cast<tk::TextField*>(s.back())->stringValue(), "10 20 800 600 0 0 1920 1080");

  // A copy through the archive is a fresh tree of the same state.
  auto copy = tk::copyViewTree(*card);
  ASSERT_TRUE(copy);
  expectSame(*tk::describeViewTree(*card), *tk::describeViewTree(*copy), "card");
}

TEST_F(ArchiveTest, EveryTruncationIsRefusedBeforeAnyViewIsMade) {
  std::vector<uint8_t> bytes = pageBytes();
  ASSERT_GT(bytes.size(), 100u);
  // pageBytes has just built a Card, so the counter is cleared after it.
  gCardsMade = 0;
  // Tries each proper prefix, from no bytes at all to one byte short. All must be reported as
  // Truncated and not as Foreign or Malformed, so a cut file is told apart from a wrong one.
  for (size_t n = 0; n < bytes.size(); ++n) {
    tk::ArchiveError err = tk::ArchiveError::None;
    auto v = tk::unarchiveObjectWithData(bytes.data(), n, &err);
    ASSERT_FALSE(v) << "prefix of " << n << " bytes";
    EXPECT_EQ(err, tk::ArchiveError::Truncated) << "prefix of " << n << " bytes";
  }
  EXPECT_EQ(gCardsMade, 0);
  // And the whole still reads.
  EXPECT_TRUE(tk::unarchiveObjectWithData(bytes.data(), bytes.size()));
}

std::vector<uint8_t> cbor(const QCborValue& v) {
  QByteArray b = v.toCbor();
  return {b.begin(), b.end()};
}
// Wraps the map in CBOR's self-describe tag, the marker a reader looks for before it trusts the
// rest.
QCborValue tagged(const QCborMap& m) { return QCborValue(QCborKnownTags::Signature, m); }
// The smallest node, a class name and a 10 x 10 frame; tests add or spoil one entry at a time.
QCborMap node(const char* cls) {
  QCborMap n;
  n[QStringLiteral("class")] = QString::fromLatin1(cls);
  n[QStringLiteral("frame")] = QCborArray{0, 0, 10, 10};
  return n;
}
// The defaults make a valid envelope, so each refused case differs from a good file in one respect
// and its error can be pinned to that.
QCborMap top(const QCborValue& root, qint64 version = 1, const char* format = "tk-view-archive") {
  QCborMap t;
  t[QStringLiteral("format")] = QString::fromLatin1(format);
  t[QStringLiteral("version")] = version;
  t[QStringLiteral("root")] = root;
  return t;
}

TEST_F(ArchiveTest, RefusedFiles) {
  std::vector<uint8_t> good = pageBytes();
  std::vector<uint8_t> trailing = good;
  trailing.push_back(0);
  QCborMap evil = node("swatchView");
  // The unknown class comes last, after a registered card and a plain view. A reader that created
  // views as it went would have made the card by then and raised the counter.
  evil[QStringLiteral("children")] = QCborArray{node("View"), node("EvilClass")};
  QCborMap badFrame = node("View");
  badFrame[QStringLiteral("frame")] = QCborArray{0, 0, -5, 10};
  QCborMap badColor = node("movingWell");
  // The third component is 2, outside the range 0 to 1.
  badColor[QStringLiteral("color")] = QCborArray{0, 0, 2, 1};
  QCborMap badImage = node("logoView");
  QCborMap png;
  // Correct signature bytes followed by junk, so looking at the signature alone would accept it.
  png[QStringLiteral("png")] = QByteArray("\x89PNG\r\n\x1a\n garbage");
  badImage[QStringLiteral("image")] = png;
  // Same keys as a real archive but written as text, so it must be refused as Foreign and not as a
  // damaged archive.
  const std::string json = R"({"format":"tk-view-archive","version":1})";
  const uint8_t pngHead[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13};

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    tk::ArchiveError error;
  };
  Case cases[] = {
      {"a PNG file", {std::begin(pngHead), std::end(pngHead)}, tk::ArchiveError::Foreign},
      {"JSON", {json.begin(), json.end()}, tk::ArchiveError::Foreign},
      {"CBOR without the marker", cbor(top(node("View"))), tk::ArchiveError::Foreign},
      {"another format", cbor(tagged(top(node("View"), 1, "something-else"))), tk::ArchiveError::Foreign},
      {"a newer version", cbor(tagged(top(node("View"), 2))), tk::ArchiveError::NewerVersion},
      {"no root", cbor(tagged(top(QCborValue()))), tk::ArchiveError::Malformed},
      {"bytes after the end", trailing, tk::ArchiveError::Malformed},
      {"negative size", cbor(tagged(top(badFrame))), tk::ArchiveError::Malformed},
      {"colour beyond 1", cbor(tagged(top(badColor))), tk::ArchiveError::Malformed},
      {"broken image", cbor(tagged(top(badImage))), tk::ArchiveError::Malformed},
      {"class outside the whitelist", cbor(tagged(top(evil))), tk::ArchiveError::UnknownClass},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so a card made in one is not blamed on the next.
    gCardsMade = 0;
    tk::ArchiveError err = tk::ArchiveError::None;
    std::string msg;
    EXPECT_FALSE(tk::unarchiveObjectWithData(c.bytes.data(), c.bytes.size(), &err, &msg)) << c.what;
    EXPECT_EQ(err, c.error) << c.what << ": " << msg;
    // A message is required along with the code, since callers may show it.
    EXPECT_FALSE(msg.empty()) << c.what;
    EXPECT_EQ(gCardsMade, 0) << c.what;
  }
}

TEST_F(ArchiveTest, LimitsAndOversizedFiles) {
  std::vector<uint8_t> bytes = pageBytes();
  tk::ArchiveError err;
  tk::ArchiveLimits few;
  // The page holds 12 views: the root, its 7 children and the card's 4. A limit of 5 is therefore
  // passed partway through the tree.
  few.maxViews = 5;
  EXPECT_FALSE(tk::decodeArchive(bytes.data(), bytes.size(), &err, nullptr, few));
  EXPECT_EQ(err, tk::ArchiveError::TooLarge);
  tk::ArchiveLimits shallow;
  shallow.maxDepth = 1;  // the card's rows sit at depth 2
  EXPECT_FALSE(tk::decodeArchive(bytes.data(), bytes.size(), &err, nullptr, shallow));
  EXPECT_EQ(err, tk::ArchiveError::TooLarge);

  // A file beyond the size limit is refused by its size, not read. (A sparse file.)
  std::string big = (dir / "big.clo").string();
  {
    QFile f(QString::fromStdString(big));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    // The file starts with a valid archive and is stretched to one byte over the limit. TooLarge
    // instead of Malformed shows that the size was checked before the contents.
    ASSERT_TRUE(f.resize(qint64(tk::ArchiveLimits{}.maxBytes) + 1));
  }
  EXPECT_FALSE(tk::unarchiveObjectWithFile(big, &err));
  EXPECT_EQ(err, tk::ArchiveError::TooLarge);
  EXPECT_FALSE(tk::unarchiveObjectWithFile((dir / "missing.clo").string(), &err));
  EXPECT_EQ(err, tk::ArchiveError::Unreadable);
}

TEST_F(ArchiveTest, WritingRefusesUnregisteredClassesAndKeepsTheOldFile) {
  // Local to this test and not registered, so the archive has no name to store for it.
  class Stranger : public tk::View {
   public:
    using View::View;
  };
  std::string path = (dir / "page.clo").string(), msg;
  auto page = makePage();
  ASSERT_TRUE(tk::archiveRootObjectToFile(*page, path, &msg));
  auto size = std::filesystem::file_size(path);
  // Placed inside the card, so the check has to reach below the top level.
  page->subviews()[4]->add<Stranger>(tk::Rect(0, 0, 1, 1));
  EXPECT_FALSE(tk::archiveRootObjectToFile(*page, path, &msg));
  EXPECT_NE(msg.find("not archivable"), std::string::npos) << msg;
  // The refused save must leave the earlier archive in place, neither emptied nor partly
  // overwritten.
  EXPECT_EQ(std::filesystem::file_size(path), size);
  // The target folder does not exist, and saving reports failure without creating it.
  EXPECT_FALSE(tk::archiveRootObjectToFile(*makePage(), (dir / "no/such/dir/x.clo").string(), &msg));
}

}  // namespace
