/*
 * Asks for a colour, through the script when it answers prompts or the toolkit is offscreen, else
 * through Qt's dialog, and writes rgb only when one was chosen.
 */
#include "toolkit/HostSession.h"

#include <QColorDialog>

#include "toolkit/Application.h"
#include "ui/Prompts.h"
#include "ui/UiInternal.h"

namespace tk {

bool hostPickColor(const std::string& prompt, int rgb[3]) {
  detail::ensureApplication();
  if (detail::scriptAnswersPrompts() || isOffscreen()) {
    detail::PromptRequest r;
    r.kind = detail::PromptKind::Pick;
    r.description = prompt;
    detail::PromptAnswer a = detail::askScript(r);
    if (a.cancel) return false;
    for (int i = 0; i < 3; ++i) rgb[i] = a.rgb[i];
    return true;
  }
  // Clamped for the dialog only: 300 opens as 255.
  QColor initial(std::clamp(rgb[0], 0, 255), std::clamp(rgb[1], 0, 255), std::clamp(rgb[2], 0, 255));
  QColor c = QColorDialog::getColor(initial, nullptr, QString::fromStdString(prompt));
  // Qt returns an invalid colour when the dialog is cancelled.
  if (!c.isValid()) return false;
  rgb[0] = c.red();
  rgb[1] = c.green();
  rgb[2] = c.blue();
  return true;
}

}  // namespace tk
