// Text measurement in a font: Qt's font metrics while a GUI application runs, an estimate from the
// point size otherwise (a console program has no fonts).
#include "Platform/Controls/QtPeer.h"

#include <QFontMetrics>

namespace qx {

TCanvas::TCanvas() : FFont(std::make_unique<TFont>()) {}

int TCanvas::TextWidth(const std::string& text) const {
  if (internal::GuiAvailable())
    return QFontMetrics(internal::ToQFont(*FFont)).horizontalAdvance(QString::fromStdString(text));
  return static_cast<int>(QString::fromStdString(text).size()) * (-FFont->Height() * 6 / 10);
}

// The line height of the font, as the framework's measure gives it, whatever the text.
int TCanvas::TextHeight(const std::string&) const {
  if (internal::GuiAvailable()) return QFontMetrics(internal::ToQFont(*FFont)).height();
  return -FFont->Height();
}

}  // namespace qx
