#include "services/PrintPanel.h"

#include "ui/Prompts.h"

namespace tk::detail {

std::optional<std::string> askPrintPath(const std::string& jobTitle, const std::string& suggested) {
  if (scriptAnswersPrompts()) {
    PromptRequest r;
    r.kind = PromptKind::Save;
    r.description = jobTitle.empty() ? "Print" : "Print " + jobTitle;
    r.fileTypes = {"pdf"};
    PromptAnswer a = askScript(r);
    if (a.cancel || a.path.empty()) return std::nullopt;
    return a.path;
  }
  // Nobody to answer: the output file set in the print settings, if any.
  if (suggested.empty()) return std::nullopt;
  return suggested;
}

}  // namespace tk::detail
