// The four toolbar images of the threaded action list editor, drawn as 16 x 16 pixels: a new
// sheet, a red cross, and a blue arrow up and one down.
#include "Design/QxThreadedActionListEdit.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace qx::internal {

namespace {

constexpr int kSize = 16;

// A pixel in the byte order of TImageList::AddPixels (R, G, B, A in memory).
constexpr std::uint32_t Rgba(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a = 255) {
  return r | g << 8 | b << 16 | a << 24;
}

struct TPicture {
  std::vector<std::uint32_t> Pixels = std::vector<std::uint32_t>(kSize * kSize, 0);
  void Put(int x, int y, std::uint32_t c) {
    if (x >= 0 && x < kSize && y >= 0 && y < kSize) Pixels[y * kSize + x] = c;
  }
  void Fill(int x0, int y0, int x1, int y1, std::uint32_t c) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) Put(x, y, c);
  }
};

TPicture NewSheet() {
  TPicture p;
  const auto ink = Rgba(64, 64, 64), paper = Rgba(255, 255, 255), star = Rgba(230, 180, 0);
  p.Fill(3, 1, 10, 14, paper);
  p.Fill(11, 4, 12, 14, paper);
  for (int y = 1; y <= 14; ++y) p.Put(2, y, ink);
  for (int x = 2; x <= 13; ++x) p.Put(x, 15, ink);
  for (int y = 4; y <= 15; ++y) p.Put(13, y, ink);
  for (int x = 2; x <= 10; ++x) p.Put(x, 0, ink);
  for (int i = 0; i <= 3; ++i) p.Put(10 + i, i, ink);  // the folded corner
  for (int y = 0; y <= 3; ++y) p.Put(10, y, ink);
  for (int x = 10; x <= 13; ++x) p.Put(x, 3, ink);
  // A small spark at the top right: something new.
  p.Fill(12, 0, 12, 4, star);
  p.Fill(10, 2, 14, 2, star);
  return p;
}

TPicture Cross() {
  TPicture p;
  const auto red = Rgba(200, 30, 30), dark = Rgba(130, 10, 10);
  for (int i = 2; i <= 13; ++i) {
    p.Put(i, i, red);
    p.Put(i + 1, i, red);
    p.Put(i, i + 1, dark);
    p.Put(15 - i, i, red);
    p.Put(14 - i, i, red);
    p.Put(15 - i, i + 1, dark);
  }
  return p;
}

TPicture Arrow(bool up) {
  TPicture p;
  const auto blue = Rgba(30, 80, 200), edge = Rgba(10, 40, 120);
  // Head: rows 2..8, widening by one pixel each way per row; stem: rows 9..13.
  for (int r = 0; r <= 6; ++r) {
    const int y = up ? 2 + r : 13 - r;
    p.Fill(7 - r, y, 8 + r, y, blue);
    p.Put(7 - r, y, edge);
    p.Put(8 + r, y, edge);
  }
  for (int r = 7; r <= 11; ++r) {
    const int y = up ? 2 + r : 13 - r;
    p.Fill(5, y, 10, y, blue);
    p.Put(5, y, edge);
    p.Put(10, y, edge);
  }
  return p;
}

}  // namespace

void AddThreadedActionListImages(TImageList* Images) {
  if (!Images) return;
  for (const TPicture& p : {NewSheet(), Cross(), Arrow(true), Arrow(false)})
    Images->AddPixels(kSize, kSize, p.Pixels);
}

}  // namespace qx::internal
