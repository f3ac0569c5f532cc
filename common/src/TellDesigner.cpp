/*
 * Logs a message meant for the designer, then shows it as an alert with a single OK button.
 */
#include "common/TellDesigner.h"

#include <toolkit/Alerts.h>
#include <toolkit/Application.h>
#include <toolkit/Foundation.h>

namespace common {

void tellDesigner(const std::string& message, const std::string& informative) {
    // Without informative text no trailing space is logged.
    tk::logMessage(message + (informative.empty() ? "" : " " + informative));
    tk::loadApplication();
    tk::runAlert(message, informative, "OK", "", "");
}

}  // namespace common
