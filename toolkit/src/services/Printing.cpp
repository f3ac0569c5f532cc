/*
 * Splits a view into pages and paints them to a PDF file or a printer. PrintInfo holds paper and
 * margins in points, and its scaling factor turns the printable area into a page size in view
 * units. runOperation picks the route, with or without a panel, and hands a path to printPages,
 * where an empty path means the printer. printPages then walks the page rectangles and lets
 * drawView paint the view tree for each. gCurrent marks the running operation, which blocks a
 * second one and makes isDrawingToScreen answer false.
 */
#include "toolkit/Printing.h"

#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QBuffer>
#include <QPageSetupDialog>
#include <QWidget>

#include <cmath>
#include <map>

#include "gfx/QtBridge.h"
#include "services/PrintPanel.h"
#include "toolkit/Foundation.h"
#include "toolkit/Graphics.h"
#include "toolkit/View.h"
#include "toolkit/ScriptedUser.h"
#include "toolkit/Window.h"
#include "toolkit/Application.h"
#include "ui/UiInternal.h"

namespace tk {

namespace {

// Set only while printPages is painting, and not owned.
PrintOperation* gCurrent = nullptr;

// A view taller than this many pages is a fault of the caller, not a print job.
constexpr int kMaxPages = 10000;
// Bounds within a hair of a page edge make no extra page.
constexpr double kPageSlack = 0.5;

// Sizes are in points, in portrait.
struct Paper {
  const char* name;
  double w, h;
};
constexpr Paper kPapers[] = {
    {"A4", 595, 842}, {"A3", 842, 1191}, {"A5", 420, 595},
    {"Letter", 612, 792}, {"Legal", 612, 1008}, {"Tabloid", 792, 1224},
};

// Keeps the old value for NaN, infinity and negatives; zero is allowed.
double sane(double v, double fallback) { return std::isfinite(v) && v >= 0 ? v : fallback; }

bool offscreen() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return true;
  const QString p = QGuiApplication::platformName();
  return p == QLatin1String("offscreen") || p == QLatin1String("minimal");
}

// The layout is Portrait even for landscape paper, because the size already has its sides swapped:
// A4 landscape arrives as 842 x 595, and Landscape here would turn it back. The zero minimum
// margins leave the caller's margins as they are.
QPageLayout pageLayoutOf(const PrintInfo& info) {
  Size paper = info.paperSize();
  QPageSize size(QSizeF(paper.width, paper.height), QPageSize::Point, QString::fromStdString(info.paperName()),
                 QPageSize::ExactMatch);
  return QPageLayout(size, QPageLayout::Portrait,
                     QMarginsF(info.leftMargin(), info.topMargin(), info.rightMargin(), info.bottomMargin()),
                     QPageLayout::Point, QMarginsF(0, 0, 0, 0));
}

// Draws `v` and its subviews for one page. `page` is the printed part of the root's bounds;
// `clip` the part of the page (painter units, y-down) the view may paint.
void drawView(QPainter& p, View& v, View& root, const Rect& page, bool rootFlipped, const QRectF& clip) {
  if (v.isHidden()) return;
  Rect b = v.bounds();
  Rect inRoot = &v == &root ? b : v.convertRectTo(b, &root);
  // Places the view on the page with y running down. For a page spanning y 200 to 300 and a view
  // spanning 250 to 280, a flipped root gives 250 - 200 = 50 and an unflipped one 300 - 280 = 20.
  QRectF area(inRoot.x() - page.x(), rootFlipped ? inRoot.y() - page.y() : page.maxY() - inRoot.maxY(),
              inRoot.width(), inRoot.height());
  QRectF visible = area.intersected(clip);
  // Subviews are skipped along with it, as they could paint only inside this area anyway.
  if (visible.isEmpty()) return;

  p.save();
  // Must come before the translate, since `visible` is in page units.
  p.setClipRect(visible, Qt::IntersectClip);
  p.translate(area.topLeft());
  auto& impl = v.impl();
  if (impl.native && impl.widget) {
    // A Qt control draws itself, children included.
    impl.widget->render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
    p.restore();
    return;
  }
  {
    bridge::WrapOptions o;
    o.height = b.height();
    o.flipped = v.isFlipped();
    o.drawingToScreen = false;
    std::unique_ptr<Context> ctx = bridge::wrapPainter(p, o);
    // Lets a view whose bounds do not start at (0, 0) draw in its own coordinates.
    ctx->translate(-b.x(), -b.y());
    // The page is converted into the view's coordinates and cut to its bounds, so a view can skip
    // what lies on other pages.
    Rect dirty = (&v == &root ? page : v.convertRectFrom(page, &root)).intersected(b);
    CurrentContextScope scope(*ctx);
    v.draw(*ctx, dirty);
  }
  p.restore();
  // Done after the restore, since each subview works out its place from the root and expects the
  // painter in page units. Passing `visible` keeps it inside its ancestors.
  for (View* sub : v.subviews()) drawView(p, *sub, root, page, rootFlipped, visible);
}

}  // namespace

