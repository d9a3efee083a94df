/*
 * Builds the designer's window around one open design and carries out its File and Edit commands.
 * Attach hands a design to the views and Detach takes it away again, so new, open and close all
 * run through that pair, after ConfirmDiscard has settled unsaved changes. View actions, painting
 * editors and most design notifications end in ScheduleRefresh, which gathers them into one
 * RefreshNow from the event loop. Many methods test both FDesign and IsOpen(), because a designer
 * can be closed from elsewhere while the window still holds it.
 */
#include "Ide/Designer/MainWindow.h"

#include "Ide/Designer/CodeView.h"
#include "Ide/Designer/DesignSurface.h"
#include "Ide/Designer/PropertyGrid.h"
#include "Ide/Designer/ObjectTreeView.h"
#include "Ide/Designer/Palette.h"
#include "Ide/Designer/QtText.h"
#include "Ide/Designer/Report.h"
#include "Ide/DesignWindow.h"
#include "Ide/EditorServices.h"
#include "Platform/Controls.h"
#include "Platform/Streams.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace qx {

namespace {
constexpr const char* kTitle = "qxdesigner";
// NewDataModule gives up after this many refused names and shows the last refusal.
constexpr int kMaxNewNames = 1000;  // "DataModule1" ... as far as a session could use

// A design kept in memory while another is being opened in its place.
struct TStash {
  // Writing leaves the stream at its end, so it must be set back to position 0 before the form is
  // read from it.
  TMemoryStream Form;
  // Copies of the unit's texts: they must outlive the designer, which Detach closes before these
  // are needed.
  std::string UnitName, Header, Source;
};
}  // namespace

TDesignerMainWindow::TDesignerMainWindow(QWidget* parent) : QMainWindow(parent) {
  setObjectName("designerMainWindow");
  FPalette = new TPaletteView(FIcons);
  FSurface = new TDesignSurface(FIcons);
  // The surface asks the palette which class to place and tells it when that choice is used up, so
  // neither view needs to know the other.
  FSurface->SetPaletteHooks([this] { return FPalette->CurrentClass(); }, [this] { FPalette->ClearCurrent(); });
  FInspector = new TPropertyGrid;
  FTree = new TObjectTreeView(FIcons);
  FCode = new TCodeView;

  auto* scroll = new QScrollArea;
  scroll->setWidget(FSurface);
  scroll->setWidgetResizable(true);
  auto* split = new QSplitter(Qt::Horizontal);
  split->addWidget(scroll);
  split->addWidget(FCode);
  split->setStretchFactor(0, 2);
  split->setStretchFactor(1, 3);
  split->setSizes({330, 570});  // the code view wide enough for a handler's signature
  auto* centre = new QWidget;
  auto* column = new QVBoxLayout(centre);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  FPalette->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  column->addWidget(FPalette);
  column->addWidget(split, 1);
  setCentralWidget(centre);

  auto* treeDock = new QDockWidget(tr("Object Tree"), this);
  treeDock->setObjectName("objectTreeDock");
  treeDock->setWidget(FTree);
  addDockWidget(Qt::LeftDockWidgetArea, treeDock);
  auto* inspectorDock = new QDockWidget(tr("Object Inspector"), this);
  inspectorDock->setObjectName("objectInspectorDock");
  inspectorDock->setWidget(FInspector);
  addDockWidget(Qt::LeftDockWidgetArea, inspectorDock);
  splitDockWidget(treeDock, inspectorDock, Qt::Vertical);
  resizeDocks({treeDock, inspectorDock}, {160, 340}, Qt::Vertical);
  resizeDocks({treeDock}, {280}, Qt::Horizontal);

  FStatusSelection = new QLabel;
  statusBar()->addPermanentWidget(FStatusSelection);
  MakeMenus();

  // The three views report a finished action instead of refreshing anything themselves. The
  // refresh is queued, so a view is not rebuilt while its own event handler is still running.
  connect(FSurface, &TDesignSurface::ActionDone, this, [this] { ScheduleRefresh(); });
  connect(FInspector, &TPropertyGrid::ActionDone, this, [this] { ScheduleRefresh(); });
  connect(FTree, &TObjectTreeView::ActionDone, this, [this] { ScheduleRefresh(); });
  // Typing in the code view only marks the design modified; no refresh is asked for here.
  connect(FCode, &TCodeView::Edited, this, [this] { SetModified(true); });
  connect(FPalette, &TPaletteView::CreateAtFreePlace, this,
          [this](TClassRef cls) { FSurface->CreateAt(cls, FSurface->FreePlace()); });
  connect(FPalette, &TPaletteView::CurrentChanged, this, [this](TClassRef cls) {
    if (cls) statusBar()->showMessage(tr("Click the design surface to place a %1").arg(ToQt(cls->ClassName())));
    else statusBar()->clearMessage();
  });

  // The filter sits on the application because a package's design windows are not children of this
  // window; eventFilter picks them out as they are shown.
  qApp->installEventFilter(this);
  RegisterDesignNotification(this);
  // An editor that wrote into a unit through the editor services paints its view: the code view
  // shows the text (and the caret) then.
  FOldPaintHook = internal::SetPaintHook([this](TSourceText*) { ScheduleRefresh(); });
  // No design is attached yet: the title is the bare program name and the status bar says so.
  resize(1180, 720);
  UpdateTitle();
  UpdateStatus();
}

