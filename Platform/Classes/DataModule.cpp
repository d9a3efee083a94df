// Data modules, and the steps every root shares: its registered form, OnCreate and OnDestroy.
#include "Platform/Forms.h"
#include "Platform/Streaming.h"
#include "Platform/Streams.h"

#include <mutex>
#include <unordered_map>

using namespace qx::win;

namespace qx {

namespace {

// Stores form data by class and brings roots to life from it. CreateRoot looks up the data,
// streams it into the root and then runs OnCreate; DestroyRoot runs OnDestroy. Data modules call
// both from their construction and destruction hooks, as forms do. The table may be used from
// several threads, since each access takes ResourceLock.
std::mutex& ResourceLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::unordered_map<TClassRef, std::string>& Resources() {  // under ResourceLock
  static auto* r = new std::unordered_map<TClassRef, std::string>;
  return *r;
}

// Runs a root's handler; what it raises is reported, not passed on, as in the message loop.
void CallRootHandler(TComponent* root, const TNotifyEvent& handler) {
  if (!Assigned(handler)) return;
  try {
    handler(root);
  } catch (...) {
    // With no Application to report to, the exception goes on to whoever is creating or destroying
    // the root.
    if (!Application) throw;
    Application->HandleException(root);
  }
}

}  // namespace

void RegisterFormResource(TClassRef cls, std::string data) {
  std::lock_guard lock(ResourceLock());
  Resources()[cls] = std::move(data);
}

void UnregisterFormResource(TClassRef cls) {
  std::lock_guard lock(ResourceLock());
  Resources().erase(cls);
}

// The nearest class with data wins, so a derived class without its own uses its ancestor's. The
// text is copied under the lock, so it can be parsed afterwards even if the entry is removed; on
// false, data is left untouched.
bool FindFormResource(TClassRef cls, std::string& data) {
  std::lock_guard lock(ResourceLock());
  for (; cls; cls = cls->ClassParent()) {
    auto it = Resources().find(cls);
    if (it != Resources().end()) {
      data = it->second;
      return true;
    }
  }
  return false;
}

namespace internal {
void ForgetFormResourcesOf(const std::function<bool(TClassRef)>& gone) {
  // Held while the predicate runs, so the predicate must not call back into this table.
  std::lock_guard lock(ResourceLock());
  std::erase_if(Resources(), [&gone](const auto& e) { return gone(e.first); });
}

void CreateRoot(TComponent* root, const TNotifyEvent& onCreate) {
  std::string form;
  if (FindFormResource(root->ClassType(), form)) {
    TStringStream stream(form);
    InitComponentFromStream(root, stream);
  }
  // The event arrives by reference, so a handler set by the form just loaded is the one that runs.
  // A root without a form still gets OnCreate; one being designed does not.
  if (!root->ComponentState().Contains(csDesigning)) CallRootHandler(root, onCreate);
}

void DestroyRoot(TComponent* root, const TNotifyEvent& onDestroy) {
  if (!root->ComponentState().Contains(csDesigning)) CallRootHandler(root, onDestroy);
}

void GetRootChildren(TComponent* root, const TGetChildProc& proc) {
  for (int i = 0; i < root->ComponentCount(); ++i) {
    TComponent* owned = root->Components(i);
    // Components that have a parent are left for that parent to list; listing them here too would
    // give them twice.
    if (!owned->HasParent()) proc(owned);
  }
}
}  // namespace internal

QX_PUBLISHED(TDataModule) {
  P.Event("OnCreate", &TDataModule::FOnCreate);
  P.Event("OnDestroy", &TDataModule::FOnDestroy);
  P.Int("Height", &TDataModule::Height, &TDataModule::SetHeight);
  P.Int("Width", &TDataModule::Width, &TDataModule::SetWidth);
}

TDataModule::TDataModule(TComponent* owner) : TComponent(owner) {}

void TDataModule::AfterConstruction() {
  inherited::AfterConstruction();
  qx::internal::CreateRoot(this, FOnCreate);
}

void TDataModule::GetChildren(const TGetChildProc& proc, TComponent*) {
  qx::internal::GetRootChildren(this, proc);
}

void TDataModule::BeforeDestruction() {
  // Comes before the inherited teardown, so the handler still finds the module whole.
  qx::internal::DestroyRoot(this, FOnDestroy);
  inherited::BeforeDestruction();
}

}  // namespace qx
