// Message dialogs on QMessageBox. The box is modal: Qt's loop runs inside it, and with the bridge
// the main thread's messages keep being delivered.
#include "Platform/Controls/QtPeer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

#include <cstdio>

namespace qx {

namespace {

// Shows message boxes and turns the answer into a modal result. MessageDlg and ShowMessage pick a
// caption and pass it to ShowMessageBox, which tries the installed hook, then a console fallback,
// then a real QMessageBox. The kButtons table drives the choice of buttons, the reading of the
// answer and the console's answer, so a button without a row there can't be shown or returned.
internal::TMessageBoxHook g_Hook = nullptr;  // main thread

struct TButtonInfo {
  TMsgDlgBtn Btn;
  QMessageBox::StandardButton Qt;
  int Result;
};
// Row order matters, because the scans stop at the first match.
constexpr TButtonInfo kButtons[] = {
    {mbYes, QMessageBox::Yes, mrYes},          {mbNo, QMessageBox::No, mrNo},
    {mbOK, QMessageBox::Ok, mrOk},             {mbCancel, QMessageBox::Cancel, mrCancel},
    {mbAbort, QMessageBox::Abort, mrAbort},    {mbRetry, QMessageBox::Retry, mrRetry},
    {mbIgnore, QMessageBox::Ignore, mrIgnore}, {mbAll, QMessageBox::YesToAll, 12},
    {mbNoToAll, QMessageBox::NoToAll, 13},     {mbYesToAll, QMessageBox::YesToAll, 14},
    {mbHelp, QMessageBox::Help, 0},
};

const char* TitleOf(TMsgDlgType type) {
  switch (type) {
    case mtWarning: return "Warning";
    case mtError: return "Error";
    case mtInformation: return "Information";
    case mtConfirmation: return "Confirm";
    default: return "";
  }
}

// The answer when nobody can be asked: table order decides, not the caller's order, so {mbCancel,
// mbOK} gives mrOk.
int FirstResult(TMsgDlgButtons buttons) {
  for (const auto& b : kButtons)
    if (buttons.Contains(b.Btn)) return b.Result;
  return mrOk;
}

}  // namespace

void internal::SetMessageBoxHook(TMessageBoxHook hook) { g_Hook = hook; }

namespace internal {
int ShowMessageBox(const std::string& caption, const std::string& msg, TMsgDlgType type,
                   TMsgDlgButtons buttons) {
  // Done before the hook runs, so a hook sees at least one button too.
  if (buttons.Empty()) buttons = TMsgDlgButtons{mbOK};
  if (g_Hook) return g_Hook(caption, msg, type, buttons);
  if (!GuiAvailable()) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), msg.c_str());
    std::fflush(stderr);
    return FirstResult(buttons);
  }
  QMessageBox box;
  box.setWindowTitle(QString::fromStdString(caption));
  box.setText(QString::fromStdString(msg));
  switch (type) {
    case mtWarning: box.setIcon(QMessageBox::Warning); break;
    case mtError: box.setIcon(QMessageBox::Critical); break;
    case mtInformation: box.setIcon(QMessageBox::Information); break;
    case mtConfirmation: box.setIcon(QMessageBox::Question); break;
    default: break;
  }
  QMessageBox::StandardButtons qb;
  for (const auto& b : kButtons)
    if (buttons.Contains(b.Btn)) qb |= b.Qt;
  box.setStandardButtons(qb);
  const int pressed = box.exec();
  // Two rows share Qt's YesToAll; the Contains test tells them apart. With just mbYesToAll
  // requested, the mbAll row is skipped and 14 comes back, not 12.
  for (const auto& b : kButtons)
    if (pressed == b.Qt && buttons.Contains(b.Btn)) return b.Result;
  return buttons.Contains(mbCancel) || !buttons.Contains(mbNo) ? mrCancel : mrNo;
}
}  // namespace internal

int MessageDlg(const std::string& msg, TMsgDlgType type, TMsgDlgButtons buttons, int) {
  // mtCustom has no title of its own, so the application's title stands in.
  std::string caption = TitleOf(type);
  if (caption.empty() && Application) caption = Application->Title();
  return internal::ShowMessageBox(caption, msg, type, buttons);
}

void ShowMessage(const std::string& msg) {
  internal::ShowMessageBox(Application ? Application->Title() : "", msg, mtCustom, TMsgDlgButtons{mbOK});
}

}  // namespace qx