// Tears down in dependency order: first the hooks that call back into this window, then the
// design, then what the palette and icons hold of the packages, and the packages last. Freeing a
// package earlier would leave class or icon pointers into it.
TDesignerMainWindow::~TDesignerMainWindow() {
  qApp->removeEventFilter(this);
  internal::SetPaintHook(std::move(FOldPaintHook));
  // Runs while the views still exist, as each of them has to be told to let go of the designer.
  Detach();
  UnregisterDesignNotification(this);
  FPalette->Reload();  // no button keeps a class of a package that goes now
  FIcons.SetPackages({});
  // Packages go last, newest first: nothing of theirs is in use any more.
  while (!FPackages.empty()) FPackages.pop_back();
}

// Hands out this object without counting a reference, in keeping with _AddRef and _Release, which
// count nothing. An unknown interface sets the result to null, so a caller never reads a stale
// pointer.
HRESULT TDesignerMainWindow::QueryInterface(const TGUID& iid, void** obj) {
  if (iid == IDesignNotification::IID || iid == IInterface::IID) {
    *obj = static_cast<IDesignNotification*>(this);
    return S_OK;
  }
  *obj = nullptr;
  return E_NOINTERFACE;
}

void TDesignerMainWindow::MakeMenus() {
  QMenu* file = menuBar()->addMenu(tr("&File"));
  // The object name given here is the key by which Action() finds the entry again, so it must
  // match the names used in the aboutToShow handlers below.
  auto add = [this](QMenu* menu, const char* name, const QString& text, QKeySequence keys, auto slot) {
    QAction* a = menu->addAction(text);
    a->setObjectName(name);
    if (!keys.isEmpty()) a->setShortcut(keys);
    connect(a, &QAction::triggered, this, slot);
    return a;
  };
  add(file, "actionNew", tr("&New Data Module"), QKeySequence::New, [this] { NewDataModule(); });
  add(file, "actionOpen", tr("&Open..."), QKeySequence::Open, [this] {
    const QString path = Choose(false);
    if (!path.isEmpty()) OpenFile(FromQt(path));
  });
  add(file, "actionSave", tr("&Save"), QKeySequence::Save, [this] { Save(); });
  add(file, "actionSaveAs", tr("Save &As..."), QKeySequence::SaveAs, [this] {
    const QString path = Choose(true);
    if (!path.isEmpty()) SaveAs(FromQt(path));
  });
  add(file, "actionClose", tr("&Close"), QKeySequence::Close, [this] { CloseDesign(); });
  file->addSeparator();
  add(file, "actionQuit", tr("&Quit"), QKeySequence::Quit, [this] { close(); });

  QMenu* edit = menuBar()->addMenu(tr("&Edit"));
  // Delete and Select All act on the design unless a text editor has the keyboard; the keys
  // themselves are the views' own (the code editor's Delete stays a text delete).
  add(edit, "actionDelete", tr("&Delete\tDel"), QKeySequence(), [this] { EditDelete(); });
  add(edit, "actionSelectAll", tr("Select &All"), QKeySequence(), [this] { EditSelectAll(); });
  // The enabled states are worked out as the menu opens, which spares every selection change from
  // updating the actions.
  connect(edit, &QMenu::aboutToShow, this, [this] {
    TDesignerSelections sel;
    if (FDesign && FDesign->IsOpen()) FDesign->GetSelections(sel);
    Action("actionDelete")->setEnabled(sel.Count() > 0);
    Action("actionSelectAll")->setEnabled(FDesign && FDesign->IsOpen());
  });
  connect(file, &QMenu::aboutToShow, this, [this] {
    const bool open = FDesign && FDesign->IsOpen();
    for (const char* name : {"actionSave", "actionSaveAs", "actionClose"}) Action(name)->setEnabled(open);
  });
}

