// The layout page file: its classes, its checks, the fit of the card and the card's rows.
#include "sheets/LayoutPage.h"

#include "PinxoraShared.h"
#include "sheets/LayoutItems.h"
#include "window/VarianteView.h"

#include <pluginapi/PluginAPI.h>
#include <toolkit/Foundation.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace layout {

namespace {

// Reads a layout page archive, decides whether its tree can serve as a page, and prepares what the
// sheet is drawn from. A read goes from readPage to readPageBytes, which registers the page
// classes, decodes the bytes and hands the tree to pageProblem; the tree is kept only when that
// check finds nothing. Code that receives such a page may then take its items by position. fitCard
// and cardRow supply the swatch card's geometry and its content separately: the first works on the
// page alone, the second on the record in gMyData, whose pickedColor it changes.
bool isTextClass(const std::string& c) { return c == "TextField" || c == "movingText"; }

// The picture item keeps its frame and font only: nothing reads its image back (the editor
// shows the current design), and a full-size design could pass the archive's image limit,
// so that the whole page would no longer read.
tk::ArchiveCoder pictureCoder() {
    // The stock image coder is captured by value in both lambdas, so they still own what they call
    // after this function has returned.
    tk::ArchiveCoder image = tk::imageViewCoder();
    return {[image](const tk::View& v, tk::ArchivedView& out) {
                image.encode(v, out);
                out.image = tk::Image();
            },
            [image](tk::View& v, const tk::ArchivedView& in) {
                // The input is const, so the image is cleared on a copy. This covers an archive
                // whose picture item does carry an image: the item still loads, without it.
                tk::ArchivedView plain = in;
                plain.image = tk::Image();
                image.decode(v, plain);
            }};
}

}  // namespace

void registerPageClasses() {
    static std::once_flag once;
    // readPageBytes asks for the registration on each read; call_once makes the repeats harmless,
    // also when two threads arrive together.
    std::call_once(once, [] {
        tk::registerArchivableClass<ContentView>("ContentView", tk::viewCoder());
        tk::registerArchivableClass<proxyPreView>("proxyPreView", pictureCoder());
        tk::registerArchivableClass<logoView>("logoView", tk::imageViewCoder());
        tk::registerArchivableClass<movingText>("movingText", tk::textFieldCoder());
        tk::registerArchivableClass<swatchView>("swatchView", tk::viewCoder());
        tk::registerArchivableClass<movingWell>("movingWell", tk::colorWellCoder());
    });
}

std::string templatePath() {
    const std::vector<std::string> apps = tk::standardFolders(tk::Folder::Applications);
    // The empty path needs no special handling by the caller: readPage answers Missing for it.
    if (apps.empty() || apps.front().empty()) return {};
    const std::string folder = tk::joinPath(apps.front(), "Velorix");
    tk::createDirectories(folder);  // a failure shows in the read or write that follows
    return tk::joinPath(folder, kTemplateName);
}

// The order of the tests protects the indexing: the item count comes before any item is taken by
// position, and the card's size before its first four children. With the smallest page of 7 items
// the table reaches item 5 and the last item is item 6. The first mismatch found is the one
// reported.
std::string pageProblem(const tk::ArchivedView& page) {
    if (page.className != "ContentView") return "its root is a " + page.className + ", not a layout page";
    const auto& items = page.children;
    if (items.size() < kMinPageItems)
        return "it holds " + std::to_string(items.size()) + " items where a page holds at least 7";
    struct Need {
        size_t at;
        const char* what;
        bool (*ok)(const std::string&);
    };
    static const Need needs[] = {
        {kPicture, "the picture", [](const std::string& c) { return c == "proxyPreView"; }},
        {kLogo, "the logo", [](const std::string& c) { return c == "logoView"; }},
        {kText1, "the first text", [](const std::string& c) { return c == "movingText"; }},
        {kText2, "the second text", [](const std::string& c) { return c == "movingText"; }},
        {kCard, "the swatch card", [](const std::string& c) { return c == "swatchView"; }},
        {kStamp, "the time stamp", isTextClass},
    };
    for (const Need& n : needs)
        if (!n.ok(items[n.at].className))
            return std::string("item ") + std::to_string(n.at) + " is a " + items[n.at].className + " where " + n.what +
                   " belongs";
    // Taken from the end and not at a fixed index, so a page may hold further items between the
    // time stamp and this field.
    if (!isTextClass(items.back().className)) return "its last item is not the window-frame field";
    const auto& card = items[kCard].children;
    if (card.size() > kMaxCardItems) return "its swatch card holds more than 40 rows";
    if (card.size() < 4 || card[0].className != "movingWell" || card[1].className != "movingText" ||
        card[2].className != "movingText" || card[3].className != "movingText")
        return "its swatch card does not start with a colour well and three texts";
    return {};
}

PageFile readPageBytes(const uint8_t* data, size_t size) {
    registerPageClasses();
    PageFile f;
    tk::ArchiveError error = tk::ArchiveError::None;
    std::string message;
    f.page = tk::decodeArchive(data, size, &error, &message);
    if (!f.page) {
        f.result = PageRead::Unreadable;
        f.why = message.empty() ? tk::archiveErrorText(error) : message;
        return f;
    }
    f.why = pageProblem(*f.page);
    f.result = f.why.empty() ? PageRead::Ok : PageRead::NotAPage;
    // A refused tree is dropped here, so page holds a value exactly when result is Ok.
    if (!f.why.empty()) f.page.reset();
    return f;
}