// ---- PrintInfo

PrintInfo::PrintInfo() : paper_{595, 842}, paperName_("A4") {}

PrintInfo& PrintInfo::shared() {
  static PrintInfo info;
  return info;
}

// Sizes that are not positive and finite are ignored. A known name is found within one point and
// in either orientation, so 595.3 x 841.9 is A4; other sizes leave the name empty. The orientation
// setting is not changed.
void PrintInfo::setPaperSize(Size s) {
  if (!(s.width > 0) || !(s.height > 0) || !std::isfinite(s.width) || !std::isfinite(s.height)) return;
  paper_ = s;
  paperName_.clear();
  for (const auto& p : kPapers)
    if ((std::fabs(p.w - s.width) < 1 && std::fabs(p.h - s.height) < 1) ||
        (std::fabs(p.h - s.width) < 1 && std::fabs(p.w - s.height) < 1))
      paperName_ = p.name;
}

// The table is in portrait, so the sides are swapped when the orientation asks for it. An unknown
// name returns false and changes nothing.
bool PrintInfo::setPaperName(const std::string& name) {
  for (const auto& p : kPapers)
    if (name == p.name) {
      paper_ = orientation_ == PaperOrientation::Portrait ? Size{p.w, p.h} : Size{p.h, p.w};
      paperName_ = name;
      return true;
    }
  return false;
}

// The early return matters: swapping the sides again for the same orientation would turn the paper
// back.
void PrintInfo::setOrientation(PaperOrientation o) {
  if (o == orientation_) return;
  orientation_ = o;
  std::swap(paper_.width, paper_.height);
}

void PrintInfo::setTopMargin(double v) { top_ = sane(v, top_); }
void PrintInfo::setBottomMargin(double v) { bottom_ = sane(v, bottom_); }
void PrintInfo::setLeftMargin(double v) { left_ = sane(v, left_); }
void PrintInfo::setRightMargin(double v) { right_ = sane(v, right_); }

void PrintInfo::setScalingFactor(double f) {
  if (std::isfinite(f) && f > 0) scale_ = f;
}

// Margins wider than the paper give 0 instead of a negative size, which pageCount reports as no
// pages.
Size PrintInfo::printableSize() const {
  return {std::max(0.0, paper_.width - left_ - right_), std::max(0.0, paper_.height - top_ - bottom_)};
}

// A smaller scale fits more of the view on a page: 451 printable points at 0.5 hold 902 view
// units.
Size PrintInfo::pageSizeInViewUnits() const {
  Size s = printableSize();
  return {s.width / scale_, s.height / scale_};
}

// ---- PrintOperation

PrintOperation::PrintOperation(View& view, const PrintInfo& info) : view_(&view), info_(info) {}

PrintOperation::~PrintOperation() {
  if (gCurrent == this) gCurrent = nullptr;
}

std::unique_ptr<PrintOperation> PrintOperation::printOperationWithView(View& view) {
  return printOperationWithView(view, PrintInfo::shared());
}

std::unique_ptr<PrintOperation> PrintOperation::printOperationWithView(View& view, const PrintInfo& info) {
  return std::unique_ptr<PrintOperation>(new PrintOperation(view, info));
}

// The path is set on the operation's own copy of the info, so the caller's settings stay as they
// were.
std::unique_ptr<PrintOperation> PrintOperation::PDFOperationWithView(View& view, const std::string& path,
                                                                     const PrintInfo& info) {
  auto op = printOperationWithView(view, info);
  op->info_.setOutputPath(path);
  op->showsPrintPanel_ = false;
  return op;
}

PrintOperation* PrintOperation::currentOperation() { return gCurrent; }