QAction* TDesignerMainWindow::Action(const QString& objectName) const { return findChild<QAction*>(objectName); }

// Answers an empty string when the user cancels. A chooser that was set replaces the dialogs
// entirely; otherwise the dialog starts in the folder of the current file, if there is one.
QString TDesignerMainWindow::Choose(bool forSaving) {
  if (FChooser) return FChooser(forSaving);
  const QString filter = tr("Forms (*.txt *.dfm)");
  const QString start = FPath.empty() ? QString() : QFileInfo(ToQt(FPath)).absolutePath();
  return forSaving ? QFileDialog::getSaveFileName(this, tr("Save Design As"), start, filter)
                   : QFileDialog::getOpenFileName(this, tr("Open Design"), start, filter);
}

bool TDesignerMainWindow::LoadPackage(const std::string& path) {
  std::unique_ptr<TDesignPackage> package;
  // The constructor reports failure by throwing. Guarded turns that into a false answer before the
  // package list, icons or palette have been touched.
  if (!Guarded([&] { package = std::make_unique<TDesignPackage>(path); })) return false;
  FPackages.push_back(std::move(package));
  // The icons get the complete list each time, as plain pointers. These stay valid when FPackages
  // grows, since the vector moves the unique_ptrs and not the packages.
  std::vector<const TDesignPackage*> all;
  for (auto& p : FPackages) all.push_back(p.get());
  FIcons.SetPackages(all);
  FPalette->Reload();
  statusBar()->showMessage(tr("Loaded %1").arg(ToQt(FPackages.back()->Description())), 5000);
  ScheduleRefresh();
  return true;
}

// Tells notifications about this window's design from those about other designers. Without a
// design the answer is false, which Detach relies on.
bool TDesignerMainWindow::Mine(IDesigner* designer) const noexcept {
  return FDesign && designer == static_cast<IDesigner*>(FDesign.Get());
}

// Makes design the one shown; callers detach the previous one first. The views are connected
// before Activate, and the modified flag is cleared after it, so a notification raised on the way
// cannot leave a fresh design marked as changed.
void TDesignerMainWindow::Attach(TDesignerPtr design, const std::string& path) {
  FDesign = std::move(design);
  FPath = path;
  FSurface->SetDesigner(FDesign.Get());
  FTree->SetDesigner(FDesign.Get());
  FCode->SetUnit(&FDesign->Unit());
  FInspector->Fill(FDesign.Get());
  FDesign->Activate();
  SetModified(false);
  RefreshNow();
}

// Lets go of the design without asking, so unsaved changes must be settled or stashed before the
// call. The views drop their pointers first, because Close may free what they point to. Does
// nothing when no design is attached.
void TDesignerMainWindow::Detach() {
  if (!FDesign) return;
  FInspector->Clear();
  FInspector->Fill(nullptr);
  FTree->SetDesigner(nullptr);
  FSurface->SetDesigner(nullptr);
  FCode->SetUnit(nullptr);
  // FDesign is emptied before Close, so notifications sent while closing fail the Mine test and do
  // not reach the views a second time.
  TDesignerPtr going = std::move(FDesign);
  going->Close();
  going = nullptr;
  FPath.clear();
  SetModified(false);
}

// Yes answers with the result of Save, so a cancelled file dialog or a failed write keeps the
// design open. No lets it go; Cancel, or any other answer, keeps it.
bool TDesignerMainWindow::ConfirmDiscard() {
  if (!FDesign || !FDesign->IsOpen() || !FModified) return true;
  const std::string name = FPath.empty() ? FDesign->GetRoot()->Name() : FromQt(QFileInfo(ToQt(FPath)).fileName());
  const int answer = MessageDlg("Save changes to " + name + "?", mtConfirmation, {mbYes, mbNo, mbCancel});
  if (answer == mrYes) return Save();
  return answer == mrNo;
}

