/*
 * Runs one print job for the chosen chart and puts both views back afterwards. The size check
 * comes first, so its early return has no flag or frame to undo. Past it, the flags and frame
 * change, the job runs, and that state is restored whether or not it printed.
 */
#include "ChartPrinting.h"

#include "ColorMath.h"
#include "DegradeView.h"
#include "ToneView.h"

#include <toolkit/Alerts.h>
#include <toolkit/Printing.h>

namespace {

void tell(const std::string& message, const std::string& informative) {
    tk::Alert alert;
    alert.setMessageText(message);
    alert.setInformativeText(informative);
    alert.runModal();
}

}  // namespace

bool printToneOrDegrade(toneView& tone, degradeView& gradient, bool toneShown) {
    ColorChartView& chart = toneShown ? static_cast<ColorChartView&>(tone) : gradient;
    const tk::Size page = ColorChartView::printableSize();
    const double columns = toneShown ? 8 : tablora::kGradientCells;
    // The height tested is one page over 16 rows, even for the tone chart, whose frame spans two
    // pages.
    if (!tablora::chartCellFits(page.width / columns, page.height / 16)) {
        tell("The chart cannot be printed.",
             "The printable area of the page is too small for the chart's swatches and their values. "
             "Choose a larger paper size, smaller margins or a smaller scale in Page Setup.");
        return false;
    }
    tone.setPrinting(true);
    gradient.setPrinting(true);
    const tk::Rect kept = chart.frame();
    chart.setFrame({0, 0, page.width, toneShown ? 2 * page.height : page.height});
    auto op = tk::PrintOperation::printOperationWithView(chart);
    op->setJobTitle(toneShown ? "Tone chart" : "Gradient chart");
    const bool printed = op->runOperation();
    chart.setFrame(kept);
    tone.setPrinting(false);
    gradient.setPrinting(false);
    chart.setNeedsDisplay();
    // Cancelling also returns false, but raises no alert.
    if (!printed && op->error() != "cancelled") tell("The chart could not be printed.", op->error());
    return printed;
}
