// Alerts and the open and save panels.
//
// Each runs modally (returning its code) or as a sheet on a window (returning at once; the
// completion runs later, inside whatever loop runs then). With a display and no script
// they are real dialogs; offscreen or while the scripted user plays, the script answers
// them (`alert`, `open`, `save`); offscreen without a script an alert gives its first
// button and a panel is cancelled.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tk {

class Window;

enum class AlertStyle { Warning, Informational, Critical };

// The codes of an alert's buttons, in the order they were added.
constexpr int AlertFirstButtonReturn = 1000;
constexpr int AlertSecondButtonReturn = 1001;
constexpr int AlertThirdButtonReturn = 1002;

// The old-style alert codes.
constexpr int AlertDefaultReturn = 1;
constexpr int AlertAlternateReturn = 0;
constexpr int AlertOtherReturn = -1;
constexpr int AlertErrorReturn = -2;

class Alert {
 public:
  Alert();
  ~Alert();

  void setMessageText(const std::string& s);
  void setInformativeText(const std::string& s);
  void setAlertStyle(AlertStyle s);
  const std::string& messageText() const { return message_; }
  const std::string& informativeText() const { return informative_; }
  AlertStyle alertStyle() const { return style_; }
  // With no button added, one "OK" button is shown. Returns the code the button answers
  // with (AlertFirstButtonReturn + its index).
  int addButton(const std::string& title);
  const std::vector<std::string>& buttons() const { return buttons_; }

  // AlertFirstButtonReturn + the index of the button chosen.
  int runModal();
  void beginSheetModal(Window& window, std::function<void(int code)> completion);

 private:
  std::vector<std::string> shownButtons() const;
  std::string message_, informative_;
  AlertStyle style_ = AlertStyle::Warning;
  std::vector<std::string> buttons_;
};

// The old-style alert: a default button (empty: "OK") and optional alternate and other
// buttons (empty: none). Returns AlertDefaultReturn, AlertAlternateReturn or AlertOtherReturn.
int runAlert(const std::string& title, const std::string& message, const std::string& defaultButton,
             const std::string& alternateButton = {}, const std::string& otherButton = {});

// What open and save panels share. Codes: ModalResponseOK (1) or ModalResponseCancel (0).
class FilePanel {
 public:
  virtual ~FilePanel();
  // Extensions without the dot ("rdX"); empty allows every file. Matched exactly, as the
  // platform does, so list every spelling that is to be taken ("rdX", "RDX").
  void setAllowedFileTypes(const std::vector<std::string>& types) { types_ = types; }
  const std::vector<std::string>& allowedFileTypes() const { return types_; }
  void setDirectory(const std::string& dir) { directory_ = dir; }
  const std::string& directory() const { return directory_; }
  void setTitle(const std::string& t) { title_ = t; }
  void setMessage(const std::string& m) { message_ = m; }
  void setPrompt(const std::string& p) { prompt_ = p; }
  // A floating panel stays above the application's other windows.
  void setFloatingPanel(bool on) { floating_ = on; }
  bool isFloatingPanel() const { return floating_; }
  // Hides the panel after a sheet's completion has the answer (nothing else to do here).
  void orderOut() {}

  int runModal();
  // The panel must outlive the sheet: keep it in a shared_ptr that the completion holds.
  void beginSheetModal(Window& window, std::function<void(int code)> completion);

  // The chosen path (the first, for an open panel); empty when cancelled.
  const std::string& path() const { return path_; }

 protected:
  FilePanel() = default;
  virtual bool isSave() const = 0;
  std::vector<std::string> types_;
  std::string directory_, title_, message_, prompt_, path_;
  std::vector<std::string> paths_;
  bool floating_ = false;
  bool files_ = true, directories_ = false, multiple_ = false;
  std::string nameField_;

 private:
  int finishWith(bool ok, const std::vector<std::string>& paths);
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class OpenPanel : public FilePanel {
 public:
  OpenPanel();
  void setCanChooseFiles(bool on) { files_ = on; }
  void setCanChooseDirectories(bool on) { directories_ = on; }
  void setAllowsMultipleSelection(bool on) { multiple_ = on; }
  const std::vector<std::string>& paths() const { return paths_; }

 protected:
  bool isSave() const override { return false; }
};

class SavePanel : public FilePanel {
 public:
  SavePanel();
  void setNameFieldStringValue(const std::string& name) { nameField_ = name; }
  const std::string& nameFieldStringValue() const { return nameField_; }

 protected:
  bool isSave() const override { return true; }
};

}  // namespace tk
