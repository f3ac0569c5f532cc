// Alerts, file panels and colour picks as the scripted user answers them.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tk::detail {

enum class PromptKind { Alert, Open, Save, Pick, Menu };

struct PromptRequest {
  PromptKind kind = PromptKind::Alert;
  std::string description;           // the alert's message, the panel's prompt
  std::vector<std::string> buttons;  // an alert's buttons, a menu's items, in order
  std::vector<bool> enabled;         // a menu: which items can be chosen
  std::vector<std::string> fileTypes;
  bool canChooseDirectories = false;
  bool canChooseFiles = true;
};

struct PromptAnswer {
  bool cancel = true;
  int button = 0;            // an alert, a menu: the index of the button or item chosen
  std::string path;          // open/save: absolute path
  int rgb[3] = {0, 0, 0};    // pick
};

// True while a script plays, or has failed and not yet finished: no real dialog may be
// shown (askScript then answers, with a cancel once the script has failed).
bool scriptAnswersPrompts();
// Waits, running the event loop, for the script's answer. Without a playing script, or
// when the script fails meanwhile, the answer is a cancel (an alert: its first button).
PromptAnswer askScript(const PromptRequest& request);
// The same for a sheet: returns at once and calls `done` with the answer later.
void askScriptLater(const PromptRequest& request, std::function<void(const PromptAnswer&)> done);

}  // namespace tk::detail
