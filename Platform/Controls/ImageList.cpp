// Image lists: QImages of one size (QImage needs no GUI application; the pixmaps peers draw are
// made from them on demand), stored as the binary property "Bitmap": a count, then each image as
// a length and PNG bytes. Reading checks every length against the data, so a damaged form fails
// with a clear error and leaves the list as it was.
#include "Platform/Controls/QtPeer.h"

#include "Platform/Format.h"
#include "Platform/Streaming.h"
#include "Platform/Streams.h"

#include <QApplication>
#include <QBuffer>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QStyle>

#include <algorithm>
#include <cstring>
#include <optional>

namespace qx {

// Keeps a list of equally sized images, hands out pixmaps for drawing and streams the list as PNG
// data. Images come in through the Add methods or the stream reader, which scale them to FWidth by
// FHeight. Code that alters Images must then call Changed, which resizes the Pixmaps cache to
// match and tells the registered links and FOnChange. Pixmap relies on that, as it indexes the
// cache after checking the index against Images alone.
struct TImageList::TImpl {
  std::vector<QImage> Images;
  mutable std::vector<std::optional<QPixmap>> Pixmaps;  // by index, made on first use
};

namespace {

QByteArray Png(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

[[noreturn]] void BadImage() { throw EInvalidOperation("Invalid image"); }

}  // namespace

QX_PUBLISHED(TImageList) {
  P.Int("Width", &TImageList::Width, &TImageList::SetWidth).Default(16);
  P.Int("Height", &TImageList::Height, &TImageList::SetHeight).Default(16);
}

TImageList::TImageList(TComponent* owner) : TComponent(owner), FImpl(std::make_unique<TImpl>()) {}

TImageList::~TImageList() = default;

int TImageList::Count() const noexcept { return static_cast<int>(FImpl->Images.size()); }

// Out-of-range sizes are ignored without an error. A real change empties the list, since the
// stored images have the old size; set the size before adding images.
void TImageList::SetWidth(int v) {
  if (v < 1 || v > 1024 || v == FWidth) return;
  FWidth = v;
  Clear();
}

void TImageList::SetHeight(int v) {
  if (v < 1 || v > 1024 || v == FHeight) return;
  FHeight = v;
  Clear();
}

// The cache is reset before anyone is told, so a client that asks for a pixmap inside its callback
// gets one made from the new images. Pointers returned earlier by Pixmap are invalid from here on.
void TImageList::Changed() {
  FImpl->Pixmaps.assign(FImpl->Images.size(), std::nullopt);
  auto links = FLinks;  // a client may unlink while told
  for (const auto& link : links) link(this);
  FOnChange(this);
}

// Registering the same link twice keeps one entry, so a client is told once per change and one
// UnRegisterChanges removes it.
void TImageList::RegisterChanges(const TNotifyEvent& link) {
  if (std::find(FLinks.begin(), FLinks.end(), link) == FLinks.end()) FLinks.push_back(link);
}

void TImageList::UnRegisterChanges(const TNotifyEvent& link) {
  FLinks.erase(std::remove(FLinks.begin(), FLinks.end(), link), FLinks.end());
}

// Drops the links of a component that is going away; otherwise Changed would call into a destroyed
// object.
void TImageList::Notification(TComponent* component, TOperation operation) {
  inherited::Notification(component, operation);
  if (operation != opRemove) return;
  FLinks.erase(std::remove_if(FLinks.begin(), FLinks.end(),
                              [component](const TNotifyEvent& l) { return l.Object() == component; }),
               FLinks.end());
}

// Takes one 32-bit entry per pixel, row by row from the top: a 2 by 3 image needs exactly 6
// entries. A wrong count or size throws before the list is touched. Returns the new image's index.
int TImageList::AddPixels(int width, int height, const std::vector<std::uint32_t>& rgba) {
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096 ||
      rgba.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
    BadImage();
  // RGBA8888 is defined by byte order, so on a little-endian machine the low byte of an entry is
  // red and 0xFF0000FF is opaque red.
  QImage image(width, height, QImage::Format_RGBA8888);
  // Copying by scanLine avoids assuming how QImage lays out its rows. With width 16, row 2 starts
  // at entry 32.
  for (int y = 0; y < height; ++y)
    std::memcpy(image.scanLine(y), rgba.data() + static_cast<std::size_t>(y) * width, 4u * width);
  FImpl->Images.push_back(image.scaled(FWidth, FHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_ARGB32));
  Changed();
  return Count() - 1;
}

int TImageList::AddFile(const std::string& fileName) {
  QImage image(QString::fromStdString(fileName));
  if (image.isNull()) BadImage();
  FImpl->Images.push_back(image.scaled(FWidth, FHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                              .convertToFormat(QImage::Format_ARGB32));
  Changed();
  return Count() - 1;
}

// An image is added whatever the name, so later indexes stay the same with or without a GUI. An
// unknown name, or a run without a GUI, gives a fully transparent image.
int TImageList::AddStandard(const std::string& name) {
  QImage image(FWidth, FHeight, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  if (internal::GuiAvailable()) {
    static const struct {
      const char* Name;
      QStyle::StandardPixmap Pixmap;
    } kIcons[] = {
        {"new", QStyle::SP_FileIcon},          {"add", QStyle::SP_FileDialogNewFolder},
        {"delete", QStyle::SP_TrashIcon},      {"clear", QStyle::SP_DialogResetButton},
        {"edit", QStyle::SP_FileDialogDetailedView}, {"up", QStyle::SP_ArrowUp},
        {"down", QStyle::SP_ArrowDown},
    };
    for (const auto& icon : kIcons)
      if (name == icon.Name) {
        // An icon may deliver a pixmap smaller than asked for, so the result is scaled to the
        // exact list size.
        image = QApplication::style()->standardIcon(icon.Pixmap).pixmap(FWidth, FHeight).toImage()
                    .scaled(FWidth, FHeight).convertToFormat(QImage::Format_ARGB32);
        break;
      }
  }
  // Reached when the style has no such icon and the conversion yields a null image; gray makes the
  // gap visible.
  if (image.isNull() || image.size() != QSize(FWidth, FHeight)) {
    image = QImage(FWidth, FHeight, QImage::Format_ARGB32);
    image.fill(Qt::gray);
  }
  FImpl->Images.push_back(image);
  Changed();
  return Count() - 1;
}

// Images after the deleted one move down by one, so indexes held by clients shift.
void TImageList::Delete(int index) {
  if (index < 0 || index >= Count()) throw EListError(Format("List index out of bounds (%d)", {index}));
  FImpl->Images.erase(FImpl->Images.begin() + index);
  Changed();
}

void TImageList::Clear() {
  if (FImpl->Images.empty()) return;
  FImpl->Images.clear();
  Changed();
}

// The length is passed explicitly because PNG data contains zero bytes. A bad index gives an empty
// string, not an exception.
std::string TImageList::ImageData(int index) const {
  if (index < 0 || index >= Count()) return {};
  const QByteArray png = Png(FImpl->Images[static_cast<std::size_t>(index)]);
  return std::string(png.constData(), static_cast<std::size_t>(png.size()));
}

// The result points to a QPixmap owned by this list; callers must not free it or keep it past the
// next change. It is null for a bad index or without a GUI.
const void* TImageList::Pixmap(int index) const {
  if (index < 0 || index >= Count() || !internal::GuiAvailable()) return nullptr;
  auto& slot = FImpl->Pixmaps[static_cast<std::size_t>(index)];
  if (!slot) slot = QPixmap::fromImage(FImpl->Images[static_cast<std::size_t>(index)]);
  return &*slot;
}

void TImageList::DefineProperties(TFiler* filer) {
  inherited::DefineProperties(filer);
  filer->DefineBinaryProperty(
      "Bitmap",
      [this](TStream& s) {
        // Numbers are stored low byte first on any machine: bytes 16, 1, 0, 0 read as 16 + 256 =
        // 272.
        auto readU32 = [&s]() {
          std::uint8_t b[4];
          if (s.Read(b, 4) != 4) throw EReadError("Invalid image list data");
          return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
                 (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
        };
        const std::uint32_t n = readU32();
        // Images gather in a local vector, so an exception halfway leaves FImpl untouched. The
        // count n is not used to reserve memory; a count that is too large simply runs out of data
        // and throws.
        std::vector<QImage> images;
        for (std::uint32_t i = 0; i < n; ++i) {
          const std::uint32_t len = readU32();
          // Checked before the buffer is allocated, so a length of 4000000000 with 100 bytes left
          // fails without asking for that memory.
          if (static_cast<std::int64_t>(len) > s.Size() - s.Position()) throw EReadError("Invalid image list data");
          QByteArray bytes(static_cast<qsizetype>(len), '\0');
          if (s.Read(bytes.data(), len) != static_cast<std::int64_t>(len)) throw EReadError("Invalid image list data");
          QImage image;
          if (!image.loadFromData(bytes, "PNG") || image.width() > 4096 || image.height() > 4096)
            throw EReadError("Invalid image list data");
          // Scaled to the size the list has now. Width and Height must already be set, because
          // changing them afterwards clears these images.
          images.push_back(image.scaled(FWidth, FHeight).convertToFormat(QImage::Format_ARGB32));
        }
        FImpl->Images = std::move(images);
        Changed();
      },
      [this](TStream& s) {
        auto writeU32 = [&s](std::uint32_t v) {
          const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                     static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
          s.WriteBuffer(b, 4);
        };
        writeU32(static_cast<std::uint32_t>(Count()));
        for (const QImage& image : FImpl->Images) {
          const QByteArray png = Png(image);
          writeU32(static_cast<std::uint32_t>(png.size()));
          s.WriteBuffer(png.constData(), png.size());
        }
      },
      Count() > 0);
}

}  // namespace qx