// Returns 0 when the printable area is empty, and at least 1 otherwise, even for an empty view.
// With pages 500 high, a view of 1000.4 needs ceil(999.9 / 500) = 2 pages, not 3.
int PrintOperation::pageCount() const {
  Size page = info_.pageSizeInViewUnits();
  Rect b = view_->bounds();
  if (!(page.width > 0) || !(page.height > 0)) return 0;
  auto count = [](double total, double step) {
    double n = std::ceil((total - kPageSlack) / step);
    return n < 1 ? 1.0 : n;
  };
  double pages = count(b.width(), page.width) * count(b.height(), page.height);
  // The product is kept as a double until here, so a huge view cannot overflow the int. One above
  // the limit is enough for printPages to refuse.
  return pages > kMaxPages ? kMaxPages + 1 : int(pages);
}

// Numbers pages down each column before moving right: with 3 rows, index 4 is row 1 of column 1.
// Needs a page size above zero, which printPages checks through pageCount.
Rect PrintOperation::pageRect(int index) const {
  Size page = info_.pageSizeInViewUnits();
  Rect b = view_->bounds();
  int rows = int(std::max(1.0, std::ceil((b.height() - kPageSlack) / page.height)));
  int row = index % rows, col = index / rows;
  double x = b.x() + col * page.width;
  // Pages run from the top of the view down, whichever way its y axis points.
  double y = view_->isFlipped() ? b.y() + row * page.height : b.maxY() - (row + 1) * page.height;
  return {x, y, page.width, page.height};
}

bool PrintOperation::printPages(const std::string& pdfPath) {
  int pages = pageCount();
  if (pages <= 0) {
    error_ = "the printable area of the page is empty";
    return false;
  }
  if (pages > kMaxPages) {
    error_ = "the view would print more than " + std::to_string(kMaxPages) + " pages";
    return false;
  }

  // Made in memory, then written atomically: the PDF engine stops silently at a short write.
  QByteArray pdfBytes;
  // The order of bytes, buffer, device and painter matters: they are destroyed in reverse, so on
  // an early return each one goes before what it writes to.
  std::unique_ptr<QBuffer> buffer;
  std::unique_ptr<QPagedPaintDevice> device;
  double unitsPerPoint = 1;
  if (!pdfPath.empty()) {
    buffer = std::make_unique<QBuffer>(&pdfBytes);
    buffer->open(QIODevice::WriteOnly);
    auto pdf = std::make_unique<QPdfWriter>(buffer.get());
    // At 72 dpi one painter unit is one point, so unitsPerPoint stays 1 on this route.
    pdf->setResolution(72);
    pdf->setPageLayout(pageLayoutOf(info_));
    pdf->setTitle(QString::fromStdString(jobTitle_));
    pdf->setCreator(QStringLiteral("toolkit"));
    device = std::move(pdf);
  } else {
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setPageLayout(pageLayoutOf(info_));
    printer->setDocName(QString::fromStdString(jobTitle_));
    // A printer at 1200 dpi has about 16.67 units to the point.
    unitsPerPoint = printer->resolution() / 72.0;
    device = std::move(printer);
  }

  QPainter painter;
  if (!painter.begin(device.get())) {
    error_ = pdfPath.empty() ? "the printer cannot be used" : "cannot write " + pdfPath;
    return false;
  }
  // Pictures go onto the page as their own pixels, so flat colours keep clean edges.
  painter.setRenderHint(QPainter::LosslessImageRendering);
  // Resets the running operation and the page number on each way out, early returns included.
  struct Current {
    PrintOperation* self;
    explicit Current(PrintOperation* s) : self(s) { gCurrent = s; }
    ~Current() {
      gCurrent = nullptr;
      self->currentPage_ = 0;
    }
  } current(this);

  double scale = unitsPerPoint * info_.scalingFactor();
  Size page = info_.pageSizeInViewUnits();
  for (int i = 0; i < pages; ++i) {
    // The first page is already open once the painter has begun, so only later ones are asked for.
    if (i > 0 && !device->newPage()) {
      error_ = "cannot start page " + std::to_string(i + 1);
      painter.end();
      return false;
    }
    // Counts from 1 for the view's draw code; 0 means no page is being printed.
    currentPage_ = i + 1;
    painter.save();
    // Scaled afresh inside save and restore, so neither scale nor clip carries over to the next
    // page. Margins need no step here, as the page layout puts the origin at the corner of the
    // printable area.
    painter.scale(scale, scale);
    QRectF clip(0, 0, page.width, page.height);
    painter.setClipRect(clip);
    // Asked afresh for every page: a view may flip for printing.
    drawView(painter, *view_, *view_, pageRect(i), view_->isFlipped(), clip);
    painter.restore();
  }
  if (!painter.end()) {
    error_ = "printing failed";
    return false;
  }
  if (buffer) {
    // The writer must be gone before its bytes are read, so that nothing more can be added to
    // them.
    device.reset();
    std::string why;
    if (!writeFileAtomically(pdfPath, pdfBytes.constData(), size_t(pdfBytes.size()), &why)) {
      error_ = "cannot write " + why;
      return false;
    }
    announceWritten(pdfPath);
  }
  writtenPath_ = pdfPath;
  return true;
}

