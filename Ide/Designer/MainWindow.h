// The designer's main window: the palette above, the design surface in the middle, the object
// tree and the object inspector on the left, the code view on the right, the File and Edit
// menus and a status bar. It shows one design at a time and draws what the designer core says;
// every change goes through the core.
//
// The window listens to the design notifications of its designer: a deletion drops what the
// views hold of the item at once, every other change refreshes the views once control is back
// in the event loop. A package's design windows shown while it runs follow it (they stay above
// it and hide while it is minimised). Main thread only; one at a time per process, after the
// QApplication and the Qt bridge exist.
#pragma once

#include "Ide/Designer.h"
#include "Ide/DesignPackages.h"
#include "Ide/Designer/PackageIcons.h"

#include <QMainWindow>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QLabel;

namespace qx {

class TPaletteView;
class TDesignSurface;
class TPropertyGrid;
class TObjectTreeView;
class TCodeView;

class TDesignerMainWindow : public QMainWindow, public IDesignNotification {
  Q_OBJECT
 public:
  explicit TDesignerMainWindow(QWidget* parent = nullptr);
  ~TDesignerMainWindow() override;

  // Loads a design-time package (errors shown; nothing else changes). Answers whether it loaded.
  bool LoadPackage(const std::string& path);
  const std::vector<std::unique_ptr<TDesignPackage>>& Packages() const noexcept { return FPackages; }

  // The File menu's commands. Each asks about unsaved changes first where it would drop them,
  // reports what fails in an error box and keeps what is open then. Answers whether it happened.
  bool NewDataModule();
  // Opens a form file (<folder>/<unit>.txt or .dfm) with its unit.
  bool OpenFile(const std::string& path);
  bool Save();
  // Saves as path (<folder>/<name>.txt, or .dfm for a binary form); a new name renames the root,
  // whose name the unit and the form's files carry.
  bool SaveAs(const std::string& path);
  bool CloseDesign();
  // Asks whether to save unsaved changes: true when the caller may drop the design.
  bool ConfirmDiscard();

  // Replaces the file dialogs (tests): called with true to choose a file to save as; an empty
  // answer cancels. nullptr restores the dialogs.
  using TFileChooser = std::function<QString(bool forSaving)>;
  void SetFileChooser(TFileChooser chooser) { FChooser = std::move(chooser); }

  TDesigner* Design() const noexcept { return FDesign.Get(); }
  const std::string& FilePath() const noexcept { return FPath; }
  bool IsModified() const noexcept { return FModified; }
  TPaletteView* Palette() const noexcept { return FPalette; }
  TDesignSurface* Surface() const noexcept { return FSurface; }
  TPropertyGrid* Inspector() const noexcept { return FInspector; }
  TObjectTreeView* Tree() const noexcept { return FTree; }
  TCodeView* Code() const noexcept { return FCode; }
  QAction* Action(const QString& objectName) const;

  // Brings every view in step with the design now (the views do it on their own once the event
  // loop runs; a screenshot or a test that wants it at once calls this).
  void RefreshNow();

  // --- IDesignNotification (uncounted: the window unregisters itself when it ends)
  HRESULT QueryInterface(const TGUID& iid, void** obj) override;
  std::int32_t _AddRef() override { return -1; }
  std::int32_t _Release() override { return -1; }
  void ItemDeleted(IDesigner* designer, TPersistent* item) override;
  void ItemInserted(IDesigner* designer, TPersistent* item) override;
  void ItemsModified(IDesigner* designer) override;
  void SelectionChanged(IDesigner* designer, const TDesignerSelections& selection) override;
  void DesignerOpened(IDesigner* designer, bool resurrecting) override;
  void DesignerClosed(IDesigner* designer, bool goingDormant) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void MakeMenus();
  void Attach(TDesignerPtr design, const std::string& path);
  void Detach();
  void ScheduleRefresh();
  void UpdateTitle();
  void UpdateStatus();
  void SetModified(bool value);
  QString Choose(bool forSaving);
  bool Mine(IDesigner* designer) const noexcept;
  void EditDelete();
  void EditSelectAll();

  std::vector<std::unique_ptr<TDesignPackage>> FPackages;  // outlive the design
  TPackageIcons FIcons;
  TDesignerPtr FDesign;
  std::string FPath;  // the form file; empty until saved
  bool FModified = false;
  bool FRefreshPending = false;
  TFileChooser FChooser;
  std::function<void(TSourceText*)> FOldPaintHook;

  TPaletteView* FPalette;
  TDesignSurface* FSurface;
  TPropertyGrid* FInspector;
  TObjectTreeView* FTree;
  TCodeView* FCode;
  QLabel* FStatusSelection;
};

}  // namespace qx