PageFile readPage(const std::string& path) {
    PageFile f;
    // No file is an ordinary outcome: the default result Missing stands and why stays empty.
    if (path.empty() || !tk::fileExists(path)) return f;
    std::string error;
    const tk::ArchiveLimits limits;
    const auto bytes = tk::readFile(path, &error, limits.maxBytes);
    if (!bytes) {
        f.result = PageRead::Unreadable;
        f.why = error.empty() ? "it cannot be read" : error;
        return f;
    }
    return readPageBytes(bytes->data(), bytes->size());
}

// Shown items at y 10 and 14 with heights 20 and 30 give 44 - 10 = 34. Hidden items are passed
// over, so hiding a tall text brings cloned rows closer together.
float templateRowHeight(const tk::ArchivedView* items, size_t count) {
    float lowest = 200000, highest = 0;
    for (size_t i = 0; i < count; ++i) {
        if (items[i].hidden) continue;
        lowest = std::min(lowest, float(items[i].frame.y()));
        highest = std::max(highest, float(items[i].frame.y() + items[i].frame.height()));
    }
    return highest - lowest;
}

void fitCard(tk::ArchivedView& card, int rows) {
    rows = heldCount(rows);
    auto& items = card.children;
    // Integer division drops the incomplete row before the card is capped: 10 items become 8, and
    // n is 2.
    items.resize(std::min(items.size() / 4 * 4, kMaxCardItems));
    const int n = int(items.size() / 4);
    if (n > rows) {
        items.resize(size_t(rows) * 4);
        return;
    }
    if (n == 0) return;  // no template row to clone (a checked page always has one)
    const float R = templateRowHeight(items.data(), 4);
    items.reserve(size_t(rows) * 4);
    for (int i = n; i < rows; ++i) {
        tk::ArchivedView well;
        well.className = "movingWell";
        well.frame = items[0].frame;
        // Each clone is placed from row 0 and not from the row above it. With R at 34, row 2 lies
        // 2 x 44 = 88 below row 0, as y grows upward here. Rows already on the card keep the
        // frames they have.
        well.frame.origin.y -= double((R + 10) * float(i));
        well.hidden = items[0].hidden;
        items.push_back(std::move(well));
        for (int j = 1; j <= 3; ++j) {
            const tk::ArchivedView& source = items[size_t(j)];
            // The clone takes the frame, hidden flag and font of row 0's text but not its string;
            // drawSheet writes the strings in after the fit.
            tk::ArchivedView text;
            text.className = "movingText";
            text.frame = source.frame;
            text.frame.origin.y += double((-10 - R) * float(i));
            text.hidden = source.hidden;
            text.font = source.font;
            items.push_back(std::move(text));
        }
    }
}

int heldCount(int count) { return std::clamp(count, 0, kMaxColors); }

std::string cmykText(const int16_t cmyk[4]) {
    // Ink percentages, as the colour picker shows them: the host's 255 is no ink.
    int ink[4];
    // The scale is turned round and the division truncates: 255 gives 0, 0 gives 100, and 128
    // gives 12700 / 255 = 49. Clamping first keeps the result within 0 to 100.
    for (int i = 0; i < 4; ++i) ink[i] = (255 - std::clamp<int>(cmyk[i], 0, 255)) * 100 / 255;
    char text[64];
    std::snprintf(text, sizeof text, "CMYK: %d/%d/%d/%d", ink[0], ink[1], ink[2], ink[3]);
    return text;
}

CardRow cardRow(int colourway, int k, const ConvertColor& convert) {
    CardRow row;
    // Without the record, or with an index out of range, the caller gets an empty row and
    // pickedColor is left alone.
    if (!gMyData || colourway < 0 || colourway >= kVariantCount || k < 0 || k >= kMaxColors) return row;
    PinxoraStateRecord& s = gMyData->state;
    s.pickedColor = s.variantColors.at(colourway, k);
    // The high byte of each 16-bit channel is used for both the well and the texts, so they agree.
    // Full red, 65535, becomes 255 and then 255 / 256 = 0.996 in the well.
    const uint8_t r = uint8_t(s.pickedColor.red >> 8), g = uint8_t(s.pickedColor.green >> 8),
                  b = uint8_t(s.pickedColor.blue >> 8);
    row.well = tk::Color{r * 0.00390625, g * 0.00390625, b * 0.00390625, 1.0};
    row.name = colourway::toField(colourway::slotText(s.variantes[colourway].colorNames[k]));
    char text[64];
    std::snprintf(text, sizeof text, "RGB: %hhu/%hhu/%hhu", r, g, b);
    row.rgb = text;
    // The conversion works in place: RGB goes in through the first three entries and the CMYK
    // values are read from the same array.
    int16_t c[4] = {r, g, b, 0};
    if (convert) convert(plugIncolorServicesRGBSpace, plugIncolorServicesCMYKSpace, c);
    row.cmyk = cmykText(c);
    return row;
}

tk::Rect fitPictureFrame(const tk::Rect& frame, double ratio, double pageWidth) {
    // The negated comparisons also catch NaN, which a plain "ratio <= 0" would let through.
    if (!(ratio > 0) || !std::isfinite(ratio) || !(frame.height() > 0)) return frame;
    tk::Rect f = frame;
    f.size.width = f.height() * ratio;
    const double x = std::max(0.0, f.x());
    const double room = pageWidth - 2 * x > 0 ? pageWidth - 2 * x : pageWidth - x;
    if (room > 0 && f.width() > room) {
        // y grows upward, so the upper edge is y + height and the origin must move when the height
        // shrinks. A frame at x 20, y 100, height 200 with ratio 2 on a page 300 wide asks for
        // width 400 but has room for 260: it becomes 260 x 130 at y 170, its upper edge still at
        // 300.
        const double top = f.y() + f.height();
        f.size.width = room;
        f.size.height = room / ratio;
        f.origin.y = top - f.height();
    }
    return f;
}

}  // namespace layout
