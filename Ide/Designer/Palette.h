// The component palette: one tab per registered page, one button per class in registration
// order, each with the class's bitmap and the class name as its tool tip.
//
// Clicking a button makes its class the current one (clicking it again, or a component made on
// the design surface, clears it); double-clicking asks for a component of that class at a free
// place (CreateAtFreePlace). Main thread only.
#pragma once

#include "Ide/DesignRegistry.h"

#include <QButtonGroup>
#include <QTabWidget>

#include <vector>

namespace qx {

class TPackageIcons;

class TPaletteView : public QTabWidget {
  Q_OBJECT
 public:
  TPaletteView(TPackageIcons& icons, QWidget* parent = nullptr);
  // Builds the pages afresh from the registry (after packages were loaded or unloaded).
  void Reload();
  // The class chosen for the next click on the design surface, or nil.
  TClassRef CurrentClass() const noexcept { return FCurrent; }
  void ClearCurrent();
  // The button of a class (for tests and the screenshot), or nullptr.
  QAbstractButton* ButtonOf(TClassRef cls) const;

 signals:
  void CreateAtFreePlace(TClassRef cls);
  void CurrentChanged(TClassRef cls);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TPackageIcons& FIcons;
  QButtonGroup* FGroup;
  std::vector<std::pair<QAbstractButton*, TClassRef>> FButtons;
  TClassRef FCurrent = nullptr;
};

}  // namespace qx