bool TDesignerMainWindow::NewDataModule() {
  if (!ConfirmDiscard()) return false;
  Detach();
  TDesignerPtr design;
  std::string error;
  // The first "DataModuleN" that is no class of the framework yet and no open design's root.
  for (int n = 1; n <= kMaxNewNames && !design; ++n) {
    // A refused name throws EDesignError and the loop goes on: with DataModule1 taken, n = 2 tries
    // DataModule2. The loop ends at the first design made.
    try {
      design = TDesigner::NewDesign("DataModule" + std::to_string(n), TDataModule::StaticClass());
    } catch (const EDesignError& e) {
      error = e.Message();
    }
  }
  if (!design) {
    ShowDesignError(error);
    return false;
  }
  Attach(std::move(design), "");
  statusBar()->showMessage(tr("New data module %1").arg(ToQt(FDesign->GetRoot()->Name())), 5000);
  return true;
}

// The suffix and the file are checked before the question about unsaved changes, so a wrong path
// neither bothers the user nor disturbs the open design.
bool TDesignerMainWindow::OpenFile(const std::string& path) {
  const QFileInfo info(ToQt(path));
  const QString suffix = info.suffix().toLower();
  if (suffix != "txt" && suffix != "dfm") {
    ShowDesignError("Cannot open " + path + ": a form file ends in .txt or .dfm");
    return false;
  }
  if (!info.isFile() || !info.isReadable()) {
    ShowDesignError("Cannot open " + path + ": the file does not exist or cannot be read");
    return false;
  }
  if (!ConfirmDiscard()) return false;
  const std::string folder = FromQt(info.absolutePath());
  // Everything up to the last dot: "Orders.v2.txt" gives the unit "Orders.v2".
  const std::string unit = FromQt(info.completeBaseName());
  // The design open now steps aside (its root's name may be the new one's) and comes back from
  // memory when the new one cannot be opened.
  std::unique_ptr<TStash> stash;
  std::string oldPath = FPath;
  bool oldModified = FModified;
  if (FDesign && FDesign->IsOpen()) {
    // The stash is handed over only once it is complete. If any part of the copy fails, the open
    // design has not been detached yet and simply stays.
    if (!Guarded([&] {
          auto s = std::make_unique<TStash>();
          FDesign->SaveForm(s->Form, true);
          s->UnitName = FDesign->Unit().UnitName();
          s->Header = FDesign->Unit().Header().Text();
          s->Source = FDesign->Unit().Source().Text();
          stash = std::move(s);
        }))
      return false;
    Detach();
  }
  TDesignerPtr design;
  std::string error;
  try {
    // The error is kept rather than shown at once, so the earlier design can be put back first and
    // a failure of that added to the same message.
    design = TDesigner::Open(folder, unit);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!design) {
    if (stash) {
      try {
        stash->Form.SetPosition(0);
        Attach(TDesigner::OpenFrom(stash->Form, stash->UnitName, stash->Header, stash->Source), oldPath);
        // Attach marks a design as unmodified, so the earlier state has to be set again after it.
        SetModified(oldModified);
      } catch (const std::exception& e) {
        error += std::string("\n\nThe design open before could not be restored: ") + e.what();
      }
    }
    ShowDesignError("Cannot open " + path + ": " + error);
    return false;
  }
  Attach(std::move(design), FromQt(info.absoluteFilePath()));
  statusBar()->showMessage(tr("Opened %1").arg(ToQt(path)), 5000);
  return true;
}

// Writes to the folder of FPath; the suffix decides the format, .dfm for binary and otherwise
// text. A design without a file goes through SaveAs, which sets FPath and calls back here, so the
// second pass does write. Answers false on cancel or failure and then leaves the modified flag
// alone.
bool TDesignerMainWindow::Save() {
  if (!FDesign || !FDesign->IsOpen()) return false;
  if (FPath.empty()) {
    const QString path = Choose(true);
    return !path.isEmpty() && SaveAs(FromQt(path));
  }
  const QFileInfo info(ToQt(FPath));
  const bool binary = info.suffix().toLower() == "dfm";
  if (!Guarded([&] { FDesign->Save(FromQt(info.absolutePath()), binary); })) return false;
  SetModified(false);
  statusBar()->showMessage(tr("Saved %1").arg(ToQt(FPath)), 5000);
  RefreshNow();  // saving adds the includes the components need
  return true;
}

