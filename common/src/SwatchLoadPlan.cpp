#include "common/SwatchLoadPlan.h"

#include <toolkit/Alerts.h>

namespace common {

namespace {

constexpr const char* kLeftAsItWas = "The swatch list was left as it was.";
constexpr const char* kPartLoaded = "The colours that could be read were loaded.";

// Filled with the colours the file holds: a short file that claims thousands is damaged,
// and says so after, not a file of too many colours.
void limitNotice(SwatchLoadPlan& plan, const SwatchReadResult& read, uint64_t startRow) {
  if (auto limit = swatchLimitAlert(read.countHeld, startRow))
    plan.before.push_back({limit->message, limit->informative, limit->button});
}

// Stores what was read; a file that gives no colour is refused, whether it went wrong or
// holds none.
void storeOrRefuse(SwatchLoadPlan& plan, const SwatchReadResult& read) {
  if (read.entries.empty()) {
    const std::string holdsNone = std::string("The ") + swatchFileNoun(read.kind) + " holds no colours.";
    plan.before.push_back({read.ok() ? holdsNone : read.errorMessage(), kLeftAsItWas, {}});
    return;
  }
  plan.store = true;
  if (!read.ok()) plan.after = SwatchNotice{read.errorMessage(), kPartLoaded, {}};
}

}  // namespace

SwatchLoadPlan planSwatchFileLoad(const SwatchReadResult& read, uint64_t startRow) {
  SwatchLoadPlan plan;
  if (read.status == SwatchReadStatus::ok || read.status == SwatchReadStatus::truncated)
    limitNotice(plan, read, startRow);
  storeOrRefuse(plan, read);
  return plan;
}

SwatchLoadPlan planColorBookLoad(const SwatchReadResult& read) {
  SwatchLoadPlan plan;
  if (read.status == SwatchReadStatus::tooShort || read.status == SwatchReadStatus::notBinaryBook) {
    plan.before.push_back({read.errorMessage(), kLeftAsItWas, {}});
    return plan;
  }
  // A book in a colour space of no known kind would give a list of blanks.
  if (!read.entries.empty()) {
    const uint16_t space = read.entries.front().colorSpace;
    if (space != swatch_space::rgb && space != swatch_space::cmyk && space != swatch_space::lab) {
      plan.before.push_back({"The colour book's colours are in a colour space that cannot be read.", kLeftAsItWas, {}});
      return plan;
    }
  }
  limitNotice(plan, read, 0);
  storeOrRefuse(plan, read);
  return plan;
}

std::vector<std::string> swatchListFileTypes() { return {"aco", "ACO", "ase", "ASE", "gpl", "GPL"}; }

std::shared_ptr<tk::OpenPanel> swatchOpenPanel(std::vector<std::string> types, const std::string& title) {
  auto panel = std::make_shared<tk::OpenPanel>();
  if (!title.empty()) panel->setTitle(title);
  panel->setFloatingPanel(true);
  panel->setCanChooseFiles(true);
  panel->setCanChooseDirectories(false);
  panel->setAllowsMultipleSelection(false);
  panel->setAllowedFileTypes(std::move(types));
  return panel;
}

}  // namespace common
