/*
 * Puts questions to the user through alerts and file panels. Each can block in runModal or open as
 * a sheet that returns at once and reports to a completion later. Both forms first check
 * answeredByScript: if it holds, a PromptRequest goes to the prompt layer and no Qt dialog is
 * made; otherwise a Qt dialog is built and its outcome is turned into the same return codes. Sheet
 * answers arrive after the call has returned, so their callbacks carry copies or liveness tokens
 * instead of relying on the caller's objects.
 */
#include "toolkit/Alerts.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "toolkit/Application.h"
#include "toolkit/HostSession.h"
#include "toolkit/Window.h"
#include "ui/Prompts.h"
#include "ui/UiInternal.h"

namespace tk {

// Offscreen counts even with no script, since nobody could click a dialog there and exec() would
// not return. isOffscreen() also makes the application if there is none yet.
static bool answeredByScript() { return detail::scriptAnswersPrompts() || isOffscreen(); }

// A single slot: a later handler replaces the earlier one, and an empty one turns the report off.
static AlertShown gAlertWithoutUser;
void onAlertWithoutUser(AlertShown handler) { gAlertWithoutUser = std::move(handler); }

// Offscreen with nobody to answer, the alert gives its first button; the host shows what it said.
static void showUnanswered(const Alert& a, const std::vector<std::string>& buttons) {
  if (!detail::scriptAnswersPrompts() && gAlertWithoutUser) gAlertWithoutUser(a.messageText(), a.informativeText(), buttons);
}

// --- Alert

Alert::Alert() { detail::ensureApplication(); }
Alert::~Alert() = default;
void Alert::setMessageText(const std::string& s) { message_ = s; }
void Alert::setInformativeText(const std::string& s) { informative_ = s; }
void Alert::setAlertStyle(AlertStyle s) { style_ = s; }
// Codes follow the order of adding: the first button returns AlertFirstButtonReturn, the third
// AlertFirstButtonReturn + 2.
int Alert::addButton(const std::string& title) {
  buttons_.push_back(title);
  return AlertFirstButtonReturn + int(buttons_.size()) - 1;
}
std::vector<std::string> Alert::shownButtons() const {
  return buttons_.empty() ? std::vector<std::string>{"OK"} : buttons_;
}

static detail::PromptRequest alertRequest(const Alert& a, const std::vector<std::string>& buttons) {
  detail::PromptRequest r;
  r.kind = detail::PromptKind::Alert;
  r.description = a.messageText();
  r.buttons = buttons;
  return r;
}

// Fills made in the order of the titles. Qt may lay the buttons out differently by role, so
// indexOf finds the answer by pointer and not by position on screen.
static QMessageBox* makeBox(const Alert& a, const std::vector<std::string>& buttons, QWidget* parent,
                            std::vector<QAbstractButton*>* made) {
  auto* box = new QMessageBox(parent);
  box->setIcon(a.alertStyle() == AlertStyle::Critical        ? QMessageBox::Critical
               : a.alertStyle() == AlertStyle::Informational ? QMessageBox::Information
                                                             : QMessageBox::Warning);
  box->setText(QString::fromStdString(a.messageText()));
  box->setInformativeText(QString::fromStdString(a.informativeText()));
  for (size_t i = 0; i < buttons.size(); ++i) {
    // The second button is the only one with RejectRole, which lets Qt press it for Escape.
    auto role = i == 0 ? QMessageBox::AcceptRole : i == 1 ? QMessageBox::RejectRole : QMessageBox::DestructiveRole;
    made->push_back(box->addButton(QString::fromStdString(buttons[i]), role));
  }
  if (!made->empty()) box->setDefaultButton(static_cast<QPushButton*>(made->front()));
  return box;
}

// A button that is not in the list, or null when none was clicked, counts as index 0.
static int indexOf(const std::vector<QAbstractButton*>& made, QAbstractButton* b) {
  for (size_t i = 0; i < made.size(); ++i)
    if (made[i] == b) return int(i);
  return 0;
}

int Alert::runModal() {
  std::vector<std::string> b = shownButtons();
  if (answeredByScript()) {
    showUnanswered(*this, b);
    return AlertFirstButtonReturn + detail::askScript(alertRequest(*this, b)).button;
  }
  std::vector<QAbstractButton*> made;
  QMessageBox* box = makeBox(*this, b, nullptr, &made);
  box->exec();
  // The clicked button belongs to the box, so its index is taken before the box is deleted.
  int i = indexOf(made, box->clickedButton());
  delete box;
  return AlertFirstButtonReturn + i;
}

// The callbacks hold the completion but not the alert, so the alert may be destroyed before the
// answer comes.
void Alert::beginSheetModal(Window& window, std::function<void(int)> completion) {
  std::vector<std::string> b = shownButtons();
  if (answeredByScript()) {
    showUnanswered(*this, b);
    // A sheet whose window went before its answer came ends with the window, untold.
    std::weak_ptr<char> owner = window.impl().alive;
    detail::askScriptLater(alertRequest(*this, b), [completion, owner](const detail::PromptAnswer& a) {
      if (completion && !owner.expired()) completion(AlertFirstButtonReturn + a.button);
    });
    return;
  }
  // Shared because the finished handler reads the list after this function has returned.
  auto made = std::make_shared<std::vector<QAbstractButton*>>();
  QMessageBox* box = makeBox(*this, b, window.impl().widget, made.get());
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  // With the box as context, the connection ends with it: if the parent widget is destroyed first,
  // the box goes too and the completion is not called.
  QObject::connect(box, &QMessageBox::finished, box, [box, made, completion](int) {
    int i = indexOf(*made, box->clickedButton());
    if (completion) completion(AlertFirstButtonReturn + i);
  });
  box->open();
}

int runAlert(const std::string& title, const std::string& message, const std::string& defaultButton,
             const std::string& alternateButton, const std::string& otherButton) {
  Alert a;
  a.setMessageText(title);
  a.setInformativeText(message);
  a.addButton(defaultButton.empty() ? "OK" : defaultButton);
  bool alt = !alternateButton.empty(), other = !otherButton.empty();
  if (alt) a.addButton(alternateButton);
  if (other) a.addButton(otherButton);
  int i = a.runModal() - AlertFirstButtonReturn;
  if (i == 0) return AlertDefaultReturn;
  // Index 1 is the alternate button only if one was added. With an empty alternate and a given
  // other title, the other button sits at index 1 and falls through to AlertOtherReturn.
  if (i == 1 && alt) return AlertAlternateReturn;
  return AlertOtherReturn;
}

// --- file panels

FilePanel::~FilePanel() { *alive_ = false; }
OpenPanel::OpenPanel() { detail::ensureApplication(); }
SavePanel::SavePanel() { detail::ensureApplication(); }

// Types png and jpg give "Files (*.png *.jpg)". No types give an empty string, and makeDialog then
// sets no filter.
static QString nameFilter(const std::vector<std::string>& types) {
  if (types.empty()) return {};
  QStringList pats;
  for (const auto& t : types) pats << "*." + QString::fromStdString(t);
  return QStringLiteral("Files (%1)").arg(pats.join(' '));
}

// Stores the outcome for both runModal and sheets. Cancelling clears the paths of an earlier run,
// and accepting with no path counts as cancelling. Otherwise path_ equals the first of paths_, and
// a panel without multiple choice keeps only that one.
int FilePanel::finishWith(bool ok, const std::vector<std::string>& paths) {
  if (!ok || paths.empty()) {
    path_.clear();
    paths_.clear();
    return ModalResponseCancel;
  }
  paths_ = multiple_ ? paths : std::vector<std::string>{paths.front()};
  path_ = paths_.front();
  return ModalResponseOK;
}

static detail::PromptRequest panelRequest(bool save, const std::string& description, const std::vector<std::string>& types,
                                          bool files, bool dirs) {
  detail::PromptRequest r;
  r.kind = save ? detail::PromptKind::Save : detail::PromptKind::Open;
  r.description = description;
  r.fileTypes = types;
  r.canChooseFiles = files;
  r.canChooseDirectories = dirs;
  return r;
}

static QFileDialog* makeDialog(bool save, const FilePanel& p, const std::string& title, const std::string& nameField,
                               bool files, bool dirs, bool multiple, QWidget* parent) {
  auto* d = new QFileDialog(parent, QString::fromStdString(title), QString::fromStdString(p.directory()));
  d->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  if (save) {
    d->setFileMode(QFileDialog::AnyFile);
    if (!nameField.empty()) d->selectFile(QString::fromStdString(nameField));
    // Qt appends this suffix to a name typed without one: with types txt and md, "report" becomes
    // "report.txt".
    if (!p.allowedFileTypes().empty()) d->setDefaultSuffix(QString::fromStdString(p.allowedFileTypes().front()));
  } else if (dirs && !files) {
    d->setFileMode(QFileDialog::Directory);
  } else {
    // Reached also when both files and directories may be chosen; the dialog then picks files. The
    // multiple flag matters only in this branch.
    d->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  }
  QString f = nameFilter(p.allowedFileTypes());
  if (!f.isEmpty()) d->setNameFilter(f);
  if (p.isFloatingPanel()) d->setWindowFlag(Qt::WindowStaysOnTopHint);
  return d;
}

static std::vector<std::string> chosen(QFileDialog* d) {
  std::vector<std::string> out;
  for (const QString& s : d->selectedFiles()) out.push_back(s.toStdString());
  return out;
}

int FilePanel::runModal() {
  bool save = isSave();
  // The request describes the panel by its message, or by its title when there is no message.
  std::string desc = !message_.empty() ? message_ : title_;
  if (answeredByScript()) {
    detail::PromptAnswer a = detail::askScript(panelRequest(save, desc, types_, files_, directories_));
    return finishWith(!a.cancel, {a.path});
  }
  QFileDialog* d = makeDialog(save, *this, title_, nameField_, files_, directories_, multiple_, nullptr);
  bool ok = d->exec() == QDialog::Accepted;
  // The selection is read while the dialog still exists.
  std::vector<std::string> paths = chosen(d);
  delete d;
  return finishWith(ok, paths);
}

void FilePanel::beginSheetModal(Window& window, std::function<void(int)> completion) {
  bool save = isSave();
  std::string desc = !message_.empty() ? message_ : title_;
  // The destructor sets the shared flag to false, so a callback can tell that the panel is gone
  // before it touches this.
  std::weak_ptr<bool> alive = alive_;
  if (answeredByScript()) {
    detail::askScriptLater(panelRequest(save, desc, types_, files_, directories_),
                           [this, alive, completion, owner = std::weak_ptr<char>(window.impl().alive)](
                               const detail::PromptAnswer& a) {
                             if (owner.expired()) return;  // its window went before the answer
                             auto token = alive.lock();
                             // This code serves when the panel is already destroyed: the
                             // completion still hears the answer, but no paths are stored.
                             int code = a.cancel ? ModalResponseCancel : ModalResponseOK;
                             if (token && *token) code = finishWith(!a.cancel, {a.path});
                             if (completion) completion(code);
                           });
    return;
  }
  QFileDialog* d = makeDialog(save, *this, title_, nameField_, files_, directories_, multiple_, window.impl().widget);
  d->setWindowModality(Qt::WindowModal);
  d->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(d, &QFileDialog::finished, d, [this, alive, d, completion](int result) {
    auto token = alive.lock();
    bool ok = result == QDialog::Accepted;
    int code = ok ? ModalResponseOK : ModalResponseCancel;
    // finishWith may turn an accepted result with no files into a cancel, so its code replaces the
    // one above. The dialog is still alive here, because delete-on-close defers the deletion to
    // the event loop.
    if (token && *token) code = finishWith(ok, chosen(d));
    if (completion) completion(code);
  });
  d->open();
}

}  // namespace tk
