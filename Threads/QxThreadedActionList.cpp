// Threaded action lists and their categories: joining and leaving, category lookup, naming and
// removal, shutdown, notifications and exceptions, and the "Categories" stream property; the
// unit's start-up.
#include "Platform/Format.h"
#include "Platform/StrUtils.h"
#include "Platform/Streaming.h"
#include "Threads/QxScheduler.h"
#include "Threads/QxThreadedActions.h"
#include "Utils/QxDebugLog.h"

using namespace qx::win;

namespace qx {

namespace {

// Joining, lookup and sweeping all use this rule, and it has to agree with the one SetCategory
// applies in the action.
bool SameCategory(const std::string& a, const std::string& b) { return a == b || SameText(a, b); }

// Holds the write side of a list's lock for a scope.
class TWriteLock {
 public:
  explicit TWriteLock(TMultiReadExclusiveWriteSynchronizer* Lock) : FLock(Lock) { FLock->BeginWrite(); }
  ~TWriteLock() { FLock->EndWrite(); }
  // A copy would call EndWrite a second time for a single BeginWrite.
  TWriteLock(const TWriteLock&) = delete;
  TWriteLock& operator=(const TWriteLock&) = delete;

 private:
  TMultiReadExclusiveWriteSynchronizer* FLock;
};

// The pool name of a category: its ASCII letters, digits and underscores, then "ThreadPool".
std::string PoolName(const std::string& CategoryName) {
  // "Mail-In 2" becomes "MailIn2ThreadPool" and the empty name plain "ThreadPool", since a
  // component name cannot hold blanks or punctuation.
  std::string r;
  for (char c : CategoryName)
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') r += c;
  return r + "ThreadPool";
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Categories

TQxCategory::TQxCategory(TCollection* Collection) : TCollectionItem(Collection) {
  TQxCustomThreadedActionList* list = GetActionList();
  // During loading no name is made up: the stream leaves an empty name out, so the default
  // category would otherwise keep a generated one.
  const bool loading = list && list->ComponentState().Contains(csLoading);
  if (!loading) {
    // Takes the first free number: with Category1 and Category3 present, the new item becomes
    // Category2.
    for (int n = 1;; ++n) {
      std::string name = Format("Category%d", {n});
      if (!NameExists(name)) {
        FName = std::move(name);
        break;
      }
    }
  }
  FThreadPool = New<TQxThreadPool>(list);
  FThreadPool->SetSubComponent(true);
  if (list) FThreadPool->SetOnException(list->GetOnException());
  // An unnamed category names its pool just when it is the sole item, because pools share the list
  // as owner and their names must differ there. EnsureDefaultCategory or SetName names the others
  // later.
  if ((Collection && Collection->Count() == 1) || !FName.empty())
    FThreadPool->SetName(Format("%sThreadPool", {FName}));
}

TQxCategory::~TQxCategory() {
  // Normally BeforeDestruction has done this; it covers a category whose construction failed.
  FreeAndNil(FThreadPool);
}

void TQxCategory::BeforeDestruction() {
  // Set first, because moving the last action out below leads through SweepCategories to
  // ReleaseThreads, which must then shut the pool down and not build a new one.
  FDestroying = true;
  TQxCustomThreadedActionList* list = GetActionList();
  // Worked out while the item is still in its collection, through which the list is found.
  // Streaming and the teardown of the list are left out, as no replacement is wanted there.
  const bool wasDefault = list && FName.empty() && !list->FReplacingCategories &&
                          !list->ComponentState().Contains(csDestroying);
  if (list) {
    // Moves the actions that name this category to the default one. ForgetCategory then clears the
    // cached pointers that remain, such as those of actions already in the default category,
    // before the pool goes.
    list->RemovingCategory(FName);
    list->ForgetCategory(this);
  }
  FreeAndNil(FThreadPool);
  inherited::BeforeDestruction();
  // The default category must always exist: one freed directly (the collection refuses to delete
  // it) is replaced at once.
  if (wasDefault) list->EnsureDefaultCategory();
}

TQxCustomThreadedActionList* TQxCategory::GetActionList() const {
  TCollection* c = Collection();
  // Null for an item without a collection or with a collection owned by something else, which is
  // why callers test the result.
  return c ? dynamic_cast<TQxCustomThreadedActionList*>(c->Owner()) : nullptr;
}

bool TQxCategory::NameExists(const std::string& Value) const {
  TCollection* c = Collection();
  if (!c) return false;
  for (int i = 0; i < c->Count(); ++i) {
    auto* other = static_cast<TQxCategory*>(c->Items(i));
    if (other != this && other->FName == Value) return true;
  }
  return false;
}

void TQxCategory::SetName(const std::string& Value) {
  // Checked before anything changes, so a refused name leaves both the category and its pool as
  // they were. The category itself is not compared, so setting its present name again is allowed.
  if (NameExists(Value)) throw EQxThreadedActionCategoryAlreadyExists::ForName(Value);
  FName = Value;
  if (FThreadPool) FThreadPool->SetName(PoolName(FName));
  Changed(false);
}

std::string TQxCategory::GetDisplayName() { return FName.empty() ? "(No Category)" : FName; }

void TQxCategory::Shutdown() {
  if (FThreadPool) FThreadPool->Shutdown();
}

void TQxCategory::SetOnException(const TQxThreadExceptionEvent& Value) {
  if (FThreadPool) FThreadPool->SetOnException(Value);
}

void TQxCategory::ReleaseThreads() {
  if (!FThreadPool) return;
  if (FDestroying) {
    FThreadPool->Shutdown();
    return;
  }
  // A pool that has no threads has nothing to release and is kept as it is.
  if (FThreadPool->ThreadCount() == 0) return;
  // Shutting a pool down is final, and the category must stay usable for actions that join it
  // later: a fresh pool of the same name and settings takes the old one's place.
  TQxThreadPool* old = FThreadPool;
  // The settings are copied while the old pool still exists, with the same component owner, so
  // code that reads them from the category sees no difference.
  auto* fresh = New<TQxThreadPool>(old->Owner());
  fresh->SetSubComponent(true);
  fresh->SetFanout(old->GetFanout());
  fresh->SetOnProlog(old->OnProlog());
  fresh->SetOnEpilog(old->OnEpilog());
  fresh->SetOnException(old->OnException());
  const std::string name = old->Name();
  // The old pool gives up its name first, because two components of one owner cannot have the same
  // name.
  old->SetName(std::string());
  fresh->SetName(name);
  // Replaced before the old pool is freed, so whoever asks the category for its pool meanwhile
  // gets the new one.
  FThreadPool = fresh;
  if (TQxCustomThreadedActionList* list = GetActionList()) list->ForgetCategory(this);
  old->Free();
}

void TQxCategory::Assign(TPersistent* Source) {
  if (auto* from = dynamic_cast<TQxCategory*>(Source)) {
    FName = from->FName;
    if (FThreadPool && from->FThreadPool) {
      // OnException is not copied along with these, because the constructor takes it from the list
      // this category belongs to.
      FThreadPool->SetFanout(from->FThreadPool->GetFanout());
      FThreadPool->SetOnProlog(from->FThreadPool->OnProlog());
      FThreadPool->SetOnEpilog(from->FThreadPool->OnEpilog());
    }
    return;
  }
  inherited::Assign(Source);
}

QX_PUBLISHED(TQxCategory) {
  P.Str("Name", &TQxCategory::GetName, &TQxCategory::SetName);
  P.Object("ThreadPool", &TQxCategory::GetThreadPool);
}

TQxCategories::TQxCategories(TQxCustomThreadedActionList* Owner)
    : TOwnedCollection(Owner, TQxCategory::StaticClass()) {}

void TQxCategories::Notify(TCollectionItem* Item, TCollectionNotification Action) {
  // cnDeleting arrives before the item is taken out, so throwing here leaves the collection
  // unchanged. FReplacingCategories lets streaming and the list's own teardown remove the default.
  if (Action == cnDeleting) {
    auto* list = dynamic_cast<TQxCustomThreadedActionList*>(Owner());
    auto* category = static_cast<TQxCategory*>(Item);
    if (list && category->FName.empty() && !list->FReplacingCategories &&
        !list->ComponentState().Contains(csDestroying))
      throw EQxThreadedAction("Cannot delete the default category");
  }
  inherited::Notify(Item, Action);
}

// ---------------------------------------------------------------------------------------------
// Lists

TQxCustomThreadedActionList::TQxCustomThreadedActionList(TComponent* AOwner) : TQxCustomParent(AOwner) {
  FCategories = New<TQxCategories>(this);
  // Add gives the item a generated name, and SetName turns it into the default category. When the
  // owner is being loaded, the stream brings the categories and Loaded adds the default if it is
  // absent.
  if (!(AOwner && AOwner->ComponentState().Contains(csLoading))) FCategories->Add()->SetName(std::string());
  FLock = New<TMultiReadExclusiveWriteSynchronizer>();
  // Makes sure the owner's removal reaches Notification, which shuts the list down.
  if (AOwner) AOwner->FreeNotification(this);
  FNotifier = New<TQxNotifierEx>(nullptr);
  FNotifier->SetOnNotify(Bind(this, &TQxCustomThreadedActionList::DoNotify));
  FNotifier->SetQueueStrategy(qsWait);
}

TQxCustomThreadedActionList::~TQxCustomThreadedActionList() {
  // Without this the collection would refuse to delete the default category. It matters when
  // construction failed and BeforeDestruction did not run.
  FReplacingCategories = true;
  FreeAndNil(FCategories);
  FreeAndNil(FNotifier);
  FreeAndNil(FLock);
}

void TQxCustomThreadedActionList::BeforeDestruction() {
  Destroying();
  // The actions go first, while the categories, their pools and the list's OnNotify still exist:
  // work in flight on a shared pool may use them until each action has finished waiting.
  DestroyChildren();
  SetOnNotify(nullptr);
  // The categories own their pools (the list is only their component owner): they go before the
  // component teardown would free the pools behind their backs.
  FReplacingCategories = true;
  FreeAndNil(FCategories);
  inherited::BeforeDestruction();
}

void TQxCustomThreadedActionList::Loaded() {
  inherited::Loaded();
  EnsureDefaultCategory();
}

void TQxCustomThreadedActionList::EnsureDefaultCategory() {
  if (!FCategories || ComponentState().Contains(csDestroying)) return;
  for (int i = 0; i < FCategories->Count(); ++i) {
    TQxCategory* category = FCategories->Items(i);
    if (!category->FName.empty()) continue;
    // A stream may list the default later than first, leaving its pool unnamed.
    if (i != 0) category->SetIndex(0);
    // Setting the empty name again changes nothing but the pool, which becomes "ThreadPool".
    if (category->FThreadPool && category->FThreadPool->Name().empty()) category->SetName(std::string());
    return;
  }
  // Add appends the item, so it is moved to the front and then given the empty name that marks the
  // default.
  TQxCategory* category = FCategories->Add();
  category->SetIndex(0);
  category->SetName(std::string());
}

TQxCustomThreadedAction* TQxCustomThreadedActionList::GetAction(int Index) const {
  return As<TQxCustomThreadedAction>(GetChild(Index));
}

void TQxCustomThreadedActionList::SetAction(int Index, TQxCustomThreadedAction* Value) {
  SetChild(Index, Value);
}

// Throws for an unknown name and does not return null; callers use it as a check as well as a
// lookup. The empty name finds the default category.
TQxCategory* TQxCustomThreadedActionList::GetCategory(const std::string& Name) const {
  for (int i = 0; i < FCategories->Count(); ++i) {
    TQxCategory* c = FCategories->Items(i);
    if (SameCategory(c->FName, Name)) return c;
  }
  throw EQxThreadedActionCategoryDoesNotExist::ForName(Name);
}

void TQxCustomThreadedActionList::SweepCategories(TQxCustomThreadedAction* Action) {
  for (int i = 0; i < GetActionCount(); ++i) {
    TQxCustomThreadedAction* other = GetAction(i);
    // With A and B both in "Mail", A leaving stops here because of B. When B leaves later, no
    // other action matches and the threads are released.
    if (other != Action && SameCategory(other->FCategory, Action->FCategory)) return;
  }
  // The category the action really used: its cached object, which outlives a rename, else the
  // one its name finds. A name that finds none has no threads to release.
  TQxCategory* category = Action->FCategoryObj;
  if (!category) {
    for (int i = 0; i < FCategories->Count() && !category; ++i)
      if (SameCategory(FCategories->Items(i)->FName, Action->FCategory)) category = FCategories->Items(i);
  }
  if (category) category->ReleaseThreads();
}

void TQxCustomThreadedActionList::RemovingCategory(const std::string& Name) {
  for (int i = 0; i < GetActionCount(); ++i) {
    TQxCustomThreadedAction* action = GetAction(i);
    // When the default category itself is removed, Name is empty and SetCategory returns at once.
    // Those actions keep the empty name and find the replacement by it.
    if (SameCategory(action->FCategory, Name)) action->SetCategory(std::string());
  }
}

// Compares objects and not names, so it also finds actions that cached the category before it was
// renamed.
void TQxCustomThreadedActionList::ForgetCategory(TQxCategory* Category) {
  for (int i = 0; i < GetActionCount(); ++i)
    if (GetAction(i)->FCategoryObj == Category) GetAction(i)->FCategoryObj = nullptr;
}

void TQxCustomThreadedActionList::Shutdown() {
  // Disabled before the pools end, so that Execute refuses new work during the shutdown. The
  // actions are closed next and the shared pools last.
  SetEnabled(false);
  SetOnNotify(nullptr);
  for (int i = 0; i < GetActionCount(); ++i) GetAction(i)->Shutdown();
  if (FCategories)
    for (int i = 0; i < FCategories->Count(); ++i) FCategories->Items(i)->Shutdown();
}

bool TQxCustomThreadedActionList::HandleException(TObject* Sender, Exception& E) {
  // Stays false without a handler, which tells the action to hold the exception for a report on
  // the main thread.
  bool handled = false;
  if (Assigned(FOnException)) FOnException(Sender, E, handled);
  return handled;
}

void TQxCustomThreadedActionList::Notify(TObject* Sender, const std::string& FormatStr,
                                         TQxConstArray Args, TQxNotifyQueueStrategy Strategy) {
  TQxCustomNotifier::CheckTerminated();  // as the action's: with or without a handler
  if (Assigned(GetOnNotify())) FNotifier->Notify(Sender, FormatStr, Args, Strategy);
}

void TQxCustomThreadedActionList::DoNotify(TObject* Sender, const IQxNotifyParamsPtr& Params) {
  const TQxThreadNotifyEvent handler = GetOnNotify();
  if (Assigned(handler)) handler(Sender, Params);
}

TQxThreadNotifyEvent TQxCustomThreadedActionList::GetOnNotify() const {
  std::scoped_lock lock(FEventLock);
  return FOnNotify;
}

void TQxCustomThreadedActionList::SetOnNotify(const TQxThreadNotifyEvent& Value) {
  std::scoped_lock lock(FEventLock);
  FOnNotify = Value;
}

void TQxCustomThreadedActionList::SetEnabled(bool Value) {
  if (Value == GetEnabled()) return;
  {
    // The scope ends before the scheduler is woken, so it does not have to wait for this lock. The
    // flag is atomic besides, because Launch reads it without the lock.
    TWriteLock lock(FLock);
    FEnabled.store(Value, std::memory_order_release);
  }
  // The scheduler sleeps while no list is enabled.
  if (Value) internal::WakeScheduler();
}

void TQxCustomThreadedActionList::SetOnException(const TQxThreadExceptionEvent& Value) {
  FOnException = Value;
  // Reaches the pools that exist now; a category added later copies the handler in its
  // constructor.
  for (int i = 0; i < FCategories->Count(); ++i) FCategories->Items(i)->SetOnException(Value);
}

void TQxCustomThreadedActionList::AddChild(TQxCustomChild* Child) {
  TQxCustomThreadedAction* action = As<TQxCustomThreadedAction>(static_cast<TComponent*>(Child));
  {
    TWriteLock lock(FLock);
    // A list read without categories gets its default before its first action joins.
    if (FCategories->Count() == 0) EnsureDefaultCategory();
    // Throws when the list has no such category, before the action is added, so a failed join
    // leaves the list's children unchanged.
    GetCategory(action->FCategory);
    action->FCategoryObj = nullptr;
    inherited::AddChild(Child);
  }
  // A scheduled action that joins is due for its first check.
  internal::WakeScheduler();
}

void TQxCustomThreadedActionList::RemoveChild(TQxCustomChild* Child) {
  TWriteLock lock(FLock);
  // Read before the inherited call, which may clear the parent. A child of another list keeps its
  // cached category.
  const bool mine = Child->Parent() == this;
  inherited::RemoveChild(Child);
  if (mine)
    if (auto* action = dynamic_cast<TQxCustomThreadedAction*>(Child)) action->FCategoryObj = nullptr;
}

void TQxCustomThreadedActionList::MoveChild(TQxCustomChild* Child, int Index) {
  TWriteLock lock(FLock);
  inherited::MoveChild(Child, Index);
}

void TQxCustomThreadedActionList::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent && AComponent == Owner()) Shutdown();
  inherited::Notification(AComponent, Operation);
}

void TQxCustomThreadedActionList::DefineProperties(TFiler* Filer) {
  inherited::DefineProperties(Filer);
  // The final true writes the categories on each save, even when just the default one exists.
  Filer->DefineProperty(
      "Categories", [this](TReader& r) { ReadCategories(&r); },
      [this](TWriter& w) { WriteCategories(&w); }, true);
}

void TQxCustomThreadedActionList::ReadCategories(TReader* Reader) {
  // Consumes the marker that precedes a collection, which ReadCollection expects to have been read
  // already.
  Reader->CheckValue(vaCollection);
  // ReadCollection empties the collection first. The flag lets the default category go without a
  // refusal and without a replacement that would mix with the items being read.
  FReplacingCategories = true;
  // Clears the flag on an exception too; left set, it would allow the default category to be
  // deleted for good.
  struct TEnd {
    bool& F;
    ~TEnd() { F = false; }
  } end{FReplacingCategories};
  Reader->ReadCollection(FCategories);
  // Names are unique exactly; the writer leaves out the empty name, so two items without a name
  // would be two default categories.
  int unnamed = 0;
  for (int i = 0; i < FCategories->Count(); ++i)
    if (FCategories->Items(i)->FName.empty() && ++unnamed > 1)
      throw EQxThreadedActionCategoryAlreadyExists::ForName(std::string());
}

void TQxCustomThreadedActionList::WriteCategories(TWriter* Writer) { Writer->WriteCollection(FCategories); }

QX_PUBLISHED(TQxCustomThreadedActionList) {
  P.Str("Version", &TQxCustomThreadedActionList::GetVersion, &TQxCustomThreadedActionList::SetVersion)
      .Stored(false);
}

// ---------------------------------------------------------------------------------------------

TQxThreadedActionList::TQxThreadedActionList(TComponent* AOwner) : TQxCustomThreadedActionList(AOwner) {
  // Has to agree with GetAction, which casts the children to this class.
  SetChildClass(TQxThreadedAction::StaticClass());
}

TQxThreadedAction* TQxThreadedActionList::GetAction(int Index) const {
  return As<TQxThreadedAction>(GetChild(Index));
}

void TQxThreadedActionList::SetAction(int Index, TQxThreadedAction* Value) { SetChild(Index, Value); }

QX_PUBLISHED(TQxThreadedActionList) {
  P.Bool("Enabled", &TQxThreadedActionList::GetEnabled, &TQxThreadedActionList::SetEnabled).Default(true);
  P.Event("OnChange", &TQxThreadedActionList::OnChange, &TQxThreadedActionList::SetOnChange);
  P.Event("OnException", &TQxThreadedActionList::GetOnException, &TQxThreadedActionList::SetOnException);
  P.Event("OnNotify", &TQxThreadedActionList::GetOnNotify, &TQxThreadedActionList::SetOnNotify);
  P.Int("QueueDepth", &TQxThreadedActionList::GetQueueDepth, &TQxThreadedActionList::SetQueueDepth,
        QX_TYPE_INFO(TQxNotifyQueueDepth))
      .Default(10);
  P.Enum("QueueStrategy", &TQxThreadedActionList::GetQueueStrategy,
         &TQxThreadedActionList::SetQueueStrategy)
      .Default(qsWait);
}

// ---------------------------------------------------------------------------------------------
// Unit start-up

namespace internal {
namespace {
constinit bool g_Initialized = false;
}

void InitializeQxThreadedActions() {
  if (g_Initialized) return;
  g_Initialized = true;
  if (QxLog) QxLog->Add("initialization: QxThreadedActions");
  // Streaming finds classes by their registered names, so these must be registered before a stream
  // that holds them is read.
  RegisterClasses({TQxThreadPool::StaticClass(), TQxThreadedAction::StaticClass(),
                   TQxThreadedActionList::StaticClass()});
}

void FinalizeQxThreadedActions() {
  // Does nothing without a preceding start-up. Clearing the flag lets a later start-up register
  // the classes again, so both class lists must stay the same.
  if (!g_Initialized) return;
  g_Initialized = false;
  if (QxLog) QxLog->Add("finalization: QxThreadedActions");
  UnRegisterClasses({TQxThreadPool::StaticClass(), TQxThreadedAction::StaticClass(),
                     TQxThreadedActionList::StaticClass()});
}
}  // namespace internal

}  // namespace qx
