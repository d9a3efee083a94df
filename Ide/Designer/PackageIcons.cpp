#include "Ide/Designer/PackageIcons.h"

#include "Ide/Designer/QtText.h"

#include <QBitmap>
#include <QImage>
#include <QPainter>
#include <QPixmap>

#include <dlfcn.h>

#include <cctype>

namespace qx {

namespace {
using TResourceProc = const void* (*)(const char* name, std::size_t* size);
constexpr const char* kResourceEntry = "QxDesignPackageResource";
// At 1048576 bytes the limit also keeps the size well inside int, which FromPackages casts it to.
constexpr std::size_t kMaxBitmapBytes = 1 << 20;  // far above any palette picture
}  // namespace

void TPackageIcons::SetPackages(std::vector<const TDesignPackage*> packages) {
  FPackages = std::move(packages);
  Clear();
}

QPixmap TPackageIcons::PixmapOf(TClassRef cls, int size) {
  auto it = FPixmaps.find({cls, size});
  if (it != FPixmaps.end()) return it->second;
  QPixmap pixmap = IconOf(cls).pixmap(size, size);
  FPixmaps.emplace(std::make_pair(cls, size), pixmap);
  return pixmap;
}

std::string TPackageIcons::ResourceName(TClassRef cls) {
  std::string name = cls ? std::string(cls->ClassName()) : std::string();
  // toupper is undefined for negative values, hence the step through unsigned char.
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

QIcon TPackageIcons::IconOf(TClassRef cls) {
  auto it = FCache.find(cls);
  if (it != FCache.end()) return it->second;
  QIcon icon = FromPackages(cls);
  if (icon.isNull()) icon = StandIn(cls);
  FCache.emplace(cls, icon);
  return icon;
}

QIcon TPackageIcons::FromPackages(TClassRef cls) {
  const std::string name = ResourceName(cls);
  // The first package with a readable bitmap wins; one that is not loaded, lacks the entry point
  // or gives unusable data is passed over.
  for (const TDesignPackage* p : FPackages) {
    // The package is loaded already: RTLD_NOLOAD only finds it (and takes a reference that
    // dlclose gives back), it never loads anything.
    void* handle = dlopen(p->Path().c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    if (!handle) continue;
    QIcon icon;
    if (auto proc = reinterpret_cast<TResourceProc>(dlsym(handle, kResourceEntry))) {
      std::size_t size = 0;
      const void* data = proc(name.c_str(), &size);
      if (data && size > 0 && size <= kMaxBitmapBytes) {
        QImage image = QImage::fromData(static_cast<const uchar*>(data), static_cast<int>(size), "BMP");
        if (!image.isNull()) {
          QPixmap pixmap = QPixmap::fromImage(image);
          // QImage counts rows from the top, so the lower-left pixel is in row height - 1.
          const QColor clear = image.pixelColor(0, image.height() - 1);
          pixmap.setMask(pixmap.createMaskFromColor(clear, Qt::MaskInColor));
          icon = QIcon(pixmap);
        }
      }
    }
    dlclose(handle);
    if (!icon.isNull()) return icon;
  }
  return {};
}

QIcon TPackageIcons::StandIn(TClassRef cls) {
  // The class name's capitals after its leading T ("TQxNotifier" -> "QN"), on a tile.
  std::string letters;
  const std::string name = cls ? std::string(cls->ClassName()) : std::string("?");
  // A lone "T" is not skipped and gives "T"; "TButton" gives "B".
  for (std::size_t i = (name.size() > 1 && name[0] == 'T') ? 1 : 0; i < name.size() && letters.size() < 2; ++i)
    if (std::isupper(static_cast<unsigned char>(name[i]))) letters += name[i];
  if (letters.empty()) letters = name.substr(0, 1);
  QPixmap pixmap(24, 24);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(70, 110, 170));
  p.setPen(QColor(40, 60, 100));
  p.drawRoundedRect(QRectF(1.5, 1.5, 21, 21), 4, 4);
  QFont f = p.font();
  f.setPixelSize(10);
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRect(0, 0, 24, 24), Qt::AlignCenter, ToQt(letters));
  // The painter must let go of the pixmap before the icon takes a copy of it.
  p.end();
  return QIcon(pixmap);
}

}  // namespace qx
