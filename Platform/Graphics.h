// Colours and fonts: the description of how a control draws its text, without any toolkit. A
// control's peer (Platform/Controls.h) turns a TFont into the toolkit's font; measuring text in a
// font needs the toolkit and lives with the controls (TCanvas).
#pragma once

#include "Platform/Components.h"
#include "Platform/Sets.h"

#include <cstdint>
#include <string>

namespace qx {

// An RGB colour as 0x00BBGGRR, or one of the system colours (high byte 0x80, the low byte names
// the system colour; peers map them to the toolkit's palette).
using TColor = std::int32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clNavy = 0x800000;
constexpr TColor clGray = 0x808080;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clBtnFace = static_cast<TColor>(0x8000000F);
constexpr TColor clWindow = static_cast<TColor>(0x80000005);
constexpr TColor clWindowText = static_cast<TColor>(0x80000008);
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

QX_ENUM(TFontStyle, fsBold, fsItalic, fsUnderline, fsStrikeOut)
using TFontStyles = TSet<TFontStyle>;

// A font: face name, size in points, style and colour. Owned by the control that publishes it
// (a subcomponent-like persistent streamed nested as "Font.Name" ...). Assign copies all four;
// every change calls OnChange, which the owning control uses to refresh its peer. Main thread.
class TFont : public TPersistent {
  QX_CLASS(TFont, TPersistent)
  QX_PUBLISHES(TFont)  // Color, Name, Size, Style (defaults: clWindowText, "Sans Serif", 8, [])
 public:
  TFont() = default;

  void Assign(TPersistent* source) override;

  const std::string& Name() const noexcept { return FName; }
  void SetName(const std::string& value);
  // Size in points; the height in pixels at the screen's 96 dots per inch is -Size*96/72.
  int Size() const noexcept { return FSize; }
  void SetSize(int value);
  int Height() const noexcept { return -(FSize * 96 + 36) / 72; }
  void SetHeight(int value) { SetSize((value < 0 ? -value : value) * 72 / 96); }
  TFontStyles Style() const noexcept { return FStyle; }
  void SetStyle(TFontStyles value);
  TColor Color() const noexcept { return FColor; }
  void SetColor(TColor value);

  // Called after every change (not on assigning equal values).
  const TNotifyEvent& OnChange() const noexcept { return FOnChange; }
  void SetOnChange(const TNotifyEvent& handler) { FOnChange = handler; }

  friend bool operator==(const TFont& a, const TFont& b) noexcept {
    return a.FName == b.FName && a.FSize == b.FSize && a.FStyle == b.FStyle && a.FColor == b.FColor;
  }

 private:
  void Changed();

  std::string FName = "Sans Serif";
  int FSize = 8;
  TFontStyles FStyle;
  TColor FColor = clWindowText;
  TNotifyEvent FOnChange;
};

}  // namespace qx
