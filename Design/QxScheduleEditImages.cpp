// The schedule editor's button images, drawn here as 16 x 16 character maps: one character per
// pixel, each standing for a colour of the palette below ('.' is transparent). Kept as text so a
// change of a picture reads as a change of its lines.
#include "Design/QxScheduleEdit.h"

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace qx::internal {

namespace {

constexpr int kSize = 16;

// R | G << 8 | B << 16 | A << 24: the byte order of an RGBA pixel in memory.
constexpr std::uint32_t Rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  return std::uint32_t(r) | std::uint32_t(g) << 8 | std::uint32_t(b) << 16 | std::uint32_t(a) << 24;
}

std::uint32_t Colour(char c) {
  switch (c) {
    case '.': return 0;
    case 'k': return Rgba(40, 40, 40);     // outline
    case 'g': return Rgba(46, 139, 58);    // green
    case 'G': return Rgba(120, 200, 110);  // light green
    case 'r': return Rgba(190, 40, 40);    // red
    case 'R': return Rgba(240, 120, 110);  // light red
    case 'y': return Rgba(230, 180, 40);   // pencil body
    case 'w': return Rgba(245, 225, 180);  // wood
    case 'p': return Rgba(235, 140, 150);  // eraser
    case 's': return Rgba(150, 150, 160);  // metal
    case 'S': return Rgba(205, 205, 215);  // light metal
    default: throw std::logic_error("schedule editor image: unknown colour");
  }
}

constexpr const char* kAdd[kSize] = {
    "................",
    "......kkkk......",
    "......kGGk......",
    "......kGgk......",
    "......kGgk......",
    "......kGgk......",
    ".kkkkkkGgkkkkkk.",
    ".kGGGGGGgGGGGGk.",
    ".kgggggggggggggk",
    ".kkkkkkGgkkkkkk.",
    "......kGgk......",
    "......kGgk......",
    "......kGgk......",
    "......kggk......",
    "......kkkk......",
    "................",
};

constexpr const char* kDelete[kSize] = {
    "................",
    "................",
    "................",
    "................",
    "................",
    "................",
    ".kkkkkkkkkkkkkk.",
    ".kRRRRRRRRRRRRk.",
    ".krrrrrrrrrrrrk.",
    ".kkkkkkkkkkkkkk.",
    "................",
    "................",
    "................",
    "................",
    "................",
    "................",
};

constexpr const char* kModify[kSize] = {
    "................",
    "...........kk...",
    "..........kppk..",
    ".........kpppk..",
    "........kyykk...",
    ".......kyyyk....",
    "......kyyyk.....",
    ".....kyyyk......",
    "....kyyyk.......",
    "...kyyyk........",
    "..kwyyk.........",
    "..kwwk..........",
    "..kkk...........",
    "..k.............",
    "................",
    "................",
};

constexpr const char* kTrash[kSize] = {
    "......kkkk......",
    "......k..k......",
    "..kkkkkkkkkkkk..",
    "..kSSSSSSSSSSk..",
    "..kkkkkkkkkkkk..",
    "...kSsSsSsSsk...",
    "...kSsSsSsSsk...",
    "...kSsSsSsSsk...",
    "...kSsSsSsSsk...",
    "...kSsSsSsSsk...",
    "...kSsSsSsSsk...",
    "...kSsSsSsSsk...",
    "...kSsSsSsSsk...",
    "...kSsSsSsSsk...",
    "....kkkkkkkk....",
    "................",
};

std::vector<std::uint32_t> Pixels(const char* const (&rows)[kSize]) {
  std::vector<std::uint32_t> out;
  out.reserve(kSize * kSize);
  for (const char* row : rows) {
    const std::string_view line(row);
    for (std::size_t x = 0; x < kSize; ++x) out.push_back(Colour(x < line.size() ? line[x] : '.'));
  }
  return out;
}

}  // namespace

void AddScheduleEditImages(TImageList* images) {
  for (const auto* rows : {&kAdd, &kDelete, &kModify, &kTrash}) images->AddPixels(kSize, kSize, Pixels(*rows));
}

}  // namespace qx::internal
