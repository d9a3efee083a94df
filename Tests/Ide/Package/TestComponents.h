// Components the designer host's tests design with: a ticker with a published property of every
// kind the framework has, its collection of items and its settings object, and a pulse whose
// events let the default component editor choose.
//
// The library registers its classes with the framework at load and removes them at unload, as a
// run-time package does; it counts the shut-downs of the design package that uses it
// (PackageShutdowns), which outlives that package.
#pragma once

#include "Platform/Classes.h"
#include "Platform/Forms.h"

#include <cstdint>
#include <string>

namespace qx::test {

QX_EVENT_TYPE(TTickChangeEvent, (TObject*, Sender), (int&, Count));

QX_ENUM(TTickMode, tmOnce, tmRepeat, tmBurst)
QX_ENUM(TTickOption, toLoud, toQuiet, toFast)
using TTickOptions = TSet<TTickOption>;
using TTickInterval = int;
QX_SUBRANGE_INFO(TTickInterval, 1, 1000)

class TTickSettings : public TPersistent {
  QX_CLASS(TTickSettings, TPersistent)
  QX_PUBLISHES(TTickSettings)  // Level, Label
 public:
  explicit TTickSettings(TPersistent* owner) : FOwner(owner) {}
  int Level() const noexcept { return FLevel; }
  void SetLevel(int v) noexcept { FLevel = v; }
  const std::string& Label() const noexcept { return FLabel; }
  void SetLabel(const std::string& v) { FLabel = v; }
  TPersistent* GetOwner() override { return FOwner; }
  void Assign(TPersistent* source) override;

 private:
  TPersistent* FOwner;
  int FLevel = 0;
  std::string FLabel;
};

class TTickItem : public TCollectionItem {
  QX_CLASS(TTickItem, TCollectionItem)
  QX_PUBLISHES(TTickItem)  // Label, Weight, OnFire
 public:
  using TCollectionItem::TCollectionItem;
  const std::string& Label() const noexcept { return FLabel; }
  void SetLabel(const std::string& v) { FLabel = v; }
  int Weight() const noexcept { return FWeight; }
  void SetWeight(int v) noexcept { FWeight = v; }
  std::string GetDisplayName() override { return FLabel.empty() ? "(item)" : FLabel; }
  TNotifyEvent FOnFire;

 private:
  std::string FLabel;
  int FWeight = 0;
};

class TTicker : public TComponent {
  QX_CLASS(TTicker, TComponent)
  QX_PUBLISHES(TTicker)
 public:
  explicit TTicker(TComponent* owner);
  ~TTicker() override;

  int Interval() const noexcept { return FInterval; }
  // A disabled ticker refuses 13: a value within the type's range that one object takes and
  // another refuses.
  void SetInterval(int v);
  bool Enabled() const noexcept { return FEnabled; }
  void SetEnabled(bool v) noexcept { FEnabled = v; }
  const std::string& Caption() const noexcept { return FCaption; }
  void SetCaption(const std::string& v) { FCaption = v; }
  double Ratio() const noexcept { return FRatio; }
  void SetRatio(double v) noexcept { FRatio = v; }
  float Scale() const noexcept { return FScale; }
  void SetScale(float v) noexcept { FScale = v; }
  std::int64_t Big() const noexcept { return FBig; }
  void SetBig(std::int64_t v) noexcept { FBig = v; }
  char Letter() const noexcept { return FLetter; }
  void SetLetter(char v) noexcept { FLetter = v; }
  TTickMode Mode() const noexcept { return FMode; }
  void SetMode(TTickMode v) noexcept { FMode = v; }
  TTickOptions Options() const noexcept { return FOptions; }
  void SetOptions(TTickOptions v) noexcept { FOptions = v; }
  TTicker* Buddy() const noexcept { return FBuddy; }
  void SetBuddy(TTicker* v);
  TTickSettings* Settings() const noexcept { return FSettings; }
  TOwnedCollection* Items() const noexcept { return FItems; }
  const TInt64DynArray& Times() const noexcept { return FTimes; }
  void SetTimes(const TInt64DynArray& v) { FTimes = v; }
  const std::u16string& Wide() const noexcept { return FWide; }
  void SetWide(const std::u16string& v) { FWide = v; }

  const TNotifyEvent& OnTick() const noexcept { return FOnTick; }
  void SetOnTick(const TNotifyEvent& v) { FOnTick = v; }
  const TTickChangeEvent& OnChange() const noexcept { return FOnChange; }
  void SetOnChange(const TTickChangeEvent& v) { FOnChange = v; }

  void Tick() { FOnTick(this); }
  int Change() {
    int count = 0;
    FOnChange(this, count);
    return count;
  }
  void Notification(TComponent* component, TOperation operation) override;

 private:
  int FInterval = 100;
  bool FEnabled = true;
  std::string FCaption;
  double FRatio = 0;
  float FScale = 0;
  std::int64_t FBig = 0;
  char FLetter = 'a';
  TTickMode FMode = tmOnce;
  TTickOptions FOptions;
  TTicker* FBuddy = nullptr;
  TTickSettings* FSettings;
  TOwnedCollection* FItems;
  TInt64DynArray FTimes;
  std::u16string FWide;
  TNotifyEvent FOnTick;
  TTickChangeEvent FOnChange;
};

class TPulse : public TComponent {
  QX_CLASS(TPulse, TComponent)
  QX_PUBLISHES(TPulse)  // OnAfter, OnClick, OnChange
 public:
  using TComponent::TComponent;
  int Change() {
    int count = 0;
    FOnChange(this, count);
    return count;
  }
  TNotifyEvent FOnAfter;
  TNotifyEvent FOnClick;
  TTickChangeEvent FOnChange;
};

// How many times the design package's unit shut-down ran.
int PackageShutdowns() noexcept;
void CountPackageShutdown() noexcept;
// How many design notifications the design package's listener received.
int PackageNotifications() noexcept;
void CountPackageNotification() noexcept;

}  // namespace qx::test
