// The pictures of the palette and the design surface: each class's bitmap from the package that
// registered it, or a drawn stand-in for a class whose package carries none.
//
// A package carries its bitmaps as resources named after the class in capitals ("TQXNOTIFIER"),
// reached through its exported QxDesignPackageResource(name, &size) function; a resource is a
// Windows bitmap whose lower-left pixel gives the colour shown as transparent. Main thread only.
#pragma once

#include "Ide/DesignPackages.h"

#include <QIcon>
#include <QPixmap>

#include <map>
#include <memory>
#include <vector>

namespace qx {

class TPackageIcons {
 public:
  // The packages to look in (not owned; they outlive the icons handed out through Clear).
  void SetPackages(std::vector<const TDesignPackage*> packages);
  // The icon of cls, cached; the stand-in when no package has a bitmap for it.
  QIcon IconOf(TClassRef cls);
  // The icon drawn at size x size pixels, cached (the design surface paints many).
  QPixmap PixmapOf(TClassRef cls, int size);
  // Forgets the cached icons (after packages came or went).
  void Clear() {
    FCache.clear();
    FPixmaps.clear();
  }

  // The bitmap resource name of a class, and the icon drawn for a class without a bitmap.
  static std::string ResourceName(TClassRef cls);
  static QIcon StandIn(TClassRef cls);

 private:
  QIcon FromPackages(TClassRef cls);
  std::vector<const TDesignPackage*> FPackages;
  std::map<TClassRef, QIcon> FCache;
  std::map<std::pair<TClassRef, int>, QPixmap> FPixmaps;
};

}  // namespace qx
