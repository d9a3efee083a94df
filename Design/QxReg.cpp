// Register: what the package tells the host, in the order the host is told it.
#include "Design/QxReg.h"

#include "Design/QxDesign.h"
#include "Design/QxDesignConsts.h"
#include "Design/QxDesignEditors.h"
#include "Design/QxScheduleEditors.h"
#include "Design/QxThreadedActionListEditors.h"
#include "Ide/Editors.h"
#include "Ide/DesignRegistry.h"
#include "Ide/ObjectTree.h"
#include "Threads/QxExtSync.h"
#include "Threads/QxScheduler.h"
#include "Threads/QxThreadedActions.h"
#include "Threads/QxThreads.h"
#include "Threads/QxWinSync.h"
#include "Utils/QxDebugLog.h"

namespace qx {

namespace {

// Pairs the two log lines below: a second start, or a shut-down without a start, does nothing.
// constinit gives the flag its value before any load constructor runs, so start-up code can test
// it at once.
constinit bool g_Initialized = false;

// The classes each of the library's units declares, so that a form's unit includes the right
// header for each component (the host knows the units' headers themselves).
void RegisterUnitHeaders() {
  RegisterUnitHeader("QxThreads", "Threads/QxThreads.h", {TQxNotifier::StaticClass()});
  RegisterUnitHeader("QxThreadedActions", "Threads/QxThreadedActions.h",
                     {TQxCustomThreadedActionList::StaticClass(), TQxCustomThreadedAction::StaticClass()});
  RegisterUnitHeader("QxScheduler", "Threads/QxScheduler.h",
                     {TQxScheduledActionList::StaticClass(), TQxScheduledAction::StaticClass(),
                      TQxScheduleScheme::StaticClass()});
  RegisterUnitHeader("QxWinSync", "Threads/QxWinSync.h",
                     {TQxEvent::StaticClass(), TQxMutex::StaticClass(), TQxSemaphore::StaticClass(),
                      TQxWaitableTimer::StaticClass()});
  RegisterUnitHeader("QxExtSync", "Threads/QxExtSync.h",
                     {TQxGate::StaticClass(), TQxResource::StaticClass(), TQxResourcePool::StaticClass()});
}

}  // namespace

// Attaches the library to the host in one pass. g_Initialized is not consulted here, so calling
// this once per load is the host's part. An exception from any registration leaves at once, with
// the later ones not made.
void Register() {
  // The host writes C++ units: it learns first which header declares each component class, so
  // the unit includes it as soon as such a component is dropped.
  RegisterUnitHeaders();

  // These are the classes a user can drop on a form. A class added here also needs its palette
  // bitmap, named after it in capitals, as "TQXGATE" is for TQxGate.
  RegisterComponents(SQxPalettePage,
                     {TQxThreadedActionList::StaticClass(), TQxNotifier::StaticClass(),
                      TQxGate::StaticClass(), TQxResource::StaticClass(), TQxResourcePool::StaticClass(),
                      TQxEvent::StaticClass(), TQxMutex::StaticClass(), TQxSemaphore::StaticClass(),
                      TQxWaitableTimer::StaticClass(), TQxScheduledActionList::StaticClass(),
                      TQxScheduleScheme::StaticClass()});
  // Actions are made by their list's editor, not from the palette.
  RegisterNoIcon({TQxThreadedAction::StaticClass(), TQxScheduledAction::StaticClass()});
  // The two action classes are not in the palette list, so they are registered by name here;
  // reading a stored form finds its classes that way.
  RegisterClass(TQxScheduledAction::StaticClass());
  RegisterClass(TQxThreadedAction::StaticClass());

  RegisterComponentEditor(TQxNotifier::StaticClass(), TComponentEditorClass::Of<TNotifierEditor>());
  // Registered for the base class, so one editor serves both threaded and scheduled actions.
  RegisterComponentEditor(TQxCustomThreadedAction::StaticClass(),
                          TComponentEditorClass::Of<TThreadedActionEditor>());
  RegisterComponentEditor(TQxScheduleScheme::StaticClass(), TComponentEditorClass::Of<TScheduleSchemeEditor>());

  RegisterThreadedActionListEditors();

  // Property type, class and property name together select the editor, so an action's other string
  // properties keep their usual one.
  RegisterPropertyEditor(TypeInfo<std::string>(), TQxCustomThreadedAction::StaticClass(), "Category",
                         TPropertyEditorClass::Of<TCategoryProperty>());
  RegisterPropertyEditor(TypeInfo<std::string>(), TQxCustomThreadedActionList::StaticClass(), "Version",
                         TPropertyEditorClass::Of<TVersionProperty>());
  RegisterPropertyEditor(TypeInfo<TInt64DynArray>(), TQxScheduleScheme::StaticClass(), "Schedule",
                         TPropertyEditorClass::Of<TScheduleProperty>());
  // The nil class and empty name below leave the event's type as the only condition, so these
  // editors serve events of that type on any component. A new event type needs its own line with
  // the editor for the thread it runs on; without one, its new handlers get no thread comment.
  const auto onHostThread = TPropertyEditorClass::Of<TThreadMethodProperty>();
  RegisterPropertyEditor(TypeInfo<TQxThreadExecuteEvent>(), nullptr, "", onHostThread);
  RegisterPropertyEditor(TypeInfo<TQxThreadExceptionEvent>(), nullptr, "", onHostThread);
  RegisterPropertyEditor(TypeInfo<TScheduledActionTriggerEvent>(), nullptr, "", onHostThread);
  RegisterPropertyEditor(TypeInfo<TQxThreadEvent>(), nullptr, "", onHostThread);
  RegisterPropertyEditor(TypeInfo<TQxResourceEvent>(), nullptr, "", onHostThread);
  // The one event type here whose handlers are marked as running on the main thread.
  RegisterPropertyEditor(TypeInfo<TQxThreadNotifyEvent>(), nullptr, "",
                         TPropertyEditorClass::Of<TVCLThreadMethodProperty>());

  // The same editor is attached to three classes, so a form holding just one of these kinds still
  // gets the units its handlers need.
  const auto units = TSelectionEditorClass::Of<TQxComponentsSelectionEditor>();
  RegisterSelectionEditor(TQxNotifier::StaticClass(), units);
  RegisterSelectionEditor(TQxCustomThreadedAction::StaticClass(), units);
  RegisterSelectionEditor(TQxCustomThreadedActionList::StaticClass(), units);

  // FindBestSprigClass chooses among these when the list and category nodes create their children.
  // Without them the tree would use more general node classes, and the category level would be
  // lost.
  RegisterSprigType(TQxCustomThreadedActionList::StaticClass(),
                    TSprigClass::Of<TQxCustomThreadedActionListSprig>());
  RegisterSprigType(TQxCategory::StaticClass(), TSprigClass::Of<TQxCategorySprig>());
  RegisterSprigType(TQxCustomThreadedAction::StaticClass(), TSprigClass::Of<TQxCustomThreadedActionSprig>());
}

namespace internal {

void InitializeQxReg() {
  if (g_Initialized) return;
  // Set before logging, so the start counts as done whether or not there is a log to write to.
  g_Initialized = true;
  if (QxLog) QxLog->Add("initialization: QxReg");
}

void FinalizeQxReg() {
  if (!g_Initialized) return;
  // Clearing the flag lets a later InitializeQxReg run and log again.
  g_Initialized = false;
  if (QxLog) QxLog->Add("finalization: QxReg");
}

}  // namespace internal

}  // namespace qx
