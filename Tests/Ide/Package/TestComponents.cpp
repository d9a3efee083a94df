/*
 * Implements the test components and keeps two counters for the design package that uses them. The
 * published tables connect property names to getters and setters, so a value set by name passes
 * through the same setters as one set in code. A ticker owns its settings and items, but merely
 * refers to its buddy and relies on free notifications to drop that reference in time. The classes
 * are registered when the library loads and unregistered when it unloads.
 */
#include "Tests/Ide/Package/TestComponents.h"

#include <atomic>

namespace qx::test {

namespace {
// Constant initialisation makes the counters valid before any load-time function runs.
constinit std::atomic<int> g_PackageShutdowns{0};
constinit std::atomic<int> g_PackageNotifications{0};
}

int PackageNotifications() noexcept { return g_PackageNotifications.load(); }
void CountPackageNotification() noexcept { ++g_PackageNotifications; }

int PackageShutdowns() noexcept { return g_PackageShutdowns.load(); }
void CountPackageShutdown() noexcept { ++g_PackageShutdowns; }

QX_PUBLISHED(TTickSettings) {
  P.Int("Level", &TTickSettings::Level, &TTickSettings::SetLevel).Default(0);
  P.Str("Label", &TTickSettings::Label, &TTickSettings::SetLabel);
}

void TTickSettings::Assign(TPersistent* source) {
  // Copies the values but not the owner: the target stays with its own. Any other source, null
  // included, goes to the base class.
  if (auto* s = dynamic_cast<TTickSettings*>(source)) {
    FLevel = s->FLevel;
    FLabel = s->FLabel;
    return;
  }
  inherited::Assign(source);
}

QX_PUBLISHED(TTickItem) {
  P.Str("Label", &TTickItem::Label, &TTickItem::SetLabel);
  P.Int("Weight", &TTickItem::Weight, &TTickItem::SetWeight).Default(0);
  P.Event("OnFire", &TTickItem::FOnFire);
}

TTicker::TTicker(TComponent* owner)
    : TComponent(owner),
      FSettings(New<TTickSettings>(this)),
      FItems(New<TOwnedCollection>(this, TTickItem::StaticClass())) {}

TTicker::~TTicker() {
  FreeAndNil(FItems);
  FreeAndNil(FSettings);
}

void TTicker::SetInterval(int v) {
  // Checked before the assignment, so a refused value leaves the old interval. The range of 1 to
  // 1000 is not checked here; it belongs to the published type.
  if (v == 13 && !FEnabled) throw EComponentError("A disabled ticker cannot tick every 13 ms");
  FInterval = v;
}

void TTicker::SetBuddy(TTicker* v) {
  // Returning early avoids asking the same buddy for notification twice.
  if (FBuddy == v) return;
  if (FBuddy) FBuddy->RemoveFreeNotification(this);
  FBuddy = v;
  if (FBuddy) FBuddy->FreeNotification(this);
}

void TTicker::Notification(TComponent* component, TOperation operation) {
  inherited::Notification(component, operation);
  // Clears the field directly, as the buddy is already being removed.
  if (operation == opRemove && component == FBuddy) FBuddy = nullptr;
}

QX_PUBLISHED(TTicker) {
  // The defaults repeat the initial values of the fields (here 100); change both together.
  P.Int("Interval", &TTicker::Interval, &TTicker::SetInterval, QX_TYPE_INFO(TTickInterval)).Default(100);
  P.Bool("Enabled", &TTicker::Enabled, &TTicker::SetEnabled).Default(true);
  P.Str("Caption", &TTicker::Caption, &TTicker::SetCaption);
  P.Float("Ratio", &TTicker::Ratio, &TTicker::SetRatio);
  P.Float("Scale", &TTicker::Scale, &TTicker::SetScale);
  P.Int64("Big", &TTicker::Big, &TTicker::SetBig);
  P.Prop("Letter", &TTicker::Letter, &TTicker::SetLetter).Default('a');
  P.Enum("Mode", &TTicker::Mode, &TTicker::SetMode).Default(tmOnce);
  P.Set("Options", &TTicker::Options, &TTicker::SetOptions).Default(TTickOptions());
  P.Object("Buddy", &TTicker::Buddy, &TTicker::SetBuddy);
  // No setter: the ticker creates and frees its settings and items itself.
  P.Object("Settings", &TTicker::Settings);
  P.Object("Items", &TTicker::Items);
  P.Prop("Times", &TTicker::Times, &TTicker::SetTimes);
  P.Prop("Wide", &TTicker::Wide, &TTicker::SetWide);
  P.Event("OnTick", &TTicker::OnTick, &TTicker::SetOnTick);
  P.Event("OnChange", &TTicker::OnChange, &TTicker::SetOnChange);
}

QX_PUBLISHED(TPulse) {
  P.Event("OnAfter", &TPulse::FOnAfter);
  P.Event("OnClick", &TPulse::FOnClick);
  P.Event("OnChange", &TPulse::FOnChange);
}

namespace {
__attribute__((constructor)) void LoadTestComponents() {
  RegisterClasses({TTicker::StaticClass(), TPulse::StaticClass(), TTickItem::StaticClass()});
}
__attribute__((destructor)) void UnloadTestComponents() {
  UnRegisterClasses({TTicker::StaticClass(), TPulse::StaticClass(), TTickItem::StaticClass()});
}
}  // namespace

}  // namespace qx::test
