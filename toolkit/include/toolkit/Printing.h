// Printing: the shared print settings, print operations of a view, the page layout sheet.
//
// A view is printed page by page: the printable area of a page (paper less margins, divided
// by the scaling factor) in the view's own units cuts the view's bounds into pages, top to
// bottom, then left to right. While a page draws, the context says it does not draw to the
// screen, and the view is asked isFlipped() afresh, so a view that flips for printing is
// printed flipped.
//
// Output: with a display and no output file, the system's printer (through the print panel
// when shown). Offscreen, or with an output file set, a PDF file; the print panel is then
// answered like a save panel (the scripted user's `save PATH` or `save cancel`).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "toolkit/Geometry.h"

namespace tk {

class View;
class Window;
class Context;

enum class PaperOrientation { Portrait, Landscape };

// Print settings. Lengths in points (1/72 inch).
class PrintInfo {
 public:
  PrintInfo();  // A4 portrait, margins of 72 and 90 points as the platform's defaults
  // The settings every print and page layout use unless given others.
  static PrintInfo& shared();

  Size paperSize() const { return paper_; }
  void setPaperSize(Size s);
  std::string paperName() const { return paperName_; }
  // A known name ("A4", "A3", "A5", "Letter", "Legal", "Tabloid") sets the size too.
  bool setPaperName(const std::string& name);
  PaperOrientation orientation() const { return orientation_; }
  // Swaps the paper's width and height when the orientation changes.
  void setOrientation(PaperOrientation o);

  double topMargin() const { return top_; }
  double bottomMargin() const { return bottom_; }
  double leftMargin() const { return left_; }
  double rightMargin() const { return right_; }
  void setTopMargin(double v);
  void setBottomMargin(double v);
  void setLeftMargin(double v);
  void setRightMargin(double v);

  // The scaling factor of the print settings (1 = 100 %); always above 0.
  double scalingFactor() const { return scale_; }
  void setScalingFactor(double f);

  // Paper less margins, in points.
  Size printableSize() const;
  // Printable size in the printed view's units (divided by the scaling factor).
  Size pageSizeInViewUnits() const;

  // When set, printing writes a PDF file here instead of going to a printer.
  void setOutputPath(const std::string& path) { outputPath_ = path; }
  const std::string& outputPath() const { return outputPath_; }

 private:
  Size paper_;
  std::string paperName_;
  PaperOrientation orientation_ = PaperOrientation::Portrait;
  double top_ = 90, bottom_ = 90, left_ = 72, right_ = 72;
  double scale_ = 1;
  std::string outputPath_;
};

// Printing one view. Made for a view, configured, then run once.
class PrintOperation {
 public:
  // Prints `view` with a copy of `info` (the shared settings by default).
  static std::unique_ptr<PrintOperation> printOperationWithView(View& view);
  static std::unique_ptr<PrintOperation> printOperationWithView(View& view, const PrintInfo& info);
  // Prints `view` straight into a PDF file, without a panel.
  static std::unique_ptr<PrintOperation> PDFOperationWithView(View& view, const std::string& path,
                                                              const PrintInfo& info = PrintInfo::shared());
  ~PrintOperation();

  // The operation running now (while its pages draw), or null.
  static PrintOperation* currentOperation();

  PrintInfo& printInfo() { return info_; }
  const PrintInfo& printInfo() const { return info_; }
  View& view() const { return *view_; }

  void setShowsPrintPanel(bool on) { showsPrintPanel_ = on; }
  bool showsPrintPanel() const { return showsPrintPanel_; }
  void setShowsProgressPanel(bool on) { showsProgressPanel_ = on; }
  bool showsProgressPanel() const { return showsProgressPanel_; }
  void setJobTitle(const std::string& title) { jobTitle_ = title; }
  const std::string& jobTitle() const { return jobTitle_; }

  // Pages the view's bounds make with the current settings.
  int pageCount() const;
  // The part of the view's bounds that page `index` (from 0) prints, in the view's own coordinates.
  Rect pageRect(int index) const;
  // While printing, the page being drawn (from 1); 0 otherwise.
  int currentPage() const { return currentPage_; }

  // Runs the operation modally (panel, then pages). False when cancelled or failed; the
  // reason is in error().
  bool runOperation();
  // The same, the panel as a sheet on `window`; `done` gets the outcome.
  void runOperationModalForWindow(Window& window, std::function<void(bool printed)> done);
  const std::string& error() const { return error_; }
  // The PDF written by the last run, when the output was a file.
  const std::string& outputPath() const { return writtenPath_; }

 private:
  PrintOperation(View& view, const PrintInfo& info);
  bool printPages(const std::string& pdfPath);

  View* view_;
  PrintInfo info_;
  bool showsPrintPanel_ = true;
  bool showsProgressPanel_ = true;
  std::string jobTitle_;
  int currentPage_ = 0;
  std::string error_;
  std::string writtenPath_;
};

// The view's print: as the platform's print action does: the shared settings, the print panel.
bool printView(View& view);

// True unless a print operation is drawing (the current context says the same).
bool isDrawingToScreen();

// The page layout sheet: paper, orientation, scaling and margins of `info` (the shared
// settings by default). Runs as a sheet on `window` when given. Scripted and offscreen it is
// answered at once with the settings unchanged. `done` (may be empty) gets OK or cancel.
void runPageLayout(Window* window, PrintInfo& info, std::function<void(bool ok)> done = {});
void runPageLayout(Window* window, std::function<void(bool ok)> done = {});

}  // namespace tk
