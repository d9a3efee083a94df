// Fonts: four values and a change event.
#include "Platform/Graphics.h"

namespace qx {

// Holds a font's values and raises one change event whenever a setter or Assign really alters
// them. TControl listens to that event to update its peer and its children.
QX_PUBLISHED(TFont) {
  P.Int("Color", &TFont::Color, &TFont::SetColor).Default(clWindowText);
  P.Str("Name", &TFont::Name, &TFont::SetName);
  P.Int("Size", &TFont::Size, &TFont::SetSize).Default(8);
  P.Set("Style", &TFont::Style, &TFont::SetStyle).Default(TFontStyles{});
}

void TFont::Assign(TPersistent* source) {
  if (auto* f = dynamic_cast<TFont*>(source)) {
    // Equal fonts raise nothing; otherwise the fields are copied directly, giving one event
    // instead of four.
    if (*f == *this) return;
    FName = f->FName;
    FSize = f->FSize;
    FStyle = f->FStyle;
    FColor = f->FColor;
    Changed();
    return;
  }
  inherited::Assign(source);
}

void TFont::SetName(const std::string& value) {
  // An empty name is ignored and the old one kept.
  if (value == FName || value.empty()) return;
  FName = value;
  Changed();
}

void TFont::SetSize(int value) {
  if (value <= 0 || value > 1638) value = 8;  // the toolkit's range; a crafted form gets the default
  // Compared after the correction, so 2000 on a font of size 8 raises no event.
  if (value == FSize) return;
  FSize = value;
  Changed();
}

void TFont::SetStyle(TFontStyles value) {
  if (value == FStyle) return;
  FStyle = value;
  Changed();
}

void TFont::SetColor(TColor value) {
  if (value == FColor) return;
  FColor = value;
  Changed();
}

void TFont::Changed() { FOnChange(this); }

}  // namespace qx