// Clears the error and path of an earlier run first, so both describe this run only. A call from
// within a view's draw while printing is refused by the gCurrent check.
bool PrintOperation::runOperation() {
  error_.clear();
  writtenPath_.clear();
  if (gCurrent) {
    error_ = "a print operation is already running";
    return false;
  }
  const bool toFileOnly = offscreen() || script::active();
  std::string path = info_.outputPath();

  if (toFileOnly) {
    if (showsPrintPanel_) {
      // The configured output path goes in as a suggestion, and the answer replaces it.
      std::optional<std::string> answer = detail::askPrintPath(jobTitle_, path);
      if (!answer) {
        error_ = "cancelled";
        return false;
      }
      path = *answer;
    }
    if (path.empty()) {
      error_ = "no printer: set an output file";
      return false;
    }
    return printPages(path);
  }

  if (!path.empty() && !showsPrintPanel_) return printPages(path);
  if (showsPrintPanel_) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(pageLayoutOf(info_));
    if (!path.empty()) printer.setOutputFileName(QString::fromStdString(path));
    QPrintDialog dialog(&printer);
    if (dialog.exec() != QDialog::Accepted) {
      error_ = "cancelled";
      return false;
    }
    // Choosing PDF in the dialog becomes a file path for printPages; any other choice leaves it
    // empty, which selects the printer route.
    path = printer.outputFormat() == QPrinter::PdfFormat ? printer.outputFileName().toStdString() : std::string();
    QPageLayout chosen = printer.pageLayout();
    // fullRect already has its sides turned for the chosen orientation, which suits pageLayoutOf.
    QSizeF pts = chosen.fullRect(QPageLayout::Point).size();
    info_.setPaperSize({pts.width(), pts.height()});
    QMarginsF m = chosen.margins(QPageLayout::Point);
    info_.setLeftMargin(m.left());
    info_.setRightMargin(m.right());
    info_.setTopMargin(m.top());
    info_.setBottomMargin(m.bottom());
  }
  return printPages(path);
}

// Runs to the end before returning, so `done` is called from inside this call.
void PrintOperation::runOperationModalForWindow(Window&, std::function<void(bool)> done) {
  bool ok = runOperation();
  if (done) done(ok);
}

bool printView(View& view) { return PrintOperation::printOperationWithView(view)->runOperation(); }

// A running print wins over whatever context is current. With neither, the answer is true.
bool isDrawingToScreen() {
  if (gCurrent) return false;
  if (Context* c = currentContext()) return c->isDrawingToScreen();
  return true;
}

void runPageLayout(Window* window, PrintInfo& info, std::function<void(bool)> done) {
  // With nobody to show a dialog to, this counts as accepted and `info` stays unchanged.
  if (offscreen() || script::active()) {
    if (done) done(true);
    return;
  }
  QPrinter printer(QPrinter::HighResolution);
  printer.setPageLayout(pageLayoutOf(info));
  QWidget* parent = nullptr;
  if (window && window->contentView()) parent = window->contentView()->impl().widget;
  QPageSetupDialog dialog(&printer, parent);
  bool ok = dialog.exec() == QDialog::Accepted;
  if (ok) {
    QPageLayout chosen = printer.pageLayout();
    // Unlike fullRect, this is the size before orientation is applied, hence the transpose below.
    QSizeF pts = chosen.pageSize().size(QPageSize::Point);
    // Comes before setPaperSize because it swaps the sides of the old paper. The other way round,
    // a new 842 x 595 would be swapped back to 595 x 842.
    info.setOrientation(chosen.orientation() == QPageLayout::Landscape ? PaperOrientation::Landscape
                                                                        : PaperOrientation::Portrait);
    if (chosen.orientation() == QPageLayout::Landscape) pts.transpose();
    info.setPaperSize({pts.width(), pts.height()});
    QMarginsF m = chosen.margins(QPageLayout::Point);
    info.setLeftMargin(m.left());
    info.setRightMargin(m.right());
    info.setTopMargin(m.top());
    info.setBottomMargin(m.bottom());
  }
  if (done) done(ok);
}

void runPageLayout(Window* window, std::function<void(bool)> done) {
  runPageLayout(window, PrintInfo::shared(), std::move(done));
}

}  // namespace tk