// Renames the root if needed, points FPath at the new file and lets Save do the writing. On
// failure both steps are undone.
bool TDesignerMainWindow::SaveAs(const std::string& path) {
  if (!FDesign || !FDesign->IsOpen()) return false;
  QFileInfo info(ToQt(path));
  QString suffix = info.suffix().toLower();
  if (suffix != "txt" && suffix != "dfm") {
    // Any other ending is kept as part of the name: "Orders" becomes "Orders.txt" and "Orders.bak"
    // becomes "Orders.bak.txt".
    info = QFileInfo(ToQt(path) + ".txt");
    suffix = "txt";
  }
  const QFileInfo folder(info.absolutePath());
  if (!folder.isDir() || !folder.isWritable()) {
    ShowDesignError("Cannot save " + FromQt(info.filePath()) + ": the folder does not exist or cannot be written");
    return false;
  }
  // The unit and the form are named after the root: a new file name is a new root name.
  const std::string name = FromQt(info.completeBaseName());
  const std::string oldName = FDesign->GetRoot()->Name();
  // The rename comes before anything else is changed, so a name the designer refuses ends the
  // command with the old name and file intact.
  if (name != oldName && !Guarded([&] { FDesign->RenameRoot(name); })) return false;
  const std::string oldPath = FPath;
  // Save takes its target from FPath, so this must be set first; an empty path would bring up the
  // file dialog again.
  FPath = FromQt(info.absoluteFilePath());
  if (!Save()) {
    // Nothing was saved: the design keeps its old name and file.
    FPath = oldPath;
    if (name != oldName) Guarded([&] { FDesign->RenameRoot(oldName); });
    RefreshNow();
    return false;
  }
  return true;
}

bool TDesignerMainWindow::CloseDesign() {
  if (!ConfirmDiscard()) return false;
  Detach();
  // Without a design the refresh empties the views and the status line.
  RefreshNow();
  return true;
}

// An ignored close event keeps the window open. Accepting it leaves the design attached; the
// destructor releases it.
void TDesignerMainWindow::closeEvent(QCloseEvent* event) {
  if (ConfirmDiscard()) event->accept();
  else event->ignore();
}

void TDesignerMainWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange) {
    // Every change of state other than to minimised, maximising for instance, shows the design
    // windows again.
    if (isMinimized()) HideDesignWindows();
    else ShowDesignWindows();
  }
  QMainWindow::changeEvent(event);
}

bool TDesignerMainWindow::eventFilter(QObject* watched, QEvent* event) {
  // A package's design window (a top-level window of the process that is neither this one nor
  // a dialog or menu of Qt's) stays above this window, as a tool window of it.
  if (event->type() == QEvent::Show && watched != this) {
    // The cast gives null for objects that are not widgets. A window needs its native handle
    // before it can be tied to this one, and one that already has a transient parent keeps it.
    auto* w = qobject_cast<QWidget*>(watched);
    if (w && w->isWindow() && !w->isModal() && w->windowType() != Qt::Popup &&
        w->windowType() != Qt::ToolTip && !qobject_cast<QDockWidget*>(w) && w->windowHandle() &&
        windowHandle() && w->windowHandle()->transientParent() == nullptr)
      w->windowHandle()->setTransientParent(windowHandle());
  }
  // The filter only observes: the event goes on to its receiver.
  return QMainWindow::eventFilter(watched, event);
}

void TDesignerMainWindow::SetModified(bool value) {
  FModified = value;
  UpdateTitle();
}

void TDesignerMainWindow::UpdateTitle() {
  QString title = kTitle;
  if (FDesign && FDesign->IsOpen()) {
    const QString file = FPath.empty() ? ToQt(FDesign->GetRoot()->Name()) : QFileInfo(ToQt(FPath)).fileName();
    // Qt replaces the [*] mark by an asterisk while the window is modified: "Orders.txt* -
    // qxdesigner", and by nothing otherwise.
    title = file + "[*] - " + kTitle;
  }
  setWindowTitle(title);
  // Set after the title, because Qt warns when a window is marked modified and its title has no
  // [*] in it.
  setWindowModified(FModified);
}

