// Reading printed charts back: poppler's page count, word boxes and rendered pages, and the
// check of every cell of a chart against its colours.
#pragma once

#include "ColorMath.h"
#include "Owner.h"

#include <toolkit/Graphics.h>
#include <toolkit/Printing.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace pdfcheck {

using namespace tablora;

// Returns what the command wrote to standard output. The exit status is dropped, so callers notice
// a failed tool by its empty or unmatched output.
inline std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// Gives -1 when no page count is found, which covers a tool that did not run and a file it could
// not read.
inline int pageCount(const std::string& pdf) {
    std::smatch m;
    const std::string info = run("pdfinfo '" + pdf + "' 2>&1");
    return std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)")) ? std::stoi(m[1]) : -1;
}

struct Word {
    int page;
    double x0, y0, x1, y1;
    std::string text;
};

inline std::vector<Word> words(const std::string& pdf) {
    const std::string html = run("pdftotext -bbox '" + pdf + "' - 2>/dev/null");
    std::vector<Word> out;
    int page = 0;
    // One pattern matches both page openings and words, so a single pass in document order can
    // count pages and give each word its 1-based page. The text is kept as it stands in the HTML,
    // entities included.
    const std::regex token("<page |<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">([^<]*)</word>");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), token); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        if (m.str(0) == "<page ") {
            ++page;
            continue;
        }
        out.push_back({page, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
    }
    return out;
}

// Page `page` rendered at 72 dpi: one pixel a point.
inline tk::Image renderPage(const std::string& pdf, int page, const std::filesystem::path& dir) {
    const std::string prefix = (dir / ("page" + std::to_string(page))).string();
    // With -singlefile the output is named prefix.png, without a page number added, which is the
    // name read back below.
    run("pdftoppm -png -r 72 -f " + std::to_string(page) + " -l " + std::to_string(page) + " -singlefile '" + pdf +
        "' '" + prefix + "'");
    return tk::Image::fromFile(prefix + ".png");
}

// Checks the three labels and the swatch of every cell of a chart of `columns` x `rows`
// cells, `rowsPerPage` to a page, printed with `info`, against the colours
// `colorOf(row, column)`. Pages are rendered into `dir`.
template <class F>
void checkChart(const std::string& pdf, const std::filesystem::path& dir, int columns, int rows, int rowsPerPage,
                const tk::PrintInfo& info, F colorOf) {
    const tk::Size page = info.pageSizeInViewUnits();
    const double cw = page.width / columns, ch = page.height / 16;
    const double left = info.leftMargin(), top = info.topMargin();
    const std::vector<Word> ws = words(pdf);
    // Stops here if no text could be read, rather than reporting a missing label for a cell.
    ASSERT_FALSE(ws.empty());
    std::vector<tk::Image> pages;
    // Rounds the page count up: 17 rows at 16 to a page give (17 + 15) / 16 = 2 pages.
    for (int p = 1; p <= (rows + rowsPerPage - 1) / rowsPerPage; ++p) pages.push_back(renderPage(pdf, p, dir));
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) {
            const tk::Color c = colorOf(i, j);
            // Rows count from 0 and pages from 1: at 16 rows to a page, row 17 is on page 2, in
            // the second place from the top.
            const int pg = i / rowsPerPage + 1;
            const double x = left + j * cw, y = top + (i % rowsPerPage) * ch;
            const std::string cell = "row " + std::to_string(i) + " column " + std::to_string(j);
            const double comp[3] = {c.red, c.green, c.blue};
            const char* names[3] = {"R:", "G:", "B:"};
            int shown[3] = {-1, -1, -1};
            for (int k = 0; k < 3; ++k) {
                // The labels lie in the lowest 24 points of the cell, and 5 points stay free at
                // its right. Here y grows downward, as in the word boxes.
                const double boxTop = y + ch - 24 + kChartLabelTop[k], boxRight = x + cw - 5;
                const Word* label = nullptr;
                for (const Word& w : ws)
                    if (w.page == pg && w.text == names[k] && std::abs(w.x0 - x) < 1.5 && w.y0 >= boxTop - 0.5 &&
                        w.y1 <= boxTop + kChartLabelHeight + 0.5)
                        label = &w;
                // The assertion leaves checkChart at the first missing label, so the loop below
                // can dereference the pointer.
                ASSERT_TRUE(label) << names[k] << " missing in " << cell;
                // The space in "R: 229" makes name and number separate words. The number is sought
                // on the name's line, to its right and within the cell, so that the next column's
                // value is not taken; -1 remains if there is none.
                for (const Word& w : ws)
                    if (w.page == pg && std::abs(w.y0 - label->y0) < 0.5 && w.x0 > label->x1 && w.x1 <= boxRight + 0.5)
                        shown[k] = std::stoi(w.text);
                EXPECT_EQ(shown[k], to8(comp[k])) << names[k] << " in " << cell;
            }
            // Samples the middle of the swatch, the cell less the label strip and right gap. At 72
            // dpi, points serve directly as pixel indices.
            const tk::Color px = pages[size_t(pg - 1)].pixel(int(x + (cw - 5) / 2), int(y + (ch - 24) / 2));
            // The tolerance of 1 is needed because c255 rounds while the printed number is
            // truncated.
            EXPECT_NEAR(c255(px.red), shown[0], 1) << "swatch of " << cell;
            EXPECT_NEAR(c255(px.green), shown[1], 1) << "swatch of " << cell;
            EXPECT_NEAR(c255(px.blue), shown[2], 1) << "swatch of " << cell;
        }
}

}  // namespace pdfcheck