// Names the object when exactly one is selected, gives the number for several, and for an empty
// selection falls back to the root, as in "DataModule1: 3 components".
void TDesignerMainWindow::UpdateStatus() {
  if (!FDesign || !FDesign->IsOpen()) {
    FStatusSelection->setText(tr("No design"));
    return;
  }
  TDesignerSelections sel;
  FDesign->GetSelections(sel);
  if (sel.Count() == 1) {
    const std::string name = FDesign->GetObjectName(sel[0]);
    FStatusSelection->setText(ToQt(name + ": " + sel[0]->ClassName()));
  } else if (sel.Count() > 1) {
    FStatusSelection->setText(tr("%1 selected").arg(sel.Count()));
  } else {
    FStatusSelection->setText(tr("%1: %2 components")
                                  .arg(ToQt(FDesign->GetRoot()->Name()))
                                  .arg(FDesign->GetRoot()->ComponentCount()));
  }
}

// Any number of requests before the event loop runs again lead to one refresh.
void TDesignerMainWindow::ScheduleRefresh() {
  if (FRefreshPending) return;
  FRefreshPending = true;
  // With this as its context the timer is dropped if the window is destroyed first. The flag is
  // tested again because a direct RefreshNow may already have done the work.
  QTimer::singleShot(0, this, [this] {
    if (FRefreshPending) RefreshNow();
  });
}

void TDesignerMainWindow::RefreshNow() {
  // Cleared before the views update, so a request made during the update is queued and not lost.
  FRefreshPending = false;
  FSurface->updateGeometry();
  FSurface->update();
  FTree->Rebuild();
  FInspector->RefreshValues();
  FCode->Sync();
  UpdateTitle();
  UpdateStatus();
}

void TDesignerMainWindow::EditDelete() {
  // A focused text editor takes the command for its text; deleteChar removes the selected text, or
  // the character after the caret if there is none.
  if (auto* text = qobject_cast<QPlainTextEdit*>(QApplication::focusWidget())) {
    text->textCursor().deleteChar();
    return;
  }
  if (!FDesign || !FDesign->IsOpen()) return;
  Guarded([this] { FDesign->DeleteSelection(); });
  // Also after a failed deletion, since part of the selection may be gone by then.
  ScheduleRefresh();
}

void TDesignerMainWindow::EditSelectAll() {
  if (auto* text = qobject_cast<QPlainTextEdit*>(QApplication::focusWidget())) {
    text->selectAll();
    return;
  }
  if (!FDesign || !FDesign->IsOpen()) return;
  TDesignerSelections all;
  // Selects the components the surface shows, which need not be every object in the tree.
  for (TComponent* c : FSurface->Shown()) all.Add(c);
  FDesign->SetSelections(all);
  ScheduleRefresh();
}

// --- Notifications

void TDesignerMainWindow::ItemDeleted(IDesigner* designer, TPersistent*) {
  if (!Mine(designer)) return;
  // The item goes when this returns: nothing of the views may keep it.
  FTree->Clear();
  // Tree and inspector stay without the item until the queued refresh, which runs after the
  // deletion has finished.
  FInspector->Drop();
  SetModified(true);
  ScheduleRefresh();
}

void TDesignerMainWindow::ItemInserted(IDesigner* designer, TPersistent*) {
  if (!Mine(designer)) return;
  SetModified(true);
  ScheduleRefresh();
}

void TDesignerMainWindow::ItemsModified(IDesigner* designer) {
  if (!Mine(designer)) return;
  SetModified(true);
  ScheduleRefresh();
}

void TDesignerMainWindow::SelectionChanged(IDesigner* designer, const TDesignerSelections&) {
  if (!Mine(designer)) return;
  // Handled at once and without marking the design modified, since a selection changes nothing
  // that is saved. The tree only moves its highlight; its rows stay.
  FInspector->Fill(FDesign.Get());
  FTree->ShowSelection();
  FSurface->update();
  UpdateStatus();
}

void TDesignerMainWindow::DesignerOpened(IDesigner*, bool) {}

void TDesignerMainWindow::DesignerClosed(IDesigner* designer, bool) {
  if (!Mine(designer)) return;
  // Closed from elsewhere (its package went): the views let it go.
  FInspector->Fill(nullptr);
  // FDesign itself is kept, so the methods that test IsOpen() treat the window as having no design
  // until Detach or another design follows. A close started by Detach returns at the test above.
  FTree->SetDesigner(nullptr);
  FSurface->SetDesigner(nullptr);
  FCode->SetUnit(nullptr);
}

}  // namespace qx
